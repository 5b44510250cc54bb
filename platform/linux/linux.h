// Pieces of the Linux platform, each in its own file or library (the
// process pieces the window systems share: process_linux.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/sound.h"
#include "platform/startup.h"
#include "platform/store.h"
#include "platform/ws.h"

namespace linuxplat {
// The per-user store: one file under $XDG_CONFIG_HOME (else ~/.config).
std::unique_ptr<plat::UserStore> openFileStore();
// The user's configuration folder: $XDG_CONFIG_HOME when it is absolute,
// else ~/.config (HOME, or the password database); empty when there is none.
std::string configHome();
// What a run keeps for the next (where a shuffle stands): a store of the
// same kind in its own file under $XDG_STATE_HOME (else ~/.local/state).
std::unique_ptr<plat::UserStore> openStateFileStore();
// $XDG_STATE_HOME when it is absolute, else ~/.local/state; empty when
// there is none.
std::string stateHome();
// Replaces the file at `path` as a whole, safely: `dir` (its directory) is
// made when missing, the text goes to a scratch file beside the file a link
// at `path` leads to, is flushed and renamed over it; the replaced file keeps
// its mode, a new one is its owner's only. Throws plat::RegistryError
// "Cannot save SUBJECT to PATH: ..." and leaves the old file as it was.
void saveFileSafely(const std::string& dir, const std::string& path, const std::string& text,
                    const std::string& subject);
// OpenAL Soft; a device that cannot be opened gives a silent one.
std::unique_ptr<plat::SoundDevice> openOpenAlSound();
// The X11 window system as the options ask, or null with the reason.
std::unique_ptr<ws::WindowSystem> openX11(const plat::WindowSystemOptions& options,
                                          std::string& why);
// The Wayland window system as the options ask, or null with the reason.
std::unique_ptr<ws::WindowSystem> openWayland(const plat::WindowSystemOptions& options,
                                              std::string& why);
// The window systems to try, in order: the one the options name; X11 for
// XScreenSaver's window (the options' or XSCREENSAVER_WINDOW); else a
// Wayland compositor when WAYLAND_DISPLAY names one, then X11.
std::vector<plat::WindowSystemOptions::Backend> windowSystemOrder(
    const plat::WindowSystemOptions& options);
// Lowers the calling thread's priority one step.
void lowerThreadPriority();
}  // namespace linuxplat
