// What a platform plugs into the portable components: the store, the sound
// device, thread priority, the settings dialog's window, the password
// pieces, the desktop's screenshots, its overview and the decoding of the
// user's pictures. Every other component is portable code written against ws.h.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/password.h"
#include "platform/pictures.h"
#include "platform/screenshot.h"
#include "platform/sound.h"
#include "platform/store.h"

namespace dlg {
class SettingsView;  // platform/dialog.h
}

namespace plat {

// What the platform plugs in. The null backend installs in-memory ones; a
// real platform installs its own. Unset factories give a silent sound
// device and a store that throws on every call.
struct Services {
  std::function<std::unique_ptr<UserStore>()> openStore;
  // Where a run keeps what the next one goes on from (the key
  // "software\\Lagunet\\State": where a shuffle stands), apart from the
  // settings; unset, nothing is kept.
  std::function<std::unique_ptr<UserStore>()> openStateStore;
  std::function<std::unique_ptr<SoundDevice>()> openSound;
  std::function<void()> lowerThreadPriority;  // run on the thread itself
  // The settings dialog's window (platform/dialog.h); unset where there is
  // none.
  std::function<std::unique_ptr<dlg::SettingsView>()> openSettingsView;
  // The password pieces (one object for the process: library handles are
  // its own); unset where the platform has none.
  std::shared_ptr<PasswordPlatform> password;
  // Screenshots of the desktop where the window system cannot copy the
  // screen (platform/screenshot.h); unset where there is no such service.
  std::shared_ptr<ScreenshotService> screenshots;
  // Closes the desktop's overview of its windows where one is open (GNOME
  // Shell's) and waits a short while for it to close, so that a full-screen
  // window shown next shows as itself and not as a thumbnail in it. Empty
  // when there was none or it closed, else why it stays open. Unset where
  // the desktop has no such view.
  std::function<std::string()> leaveOverview;
  // Decodes a user's picture out of harm's way (loadPicture in
  // platform/pictures.h: a child process that may do nothing but decode);
  // unset, pictures are decoded in this process.
  std::function<Image(const PictureRequest&)> decodePicture;
};
Services& services();

std::unique_ptr<UserStore> openUserStore();
// The state store; one that throws on every call where there is none.
std::unique_ptr<UserStore> openStateStore();
std::unique_ptr<SoundDevice> openSoundDevice();

}  // namespace plat
