// Choosing and installing the real platform (done once by main).
#pragma once

#include <memory>
#include <string>

#include "platform/ws.h"

namespace plat {
// Installs this platform's services: per-user store, sound device, picture
// decoders, thread priority.
void installPlatformServices();
// Registers this platform's picture decoders (idempotent). Part of
// installPlatformServices; tests call it on its own.
void registerPictureDecoders();
// Opens the window system of the real screen, or returns null and says why
// (no display, no usable visual...).
std::unique_ptr<ws::WindowSystem> openWindowSystem(std::string& why);
}  // namespace plat
