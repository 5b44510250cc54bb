// JPEG decoding with libjpeg-turbo, straight into B,G,R,X rows, scaled down
// by the DCT when the picture is much larger than the target.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// After the C++ headers: jpeglib.h needs size_t and FILE declared.
#include <jpeglib.h>
#include <jerror.h>

#include "platform/common/exif.h"
#include "platform/common/picture_codec.h"
#include "platform/decoders/decoders.h"

namespace linuxplat {
namespace {

// More scans than this in one file is refused: each scan makes the decoder
// walk the whole coefficient buffer again, so a file of thousands of tiny
// scans keeps a core busy for minutes.
constexpr int kMaxScans = 100;

struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX + 64];
  bool plain = false;  // message is the whole reason
};

struct Progress {
  jpeg_progress_mgr pub;
  ErrorMgr* err;
};

[[noreturn]] void onError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  const int code = cinfo->err->msg_code;
  if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY) {
    // Over max_memory_to_use: this library has no temporary files to fall
    // back on and says so. The reason the user needs is the memory.
    std::snprintf(
        err->message, sizeof err->message,
        "decoding the picture would take more than %lld MiB of memory; such pictures are refused",
        static_cast<long long>(plat::codec::decodeBudget() >> 20));
  } else if (code == JERR_BAD_PRECISION) {
    // Valid files this library was not built for: not damaged ones.
    std::snprintf(err->message, sizeof err->message, "%d-bit JPEG is not supported",
                  cinfo->err->msg_parm.i[0]);
    err->plain = true;
  } else if (code == JERR_SOF_UNSUPPORTED && (cinfo->err->msg_parm.i[0] & 0xF3) == 0xC3) {
    // SOF3, SOF7, SOF11, SOF15: the lossless processes.
    std::snprintf(err->message, sizeof err->message, "lossless JPEG is not supported");
    err->plain = true;
  } else {
    (*cinfo->err->format_message)(cinfo, err->message);
  }
  std::longjmp(err->jump, 1);
}

// Warnings that mean missing or damaged image data end the decoding: the
// rest of the picture would otherwise be made up.
void onMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
      onError(cinfo);
    default:
      ++cinfo->err->num_warnings;
  }
}

void onProgress(j_common_ptr cinfo) {
  auto* prog = reinterpret_cast<Progress*>(cinfo->progress);
  const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    std::snprintf(prog->err->message, sizeof prog->err->message,
                  "more than %d scans; such files are refused", kMaxScans);
    std::longjmp(prog->err->jump, 1);
  }
}

// The first APP1 segment that holds EXIF metadata, kept by readApp1; every
// other APP1 segment (XMP, further EXIF copies) is skipped unread. One
// segment is at most 65533 bytes, so this is the bound.
struct ExifKeeper {
  std::vector<std::uint8_t> bytes;
  bool found = false;
};

int nextByte(j_decompress_ptr cinfo) {
  jpeg_source_mgr* src = cinfo->src;
  // The memory source never suspends: at its end it warns (which ends the
  // decoding, see onMessage) and offers an end marker.
  if (src->bytes_in_buffer == 0) (*src->fill_input_buffer)(cinfo);
  --src->bytes_in_buffer;
  return *src->next_input_byte++;
}

boolean readApp1(j_decompress_ptr cinfo) {
  auto* keeper = static_cast<ExifKeeper*>(cinfo->client_data);
  const int hi = nextByte(cinfo);
  const long length = ((hi << 8) | nextByte(cinfo)) - 2;
  if (length <= 0) return TRUE;
  if (keeper->found) {
    (*cinfo->src->skip_input_data)(cinfo, length);
    return TRUE;
  }
  keeper->bytes.resize(static_cast<std::size_t>(length));  // capacity reserved: no allocation
  for (long i = 0; i < length; ++i)
    keeper->bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(nextByte(cinfo));
  keeper->found = length >= 6 && std::memcmp(keeper->bytes.data(), "Exif\0\0", 6) == 0;
  if (!keeper->found) keeper->bytes.clear();
  return TRUE;
}

// Picks the smallest of 1/8, 1/4, 1/2 and 1/1 whose output still covers the
// target (libjpeg-turbo has fast scaled inverse DCTs for these).
void chooseScale(jpeg_decompress_struct& cinfo, std::int32_t targetW, std::int32_t targetH) {
  cinfo.scale_denom = 8;
  cinfo.scale_num = 8;
  if (targetW <= 0 || targetH <= 0) return;
  for (unsigned num : {1u, 2u, 4u}) {
    cinfo.scale_num = num;
    jpeg_calc_output_dimensions(&cinfo);
    if (cinfo.output_width >= static_cast<JDIMENSION>(targetW) &&
        cinfo.output_height >= static_cast<JDIMENSION>(targetH)) {
      return;
    }
  }
  cinfo.scale_num = 8;
}

