// PNG decoding with libpng: palette, grey, 16-bit and interlaced files all
// arrive as 8-bit B,G,R,A. Transparency is composited over black, the
// colour the margins of a fitted picture have too. Files stored row by row
// are read a row at a time and shrunk towards the target as they come;
// interlaced ones (whose rows come seven times) at full size. Chunks the
// saver does not use (text, ICC profiles, time ...) are skipped unread.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/exif.h"
#include "platform/common/picture_codec.h"
#include "platform/decoders/decoders.h"

namespace linuxplat {
namespace {

// Alpha over black, in place on B,G,R,A pixels.
void overBlack(std::uint32_t* px, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t& p = px[i];
    const std::uint32_t a = p >> 24;
    if (a == 255) {
      p &= 0x00FFFFFFu;
      continue;
    }
    const auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    p = mul(p & 0xFF) | (mul((p >> 8) & 0xFF) << 8) | (mul((p >> 16) & 0xFF) << 16);
  }
}

struct Reader {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
  char message[256] = "";
};

void onError(png_structp png, png_const_charp msg) {
  auto* r = static_cast<Reader*>(png_get_error_ptr(png));
  std::snprintf(r->message, sizeof r->message, "%s", msg ? msg : "?");
  png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

void readData(png_structp png, png_bytep out, std::size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (n > r->data.size() - r->pos) png_error(png, "the file is cut short");
  std::memcpy(out, r->data.data() + r->pos, n);
  r->pos += n;
}

// The ancillary chunks the decoding uses: gamma (gAMA, sRGB) and EXIF
// (eXIf). tRNS is always read. Every other one is skipped without being
// inflated or stored: text chunks may each inflate to megabytes.
void skipUnusedChunks(png_structp png) {
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  static const png_byte kUsed[] = "gAMA\0sRGB\0eXIf";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kUsed, 3);
}

// The orientation an eXIf chunk before the picture data records (1 when
// none does; libpng bounds the chunk's size).
int exifOrientation(png_structp png, png_infop info) {
  png_uint_32 size = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &size, &exif) == 0 || exif == nullptr) return 1;
  return std::max(plat::codec::exifOrientation(std::span(exif, size)), 1);
}

// Reads the file: row by row into `reducer` (made here from the header),
// or, when interlaced, whole into `whole` through `rows`. Everything that
// outlives the jump target was made before it. False with `failure` set
// when the file cannot be read.
bool readPng(std::span<const std::uint8_t> data, std::int32_t targetW, std::int32_t targetH,
             std::unique_ptr<plat::codec::RowReducer>& reducer, std::vector<std::uint32_t>& row,
             plat::Image& whole, std::vector<png_bytep>& rows, int& orientation,
             std::string& failure) {
  Reader reader;
  reader.data = data;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, onError, onWarning);
  if (!png) {
    failure = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    failure = std::string("cannot decode the PNG data (") +
              (info ? reader.message : "out of memory") + ")";
    return false;
  }
  png_set_read_fn(png, &reader, readData);
  skipUnusedChunks(png);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Nearly every mutation a fuzzer makes would stop at the first checksum:
  // its builds read past them, to reach the decoding behind.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_read_info(png, info);
  orientation = exifOrientation(png, info);
  const bool swap = plat::codec::swapsSides(orientation);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  if (std::string tooBig = plat::codec::dimensionProblem(w, h); !tooBig.empty()) {
    png_destroy_read_struct(&png, &info, nullptr);
    failure = std::move(tooBig);
    return false;
  }
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  // 8-bit sRGB: 16-bit samples scaled, a file without colour-space chunks
  // taken as sRGB already.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_gamma(png, PNG_DEFAULT_sRGB, PNG_DEFAULT_sRGB);
  if (interlaced) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{w} * 4) png_error(png, "unexpected row layout");
  if (interlaced) {
    // Each pass adds pixels to rows given before: the picture is read whole.
    const std::int64_t bytes = std::int64_t{w} * h * 4;
    const std::int64_t ours = bytes + plat::codec::turnBytes(orientation, bytes);
    if (!plat::codec::memoryProblem(ours).empty()) {
      png_destroy_read_struct(&png, &info, nullptr);
      failure = plat::codec::memoryProblem(ours);
      return false;
    }
    whole.width = static_cast<std::int32_t>(w);
    whole.height = static_cast<std::int32_t>(h);
    whole.pixels.assign(static_cast<std::size_t>(w) * h, 0);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
      rows[y] = reinterpret_cast<png_bytep>(whole.pixels.data() + std::size_t{y} * w);
    png_read_image(png, rows.data());
    overBlack(whole.pixels.data(), whole.pixels.size());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }
  reducer = std::make_unique<plat::codec::RowReducer>(
      static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), swap ? targetH : targetW,
      swap ? targetW : targetH);
  const std::int64_t ours =
      reducer->outBytes() + plat::codec::turnBytes(orientation, reducer->outBytes());
  if (!plat::codec::memoryProblem(ours).empty()) {
    png_destroy_read_struct(&png, &info, nullptr);
    failure = plat::codec::memoryProblem(ours);
    return false;
  }
  reducer->start();
  row.resize(w);
  for (png_uint_32 y = 0; y < h; ++y) {
    png_read_row(png, reinterpret_cast<png_bytep>(row.data()), nullptr);
    overBlack(row.data(), row.size());
    reducer->addRow(static_cast<std::int32_t>(y), row.data());
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

plat::Image decodePng(std::span<const std::uint8_t> data, const std::string& name,
                      std::int32_t targetW, std::int32_t targetH) {
  plat::codec::checkFileSize(name, data.size());
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) {
    plat::codec::fail(name, "not a PNG file");
  }
  std::unique_ptr<plat::codec::RowReducer> reducer;
  std::vector<std::uint32_t> row;
  plat::Image whole;
  std::vector<png_bytep> rows;
  int orientation = 1;
  std::string failure;
  if (!readPng(data, targetW, targetH, reducer, row, whole, rows, orientation, failure))
    plat::codec::fail(name, failure);
  plat::Image out = reducer ? reducer->finish() : std::move(whole);
  out.orientation = orientation;
  return out;
}

}  // namespace linuxplat
