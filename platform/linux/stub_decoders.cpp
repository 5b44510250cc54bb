// Placeholder until the decoders land.
#include "platform/linux/linux.h"
void linuxplat::registerDecoders() {}
