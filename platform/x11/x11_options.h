// The X11 command line's window ids (XScreenSaver's options are read by
// plat::applyPlatformOptions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace x11plat {

// A window id written in decimal or as 0x... hex; nothing when the text is
// not one (or does not fit in 32 bits).
std::optional<std::uint32_t> parseWindowId(const std::string& text);

}  // namespace x11plat
