// Starting the real platform (done once by main): its command-line
// conventions, its services and the window system of the real screen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ws.h"

namespace plat {
// How the window system is to be opened, as the platform's command-line
// options ask (see applyPlatformOptions). Platforms without such options
// leave it as it is.
struct WindowSystemOptions {
  // The display to use; empty for the platform's default (X11: $DISPLAY).
  std::string display;
  // The full-screen saver draws into a window that already exists (X11:
  // XScreenSaver's, or the root window when foreignWindow is 0) instead of
  // a window of its own, and takes none of its input.
  bool foreign = false;
  std::uint64_t foreignWindow = 0;
  // Which window system shows the saver where the platform has more than
  // one (Linux: --backend); Automatic lets the environment decide.
  enum class Backend { Automatic, Wayland, X11 };
  Backend backend = Backend::Automatic;
  // Where the text of a message box goes on a platform that has none
  // (X11); unset, it is dropped. main writes it to stderr.
  std::function<void(const std::string& text, const std::string& caption)> showText;
};

// What the platform's command-line conventions ask for.
struct PlatformOptions {
  // The saver frame's own command line (args[0] the program).
  std::vector<std::string> frameArgs;
  // A run in an ordinary window of its own (X11's --window).
  bool windowed = false;
  // A run shown inside another saver program's window (X11's --root under
  // XScreenSaver), which keeps one saver at a time itself.
  bool hosted = false;
  WindowSystemOptions windowSystem;
};

// This platform's own command-line conventions on top of the saver's
// switches (on Linux: XScreenSaver's options, window ids in hex, the
// window system). Takes the whole argument list (args[0] the program) and
// returns the command line the saver frame is to see, how the run shows
// itself and how to open the window system. Throws plat::Error naming an
// unknown or malformed option. Platforms without such conventions pass
// args on unchanged.
PlatformOptions applyPlatformOptions(const std::vector<std::string>& args);
// Usage lines for those options (empty when there are none).
std::string platformOptionsUsage();
// A mode of this platform's own beside the saver's (Linux: --idle,
// --autostart), run when args[1] (the command line without the effect's
// options) asks for one; effectArgs are the effect's options as main took
// them (TakeEffectOptions' `taken`). Its exit code, or none when args asks
// for no such mode.
std::optional<int> runPlatformMode(const std::vector<std::string>& args,
                                   const std::vector<std::string>& effectArgs);

// Installs this platform's services: per-user store, sound device, picture
// decoders, thread priority, the settings dialog's window (on the display
// the options name) and, on Windows, the password pieces.
void installPlatformServices(const WindowSystemOptions& options = {});
// Registers this platform's picture decoders (idempotent). Part of
// installPlatformServices; tests call it on its own.
void registerPictureDecoders();
// Opens the window system of the real screen as the options ask, or
// returns null and says why (no display, no usable visual...).
std::unique_ptr<ws::WindowSystem> openWindowSystem(const WindowSystemOptions& options,
                                                   std::string& why);
}  // namespace plat
