// Which window system shows the saver on Linux: the command line and the
// environment decide between Wayland and X11.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/linux.h"
#include "platform/startup.h"
#include "platform/wayland/wl_native.h"

namespace {

using Backend = plat::WindowSystemOptions::Backend;
using Args = std::vector<std::string>;

// Keeps the test's WAYLAND_DISPLAY, XSCREENSAVER_WINDOW and DISPLAY to itself.
class BackendChoice : public ::testing::Test {
 protected:
  BackendChoice() {
    // Each value is copied into a std::string before unsetenv, because the pointer from getenv
    // need not stay valid once the environment changes. An unset variable is kept as nullopt,
    // which differs from one set to an empty string.
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~BackendChoice() override {
    // saved_ was filled in the order of kNames, so the same index pairs a name with its old value.
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        ::setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
  }

 private:
  // No case sets DISPLAY: it stays unset throughout, so the expected X11 entries cannot depend on
  // the machine running the tests.
  static constexpr const char* kNames[] = {"WAYLAND_DISPLAY", "XSCREENSAVER_WINDOW", "DISPLAY"};
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(BackendChoice, OrderFollowsOptionsAndEnvironment) {
  struct Case {
    const char* name;
    Args args;
    const char* waylandDisplay;
    const char* xscreensaverWindow;
    // Compared as a whole list, so a single entry also asserts that there is no second backend to
    // fall back on.
    std::vector<Backend> order;
  };
  const std::vector<Case> cases = {
      {"nothing set: X11", {"/s"}, nullptr, nullptr, {Backend::X11}},
      {"a compositor first, X11 after",
       {"/s"},
       "wayland-1",
       nullptr,
       {Backend::Wayland, Backend::X11}},
      {"an empty WAYLAND_DISPLAY names none", {"/s"}, "", nullptr, {Backend::X11}},
      {"--root is XScreenSaver's", {"--root"}, "wayland-1", nullptr, {Backend::X11}},
      {"--window-id is XScreenSaver's",
       {"--window-id", "0x1200007"},
       "wayland-1",
       nullptr,
       {Backend::X11}},
      {"XScreenSaver runs the hack", {"/s"}, "wayland-1", "0x1200007", {Backend::X11}},
      {"--window goes where the compositor is",
       {"--window"},
       "wayland-1",
       nullptr,
       {Backend::Wayland, Backend::X11}},
      {"--backend x11 overrides", {"--backend", "x11", "/s"}, "wayland-1", nullptr, {Backend::X11}},
      {"--backend wayland overrides",
       {"/s", "--backend", "wayland"},
       nullptr,
       "0x1200007",
       {Backend::Wayland}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Null removes the variable while "" sets it empty. Removing matters because the environment
    // outlasts a loop turn: the last case would otherwise still see "wayland-1" from the one
    // before.
    if (c.waylandDisplay) {
      ::setenv("WAYLAND_DISPLAY", c.waylandDisplay, 1);
    } else {
      ::unsetenv("WAYLAND_DISPLAY");
    }
    if (c.xscreensaverWindow) {
      ::setenv("XSCREENSAVER_WINDOW", c.xscreensaverWindow, 1);
    } else {
      ::unsetenv("XSCREENSAVER_WINDOW");
    }
    Args args = c.args;
    // The program name takes index 0, as in argv, so the case's own arguments start at index 1.
    args.insert(args.begin(), "rainpond");
    const plat::PlatformOptions options = plat::applyPlatformOptions(args);
    EXPECT_EQ(linuxplat::windowSystemOrder(options.windowSystem), c.order);
  }
}

TEST_F(BackendChoice, BadBackendOptionsNameTheProblem) {
  struct Case {
    Args args;
    const char* says;
  };
  // The clash with X11 is tried with --backend both before and after the other option, so the
  // check must not depend on their order.
  const std::vector<Case> cases = {
      {{"--backend"}, "needs wayland or x11"},
      {{"--backend", "mir", "/s"}, "not \"mir\""},
      {{"--backend", "wayland", "--root"}, "needs X11"},
      {{"--window-id", "42", "--backend", "wayland"}, "needs X11"},
  };
  for (const Case& c : cases) {
    Args args = c.args;
    args.insert(args.begin(), "rainpond");
    try {
      plat::applyPlatformOptions(args);
      // Reached only when nothing was thrown; the failure is recorded and the remaining cases
      // still run.
      ADD_FAILURE() << args[1] << " was taken";
    } catch (const plat::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// Keys reach the saver frame as the virtual keys it knows; the rest still
// count as keys (a full-screen run ends on any key).
TEST(WaylandKeys, KeysymsBecomeVirtualKeys) {
  struct Case {
    std::uint32_t keysym, keycode;
    ws::WPARAM vk;
  };
  // The keysym decides where it can: keycode 16 gives 'Q' or 'A' depending on it. Otherwise the
  // keycode is combined with 0x10000, so 42 becomes 0x1002A, above the one-byte range of virtual
  // keys and never zero.
  const std::vector<Case> cases = {
      {0xff1b, 1, ws::VK_ESCAPE},  // Escape
      {'q', 16, 'Q'},              // q, and Q with Shift
      {'Q', 16, 'Q'},
      {'a', 16, 'A'},  // q's key on an AZERTY keyboard
      {'7', 8, '7'},
      {' ', 57, ws::VK_SPACE},
      {0xffe1, 42, 42 | 0x10000},  // Shift alone
      {0, 240, 240 | 0x10000},     // no keysym at all
  };
  for (const Case& c : cases) {
    // A failure prints the keysym in decimal, so Escape's 0xff1b shows as 65307.
    EXPECT_EQ(wlplat::virtualKeyOf(c.keysym, c.keycode), c.vk) << c.keysym;
  }
}

}  // namespace
