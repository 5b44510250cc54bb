// What the test's virtual input devices share: finding the compositor's
// manager of such devices and its seat, and the clock their events carry.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <cstring>
#include <ctime>

namespace vdev {

struct Globals {
  const wl_interface* managerInterface = nullptr;
  void* manager = nullptr;
  wl_seat* seat = nullptr;
};

inline void global(void* data, wl_registry* reg, std::uint32_t name, const char* iface,
                   std::uint32_t) {
  auto* g = static_cast<Globals*>(data);
  if (std::strcmp(iface, g->managerInterface->name) == 0 && g->manager == nullptr) {
    g->manager = wl_registry_bind(reg, name, g->managerInterface, 1);
  } else if (std::strcmp(iface, wl_seat_interface.name) == 0 && g->seat == nullptr) {
    g->seat = static_cast<wl_seat*>(wl_registry_bind(reg, name, &wl_seat_interface, 1));
  }
}

inline void globalRemove(void*, wl_registry*, std::uint32_t) {}

inline const wl_registry_listener kRegistry = {&global, &globalRemove};

// The manager (version 1) of interface `manager` and the first seat; both
// null when the compositor offers none.
inline Globals find(wl_display* display, const wl_interface& manager) {
  Globals g;
  g.managerInterface = &manager;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &g);
  wl_display_roundtrip(display);
  return g;
}

// Milliseconds of the monotonic clock, as input events count them.
inline std::uint32_t now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1'000'000);
}

}  // namespace vdev
