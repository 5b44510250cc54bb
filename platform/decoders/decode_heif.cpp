// HEIF pictures (HEIC, and AVIF in the same container) with libheif: the
// primary picture only, turned and mirrored by libheif as the file says
// (so its EXIF orientation, which records the same turn, is not applied
// again). libheif decodes at full size only: the memory that takes is
// checked first, and a picture over the budget is shown from its largest
// embedded thumbnail when that still covers the target.
#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/common/picture_codec.h"
#include "platform/decoders/decoders.h"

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
  std::string why = e.message && *e.message ? e.message : "";
  // libheif's own bound on the sides is one more than ours (so that ours
  // decides): a picture over it is refused in our words, as every format's.
  if (const std::size_t at = why.find("Image size "); at != std::string::npos) {
    long long w = 0, h = 0;
    if (std::sscanf(why.c_str() + at, "Image size %lldx%lld", &w, &h) == 2)
      plat::codec::checkDimensions(name, w, h);
  }
  // Its texts may end in a newline, or hold one: one line of ours each.
  for (char& c : why)
    if (c == '\n' || c == '\r') c = ' ';
  while (!why.empty() && why.back() == ' ') why.pop_back();
  plat::codec::fail(name, "cannot decode the HEIF data (" + (why.empty() ? "damaged" : why) + ")");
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

// ---------------------------------------------------------------- grid size
// A grid picture is put together from tiles at the output size its own
// descriptor gives, which libheif allocates before any tile is decoded and
// checks only against its bound on the sides; our budget counts the size
// the picture's 'ispe' property declares. A hostile file declares a small
// one and a grid of 28009 x 28005 (4.6 GB decoded). So the descriptor is
// read here, bounds-checked, straight from the container. Whatever this
// reader cannot read the one way the format allows (odd field sizes, an
// item described twice, a descriptor cut short) is refused: libheif might
// read it another way.