// Everything after setjmp lives in `out`, `cinfo` or the error manager, so
// nothing with a destructor is skipped by the jump.
bool decodeInto(std::span<const std::uint8_t> data, std::int32_t targetW, std::int32_t targetH,
                plat::Image& out, ErrorMgr& err, ExifKeeper& exif, std::string& failure) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = onError;
  err.pub.emit_message = onMessage;
  err.message[0] = 0;
  Progress prog{};
  prog.pub.progress_monitor = onProgress;
  prog.err = &err;

  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    const int code = err.pub.msg_code;
    if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY || err.plain) {
      failure = err.message;
    } else {
      failure = std::string("cannot decode the JPEG data (") + err.message + ")";
    }
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &prog.pub;
  cinfo.client_data = &exif;
  jpeg_set_marker_processor(&cinfo, JPEG_APP0 + 1, readApp1);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  // A damaged or missing orientation is taken as "as stored".
  out.orientation = std::max(plat::codec::exifOrientation(exif.bytes), 1);
  const bool swap = plat::codec::swapsSides(out.orientation);
  // Checked before the decoder allocates its buffers for the whole picture.
  // (The strings here end before the library is called again: a jump
  // must not pass over their destructors.)
  if (std::string tooBig = plat::codec::dimensionProblem(cinfo.image_width, cinfo.image_height);
      !tooBig.empty()) {
    jpeg_destroy_decompress(&cinfo);
    failure = std::move(tooBig);
    return false;
  }

  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
  chooseScale(cinfo, swap ? targetH : targetW, swap ? targetW : targetH);
  jpeg_calc_output_dimensions(&cinfo);
  // The decoded picture and the library's buffers share the budget. The
  // largest of those is the whole-picture coefficient buffer of progressive
  // and multi-scan files (two bytes a sample at full size whatever the
  // scale); over the limit the library stops with JERR_NO_BACKING_STORE.
  const std::int64_t outBytes = std::int64_t{cinfo.output_width} * cinfo.output_height * 4;
  const std::int64_t ours = outBytes + plat::codec::turnBytes(out.orientation, outBytes);
  if (std::string tooMuch = plat::codec::memoryProblem(ours); !tooMuch.empty()) {
    jpeg_destroy_decompress(&cinfo);
    failure = std::move(tooMuch);
    return false;
  }
  cinfo.mem->max_memory_to_use =
      std::max<long>(static_cast<long>(plat::codec::decodeBudget() - ours), 1L << 20);
  jpeg_start_decompress(&cinfo);

  const auto w = static_cast<std::int32_t>(cinfo.output_width);
  const auto h = static_cast<std::int32_t>(cinfo.output_height);
  out.width = w;
  out.height = h;
  out.sourceWidth = static_cast<std::int32_t>(cinfo.image_width);
  out.sourceHeight = static_cast<std::int32_t>(cinfo.image_height);
  out.pixels.assign(static_cast<std::size_t>(w) * h, 0);
  // Adobe CMYK files store the inks inverted.
  const bool inverted = cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < cinfo.output_height) {
    std::uint32_t* rowStart =
        out.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * w;
    JSAMPROW row = reinterpret_cast<JSAMPROW>(rowStart);
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (cmyk) {
      // Four bytes C, M, Y, K in place become B, G, R, X.
      auto* p = reinterpret_cast<std::uint8_t*>(rowStart);
      for (std::int32_t x = 0; x < w; ++x, p += 4) {
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) {
          c = 255 - c;
          m = 255 - m;
          y = 255 - y;
          k = 255 - k;
        }
        const auto r = static_cast<std::uint8_t>((c * k + 127) / 255);
        const auto g = static_cast<std::uint8_t>((m * k + 127) / 255);
        const auto b = static_cast<std::uint8_t>((y * k + 127) / 255);
        rowStart[x] = plat::codec::bgrx(r, g, b);
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

plat::Image decodeJpeg(std::span<const std::uint8_t> data, const std::string& name,
                       std::int32_t targetW, std::int32_t targetH) {
  plat::codec::checkFileSize(name, data.size());
  if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8) {
    plat::codec::fail(name, "not a JPEG file");
  }
  plat::Image out;
  ErrorMgr err;
  ExifKeeper exif;
  exif.bytes.reserve(65536);
  std::string failure;
  if (!decodeInto(data, targetW, targetH, out, err, exif, failure))
    plat::codec::fail(name, failure);
  return out;
}

}  // namespace linuxplat
