// The backend that the window-system core's tests run on. The tests are
// written once; the unit run uses the null backend, the X11 and Wayland runs
// (their own mains, tests/x11_e2e/core_x11_main.cpp and
// tests/wayland_e2e/core_wayland_main.cpp) put theirs here first.
#pragma once

#include <memory>

#include "platform/common/window_core.h"

namespace coretest {

// A window system on the core, installed for one test; uninstalled and
// closed on destruction.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual ws::core::WindowCore& core() = 0;
  // Whether windows may have child windows (Wayland's have none).
  virtual bool childWindows() const { return true; }
};

using Factory = std::unique_ptr<Backend> (*)();
// Opens the backend for the next test. Null backend unless a main chose
// another before running the tests.
extern Factory backendFactory;

}  // namespace coretest
