// Placeholder until the file store lands.
#include "platform/linux/linux.h"
std::unique_ptr<plat::UserStore> linuxplat::openFileStore() { return nullptr; }
