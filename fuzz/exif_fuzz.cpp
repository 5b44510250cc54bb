// The EXIF orientation reader on arbitrary bytes: it answers 0 to 8 and
// reads nothing outside the block (the block is copied to a buffer of its
// exact size, so AddressSanitizer sees any read past it).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/common/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> block(data, data + size);
  const int o = plat::codec::exifOrientation(block);
  if (o < 0 || o > 8) __builtin_trap();
  return 0;
}
