// The Linux platform's services and the choice of its window system.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/decoders/decoders.h"
#include "platform/dialog.h"
#include "platform/gtk/gtk_view.h"
#include "platform/linux/decode_child.h"
#include "platform/linux/desktop_portal.h"
#include "platform/linux/gnome_shell.h"
#include "platform/linux/linux.h"
#include "platform/services.h"
#include "platform/startup.h"

namespace linuxplat {
// Fills the table of services with the Linux implementations and opens the window system.
// Installing mostly stores callbacks, so stores, sound and the settings view are opened only when
// a caller asks for them. Opening walks the ordered list of backends chosen from the options and
// the environment, and the first that opens wins.
std::vector<plat::WindowSystemOptions::Backend> windowSystemOrder(
    const plat::WindowSystemOptions& options) {
  using Backend = plat::WindowSystemOptions::Backend;
  // A named backend is the whole list, so a failure to open it never falls back to the other.
  if (options.backend != Backend::Automatic) return {options.backend};
  const char* xsw = std::getenv("XSCREENSAVER_WINDOW");
  // Checked before WAYLAND_DISPLAY, because a foreign window id means something to X11 alone. An
  // empty variable counts as unset.
  if (options.foreign || (xsw && *xsw)) return {Backend::X11};
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return {Backend::Wayland, Backend::X11};
  return {Backend::X11};
}

void lowerThreadPriority() {
  // One nice step for this thread only (Linux threads have their own nice).
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  // From nice 0 this gives 1; at 19 the kernel clamps the raised value, so it stays at 19.
  const int now = ::getpriority(PRIO_PROCESS, tid);
  ::setpriority(PRIO_PROCESS, tid, now + 1);
}
}  // namespace linuxplat

namespace plat {
void installPlatformServices(const WindowSystemOptions& options) {
  auto& s = services();
  s.openStore = [] { return linuxplat::openFileStore(); };
  s.openStateStore = [] { return linuxplat::openStateFileStore(); };
  s.openSound = [] { return linuxplat::openOpenAlSound(); };
  // The display name is copied into the closure, since `options` is only a reference and the view
  // may be opened after this call returns.
  s.openSettingsView = [display = options.display] { return gtkplat::openSettingsView(display); };
  s.lowerThreadPriority = [] { linuxplat::lowerThreadPriority(); };
  // Called right here, not stored as a callback like its neighbours.
  s.screenshots = linuxplat::portal::openPortalScreenshots();
  s.leaveOverview = [] { return linuxplat::shell::leaveOverview(); };
  s.decodePicture = [](const PictureRequest& request) { return linuxplat::decodeInChild(request); };
  registerPictureDecoders();
}

void registerPictureDecoders() { linuxplat::registerDecoders(); }

std::unique_ptr<ws::WindowSystem> openWindowSystem(const WindowSystemOptions& options,
                                                   std::string& why) {
  using Backend = WindowSystemOptions::Backend;
  std::string reasons;
  for (const Backend b : linuxplat::windowSystemOrder(options)) {
    std::string reason;
    std::unique_ptr<ws::WindowSystem> ws = b == Backend::Wayland
                                               ? linuxplat::openWayland(options, reason)
                                               : linuxplat::openX11(options, reason);
    // Reasons gathered from earlier backends are dropped on success, and `why` stays untouched.
    if (ws) return ws;
    if (!reasons.empty()) reasons += "; ";
    reasons += reason;
  }
  // With both backends failing, this reads "<Wayland's reason>; <X11's reason>", in the order
  // tried.
  why = reasons;
  return nullptr;
}

}  // namespace plat
