// The X11 command line: XScreenSaver's options and the saver's own switches,
// turned into the frame's arguments plus a note for the window system.
#include "platform/x11/x11_options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/platform.h"

namespace {

using Args = std::vector<std::string>;
using Surface = x11plat::Options::Surface;

// Keeps the test's DISPLAY and XSCREENSAVER_WINDOW to itself.
class X11Options : public ::testing::Test {
 protected:
  // The old values must be saved before the overwrite. DISPLAY then starts at a known ":0", and a
  // window id inherited from the environment cannot affect a case.
  X11Options() {
    save("DISPLAY", display_);
    save("XSCREENSAVER_WINDOW", xsw_);
    ::setenv("DISPLAY", ":0", 1);
    ::unsetenv("XSCREENSAVER_WINDOW");
  }
  // Besides the environment, this resets the options object, which outlives the fixture; otherwise
  // a surface chosen by one test would still be set in the next.
  ~X11Options() override {
    restore("DISPLAY", display_);
    restore("XSCREENSAVER_WINDOW", xsw_);
    x11plat::options() = {};
  }

  // Puts a program name at index 0. Inputs and expected results both go through here, so the
  // tables list only the words after it.
  static Args with(Args args) {
    args.insert(args.begin(), "rainpond");
    return args;
  }

 private:
  // An unset variable leaves the optional empty, which stays distinct from a variable set to an
  // empty string; restore needs that difference to choose between setenv and unsetenv.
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
    const char* display;
    Surface surface;
  };
  // A display option is taken out together with its value, even between a switch and its operand:
  // "/p --display :1 0x4d2" becomes "/p 1234", as 4*256 + 13*16 + 2 = 1234. Window and root modes
  // turn into "/s" and differ in the surface, while "--window-id 0x10" becomes "/p 16" on the
  // normal surface.
  const Case cases[] = {
      {{"--display", ":1", "/c"}, {"/c"}, ":1", Surface::Normal},
      {{"/c", "--display", ":1"}, {"/c"}, ":1", Surface::Normal},
      {{"-display", ":2", "/s"}, {"/s"}, ":2", Surface::Normal},
      {{"/s", "-display", ":2"}, {"/s"}, ":2", Surface::Normal},
      {{"--display", ":1", "/p", "1234"}, {"/p", "1234"}, ":1", Surface::Normal},
      {{"/p", "--display", ":1", "0x4d2"}, {"/p", "1234"}, ":1", Surface::Normal},
      {{"/p", "0x4d2", "--display", ":1"}, {"/p", "1234"}, ":1", Surface::Normal},
      {{"--display", ":1", "/c:5678"}, {"/c:5678"}, ":1", Surface::Normal},
      {{"--display", ":1", "/a", "99"}, {"/a", "99"}, ":1", Surface::Normal},
      // The display alone chooses nothing: as a start without arguments.
      {{"--display", ":1"}, {}, ":1", Surface::Normal},
      {{"--display", ":1", "--window"}, {"/s"}, ":1", Surface::Windowed},
      {{"--window", "--display", ":1"}, {"/s"}, ":1", Surface::Windowed},
      {{"-root", "-display", ":3"}, {"/s"}, ":3", Surface::Foreign},
      {{"--window-id", "0x10", "--display", ":1"}, {"/p", "16"}, ":1", Surface::Normal},
      // Without X options the saver's switches pass as they are.
      {{"/s"}, {"/s"}, ":0", Surface::Normal},
      {{"/p", "0x4d2"}, {"/p", "1234"}, ":0", Surface::Normal},
      {{"/p", "-3"}, {"/p", "-3"}, ":0", Surface::Normal},
      {{}, {}, ":0", Surface::Normal},
  };
  // A row can change DISPLAY, so it is set back first; otherwise "/s" alone would see ":1" from
  // the row before and not ":0". The surface is not reset here: the row after "-root" expects
  // Normal again, so each call must replace the earlier choice.
  for (const Case& c : cases) {
    ::setenv("DISPLAY", ":0", 1);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    Args frame;
    ASSERT_NO_THROW(frame = plat::applyPlatformOptions(with(c.args))) << shown;
    EXPECT_EQ(frame, with(c.frame)) << shown;
    EXPECT_STREQ(std::getenv("DISPLAY"), c.display) << shown;
    EXPECT_EQ(x11plat::options().surface, c.surface) << shown;
  }
}

TEST_F(X11Options, ConflictsAndUnknownOptionsAreRefusedByName) {
  struct Case {
    Args args;
    const char* words;
  };
  // Conflicts are tried with the window option first and last; "/s --window" still has to name
  // --window before /s in its message.
  const Case cases[] = {
      {{"/c", "--bogus"}, "unknown option \"--bogus\""},
      {{"--display", ":1", "--bogus"}, "unknown option \"--bogus\""},
      {{"/c", "--display"}, "needs a display name"},
      {{"--window", "--root"}, "cannot be combined"},
      {{"--root", "/c"}, "--root cannot be combined with /c"},
      {{"/s", "--window"}, "--window cannot be combined with /s"},
      {{"--window-id", "5", "/p", "6"}, "--window-id cannot be combined with /p"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    try {
      plat::applyPlatformOptions(with(c.args));
      // This records a failure without leaving the loop, so the remaining rows still run.
      ADD_FAILURE() << shown << ": no error";
    } catch (const plat::Error& e) {
      // Only a fragment of the message has to match, so the wording around it may change.
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << shown << e.what();
    }
  }
}

// XScreenSaver hands window ids in hex; people type them in decimal.
TEST(X11WindowId, DecimalOrHexWithItsPrefixUpTo32Bits) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> id;
  };
  // The largest id is 4294967295 (0xFFFFFFFF); one more must give nullopt and not wrap to 0. Signs
  // and leading blanks, which strtoul would accept, are refused too.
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
    // Comparing optionals keeps a refused text apart from a parsed id of 0.
    EXPECT_EQ(x11plat::parseWindowId(c.text), c.id) << '"' << c.text << '"';
  }
}

}  // namespace
