// Placeholder until the X11 backend lands.
#include "platform/linux/linux.h"
std::unique_ptr<ws::WindowSystem> linuxplat::openX11(std::string& why) {
  why = "no X11 support built in";
  return nullptr;
}
