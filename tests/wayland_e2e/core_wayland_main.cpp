// The window-system core's tests (tests/ws_core_test.cpp) on the Wayland
// backend, on the compositor WAYLAND_DISPLAY names (run_e2e.py's case
// window_core_rules starts one).
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/linux/linux.h"
#include "tests/support/core_backend.h"

namespace {
// Runs the shared core tests against one real Wayland connection per backend object. main sets the
// factory, which builds a WaylandBackend on request; that opens the window system, finds its core
// and installs it.
class WaylandBackend : public coretest::Backend {
 public:
  WaylandBackend() {
    std::string why;
    system_ = linuxplat::openWayland({}, why);
    if (!system_) throw std::runtime_error("no Wayland backend: " + why);
    core_ = dynamic_cast<ws::core::WindowCore*>(system_.get());
    if (core_ == nullptr) throw std::runtime_error("the Wayland backend is not on the core");
    ws::install(system_.get());
  }
  // The body runs before the members are destroyed, so the system is uninstalled while it still
  // exists.
  ~WaylandBackend() override { ws::install(nullptr); }
  ws::core::WindowCore& core() override { return *core_; }
  bool childWindows() const override { return false; }

 private:
  std::unique_ptr<ws::WindowSystem> system_;
  ws::core::WindowCore* core_ = nullptr;
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // backendFactory is a plain function pointer, so this lambda cannot capture anything.
  coretest::backendFactory = [] {
    return std::unique_ptr<coretest::Backend>(std::make_unique<WaylandBackend>());
  };
  return RUN_ALL_TESTS();
}
