// A pointer for compositors that have none (headless sway): moves and
// clicks through wlroots' virtual pointer protocol, in the order given.
//
//   virtual_pointer WIDTH HEIGHT STEP...
//     move X Y          the pointer to (X, Y) of the WIDTH x HEIGHT layout
//     click left|right|middle
//     wait MS
#include <linux/input-event-codes.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tests/wayland_e2e/virtual_device.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: virtual_pointer WIDTH HEIGHT [move X Y | click left|right|middle | "
               "wait MS]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const auto width = static_cast<std::uint32_t>(std::atoi(argv[1]));
  const auto height = static_cast<std::uint32_t>(std::atoi(argv[2]));
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "virtual_pointer: no Wayland compositor\n");
    return 1;
  }
  const vdev::Globals g = vdev::find(display, zwlr_virtual_pointer_manager_v1_interface);
  if (g.manager == nullptr) {
    std::fprintf(stderr, "virtual_pointer: the compositor offers no virtual pointer\n");
    return 1;
  }
  zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(
      static_cast<zwlr_virtual_pointer_manager_v1*>(g.manager), g.seat);
  // With no other pointer device the seat gains its pointer only now; give
  // the clients a moment to bind it before anything happens on it.
  wl_display_roundtrip(display);
  ::usleep(300'000);
  for (int i = 3; i < argc; ++i) {
    const std::string step = argv[i];
    if (step == "move" && i + 2 < argc) {
      const auto x = static_cast<std::uint32_t>(std::atoi(argv[++i]));
      const auto y = static_cast<std::uint32_t>(std::atoi(argv[++i]));
      zwlr_virtual_pointer_v1_motion_absolute(pointer, vdev::now(), x, y, width, height);
      zwlr_virtual_pointer_v1_frame(pointer);
    } else if (step == "click" && i + 1 < argc) {
      const std::string which = argv[++i];
      const std::uint32_t button = which == "left"     ? BTN_LEFT
                                   : which == "right"  ? BTN_RIGHT
                                   : which == "middle" ? BTN_MIDDLE
                                                       : 0;
      if (button == 0) return usage();
      zwlr_virtual_pointer_v1_button(pointer, vdev::now(), button, WL_POINTER_BUTTON_STATE_PRESSED);
      zwlr_virtual_pointer_v1_frame(pointer);
      zwlr_virtual_pointer_v1_button(pointer, vdev::now(), button,
                                     WL_POINTER_BUTTON_STATE_RELEASED);
      zwlr_virtual_pointer_v1_frame(pointer);
    } else if (step == "wait" && i + 1 < argc) {
      ::usleep(static_cast<useconds_t>(std::atoi(argv[++i])) * 1000);
    } else {
      return usage();
    }
    wl_display_roundtrip(display);
  }
  zwlr_virtual_pointer_v1_destroy(pointer);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
