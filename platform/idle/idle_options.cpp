// The idle watcher's command line and the texts it handles: its times, the
// options beside them, another program's strings in its messages, and the
// arguments of its autostart entry's Exec=.
#include <glib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/idle/idle.h"
#include "platform/short_path.h"
#include "platform/startup.h"

namespace linuxplat::idle {

// The length limit keeps the sum small: six characters give at most 999999, so value cannot
// overflow before the range check. A leading zero is refused, which rules out "0" as well as "05",
// so a returned time is never zero. For example "90s" gives 90 * 1000 = 90000 ms and "5" gives 5 *
// 60000 = 300000 ms; both units top out at 7200000 ms.
std::optional<std::uint32_t> parseIdleTime(const std::string& text) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  const bool seconds = text.back() == 's';
  const std::string digits = seconds ? text.substr(0, text.size() - 1) : text;
  if (digits.empty() || digits[0] == '0') return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  const std::uint32_t perUnit = seconds ? 1000u : 60000u;
  const std::uint32_t most = seconds ? 7200u : 120u;
  if (value > most) return std::nullopt;
  return value * perUnit;
}

// Zero has to be caught here because parseIdleTime refuses it. The result 0 is a present value,
// distinct from nullopt; "00" is still refused.
std::optional<std::uint32_t> parseLockTime(const std::string& text) {
  if (text == "0" || text == "0s") return 0;
  return parseIdleTime(text);
}

namespace {

// One or two dashes are accepted, but the whole argument must match, so "--display=:1" is not
// taken as "display".
bool isOption(const std::string& arg, const char* name) {
  return arg == std::string("--") + name || arg == std::string("-") + name;
}

}  // namespace

// Splits the command line in two: --lock-after is consumed here, and everything else is gathered
// in `check` behind the program name and tried out through applyPlatformOptions. Errors name the
// mode as given, since both --idle and --autostart come through here.
WatchOptions parseWatchOptions(const std::vector<std::string>& args) {
  const std::string mode = args.size() > 1 ? args[1] : std::string("--idle");
  const std::string program = args.empty() ? std::string("rainpond") : args[0];
  if (args.size() < 3) {
    throw plat::UsageError("the option " + mode +
                           " needs a time: minutes 1..120, or seconds like 30s");
  }
  WatchOptions opt;
  const auto ms = parseIdleTime(args[2]);
  if (!ms) {
    throw plat::UsageError("the option " + mode +
                           " needs a time of 1..120 minutes, or seconds like 30s; not \"" +
                           plat::shortPath(args[2]) + "\"");
  }
  opt.idleMs = *ms;
  // --lock-after is the watcher's own; the rest must be what a full-screen
  // run takes, and a mode of another kind is named as the user wrote it.
  std::vector<std::string> check{program};
  for (std::size_t i = 3; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (isOption(arg, "lock-after")) {
      if (i + 1 >= args.size()) {
        throw plat::UsageError("the option " + arg +
                               " needs a time: minutes 0..120, or seconds like 30s");
      }
      // Advancing i consumes the value, which would otherwise be refused below as an argument
      // without "--". If the option is repeated, the last time wins.
      const std::string& value = args[++i];
      opt.lockAfterMs = parseLockTime(value);
      // Tests for presence, not for a nonzero time: a lock time of 0 is valid.
      if (!opt.lockAfterMs) {
        throw plat::UsageError("the option " + arg +
                               " needs a time of 0..120 minutes, or seconds like 30s; not \"" +
                               plat::shortPath(value) + "\"");
      }
      continue;
    }
    if (isOption(arg, "display") || isOption(arg, "backend")) {
      check.push_back(arg);
      // The value travels with its option because a bare ":0" would fail the "--" test below. An
      // option at the end of the line is passed on without one.
      if (i + 1 < args.size()) check.push_back(args[++i]);
      continue;
    }
    if (isOption(arg, "window") || isOption(arg, "root") || isOption(arg, "window-id") ||
        arg.rfind("--", 0) != 0) {
      throw plat::UsageError((arg.empty() ? std::string("\"\"") : printable(arg, 80)) +
                             " cannot go with " + mode +
                             ": the idle watcher starts full-screen runs only");
    }
    check.push_back(arg);
  }
  plat::PlatformOptions platform;
  try {
    platform = plat::applyPlatformOptions(check);
  } catch (const plat::Error& e) {
    throw plat::UsageError("the option " + mode + ": " + e.what());
  }
  if (platform.frameArgs.size() != 1 || platform.windowed || platform.hosted) {
    throw plat::UsageError("the option " + mode + " takes only the options of a full-screen run");
  }
  // Skips check[0], the program name, so runArgs holds only options, in the order given and
  // without --lock-after.
  opt.runArgs.assign(check.begin() + 1, check.end());
  opt.display = platform.windowSystem.display;
  return opt;
}

