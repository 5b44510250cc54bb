// Pieces of the Linux platform, each in its own file or library.
#pragma once

#include <memory>
#include <string>

#include "platform/components.h"
#include "platform/ws.h"

namespace linuxplat {
// The per-user store: one file under $XDG_CONFIG_HOME (else ~/.config).
std::unique_ptr<plat::UserStore> openFileStore();
// Registers the picture formats decoded here (JPEG, PNG, gdk-pixbuf ones).
void registerDecoders();
// OpenAL Soft; a device that cannot be opened gives a silent one.
std::unique_ptr<plat::SoundDevice> openOpenAlSound();
// The X11 window system, or null with the reason.
std::unique_ptr<ws::WindowSystem> openX11(std::string& why);
// The Wayland window system, or null with the reason.
std::unique_ptr<ws::WindowSystem> openWayland(std::string& why);
// SIGTERM and SIGINT, once taken (plat::takeTerminationSignals), write to
// this eventfd so that a waiting loop wakes; -1 for none.
void setTerminationWakeFd(int fd);
// True once after such a signal: the loop is to close its windows.
bool takeTerminationRequest();
// Lowers the calling thread's priority one step.
void lowerThreadPriority();
}  // namespace linuxplat
