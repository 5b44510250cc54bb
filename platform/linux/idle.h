// The idle watcher (rainpond --idle TIME) and its autostart entry
// (rainpond --autostart TIME|off): starting the full-screen saver by itself
// once the user has been idle, on desktops that do not start screen savers.
#pragma once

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

// rainpond --idle TIME [run options]: `args` is the command line without
// the saver's effect options (args[1] == "--idle"), `allArgs` the whole one.
int runWatcher(const std::vector<std::string>& args, const std::vector<std::string>& allArgs);
// rainpond --autostart TIME|off.
int runAutostart(const std::vector<std::string>& args);

}  // namespace linuxplat::idle
