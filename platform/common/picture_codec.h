// Shared pieces of the picture decoders: error texts and the size limits
// every decoder checks before it allocates anything.
#pragma once

#include <cstdint>
#include <string>

#include "platform/components.h"

namespace plat::codec {

// Throws PictureError "<name>: <reason>".
[[noreturn]] void fail(const std::string& name, const std::string& reason);

// Throws unless a picture of w x h pixels is within the limits (both sides
// at least 1, at most kMaxPictureSide, at most kMaxPicturePixels in all).
// Takes 64-bit sides so that header values are checked before they are
// narrowed.
void checkDimensions(const std::string& name, std::int64_t w, std::int64_t h);
// The same test without throwing: the reason, or empty when w x h is fine.
std::string dimensionProblem(std::int64_t w, std::int64_t h);

// Throws when a file of `bytes` bytes is over kMaxPictureFileBytes.
void checkFileSize(const std::string& name, std::uint64_t bytes);

// One pixel of an Image (B, G, R, X in memory order; X is not used).
inline std::uint32_t bgrx(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return std::uint32_t{b} | (std::uint32_t{g} << 8) | (std::uint32_t{r} << 16);
}

// Lower-case ASCII copy.
std::string lower(std::string s);

}  // namespace plat::codec