// The result can be shorter than the limit: "abcé" is five bytes, and a limit of 4 leaves "abc"
// rather than half of the "é".
std::string cutUtf8(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  return text.substr(0, plat::utf8CutBefore(text, bytes));
}

std::string printable(const std::string& text, std::size_t chars) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  auto escape = [&](unsigned char b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  };
  const char* p = text.data();
  const char* const end = p + text.size();
  std::size_t shown = 0;
  while (p < end) {
    // Tested only while input remains, so a text of exactly `chars` characters gets no ellipsis.
    // An escaped character or stray byte counts as one, so the output can be longer than `chars`.
    if (shown == chars) {
      out += "\xE2\x80\xA6";
      break;
    }
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F) {
        escape(b);
      } else if (b == '\\') {
        out += "\\\\";
      } else {
        out += static_cast<char>(b);
      }
      ++p;
    } else {
      const char* next = nullptr;
      const gunichar c = g_utf8_get_char_validated(p, end - p);
      // GLib returns -1 for an invalid sequence and -2 for one cut short by the end. Only one byte
      // is consumed, so a valid character right after it is still shown. g_utf8_next_char must
      // wait for this check, as it trusts the lead byte and could step past the end.
      if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
        escape(b);  // not UTF-8: the byte alone
        ++p;
      } else {
        next = g_utf8_next_char(p);
        // A C1 control is valid UTF-8 in two bytes, each escaped: U+0085 becomes \xc2\x85.
        if (c >= 0x80 && c <= 0x9F) {
          for (const char* q = p; q < next; ++q) escape(static_cast<unsigned char>(*q));
        } else {
          out.append(p, next);
        }
        p = next;
      }
    }
    ++shown;
  }
  return out;
}

// Validates first, then escapes in two passes, the argument's quoting and then the entry's string
// value. For example a$b becomes "a\$b" and then "a\\$b", quotes included.
std::string execArgument(const std::string& arg, bool program, const std::string& what) {
  const std::string shown = printable(arg, plat::kShortPathLimit);
  if (!g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) {
    throw plat::Error(what +
                      " has bytes that are not UTF-8, which an autostart entry cannot "
                      "hold: " +
                      shown);
  }
  for (const char c : arg) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      throw plat::Error(what +
                        " has a control character, which an autostart entry cannot "
                        "hold: " +
                        shown);
    }
    if (program && c == '%') {
      throw plat::Error(what + " has a '%', which desktops cannot start a program from: " + shown);
    }
  }
  // Without the explicit quotes an empty argument would vanish from the Exec= line, and an option
  // before it would take the next word as its value.
  if (arg.empty()) return "\"\"";
  // The characters that make an argument need quotes; in quotes '"', '`',
  // '$' and '\' take a backslash.
  const std::string reserved = " \t\"'\\><~|&;$*?#()`=%";
  std::string quoted;
  if (arg.find_first_of(reserved) == std::string::npos) {
    quoted = arg;
  } else {
    quoted = "\"";
    for (const char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += "\"";
  }
  // Then the value's own level: a string's backslash, and '%' of a field
  // code.
  std::string out;
  // Must run after the quoting, so that the backslashes added there are doubled too; a single
  // backslash in the argument ends up as four.
  for (const char c : quoted) {
    if (c == '%') {
      out += "%%";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace linuxplat::idle
