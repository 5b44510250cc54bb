// A keyboard for compositors that have none (headless sway): made at once
// with the default xkb keymap and kept until stdin ends, so that the seat
// has a keyboard before any client under test connects, as on a desktop.
//
//   virtual_keyboard            prints "ready" once the keyboard is on the seat;
//     then reads lines from stdin:
//     key NAME                  presses and releases the key whose keysym is
//                               NAME (xkb's names: x, Escape, q, space …)
//   and answers each with "ok" once the compositor has taken it.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace {

zwp_virtual_keyboard_manager_v1* g_manager = nullptr;
wl_seat* g_seat = nullptr;

void global(void*, wl_registry* reg, std::uint32_t name, const char* iface, std::uint32_t) {
  if (std::strcmp(iface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    g_manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(reg, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  } else if (std::strcmp(iface, wl_seat_interface.name) == 0 && g_seat == nullptr) {
    g_seat = static_cast<wl_seat*>(wl_registry_bind(reg, name, &wl_seat_interface, 1));
  }
}

void globalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistry = {&global, &globalRemove};

std::uint32_t now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1'000'000);
}

// The evdev code of the first key whose first level gives `sym`, or 0.
std::uint32_t codeOf(xkb_keymap* km, xkb_keysym_t sym) {
  for (xkb_keycode_t k = xkb_keymap_min_keycode(km); k <= xkb_keymap_max_keycode(km); ++k) {
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(km, k, 0, 0, &syms);
    for (int i = 0; i < n; ++i) {
      if (syms[i] == sym && k >= 8) return k - 8;
    }
  }
  return 0;
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "virtual_keyboard: no Wayland compositor\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, nullptr);
  wl_display_roundtrip(display);
  if (g_manager == nullptr || g_seat == nullptr) {
    std::fprintf(stderr, "virtual_keyboard: the compositor offers no virtual keyboard\n");
    return 1;
  }
  xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  xkb_keymap* km =
      ctx ? xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  if (km == nullptr) {
    std::fprintf(stderr, "virtual_keyboard: cannot compile the default keymap\n");
    return 1;
  }
  char* text = xkb_keymap_get_as_string(km, XKB_KEYMAP_FORMAT_TEXT_V1);
  const std::size_t size = std::strlen(text) + 1;
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, text, size) != static_cast<ssize_t>(size)) {
    std::perror("virtual_keyboard: keymap");
    return 1;
  }
  std::free(text);
  zwp_virtual_keyboard_v1* kb =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g_manager, g_seat);
  zwp_virtual_keyboard_v1_keymap(kb, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                 static_cast<std::uint32_t>(size));
  ::close(fd);
  if (wl_display_roundtrip(display) < 0) return 1;
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("key ", 0) != 0) {
      std::fprintf(stderr, "virtual_keyboard: unknown command '%s'\n", line.c_str());
      return 2;
    }
    const std::string name = line.substr(4);
    const xkb_keysym_t sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
    const std::uint32_t code = sym == XKB_KEY_NoSymbol ? 0 : codeOf(km, sym);
    if (code == 0) {
      std::fprintf(stderr, "virtual_keyboard: no key gives '%s'\n", name.c_str());
      return 2;
    }
    zwp_virtual_keyboard_v1_key(kb, now(), code, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(kb, now(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
    if (wl_display_roundtrip(display) < 0) return 1;
    std::cout << "ok" << std::endl;
  }
  zwp_virtual_keyboard_v1_destroy(kb);
  wl_display_roundtrip(display);
  xkb_keymap_unref(km);
  xkb_context_unref(ctx);
  wl_display_disconnect(display);
  return 0;
}
