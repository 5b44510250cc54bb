// The idle watcher's command line and texts: its times, the options beside
// them, callers' strings in its messages, and its autostart entry's Exec=
// arguments, read back the way GLib reads a desktop entry.
#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/idle/idle.h"

namespace idle = linuxplat::idle;
using Args = std::vector<std::string>;

// The same texts go to both parsers, which part ways only on zero: "0" and "0s" give a lock time
// of 0 but no idle time. A bare number counts minutes and a trailing "s" counts seconds, both
// turned into milliseconds, with 120 minutes (7200 s, 7200000 ms) the last value accepted.
TEST(IdleTimes, MinutesSecondsAndTheLockZero) {
  struct Case {
    const char* text;
    // Empty means the text is refused, which for the lock time differs from an accepted 0.
    std::optional<std::uint32_t> idle;
    std::optional<std::uint32_t> lock;
  };
  // 4294967296 is 2^32: kept in 32 bits it would wrap to 0 and pass for a valid lock time, so it
  // has to be refused. Leading zeros are refused too, even in "00".
  const Case cases[] = {
      {"1", 60000, 60000},
      {"120", 7200000, 7200000},
      {"121", {}, {}},
      {"30s", 30000, 30000},
      {"7200s", 7200000, 7200000},
      {"7201s", {}, {}},
      {"0", {}, 0},
      {"0s", {}, 0},
      {"00", {}, {}},
      {"05", {}, {}},
      {"", {}, {}},
      {"s", {}, {}},
      {"5m", {}, {}},
      {"-5", {}, {}},
      {"4294967296s", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(idle::parseIdleTime(c.text), c.idle) << c.text;
    EXPECT_EQ(idle::parseLockTime(c.text), c.lock) << c.text;
  }
}

TEST(IdleOptions, TakesTheLockTimeAndTheWindowSystemsOptions) {
  const idle::WatchOptions o = idle::parseWatchOptions(
      {"rainpond", "--idle", "5", "--display", ":3", "--lock-after", "30s", "--backend", "x11"});
  // 5 minutes * 60 * 1000.
  EXPECT_EQ(o.idleMs, 300000u);
  EXPECT_EQ(o.lockAfterMs, 30000u);
  EXPECT_EQ(o.display, ":3");
  // The watcher's own options and their values are taken out, as is the program name; the rest
  // keeps its order. --display is both read into its own field and passed on.
  EXPECT_EQ(o.runArgs, (Args{"--display", ":3", "--backend", "x11"}));
  EXPECT_EQ(
      idle::parseWatchOptions({"rainpond", "--autostart", "2", "--lock-after", "0"}).lockAfterMs,
      0u);
  // An optional holding 0 would count as true here, so this tells "no lock time given" from the
  // "0" above.
  EXPECT_FALSE(idle::parseWatchOptions({"rainpond", "--idle", "2"}).lockAfterMs);
}

TEST(IdleOptions, RefusalsSayWhatTheUserWrote) {
  struct Case {
    Args args;
    // A part of the message, not all of it, so the wording around it may change freely.
    const char* words;
  };
  const Case cases[] = {
      {{"rainpond", "--idle"}, "--idle needs a time"},
      {{"rainpond", "--idle", "0"}, "1..120 minutes, or seconds like 30s; not \"0\""},
      {{"rainpond", "--idle", "5s", "--window"},
       "--window cannot go with --idle: the idle watcher starts full-screen runs only"},
      {{"rainpond", "--autostart", "5", "-root"}, "-root cannot go with --autostart"},
      {{"rainpond", "--idle", "5", "--window-id", "7"}, "--window-id cannot go with --idle"},
      {{"rainpond", "--idle", "5", "/p", "7"}, "/p cannot go with --idle"},
      {{"rainpond", "--idle", "5", "/s"}, "/s cannot go with --idle"},
      {{"rainpond", "--idle", "5", ""}, "\"\" cannot go with --idle"},
      {{"rainpond", "--idle", "5", "--lock-after"}, "--lock-after needs a time"},
      {{"rainpond", "--idle", "5", "--lock-after", "121"},
       "--lock-after needs a time of 0..120 minutes, or seconds like 30s; not \"121\""},
      {{"rainpond", "--idle", "5", "--bogus"}, "--idle: unknown option \"--bogus\""},
      {{"rainpond", "--idle", "5", "--backend", "mir"}, "needs wayland or x11"},
      {{"rainpond", "--idle", "5", "--display"}, "needs a display name"},
  };
  for (const Case& c : cases) {
    // Declared outside the try block so that the handler can name the failing command line too.
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    try {
      idle::parseWatchOptions(c.args);
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << shown << ": no error";
    } catch (const plat::UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << shown << e.what();
      // Never the saver's own switch, which the user did not type.
      EXPECT_EQ(std::string(e.what()).find("combined with /s"), std::string::npos) << e.what();
    }
  }
}

TEST(IdleTexts, CutsBetweenCharacters) {
  // The limit counts bytes; a text shorter than it comes back whole.
  EXPECT_EQ(idle::cutUtf8("abc", 5), "abc");
  EXPECT_EQ(idle::cutUtf8("abcdef", 3), "abc");
  // "é" is two bytes: a cut inside it keeps neither.
  EXPECT_EQ(idle::cutUtf8("ab\xC3\xA9", 3), "ab");
  EXPECT_EQ(idle::cutUtf8("ab\xC3\xA9", 4), "ab\xC3\xA9");
  // Each euro sign takes three bytes, so 5 bytes hold one and part of the next, and the result is
  // 3 bytes long.
  EXPECT_EQ(idle::cutUtf8("\xE2\x82\xAC\xE2\x82\xAC", 5), "\xE2\x82\xAC");
  const std::string big(10 << 20, 'x');
  // With one-byte characters no cut can fall inside one, so the result fills the limit exactly.
  EXPECT_EQ(idle::cutUtf8(big, idle::kInhibitTextBytes).size(), idle::kInhibitTextBytes);
}

// A literal backslash is doubled so that typed text such as "\x0a" can't be mistaken for an
// escaped byte. The limit counts characters, not bytes: two of three "é" are kept at a limit of 2,
// and the ellipsis comes on top of it. U+009B is well-formed UTF-8 yet still escaped, byte by
// byte.
TEST(IdleTexts, CallersStringsCannotForgeLinesOrEscapes) {
  struct Case {
    std::string in;
    std::size_t chars;
    std::string out;
  };
  const Case cases[] = {
      {"videoplayer", 64, "videoplayer"},
      {"x\nrainpond: the saver ended", 64, "x\\x0arainpond: the saver ended"},
      {"\x1b[2J\x1b]0;t\x07", 64, "\\x1b[2J\\x1b]0;t\\x07"},
      {"del\x7f", 64, "del\\x7f"},
      {"back\\slash", 64, "back\\\\slash"},
      {"csi\xC2\x9B"
       "2J",
       64, "csi\\xc2\\x9b2J"},  // U+009B, a C1 control
      {"caf\xC3\xA9", 64, "caf\xC3\xA9"},
      {"bad\xFF", 64, "bad\\xff"},
      {"abcdef", 3, "abc\xE2\x80\xA6"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
  };
  for (const Case& c : cases) EXPECT_EQ(idle::printable(c.in, c.chars), c.out) << c.in;
  const std::string huge(5 << 20, 'r');
  // No limit is passed, so this checks that the default one also bounds the output.
  EXPECT_LT(idle::printable(huge).size(), 100u);
}

namespace {

// Exec= read back as GLib's desktop entries are: the key file's string
// escapes, "%%" for '%', then the shell-like quoting.
Args readExec(const std::string& exec) {
  GKeyFile* kf = g_key_file_new();
  // The text goes in as it is, so `exec` must already carry every layer of escaping.
  const std::string text = "[Desktop Entry]\nExec=" + exec + "\n";
  Args out;
  if (g_key_file_load_from_data(kf, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    // This undoes the key file's escapes before the shell quoting is read: inside double quotes,
    // four backslashes in the entry become two here and one in the argument. The result is null on
    // failure, which the loop below allows for.
    gchar* value = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
    std::string expanded;
    for (const char* p = value; p && *p; ++p) {
      // Skips the first of the pair so that one '%' is kept: "100%%" gives "100%". A lone '%'
      // passes through unchanged.
      if (p[0] == '%' && p[1] == '%') ++p;
      expanded += *p;
    }
    g_free(value);
    gchar** argv = nullptr;
    // Fails on unbalanced quotes or an empty command line and then leaves argv unset, so it is
    // freed only on success. Any failure here yields an empty list, which can't match the
    // caller's.
    if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) {
      for (gchar** a = argv; *a; ++a) out.emplace_back(*a);
      g_strfreev(argv);
    }
  }
  g_key_file_free(kf);
  return out;
}

}  // namespace

TEST(AutostartExec, EveryArgumentComesBackAsItWas) {
  const std::string args[] = {
      "/usr/bin/rainpond",
      "--pictures",
      "/home/a b/My Pictures",
      "it's",
      "say \"hi\"",
      "$HOME",
      "back\\slash",
      "`cmd`",
      "100%",
      "a=b",
      "~user",
      "x;y|z&",
      "#tag",
      "caf\xC3\xA9",
      "(p)",
      "*?",
      "",
  };
  Args want;
  std::string exec;
  for (const std::string& a : args) {
    // An empty argument must come out as quotes, or it would vanish between the separating spaces.
    exec += (exec.empty() ? "" : " ") + idle::execArgument(a, false, "the argument");
    want.push_back(a);
  }
  // Comparing whole lists also catches an argument split in two or lost.
  EXPECT_EQ(readExec(exec), want) << exec;
  // A plain argument stays as it is.
  EXPECT_EQ(idle::execArgument("--drops", false, "x"), "--drops");
  // '%' is doubled for the entry's field codes, and the argument is quoted as well.
  EXPECT_EQ(idle::execArgument("100%", false, "x"), "\"100%%\"");
}

TEST(AutostartExec, RefusesWhatNoEntryCanCarry) {
  struct Case {
    std::string arg;
    // True when the argument is the program itself: a '%' is then refused, while the test above
    // has it accepted in an ordinary argument.
    bool program;
    const char* words;
  };
  const Case cases[] = {
      {"/opt/r\xFFp/rainpond", true, "not UTF-8"},
      {"/opt/r\xFFp", false, "not UTF-8"},
      {"/opt/50%/rainpond", true, "'%'"},
      {"/opt/del\x7f/rainpond", true, "control character"},
      {"/opt/del\x7f", false, "control character"},
      {"/opt/new\nline", false, "control character"},
      {"/opt/tab\there", true, "control character"},
  };
  for (const Case& c : cases) {
    try {
      idle::execArgument(c.arg, c.program, "this program's path");
      ADD_FAILURE() << c.arg << ": no error";
    } catch (const plat::Error& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(c.words), std::string::npos) << text;
      // The label passed in must appear in the message, so the user learns which argument was
      // refused.
      EXPECT_NE(text.find("this program's path"), std::string::npos) << text;
      // The path is shown, its odd bytes escaped.
      EXPECT_EQ(text.find('\x7f'), std::string::npos) << text;
      // A raw newline from the path would break the message into two lines.
      EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
  }
}
