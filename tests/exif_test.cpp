// The EXIF orientation reader: both byte orders, the JPEG segment's prefix,
// and blocks that lie about their offsets and counts, which give 0 without
// a read past their end (the cases are copied into buffers of their exact
// size, so the sanitizer builds see any such read).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/exif.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A TIFF header and a first directory of `entries` entries at offset 8,
// the one at `at` being tag 274 of `type`, `count` and `value`.
Bytes block(bool big, std::uint16_t entries, std::uint16_t at, std::uint16_t type,
            std::uint32_t count, std::uint16_t value) {
  Bytes b;
  auto u16 = [&](std::uint16_t v) {
    if (big) {
      b.push_back(static_cast<std::uint8_t>(v >> 8));
      b.push_back(static_cast<std::uint8_t>(v));
    } else {
      b.push_back(static_cast<std::uint8_t>(v));
      b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  };
  auto u32 = [&](std::uint32_t v) {
    if (big) {
      u16(static_cast<std::uint16_t>(v >> 16));
      u16(static_cast<std::uint16_t>(v));
    } else {
      u16(static_cast<std::uint16_t>(v));
      u16(static_cast<std::uint16_t>(v >> 16));
    }
  };
  b.push_back(big ? 'M' : 'I');
  b.push_back(big ? 'M' : 'I');
  u16(42);
  u32(8);
  u16(entries);
  for (std::uint16_t i = 0; i < entries; ++i) {
    u16(i == at ? 274 : static_cast<std::uint16_t>(256 + i));  // others: picture width ...
    u16(i == at ? type : 3);
    u32(i == at ? count : 1);
    u16(i == at ? value : 7);  // a value that must not be taken
    u16(0);
  }
  u32(0);  // no next directory
  return b;
}

Bytes withPrefix(Bytes b) {
  const std::string exif("Exif\0\0", 6);
  b.insert(b.begin(), exif.begin(), exif.end());
  return b;
}

int orientationOf(const Bytes& b) { return plat::codec::exifOrientation(b); }

TEST(ExifOrientation, ReadsEveryValueInBothByteOrders) {
  for (bool big : {false, true}) {
    for (std::uint16_t o = 1; o <= 8; ++o) {
      const Bytes b = block(big, 3, 1, 3, 1, o);
      EXPECT_EQ(orientationOf(b), o) << (big ? "MM " : "II ") << o;
      EXPECT_EQ(orientationOf(withPrefix(b)), o) << "with Exif prefix, " << o;
    }
  }
}

TEST(ExifOrientation, AbsentOrUnusableTagsGiveZero) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes badMagic = block(false, 1, 0, 3, 1, 6);
  badMagic[2] = 43;
  Bytes ifdPastEnd = block(true, 1, 0, 3, 1, 6);
  ifdPastEnd[4] = 0x7F;  // first directory at 2 GiB
  Bytes ifdInHeader = block(false, 1, 0, 3, 1, 6);
  ifdInHeader[4] = 2;
  Bytes countPastEnd = block(false, 1, 0, 3, 1, 6);
  countPastEnd[8] = 0xFF;  // 65281 entries claimed, the tag not among the first
  countPastEnd[9] = 0xFF;
  countPastEnd[10] = 0x01;  // first entry: tag 257
  Bytes cutInEntry = block(false, 2, 1, 3, 1, 6);
  cutInEntry.resize(8 + 2 + 12 + 11);  // the tag's entry lacks its last byte
  const Case cases[] = {
      {"no tag", block(false, 2, 9, 3, 1, 6)},
      {"value 0", block(false, 1, 0, 3, 1, 0)},
      {"value 9", block(true, 1, 0, 3, 1, 9)},
      {"type LONG", block(false, 1, 0, 4, 1, 6)},
      {"two values", block(false, 1, 0, 3, 2, 6)},
      {"bad byte order", Bytes{'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0}},
      {"bad magic", badMagic},
      {"directory past the end", ifdPastEnd},
      {"directory inside the header", ifdInHeader},
      {"count past the end", countPastEnd},
      {"entry cut short", cutInEntry},
      {"header only", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}},
      {"prefix only", withPrefix({})},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    const Bytes exact(c.bytes);  // exactly sized
    EXPECT_EQ(orientationOf(exact), 0) << c.what;
  }
}

// The JPEG walk finds the first EXIF segment among the others, and stops
// at the picture data or at a segment that runs past the end.
TEST(ExifOrientation, JpegSegmentsAreWalkedWithinTheFile) {
  const auto segment = [](std::uint8_t marker, const Bytes& body) {
    Bytes s{0xFF, marker, static_cast<std::uint8_t>((body.size() + 2) >> 8),
            static_cast<std::uint8_t>(body.size() + 2)};
    s.insert(s.end(), body.begin(), body.end());
    return s;
  };
  const auto jpeg = [](std::initializer_list<Bytes> parts) {
    Bytes j{0xFF, 0xD8};
    for (const Bytes& p : parts) j.insert(j.end(), p.begin(), p.end());
    return j;
  };
  const Bytes xmp = segment(0xE1, Bytes{'h', 't', 't', 'p', ':', '/', '/'});
  const Bytes six = segment(0xE1, withPrefix(block(false, 1, 0, 3, 1, 6)));
  const Bytes three = segment(0xE1, withPrefix(block(true, 1, 0, 3, 1, 3)));
  const Bytes sos{0xFF, 0xDA, 0x00, 0x02};
  EXPECT_EQ(plat::codec::jpegExifOrientation(jpeg({segment(0xE0, Bytes(14)), xmp, six, three})), 6);
  EXPECT_EQ(plat::codec::jpegExifOrientation(jpeg({sos, six})), 0);
  Bytes cut = jpeg({six});
  cut.resize(cut.size() - 1);
  EXPECT_EQ(plat::codec::jpegExifOrientation(cut), 0);
  EXPECT_EQ(plat::codec::jpegExifOrientation(Bytes{0xFF, 0xD8, 0xFF}), 0);
}

}  // namespace
