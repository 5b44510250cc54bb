#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/dialog.h"
#include "platform/gtk/gtk_view.h"
#include "platform/linux/linux.h"
#include "platform/platform.h"
#include "platform/x11/x11_options.h"

namespace linuxplat {
void lowerThreadPriority() {
  // One nice step for this thread only (Linux threads have their own nice).
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  const int now = ::getpriority(PRIO_PROCESS, tid);
  ::setpriority(PRIO_PROCESS, tid, now + 1);
}
}  // namespace linuxplat

namespace plat {
void installPlatformServices() {
  auto& s = services();
  s.openStore = [] { return linuxplat::openFileStore(); };
  s.openSound = [] { return linuxplat::openOpenAlSound(); };
  s.openSettingsView = [] { return gtkplat::openSettingsView(); };
  s.lowerThreadPriority = [] { linuxplat::lowerThreadPriority(); };
  registerPictureDecoders();
}

void registerPictureDecoders() { linuxplat::registerDecoders(); }

namespace {
bool g_onWayland = false;
}

std::unique_ptr<ws::WindowSystem> openWindowSystem(std::string& why) {
  using Backend = x11plat::Options::Backend;
  std::string reasons;
  for (const Backend b : x11plat::windowSystemOrder(x11plat::options())) {
    std::string reason;
    std::unique_ptr<ws::WindowSystem> ws =
        b == Backend::Wayland ? linuxplat::openWayland(reason) : linuxplat::openX11(reason);
    if (ws) {
      g_onWayland = b == Backend::Wayland;
      return ws;
    }
    if (!reasons.empty()) reasons += "; ";
    reasons += reason;
  }
  why = reasons;
  return nullptr;
}

std::string previewRefusal() {
  if (!g_onWayland) return {};
  return "a preview inside another program's window is not possible on Wayland "
         "(/p and --window-id need X11)";
}

void hardenProcess() {}

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
}
}  // namespace plat
