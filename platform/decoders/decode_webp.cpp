// WebP decoding with libwebp: the first frame of an animation, decoded
// straight to the target size by libwebp's own scaler, alpha premultiplied
// (composited over black).
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/common/exif.h"
#include "platform/common/picture_codec.h"
#include "platform/decoders/decoders.h"

namespace linuxplat {
namespace {

struct DemuxGuard {
  WebPDemuxer* demux = nullptr;
  WebPIterator iter{};
  bool haveFrame = false;
  ~DemuxGuard() {
    if (haveFrame) WebPDemuxReleaseIterator(&iter);
    if (demux) WebPDemuxDelete(demux);
  }
};

const char* statusText(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "damaged data";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "truncated file";
    default:
      return "error";
  }
}

[[noreturn]] void failWith(const std::string& name, VP8StatusCode s) {
  plat::codec::fail(name, std::string("cannot decode the WebP data (") + statusText(s) + ")");
}

}  // namespace

plat::Image decodeWebp(std::span<const std::uint8_t> data, const std::string& name,
                       std::int32_t targetW, std::int32_t targetH) {
  plat::codec::checkFileSize(name, data.size());
  if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 ||
      std::memcmp(data.data() + 8, "WEBP", 4) != 0) {
    plat::codec::fail(name, "not a WebP file");
  }
  const std::uint8_t* bits = data.data();
  std::size_t size = data.size();
  WebPBitstreamFeatures features{};
  VP8StatusCode status = WebPGetFeatures(bits, size, &features);
  if (status != VP8_STATUS_OK) failWith(name, status);
  DemuxGuard demux;
  int orientation = 1;
  if (features.has_animation ||
      (data.size() >= 21 && std::memcmp(data.data() + 12, "VP8X", 4) == 0 &&
       (data[20] & 0x08) != 0)) {
    // An animation, or an extended file that says it has an EXIF chunk.
    const WebPData whole{data.data(), data.size()};
    demux.demux = WebPDemux(&whole);
  }
  if (demux.demux) {
    // The EXIF chunk is read in place; only its orientation is looked at.
    WebPChunkIterator chunk{};
    if (WebPDemuxGetChunk(demux.demux, "EXIF", 1, &chunk)) {
      orientation =
          std::max(plat::codec::exifOrientation(std::span(chunk.chunk.bytes, chunk.chunk.size)), 1);
      WebPDemuxReleaseChunkIterator(&chunk);
    }
  }
  if (features.has_animation) {
    // The first frame's own bitstream; the others are never decoded.
    if (!demux.demux) plat::codec::fail(name, "cannot decode the WebP data (damaged animation)");
    demux.haveFrame = WebPDemuxGetFrame(demux.demux, 1, &demux.iter) != 0;
    if (!demux.haveFrame) plat::codec::fail(name, "the file holds no picture");
    bits = demux.iter.fragment.bytes;
    size = demux.iter.fragment.size;
    status = WebPGetFeatures(bits, size, &features);
    if (status != VP8_STATUS_OK) failWith(name, status);
  }
  const std::int32_t w = features.width, h = features.height;
  plat::codec::checkDimensions(name, w, h);

  // The smallest size, proportions kept, that still covers the target
  // (turned as the picture will be).
  if (plat::codec::swapsSides(orientation)) std::swap(targetW, targetH);
  std::int32_t ow = w, oh = h;
  if (targetW > 0 && targetH > 0 && w > targetW && h > targetH) {
    const double s = std::max(static_cast<double>(targetW) / w, static_cast<double>(targetH) / h);
    ow = std::clamp(static_cast<std::int32_t>(std::ceil(w * s)), targetW, w);
    oh = std::clamp(static_cast<std::int32_t>(std::ceil(h * s)), targetH, h);
  }
  // Lossless pictures are decoded whole (32 bits a pixel) before scaling;
  // lossy ones keep a full-size alpha plane.
  std::int64_t working = 0;
  if (features.format == 2) {
    working = std::int64_t{w} * h * 4;
  } else if (features.has_alpha) {
    working = std::int64_t{w} * h;
  }
  const std::int64_t outBytes = std::int64_t{ow} * oh * 4;
  plat::codec::checkMemory(name,
                           outBytes + plat::codec::turnBytes(orientation, outBytes) + working);

  plat::Image out;
  out.width = ow;
  out.height = oh;
  out.sourceWidth = w;
  out.sourceHeight = h;
  out.orientation = orientation;
  out.pixels.assign(static_cast<std::size_t>(ow) * oh, 0);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) plat::codec::fail(name, "the WebP library does not match");
  if (ow != w || oh != h) {
    config.options.use_scaling = 1;
    config.options.scaled_width = ow;
    config.options.scaled_height = oh;
  }
  config.output.colorspace = MODE_bgrA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = reinterpret_cast<std::uint8_t*>(out.pixels.data());
  config.output.u.RGBA.stride = ow * 4;
  config.output.u.RGBA.size = static_cast<std::size_t>(outBytes);
  status = WebPDecode(bits, size, &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) failWith(name, status);
  for (std::uint32_t& p : out.pixels) p &= 0x00FFFFFFu;
  return out;
}

}  // namespace linuxplat
