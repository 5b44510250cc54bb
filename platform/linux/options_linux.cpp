// The Linux command line's conventions: those of X11 screen savers
// (XScreenSaver's) and the choice of window system, turned into the saver's
// own switches, how the run shows itself and how to open the window system:
//
//   --root, -root          run with the full settings in $XSCREENSAVER_WINDOW
//                          (or the root window); input is XScreenSaver's
//   --window-id ID         preview inside window ID (decimal or 0x hex)
//   --window, -window      run in an ordinary top-level window
//   --display NAME         the X display to use
//   --backend wayland|x11  the window system to show the saver on
//   /p 0x...               the saver's own preview switch, id in hex
//
// The options may stand before, between or after the saver's switches. A
// malformed command line throws plat::UsageError; a bad XSCREENSAVER_WINDOW
// plat::Error (the command line is not to blame).
// --display goes with anything; --root, --window and --window-id are modes
// of their own and take no saver switch beside them.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/errors.h"
#include "platform/linux/process_linux.h"
#include "platform/short_path.h"
#include "platform/startup.h"

namespace linuxplat {

std::optional<std::uint32_t> parseWindowId(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  std::size_t i = 0;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  for (; i < text.size(); ++i) {
    const int d = plat::hexDigitValue(text[i]);
    if (d < 0 || d >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace linuxplat

namespace {

bool isOption(const std::string& arg, const char* name) {
  return arg == std::string("--") + name || arg == std::string("-") + name;
}

// A window id for the frame, which reads decimal numbers only. Text that is
// not an id is passed on as it stands, so the frame's conversion error
// names it.
std::string decimalWindowId(const std::string& text) {
  const auto id = linuxplat::parseWindowId(text);
  if (!id || *id > 0x7FFFFFFFu) return text;
  return std::to_string(*id);
}

bool isPreviewSwitch(const std::string& arg) {
  if (arg.size() == 1) return arg[0] == 'p' || arg[0] == 'P';
  return arg.size() >= 2 && (arg[0] == '-' || arg[0] == '/' || arg[0] == '\\') &&
         (arg[1] == 'p' || arg[1] == 'P');
}

}  // namespace

namespace plat {

PlatformOptions applyPlatformOptions(const std::vector<std::string>& args) {
  PlatformOptions opt;
  const std::string program = args.empty() ? std::string("rainpond") : args[0];

  // The X options are taken out wherever they stand; what is left, in its
  // order, is the saver's own command line.
  std::vector<std::string> saver{program};
  std::vector<std::string> modeFrame;  // what a mode option asks for
  std::string modeOption;
  bool xscreensaver = false;  // --root or --window-id: XScreenSaver's ways, X11's alone
  auto chooseSurface = [&](const std::string& arg) {
    if (!modeOption.empty()) {
      throw UsageError("the option " + arg + " cannot be combined with another mode");
    }
    modeOption = arg;
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (isOption(arg, "root")) {
      chooseSurface(arg);
      opt.hosted = true;
      opt.windowSystem.foreign = true;
      opt.windowSystem.foreignWindow = 0;
      if (const char* env = std::getenv("XSCREENSAVER_WINDOW"); env && *env) {
        const auto id = linuxplat::parseWindowId(env);
        if (!id || *id == 0) {
          // The environment, not the command line, is wrong here.
          throw Error(std::string("XSCREENSAVER_WINDOW is not a window id: \"") +
                      plat::shortPath(env) + "\"");
        }
        opt.windowSystem.foreignWindow = *id;
      }
      xscreensaver = true;
      modeFrame = {program, "/s"};
    } else if (isOption(arg, "window")) {
      chooseSurface(arg);
      opt.windowed = true;
      modeFrame = {program, "/s"};
    } else if (isOption(arg, "window-id")) {
      chooseSurface(arg);
      if (i + 1 >= args.size()) throw UsageError("the option " + arg + " needs a window id");
      xscreensaver = true;
      modeFrame = {program, "/p", decimalWindowId(args[++i])};
    } else if (isOption(arg, "display")) {
      if (i + 1 >= args.size()) throw UsageError("the option " + arg + " needs a display name");
      opt.windowSystem.display = args[++i];
    } else if (isOption(arg, "backend")) {
      if (i + 1 >= args.size()) throw UsageError("the option " + arg + " needs wayland or x11");
      const std::string name = args[++i];
      if (name == "wayland") {
        opt.windowSystem.backend = WindowSystemOptions::Backend::Wayland;
      } else if (name == "x11") {
        opt.windowSystem.backend = WindowSystemOptions::Backend::X11;
      } else {
        throw UsageError("the option " + arg + " needs wayland or x11, not \"" +
                         plat::shownValue(name) + "\"");
      }
    } else if (isOption(arg, "lock-after")) {
      throw UsageError("the option " + arg + " goes only with --idle or --autostart");
    } else if (isOption(arg, "idle") || isOption(arg, "autostart")) {
      throw UsageError("the option " + arg + " comes first: rainpond " + arg + " TIME [OPTIONS]");
    } else if (arg.rfind("--", 0) == 0) {
      throw UsageError("unknown option \"" + plat::shownValue(arg) + "\"");
    } else {
      saver.push_back(arg);
    }
  }

  if (xscreensaver && opt.windowSystem.backend == WindowSystemOptions::Backend::Wayland) {
    throw UsageError("the option " + modeOption +
                     " is XScreenSaver's and needs X11, not --backend wayland");
  }
  // XScreenSaver's options mean X11, even in a Wayland session.
  if (xscreensaver) opt.windowSystem.backend = WindowSystemOptions::Backend::X11;
  if (!modeOption.empty()) {
    if (saver.size() > 1) {
      throw UsageError("the option " + modeOption + " cannot be combined with " +
                       plat::shownValue(saver[1]));
    }
    opt.frameArgs = std::move(modeFrame);
    return opt;
  }
  // Only a preview id in hex needs a change.
  if (saver.size() > 2 && isPreviewSwitch(saver[1])) saver[2] = decimalWindowId(saver[2]);
  opt.frameArgs = std::move(saver);
  return opt;
}

std::string platformOptionsUsage() {
  return "  /p 0xWINDOW            the window handle may also be written in hex\n"
         "  --window               run in an ordinary window (closed by Escape, q or its\n"
         "                         close button)\n"
         "  --root                 run in $XSCREENSAVER_WINDOW, else on the root window\n"
         "                         (for XScreenSaver; ends on SIGTERM)\n"
         "  --window-id WINDOW     preview inside that window (decimal or 0x hex)\n"
         "  --display NAME         the X display to use\n"
         "  --backend wayland|x11  the window system to show the saver on (by default a\n"
         "                         Wayland compositor when WAYLAND_DISPLAY is set, else\n"
         "                         X11; --root and --window-id always use X11)\n"
         "  --idle TIME [OPTIONS]  watch the session and run full screen (with OPTIONS)\n"
         "                         once the user is idle for TIME: 1..120 minutes, or\n"
         "                         seconds like 30s\n"
         "  --lock-after TIME      with --idle: have logind lock the session TIME after\n"
         "                         the saver starts (0..120 minutes, or seconds like 30s)\n"
         "  --autostart TIME|off [OPTIONS]\n"
         "                         start --idle TIME OPTIONS with every login, or no longer\n";
}

}  // namespace plat
