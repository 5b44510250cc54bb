// Placeholder until the OpenAL device lands.
#include "platform/linux/linux.h"
std::unique_ptr<plat::SoundDevice> linuxplat::openOpenAlSound() { return nullptr; }
