// The Linux command line: XScreenSaver's options, the window system's choice
// and the saver's own switches, turned into the frame's arguments, how the
// run shows itself and how the window system is opened.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/process_linux.h"
#include "platform/startup.h"

namespace {

using Args = std::vector<std::string>;

// How a run shows itself.
enum class Shows { FullScreen, Windowed, Hosted };

Shows showsOf(const plat::PlatformOptions& o) {
  if (o.windowed) return Shows::Windowed;
  if (o.hosted) return Shows::Hosted;
  return Shows::FullScreen;
}

// Keeps the test's DISPLAY and XSCREENSAVER_WINDOW to itself.
class X11Options : public ::testing::Test {
 protected:
  X11Options() {
    save("DISPLAY", display_);
    save("XSCREENSAVER_WINDOW", xsw_);
    ::setenv("DISPLAY", ":0", 1);
    ::unsetenv("XSCREENSAVER_WINDOW");
  }
  ~X11Options() override {
    restore("DISPLAY", display_);
    restore("XSCREENSAVER_WINDOW", xsw_);
  }

  static Args with(Args args) {
    args.insert(args.begin(), "rainpond");
    return args;
  }

 private:
  static void save(const char* name, std::optional<std::string>& into) {
    if (const char* v = std::getenv(name)) into = v;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> display_, xsw_;
};

TEST_F(X11Options, DisplayCombinesWithTheSaversSwitchesInAnyOrder) {
  struct Case {
    Args args;
    Args frame;
    const char* display;  // the display the window system is to open
    Shows shows;
  };
  const Case cases[] = {
      {{"--display", ":1", "/c"}, {"/c"}, ":1", Shows::FullScreen},
      {{"/c", "--display", ":1"}, {"/c"}, ":1", Shows::FullScreen},
      {{"-display", ":2", "/s"}, {"/s"}, ":2", Shows::FullScreen},
      {{"/s", "-display", ":2"}, {"/s"}, ":2", Shows::FullScreen},
      {{"--display", ":1", "/p", "1234"}, {"/p", "1234"}, ":1", Shows::FullScreen},
      {{"/p", "--display", ":1", "0x4d2"}, {"/p", "1234"}, ":1", Shows::FullScreen},
      {{"/p", "0x4d2", "--display", ":1"}, {"/p", "1234"}, ":1", Shows::FullScreen},
      {{"--display", ":1", "/c:5678"}, {"/c:5678"}, ":1", Shows::FullScreen},
      {{"--display", ":1", "/a", "99"}, {"/a", "99"}, ":1", Shows::FullScreen},
      // The display alone chooses nothing: as a start without arguments.
      {{"--display", ":1"}, {}, ":1", Shows::FullScreen},
      {{"--display", ":1", "--window"}, {"/s"}, ":1", Shows::Windowed},
      {{"--window", "--display", ":1"}, {"/s"}, ":1", Shows::Windowed},
      {{"-window"}, {"/s"}, "", Shows::Windowed},
      {{"-root", "-display", ":3"}, {"/s"}, ":3", Shows::Hosted},
      {{"--window-id", "0x10", "--display", ":1"}, {"/p", "16"}, ":1", Shows::FullScreen},
      // Without X options the saver's switches pass as they are.
      {{"/s"}, {"/s"}, "", Shows::FullScreen},
      {{"/p", "0x4d2"}, {"/p", "1234"}, "", Shows::FullScreen},
      {{"/p", "-3"}, {"/p", "-3"}, "", Shows::FullScreen},
      {{}, {}, "", Shows::FullScreen},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    plat::PlatformOptions o;
    ASSERT_NO_THROW(o = plat::applyPlatformOptions(with(c.args))) << shown;
    EXPECT_EQ(o.frameArgs, with(c.frame)) << shown;
    EXPECT_EQ(o.windowSystem.display, c.display) << shown;
    EXPECT_EQ(showsOf(o), c.shows) << shown;
    // Only --root draws into a window that is not the saver's own.
    EXPECT_EQ(o.windowSystem.foreign, c.shows == Shows::Hosted) << shown;
    // The options are a value: the process's environment stays as it was.
    EXPECT_STREQ(std::getenv("DISPLAY"), ":0") << shown;
  }
}

TEST_F(X11Options, RootDrawsIntoXScreenSaversWindowElseTheRootWindow) {
  struct Case {
    const char* env;  // XSCREENSAVER_WINDOW, or null when unset
    std::uint64_t window;
  };
  for (const Case& c : {Case{nullptr, 0}, Case{"", 0}, Case{"0x2a", 42}, Case{"4660", 4660}}) {
    if (c.env) {
      ::setenv("XSCREENSAVER_WINDOW", c.env, 1);
    } else {
      ::unsetenv("XSCREENSAVER_WINDOW");
    }
    const plat::PlatformOptions o = plat::applyPlatformOptions(with({"--root"}));
    const std::string shown = c.env ? c.env : "(unset)";
    EXPECT_TRUE(o.hosted) << shown;
    EXPECT_FALSE(o.windowed) << shown;
    EXPECT_TRUE(o.windowSystem.foreign) << shown;
    EXPECT_EQ(o.windowSystem.foreignWindow, c.window) << shown;
  }
}

TEST_F(X11Options, ConflictsAndUnknownOptionsAreRefusedByName) {
  struct Case {
    Args args;
    const char* words;
  };
  const Case cases[] = {
      {{"/c", "--bogus"}, "unknown option \"--bogus\""},
      {{"--display", ":1", "--bogus"}, "unknown option \"--bogus\""},
      {{"/c", "--display"}, "needs a display name"},
      {{"--window", "--root"}, "cannot be combined"},
      {{"--root", "/c"}, "--root cannot be combined with /c"},
      {{"/s", "--window"}, "--window cannot be combined with /s"},
      {{"--window-id", "5", "/p", "6"}, "--window-id cannot be combined with /p"},
      // The idle watcher's options in a run of another kind.
      {{"/s", "--lock-after", "5"}, "--lock-after goes only with --idle or --autostart"},
      {{"--display", ":1", "--idle", "5"}, "--idle comes first"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    try {
      plat::applyPlatformOptions(with(c.args));
      ADD_FAILURE() << shown << ": no error";
    } catch (const plat::UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << shown << e.what();
    }
  }
}

// A bad XSCREENSAVER_WINDOW is the environment's fault: an error, but not
// one of the command line (main prints the usage for those alone).
TEST_F(X11Options, ABadXScreenSaverWindowIsNotAUsageError) {
  ::setenv("XSCREENSAVER_WINDOW", "nonsense", 1);
  std::string message = "(nothing thrown)";
  try {
    plat::applyPlatformOptions(with({"--root"}));
  } catch (const plat::UsageError& e) {
    message = std::string("a usage error: ") + e.what();
  } catch (const plat::Error& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "XSCREENSAVER_WINDOW is not a window id: \"nonsense\"");
}

// XScreenSaver hands window ids in hex; people type them in decimal.
TEST(X11WindowId, DecimalOrHexWithItsPrefixUpTo32Bits) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> id;
  };
  const Case cases[] = {
      {"1234", 1234u},
      {"0x4d2", 1234u},
      {"0X4D2", 1234u},
      {"4294967295", 0xFFFFFFFFu},
      {"0xffffffff", 0xFFFFFFFFu},
      {"4294967296", std::nullopt},
      {"0x100000000", std::nullopt},
      {"12ab", std::nullopt},  // hex digits without the prefix
      {"0xg1", std::nullopt},
      {"0x", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linuxplat::parseWindowId(c.text), c.id) << '"' << c.text << '"';
  }
}

}  // namespace
