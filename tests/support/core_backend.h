// The backend that the window-system core's tests run on. The tests are
// written once; the unit run uses the null backend, the X11 run (its own
// main, tests/x11_e2e/core_x11_main.cpp) puts an X11 one here first.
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
};

using Factory = std::unique_ptr<Backend> (*)();
// Opens the backend for the next test. Null backend unless a main chose
// another before running the tests.
extern Factory backendFactory;

}  // namespace coretest
