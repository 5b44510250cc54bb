// Pictures of the whole desktop taken by a desktop service, for a window
// system that lets no program copy the screen itself (on Linux: Wayland
// compositors without a screen copy, such as GNOME's and KDE's, where the
// desktop portal takes them).
#pragma once

#include <optional>
#include <string>

#include "platform/pictures.h"

namespace plat {

class ScreenshotService {
 public:
  virtual ~ScreenshotService() = default;
  // The desktop as it is now, taken only where the desktop asks its user
  // nothing for it (it never asks, or the user has allowed it before), and
  // waited for a short while at most. Nothing, and the reason in `why`,
  // otherwise. For the saver's set-up, where nobody may be there to answer.
  virtual std::optional<Image> takeUnasked(std::string& why) = 0;
  // Takes one screenshot and lets the desktop ask its user first where it
  // asks (GNOME asks once and keeps the answer), so that takeUnasked can
  // work from then on. True when it was allowed; else false and the reason
  // in `why`. Waits for the user's answer: call it off the dialog's thread.
  // The picture is thrown away.
  virtual bool askOnce(std::string& why) = 0;
};

}  // namespace plat