// Big-endian reader over one span; a read past the end gives 0 and marks
// it bad.
class BoxReader {
 public:
  explicit BoxReader(std::span<const std::uint8_t> d) : d_(d) {}
  std::uint64_t number(int bytes) {
    if (bytes < 0 || bytes > 8 || static_cast<std::size_t>(bytes) > d_.size() - pos_) {
      bad_ = true;
      pos_ = d_.size();
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | d_[pos_++];
    return v;
  }
  void skip(std::size_t n) {
    if (n > d_.size() - pos_) bad_ = true;
    pos_ = std::min(d_.size(), pos_ + n);
  }
  bool bad() const { return bad_; }

 private:
  std::span<const std::uint8_t> d_;
  std::size_t pos_ = 0;
  bool bad_ = false;
};

// Calls fn(type, body) for each box in `d` until fn returns true. False
// when the boxes end first; `broken` when one does not fit.
template <class Fn>
bool eachBox(std::span<const std::uint8_t> d, bool& broken, Fn fn) {
  std::size_t at = 0;
  while (at < d.size()) {
    BoxReader r(d.subspan(at));
    std::uint64_t size = r.number(4);
    char type[4];
    for (char& c : type) c = static_cast<char>(r.number(1));
    std::size_t head = 8;
    if (size == 1) {
      size = r.number(8);
      head = 16;
    } else if (size == 0) {
      size = d.size() - at;
    }
    if (r.bad() || size < head || size > d.size() - at) {
      broken = true;
      return false;
    }
    if (fn(std::string_view(type, 4), d.subspan(at + head, size - head))) return true;
    at += size;
  }
  return false;
}

// The body of the first box `type` directly in `d` (as libheif takes it).
std::optional<std::span<const std::uint8_t>> findBox(std::span<const std::uint8_t> d,
                                                     std::string_view type) {
  std::optional<std::span<const std::uint8_t>> found;
  bool broken = false;
  eachBox(d, broken, [&](std::string_view t, std::span<const std::uint8_t> body) {
    if (t != type) return false;
    found = body;
    return true;
  });
  return found;
}

// The type of item `id`, from its one 'infe' (version 2 or 3); none when
// that cannot be told.
std::optional<std::uint32_t> itemType(std::span<const std::uint8_t> meta, std::uint32_t id) {
  const auto iinf = findBox(meta, "iinf");
  if (!iinf || iinf->size() < 4) return std::nullopt;
  const std::size_t countBytes = (*iinf)[0] == 0 ? 2 : 4;
  if (iinf->size() < 4 + countBytes) return std::nullopt;
  std::optional<std::uint32_t> type;
  int seen = 0;
  bool broken = false;
  eachBox(iinf->subspan(4 + countBytes), broken,
          [&](std::string_view t, std::span<const std::uint8_t> b) {
            if (t != "infe") return false;
            BoxReader r(b);
            const auto version = r.number(1);
            r.skip(3);
            if (version < 2) return false;  // no type: not a picture
            const std::uint64_t item = r.number(version == 2 ? 2 : 4);
            r.skip(2);  // protection index
            const std::uint64_t kind = r.number(4);
            if (r.bad()) {
              broken = true;
              return true;
            }
            if (item == id) {
              ++seen;
              type = static_cast<std::uint32_t>(kind);
            }
            return false;
          });
  if (broken || seen != 1) return std::nullopt;
  return type;
}

// The first `want` bytes of item `id`'s data, from its one 'iloc' entry,
// when its first extent holds them (in the file or in 'idat').
std::optional<std::span<const std::uint8_t>> itemStart(std::span<const std::uint8_t> file,
                                                       std::span<const std::uint8_t> meta,
                                                       std::uint32_t id, std::size_t want) {
  const auto iloc = findBox(meta, "iloc");
  if (!iloc) return std::nullopt;
  BoxReader r(*iloc);
  const auto version = r.number(1);
  r.skip(3);
  const auto sizes = r.number(1);
  const auto sizes2 = r.number(1);
  const int offSize = static_cast<int>(sizes >> 4);
  const int lengthSize = static_cast<int>(sizes & 15);
  const int baseSize = static_cast<int>(sizes2 >> 4);
  const int indexSize = version >= 1 ? static_cast<int>(sizes2 & 15) : 0;
  const auto valid = [](int n) { return n == 0 || n == 4 || n == 8; };
  if (version > 2 || !valid(offSize) || !valid(lengthSize) || !valid(baseSize) ||
      !valid(indexSize)) {
    return std::nullopt;
  }
  const std::uint64_t count = r.number(version < 2 ? 2 : 4);
  std::optional<std::span<const std::uint8_t>> found;
  int seen = 0;
  for (std::uint64_t i = 0; i < count && !r.bad(); ++i) {
    const std::uint64_t item = r.number(version < 2 ? 2 : 4);
    const std::uint64_t method = version >= 1 ? (r.number(2) & 15) : 0;
    r.skip(2);  // data reference index
    const std::uint64_t base = r.number(baseSize);
    const std::uint64_t extents = r.number(2);
    std::uint64_t offset = 0, length = 0;
    for (std::uint64_t e = 0; e < extents && !r.bad(); ++e) {
      r.number(indexSize);
      const std::uint64_t off = r.number(offSize);
      const std::uint64_t len = r.number(lengthSize);
      if (e == 0) {
        offset = off;
        length = len;
      }
    }
    if (r.bad()) return std::nullopt;
    if (item != id) continue;
    if (++seen > 1 || extents == 0) return std::nullopt;
    std::span<const std::uint8_t> from;
    if (method == 0) {
      from = file;
    } else if (method == 1) {
      const auto idat = findBox(meta, "idat");
      if (!idat) return std::nullopt;
      from = *idat;
    } else {
      return std::nullopt;
    }
    if (base > from.size() || offset > from.size() - base) return std::nullopt;
    const std::size_t start = static_cast<std::size_t>(base + offset);
    const std::size_t size = length == 0 ? from.size() - start : length;
    if (size < want || want > from.size() - start) return std::nullopt;
    found = from.subspan(start, want);
  }
  return found;
}

// The items that item `from` refers to by `type` ("dimg": what a derived
// picture is made of), in order; none when the references cannot be read
// the one way the format allows.
std::optional<std::vector<std::uint32_t>> references(std::span<const std::uint8_t> meta,
                                                     std::uint32_t from, std::string_view type) {
  std::vector<std::uint32_t> to;
  const auto iref = findBox(meta, "iref");
  if (!iref) return to;
  if (iref->size() < 4) return std::nullopt;
  const int idBytes = (*iref)[0] == 0 ? 2 : 4;
  bool broken = false, seen = false;
  eachBox(iref->subspan(4), broken, [&](std::string_view t, std::span<const std::uint8_t> b) {
    BoxReader r(b);
    const std::uint64_t item = r.number(idBytes);
    const std::uint64_t count = r.number(2);
    if (r.bad()) {
      broken = true;
      return true;
    }
    if (t != type || item != from) return false;
    if (seen) {  // described twice
      broken = true;
      return true;
    }
    seen = true;
    for (std::uint64_t i = 0; i < count && !r.bad(); ++i)
      to.push_back(static_cast<std::uint32_t>(r.number(idBytes)));
    if (r.bad()) broken = true;
    return false;
  });
  if (broken) return std::nullopt;
  return to;
}

constexpr std::uint32_t fourcc(const char (&c)[5]) {
  return (std::uint32_t(static_cast<std::uint8_t>(c[0])) << 24) |
         (std::uint32_t(static_cast<std::uint8_t>(c[1])) << 16) |
         (std::uint32_t(static_cast<std::uint8_t>(c[2])) << 8) | static_cast<std::uint8_t>(c[3]);
}

// A coded picture libheif decodes by a codec of its own.
bool codedPicture(std::uint32_t type) {
  return type == fourcc("hvc1") || type == fourcc("av01") || type == fourcc("jpeg");
}

// Why item `id` would be put together larger than bw x bh, the size its
// picture declares and our budget counts: a grid or an overlay whose
// descriptor asks for more, also behind identity items. libheif allocates
// that size before it decodes a tile and checks it only against its bound
// on the sides. Empty when it would not; a text when the container cannot
// be read the one way the format allows.
std::string derivedProblem(std::span<const std::uint8_t> file, std::uint32_t id, std::uint64_t bw,
                           std::uint64_t bh) {
  constexpr const char* kUnreadable = "its item table cannot be read";
  std::string problem = kUnreadable;
  bool broken = false;
  eachBox(file, broken, [&](std::string_view t, std::span<const std::uint8_t> body) {
    if (t != "meta") return false;
    if (body.size() < 4) return true;
    const auto meta = body.subspan(4);
    // An identity item shows the one it refers to: that one is looked at,
    // a few deep at most.
    for (int depth = 0; depth < 8; ++depth) {
      const auto type = itemType(meta, id);
      if (!type) return true;
      if (*type == fourcc("iden")) {
        const auto source = references(meta, id, "dimg");
        if (!source || source->size() != 1) return true;
        id = source->front();
        continue;
      }
      const bool grid = *type == fourcc("grid");
      const bool overlay = *type == fourcc("iovl");
      if (!grid && !overlay) {
        // Coded: its stream's size is the decoder's to find. Anything else
        // is no picture (libheif stops the program on one it is led to).
        problem = codedPicture(*type) ? "" : "it refers to an item that is no picture";
        return true;
      }
      // Its tiles or layers: coded pictures, each (libheif decodes no
      // deeper).
      const auto tiles = references(meta, id, "dimg");
      if (!tiles || tiles->empty()) return true;
      for (const std::uint32_t tile : *tiles) {
        const auto tileType = itemType(meta, tile);
        if (!tileType) return true;
        if (!codedPicture(*tileType)) {
          problem = "it refers to an item that is no picture";
          return true;
        }
      }
      // Version (0) and flags (bit 0: 32-bit sizes), then for a grid its
      // rows and columns, for an overlay its fill colour, then the output
      // width and height.
      const auto head = itemStart(file, meta, id, 2);
      if (!head || (*head)[0] != 0) return true;
      const int field = ((*head)[1] & 1) ? 4 : 2;
      const std::size_t before = grid ? 4 : 10;
      const auto all = itemStart(file, meta, id, before + 2 * static_cast<std::size_t>(field));
      if (!all) return true;
      BoxReader r(all->subspan(before));
      const std::uint64_t w = r.number(field);
      const std::uint64_t h = r.number(field);
      problem.clear();
      if (w > bw || h > bh) {
        problem = std::string(grid ? "its grid is " : "its overlay is ") + std::to_string(w) + "x" +
                  std::to_string(h) + ", larger than the " + std::to_string(bw) + "x" +
                  std::to_string(bh) + " picture it makes";
      }
      return true;
    }
    return true;  // identities in a ring, or too deep
  });
  return problem;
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
  heif_item_id chosenId = 0;
  err = heif_context_get_primary_image_ID(ctx.get(), &chosenId);
  if (err.code != heif_error_Ok) failWith(name, err);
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
    heif_item_id bestId = 0;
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
        bestId = id;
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
    chosenId = bestId;
  }

  // Only the chosen picture's declared size was counted: it must not be put
  // together larger than that.
  {
    const auto w =
        static_cast<std::uint64_t>(std::max(heif_image_handle_get_ispe_width(chosen), 0));
    const auto h =
        static_cast<std::uint64_t>(std::max(heif_image_handle_get_ispe_height(chosen), 0));
    if (const std::string problem = derivedProblem(data, chosenId, w, h); !problem.empty())
      plat::codec::fail(name, "cannot decode the HEIF data (" + problem + ")");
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
