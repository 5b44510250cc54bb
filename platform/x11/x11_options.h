// How the X11 window system shows the full-screen saver, as the command
// line's XScreenSaver-style options ask.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace x11plat {

struct Options {
  enum class Surface {
    Normal,    // an override-redirect window over the whole screen
    Foreign,   // draw into an existing window (XScreenSaver's), no input
    Windowed,  // an ordinary resizable top-level window
  };
  Surface surface = Surface::Normal;
  // For Foreign: the window to draw into; 0 means the root window.
  std::uint64_t foreignWindow = 0;
  // Which window system shows the saver.
  enum class Backend { Automatic, Wayland, X11 };
  Backend backend = Backend::Automatic;
  // --root or --window-id: XScreenSaver's ways, which only X11 has.
  bool xscreensaver = false;
};

// The window systems to try, in order: the one --backend names; X11 for
// XScreenSaver's options or when XSCREENSAVER_WINDOW is set; else a
// Wayland compositor when WAYLAND_DISPLAY names one, then X11.
std::vector<Options::Backend> windowSystemOrder(const Options& options);

// Set by plat::applyPlatformOptions, read by linuxplat::openX11.
Options& options();

// A window id written in decimal or as 0x... hex; nothing when the text is
// not one (or does not fit in 32 bits).
std::optional<std::uint32_t> parseWindowId(const std::string& text);

}  // namespace x11plat
