// Pieces of the Linux platform, each in its own file or library.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/sound.h"
#include "platform/store.h"
#include "platform/ws.h"

namespace linuxplat {
// The per-user store: one file under $XDG_CONFIG_HOME (else ~/.config).
std::unique_ptr<plat::UserStore> openFileStore();
// Registers the picture formats decoded here (JPEG, PNG, gdk-pixbuf ones).
void registerDecoders();
// OpenAL Soft; a device that cannot be opened gives a silent one.
std::unique_ptr<plat::SoundDevice> openOpenAlSound();
// The X11 window system as the options ask, or null with the reason.
std::unique_ptr<ws::WindowSystem> openX11(const plat::WindowSystemOptions& options,
                                          std::string& why);
// Lowers the calling thread's priority one step.
void lowerThreadPriority();
}  // namespace linuxplat
