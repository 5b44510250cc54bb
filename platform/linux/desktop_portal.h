// Screenshots through the desktop portal (org.freedesktop.portal.Screenshot),
// for Wayland compositors that let no program copy the screen (GNOME's
// mutter, KDE's KWin). desktop_portal.cpp; the pieces below are apart so
// that they can be tested without a bus.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/screenshot.h"

namespace linuxplat::portal {

// The portal's Screenshot backend that may ask its user first: from this
// version of org.freedesktop.impl.portal.Screenshot on, the portal asks
// before a program's first screenshot without a dialog of its own, unless
// the permission store answers for it.
inline constexpr std::uint32_t kAskingBackendVersion = 2;

// What the permission store holds (table "screenshot", id "screenshot")
// for programs outside a sandbox (app id "").
enum class Permission { Unset, Yes, No };

// Empty when the portal takes a screenshot without asking its user: the
// store allows it, or nothing is stored and the backend the portal uses
// never asks (backendVersion below kAskingBackendVersion). Else the
// reason. backendVersion is unknown when the backend could not be found
// or asked: then only the store's yes will do.
std::string unaskedRefusal(Permission stored, std::optional<std::uint32_t> backendVersion);

// The bus name of the Screenshot backend the portal uses for these
// desktops (XDG_CURRENT_DESKTOP's entries, in order, any case), from the
// portal files (*.portal) in `dir`: for the first desktop that any file
// offering org.freedesktop.impl.portal.Screenshot is meant for (UseIn),
// the first such file by name. Empty when no file is meant for them.
std::string screenshotBackend(const std::string& dir, const std::vector<std::string>& desktops);

// XDG_CURRENT_DESKTOP's entries (colon-separated; empty ones dropped).
std::vector<std::string> currentDesktops(const char* value);

// The local path a file: URI names (its escapes decoded); empty for any
// other URI, and for one with a host other than localhost.
std::string localPath(const std::string& uri);

// The portal's screenshots for the saver and the settings dialog.
std::shared_ptr<plat::ScreenshotService> openPortalScreenshots();

}  // namespace linuxplat::portal
