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

// The orientation of a JPEG file's first EXIF segment (APP1 "Exif"), found
// by walking the segments before the picture data; 0 as above.
int jpegExifOrientation(std::span<const std::uint8_t> jpeg);

}  // namespace plat::codec
