// HEIF pictures (HEIC, and AVIF in the same container) with libheif: the
// primary picture only, turned and mirrored by libheif as the file says
// (so its EXIF orientation, which records the same turn, is not applied
// again). libheif decodes at full size only: the memory that takes is
// checked first, and a picture over the budget is shown from its largest
// embedded thumbnail when that still covers the target.
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/common/picture_codec.h"
#include "platform/linux/decoders.h"

namespace linuxplat {
namespace {

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Picture = std::unique_ptr<heif_image, ImageRelease>;
using Options = std::unique_ptr<heif_decoding_options, OptionsFree>;

[[noreturn]] void failWith(const std::string& name, const heif_error& e) {
  plat::codec::fail(name, std::string("cannot decode the HEIF data (") +
                              (e.message && *e.message ? e.message : "damaged") + ")");
}

// What decoding `h` at full size takes besides our own reduced result: the
// decoder's frame and the decoded planes (taken as 4:4:4, the largest), the
// converted 8-bit interleaved copy and the copy a turn or mirror makes.
std::int64_t workingBytes(const heif_image_handle* h) {
  const std::int64_t pixels = std::int64_t{std::max(heif_image_handle_get_width(h), 0)} *
                              std::max(heif_image_handle_get_height(h), 0);
  const int bits = std::max(heif_image_handle_get_luma_bits_per_pixel(h),
                            heif_image_handle_get_chroma_bits_per_pixel(h));
  const std::int64_t sample = bits > 8 ? 2 : 1;
  const bool alpha = heif_image_handle_has_alpha_channel(h) != 0;
  const std::int64_t channels = alpha ? 4 : 3;
  return pixels * (2 * channels * sample + 2 * channels);
}

// Whether h's picture, shrunk by whole factors, still covers the target.
bool covers(const heif_image_handle* h, std::int32_t targetW, std::int32_t targetH) {
  return targetW > 0 && targetH > 0 && heif_image_handle_get_width(h) >= targetW &&
         heif_image_handle_get_height(h) >= targetH;
}

}  // namespace

plat::Image decodeHeif(std::span<const std::uint8_t> data, const std::string& name,
                       std::int32_t targetW, std::int32_t targetH) {
  plat::codec::checkFileSize(name, data.size());
  if (data.size() < 12 || std::memcmp(data.data() + 4, "ftyp", 4) != 0) {
    plat::codec::fail(name, "not a HEIF or AVIF file");
  }
  // The decoders are built into the library; initialising it once loads
  // nothing else.
  static const bool initialised = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)initialised;

  Context ctx(heif_context_alloc());
  if (!ctx) plat::codec::fail(name, "out of memory");
  // libheif's own bound on the sides, and its work on this thread only.
  heif_context_set_maximum_image_size_limit(ctx.get(), plat::kMaxPictureSide + 1);
  heif_context_set_max_decoding_threads(ctx.get(), 0);
  heif_error err =
      heif_context_read_from_memory_without_copy(ctx.get(), data.data(), data.size(), nullptr);
  if (err.code != heif_error_Ok) failWith(name, err);
  heif_image_handle* raw = nullptr;
  err = heif_context_get_primary_image_handle(ctx.get(), &raw);
  if (err.code != heif_error_Ok || raw == nullptr) failWith(name, err);
  const Handle primary(raw);
  plat::codec::checkDimensions(name, heif_image_handle_get_width(primary.get()),
                               heif_image_handle_get_height(primary.get()));

  // The primary picture, or the largest thumbnail when the primary does not
  // fit the budget and the thumbnail still covers the target.
  const heif_image_handle* chosen = primary.get();
  Handle thumb;
  auto cost = [&](const heif_image_handle* h) {
    plat::codec::RowReducer r(heif_image_handle_get_width(h), heif_image_handle_get_height(h),
                              targetW, targetH);
    return workingBytes(h) + r.outBytes();
  };
  if (const std::string tooMuch = plat::codec::memoryProblem(cost(chosen)); !tooMuch.empty()) {
    const int n = std::clamp(heif_image_handle_get_number_of_thumbnails(primary.get()), 0, 64);
    std::vector<heif_item_id> ids(static_cast<std::size_t>(n));
    if (n > 0) heif_image_handle_get_list_of_thumbnail_IDs(primary.get(), ids.data(), n);
    std::int64_t best = 0;
    for (heif_item_id id : ids) {
      heif_image_handle* t = nullptr;
      if (heif_image_handle_get_thumbnail(primary.get(), id, &t).code != heif_error_Ok || !t) {
        continue;
      }
      Handle candidate(t);
      const std::int64_t px =
          std::int64_t{heif_image_handle_get_width(t)} * heif_image_handle_get_height(t);
      if (px > best) {
        best = px;
        thumb = std::move(candidate);
      }
    }
    if (!thumb || !covers(thumb.get(), targetW, targetH) ||
        !plat::codec::dimensionProblem(heif_image_handle_get_width(thumb.get()),
                                       heif_image_handle_get_height(thumb.get()))
             .empty() ||
        !plat::codec::memoryProblem(cost(thumb.get())).empty()) {
      plat::codec::fail(name, tooMuch);
    }
    chosen = thumb.get();
  }

  const bool alpha = heif_image_handle_has_alpha_channel(chosen) != 0;
  Options options(heif_decoding_options_alloc());
  if (!options) plat::codec::fail(name, "out of memory");
  options->ignore_transformations = 0;
  if (options->version >= 2) options->convert_hdr_to_8bit = 1;
  heif_image* decoded = nullptr;
  err = heif_decode_image(chosen, &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          options.get());
  if (err.code != heif_error_Ok || decoded == nullptr) failWith(name, err);
  const Picture pic(decoded);
  const int w = heif_image_get_width(pic.get(), heif_channel_interleaved);
  const int h = heif_image_get_height(pic.get(), heif_channel_interleaved);
  plat::codec::checkDimensions(name, w, h);
  int stride = 0;
  const std::uint8_t* bytes =
      heif_image_get_plane_readonly(pic.get(), heif_channel_interleaved, &stride);
  const int step = alpha ? 4 : 3;
  if (bytes == nullptr ||
      heif_image_get_bits_per_pixel(pic.get(), heif_channel_interleaved) != step * 8 ||
      stride < w * step) {
    plat::codec::fail(name, "cannot decode the HEIF data (unexpected pixel layout)");
  }

  plat::codec::RowReducer reducer(w, h, targetW, targetH);
  plat::codec::checkMemory(name, reducer.outBytes());
  reducer.start();
  std::vector<std::uint32_t> row(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* p = bytes + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    for (int x = 0; x < w; ++x, p += step) {
      if (alpha) {
        const unsigned a = p[3];
        const auto over = [a](unsigned c) {
          return static_cast<std::uint8_t>((c * a + 127) / 255);
        };
        row[static_cast<std::size_t>(x)] = plat::codec::bgrx(over(p[0]), over(p[1]), over(p[2]));
      } else {
        row[static_cast<std::size_t>(x)] = plat::codec::bgrx(p[0], p[1], p[2]);
      }
    }
    reducer.addRow(y, row.data());
  }
  return reducer.finish();
}

}  // namespace linuxplat
