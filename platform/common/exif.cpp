// The EXIF orientation tag, read from the first directory of the TIFF
// structure with every offset checked against the block's end.
#include "platform/common/exif.h"

#include <cstring>

namespace plat::codec {
namespace {

constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kTypeShort = 3;

class Reader {
 public:
  Reader(std::span<const std::uint8_t> d, bool bigEndian) : d_(d), big_(bigEndian) {}
  // Whether n bytes from `at` lie inside the block (without wrapping).
  bool has(std::uint64_t at, std::uint64_t n) const {
    return at <= d_.size() && n <= d_.size() - at;
  }
  std::uint16_t u16(std::size_t at) const {
    return big_ ? static_cast<std::uint16_t>((d_[at] << 8) | d_[at + 1])
                : static_cast<std::uint16_t>(d_[at] | (d_[at + 1] << 8));
  }
  std::uint32_t u32(std::size_t at) const {
    const std::uint32_t a = u16(at), b = u16(at + 2);
    return big_ ? (a << 16) | b : (b << 16) | a;
  }

 private:
  std::span<const std::uint8_t> d_;
  bool big_;
};

}  // namespace

int exifOrientation(std::span<const std::uint8_t> block) {
  if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) {
    block = block.subspan(6);
  }
  if (block.size() < 8) return 0;
  bool big = false;
  if (block[0] == 'M' && block[1] == 'M') {
    big = true;
  } else if (!(block[0] == 'I' && block[1] == 'I')) {
    return 0;
  }
  const Reader r(block, big);
  if (r.u16(2) != 42) return 0;
  const std::uint64_t ifd = r.u32(4);
  if (ifd < 8 || !r.has(ifd, 2)) return 0;
  const std::uint64_t count = r.u16(static_cast<std::size_t>(ifd));
  // Only the entries that lie wholly inside the block are looked at.
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = ifd + 2 + i * 12;
    if (!r.has(at, 12)) return 0;
    const auto e = static_cast<std::size_t>(at);
    if (r.u16(e) != kOrientationTag) continue;
    if (r.u16(e + 2) != kTypeShort || r.u32(e + 4) != 1) return 0;
    const int value = r.u16(e + 8);
    return value >= 1 && value <= 8 ? value : 0;
  }
  return 0;
}

int jpegExifOrientation(std::span<const std::uint8_t> d) {
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return 0;
  std::size_t at = 2;
  while (at + 4 <= d.size()) {
    if (d[at] != 0xFF) return 0;
    const std::uint8_t marker = d[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 0;              // picture data or the end: no EXIF
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {  // no length
      at += 2;
      continue;
    }
    const std::size_t length = (std::size_t{d[at + 2]} << 8) | d[at + 3];
    if (length < 2 || length > d.size() - at - 2) return 0;
    const auto segment = d.subspan(at + 4, length - 2);
    if (marker == 0xE1 && segment.size() >= 6 && std::memcmp(segment.data(), "Exif\0\0", 6) == 0) {
      return exifOrientation(segment);
    }
    at += 2 + length;
  }
  return 0;
}

}  // namespace plat::codec
