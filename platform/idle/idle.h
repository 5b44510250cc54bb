// The idle watcher (rainpond --idle TIME) and its autostart entry
// (rainpond --autostart TIME|off): starting the full-screen saver by itself
// once the user has been idle, on desktops that do not start screen savers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace linuxplat::idle {

// TIME of --idle and --autostart: whole minutes 1..120, or "Ns" seconds
// (1..7200); milliseconds, or none for anything else.
std::optional<std::uint32_t> parseIdleTime(const std::string& text);
// TIME of --lock-after: the same, or 0 ("0", "0s": as the saver starts).
std::optional<std::uint32_t> parseLockTime(const std::string& text);

// What --idle and --autostart take beside their time.
struct WatchOptions {
  std::uint32_t idleMs = 0;
  // Lock the session this long after the saver's first start in an idle
  // period; none: never.
  std::optional<std::uint32_t> lockAfterMs;
  // The window-system options for the runs it starts (--display,
  // --backend), as given.
  std::vector<std::string> runArgs;
  std::string display;
};
// `args`: the command line without the effect's options, args[1] the mode
// ("--idle" or "--autostart") and args[2] its time. Throws plat::UsageError
// saying what is wrong in the terms of the command line.
WatchOptions parseWatchOptions(const std::vector<std::string>& args);

// Bounds on what a caller of org.freedesktop.ScreenSaver leaves with the
// watcher.
inline constexpr std::size_t kInhibitTextBytes = 256;  // name and reason, each
inline constexpr std::size_t kInhibitsPerCaller = 64;
inline constexpr std::size_t kInhibitsInAll = 1024;

// `text` (UTF-8) cut to at most `bytes` bytes, between characters.
std::string cutUtf8(const std::string& text, std::size_t bytes);
// Another program's text as a message shows it: at most `chars`
// characters, "…" after a cut; control characters (C0, DEL, C1), bytes that
// are not UTF-8 and backslashes written \xNN and \\, so it cannot end
// the message's line or reach the terminal as an escape sequence.
std::string printable(const std::string& text, std::size_t chars = 64);

// One argument of a desktop entry's Exec=, quoted and escaped by the
// desktop-entry rules. Throws plat::Error, naming `what` (e.g. "this
// program's path"), for text no entry can carry: not UTF-8, a control
// character or DEL, and in the program (`program` true) a '%', which GLib
// looks for on the PATH before it reads "%%" as '%'.
std::string execArgument(const std::string& arg, bool program, const std::string& what);

// What a source of idleness reports: the user has been idle for the time
// it was armed with, or is active again after that.
struct IdleEvents {
  std::function<void()> idle;
  std::function<void()> active;
  // The source can go on no longer (its compositor or display has gone).
  std::function<void(const std::string& why)> lost;
};

class IdleSource {
 public:
  virtual ~IdleSource() = default;
  virtual std::string name() const = 0;
  // The screen is blanked by the window system itself (X11: DPMS off or
  // the server's own screen saver); the reason, else empty.
  virtual std::string blanked() { return {}; }
  // Another screen saver has come to the window system since the source
  // was opened (X11: an XScreenSaver daemon); the reason, else empty.
  virtual std::string otherSaver() { return {}; }
};

// Each opener returns the source, or null after setting `why`; the source
// reports through `events` from the GLib main loop of the calling thread.
std::unique_ptr<IdleSource> openWaylandIdle(std::uint32_t ms, const IdleEvents& events,
                                            std::string& extWhy, std::string& kdeWhy);
std::unique_ptr<IdleSource> openMutterIdle(std::uint32_t ms, const IdleEvents& events,
                                           std::string& why);
// `refuse` is set (and null returned) when an XScreenSaver daemon runs on
// the display: it starts its own savers and this watcher stays out of its way.
std::unique_ptr<IdleSource> openX11Idle(const std::string& display, std::uint32_t ms,
                                        const IdleEvents& events, std::string& why, bool& refuse);

// rainpond --idle TIME [--lock-after TIME] [run options]: `args` is the
// command line without the effect's options (args[1] == "--idle"),
// `effectArgs` those options as taken.
int runWatcher(const std::vector<std::string>& args, const std::vector<std::string>& effectArgs);
// rainpond --autostart TIME|off [--lock-after TIME] [run options].
int runAutostart(const std::vector<std::string>& args, const std::vector<std::string>& effectArgs);

}  // namespace linuxplat::idle
