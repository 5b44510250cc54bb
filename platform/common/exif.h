// The one thing the picture decoders read from EXIF metadata: how the
// stored pixels are turned (the orientation tag, 274).
#pragma once

#include <cstdint>
#include <span>

namespace plat::codec {

// The orientation (1 to 8) an EXIF block records in its first directory,
// or 0 when it records none or the block is damaged. `block` is the TIFF
// structure of the metadata ("II*\0" or "MM\0*" and what follows); a
// leading "Exif\0\0", as JPEG's APP1 segment has it, is skipped. Nothing
// outside `block` is ever read.
int exifOrientation(std::span<const std::uint8_t> block);

}  // namespace plat::codec
