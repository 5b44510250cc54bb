// Choosing and installing the real platform (done once by main).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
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
// Not empty when the opened window system cannot show a preview inside
// another program's window (Wayland shows a client no other client's
// windows): the reason, for a preview request to fail with.
std::string previewRefusal();
// This platform's own command-line conventions on top of the saver's
// switches (on X11: XScreenSaver's options, window ids in hex). Takes the
// whole argument list (args[0] the program) and returns the command line
// the saver frame is to see, how the run shows itself and how to open the
// window system. Throws plat::Error naming an unknown or malformed option.
// Platforms without such conventions pass args on unchanged.
PlatformOptions applyPlatformOptions(const std::vector<std::string>& args);
// Usage lines for those options (empty when there are none).
std::string platformOptionsUsage();
// A mode of this platform's own beside the saver's (Linux: --idle,
// --autostart), run when args[1] (the command line without the effect's
// options) asks for one; allArgs is the whole command line. Its exit code,
// or none when args asks for no such mode.
std::optional<int> runPlatformMode(const std::vector<std::string>& args,
                                   const std::vector<std::string>& allArgs);
// The first call of main: restricts where the process may load libraries
// from (Windows: the system directory only). Nothing to do elsewhere.
void hardenProcess();
// One of the first calls of main: from here on SIGTERM and SIGINT (where
// the platform has them) end the process promptly at any moment, through
// the normal close path while the window system's loop runs, else after a
// short grace period. Nothing to do where there are no such signals.
void takeTerminationSignals();
// The program's arguments as UTF-8, program name first, for
// setCommandLine: argv as given on Linux; on Windows the wide command line
// (argv there is in the ANSI code page).
std::vector<std::string> programArguments(int argc, char** argv);
// Where the program's running reports (--fps) go: stderr on Linux; none
// on Windows, where a screen saver has no console.
std::ostream* reportStream();
// The CPU time this process has used so far, every thread, user and
// system, in microseconds.
std::uint64_t processCpuMicros();
// Program outputs (--snapshot's picture, --record's animation) are written
// whole or not at all. What stands at the path is looked at when the writer
// is made, before any frame is drawn: a missing file or a regular one is
// written to a scratch file beside it and renamed into place when complete
// (a replaced file keeps its permissions); a symbolic link is followed and
// stays; anything else (a folder, a device, a FIFO...) is refused with
// "<path>: not a regular file" and nothing is created. On failure only the
// scratch file is removed, never the file that was there. Every failure
// throws plat::Error naming the file.
//
// A PNG file (8-bit RGB) of one 24 or 32 bpp surface.
class PngFileWriter {
 public:
  explicit PngFileWriter(const std::string& path);
  ~PngFileWriter();
  PngFileWriter(const PngFileWriter&) = delete;
  PngFileWriter& operator=(const PngFileWriter&) = delete;
  // Writes the picture and puts the file in place; once only.
  void write(const ws::PixelSurface& surface);
  // The scratch file while one exists, else empty.
  std::string scratchPath() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
// PngFileWriter(path).write(surface).
void writePng(const std::string& path, const ws::PixelSurface& surface);
// An animated WebP file written frame by frame (lossy, high quality, looping
// for ever), each frame encoded and written as it comes. Where the platform
// has no WebP encoder the constructor throws.
class WebpAnimationWriter {
 public:
  WebpAnimationWriter(const std::string& path, std::int32_t width, std::int32_t height);
  ~WebpAnimationWriter();
  WebpAnimationWriter(const WebpAnimationWriter&) = delete;
  WebpAnimationWriter& operator=(const WebpAnimationWriter&) = delete;
  // A 24 or 32 bpp surface of the writer's size, shown from `ms`
  // milliseconds after the start until the next frame's time.
  void addFrame(const ws::PixelSurface& surface, std::uint64_t ms);
  // The last frame shows until `endMs`; the file is put in place.
  void finish(std::uint64_t endMs);
  // The scratch file while one exists, else empty.
  std::string scratchPath() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
}  // namespace plat
