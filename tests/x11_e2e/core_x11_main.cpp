// The window-system core's tests (tests/ws_core_test.cpp) on the X11
// backend: the display is RAINPOND_X11_DISPLAY, else DISPLAY.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/linux/linux.h"
#include "tests/support/core_backend.h"

namespace {
// Opens the X11 window system when the factory set in main is called, so setting the factory needs
// no display. The constructor installs the system through ws::install and hands the shared tests
// its WindowCore side. A failed open or cast throws.
class X11Backend : public coretest::Backend {
 public:
  X11Backend() {
    std::string why;
    plat::WindowSystemOptions options;
    if (const char* display = std::getenv("RAINPOND_X11_DISPLAY")) options.display = display;
    system_ = linuxplat::openX11(options, why);
    if (!system_) throw std::runtime_error("no X11 backend: " + why);
    core_ = dynamic_cast<ws::core::WindowCore*>(system_.get());
    if (core_ == nullptr) throw std::runtime_error("the X11 backend is not on the core");
    ws::install(system_.get());
  }
  // This body runs before the members are destroyed, so the installed pointer is cleared while
  // system_ still owns a live object.
  ~X11Backend() override { ws::install(nullptr); }
  ws::core::WindowCore& core() override { return *core_; }

 private:
  std::unique_ptr<ws::WindowSystem> system_;
  ws::core::WindowCore* core_ = nullptr;
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  coretest::backendFactory = [] {
    return std::unique_ptr<coretest::Backend>(std::make_unique<X11Backend>());
  };
  return RUN_ALL_TESTS();
}
