// BMP and icons through gdk-pixbuf's loaders for them, behind our own
// header checks. Size and memory are checked when the loader has read the
// header, before it allocates the picture; a file whose pixel data ends
// early is an error rather than a partly made-up picture. The loader's
// picture is shrunk towards the target row by row, never copied whole.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/common/picture_codec.h"
#include "platform/decoders/decoders.h"

namespace linuxplat {
namespace {

struct LoadState {
  std::int32_t targetW = 0;
  std::int32_t targetH = 0;
  int channels = 4;            // of the loader's picture, for its memory
  std::string tooBig;          // why the header's size is refused
  std::vector<bool> rowsDone;  // rows the loader has delivered
  std::int32_t width = 0;
  std::int32_t height = 0;
};

void onSizePrepared(GdkPixbufLoader* loader, gint w, gint h, gpointer user) {
  auto* st = static_cast<LoadState*>(user);
  st->tooBig = plat::codec::dimensionProblem(w, h);
  if (st->tooBig.empty()) {
    // The loader's picture (rows padded to four bytes) and ours.
    const plat::codec::RowReducer reducer(w, h, st->targetW, st->targetH);
    const std::int64_t stride = (std::int64_t{w} * st->channels + 3) & ~std::int64_t{3};
    st->tooBig = plat::codec::memoryProblem(stride * h + reducer.outBytes());
  }
  if (!st->tooBig.empty()) {
    // A size of 0 x 0 tells the loader to allocate nothing and stop.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

void onAreaPrepared(GdkPixbufLoader* loader, gpointer user) {
  auto* st = static_cast<LoadState*>(user);
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pb) return;
  st->width = gdk_pixbuf_get_width(pb);
  st->height = gdk_pixbuf_get_height(pb);
  if (st->height > 0 && st->height <= plat::kMaxPictureSide) {
    st->rowsDone.assign(static_cast<std::size_t>(st->height), false);
  }
}

void onAreaUpdated(GdkPixbufLoader*, gint, gint y, gint, gint h, gpointer user) {
  auto* st = static_cast<LoadState*>(user);
  const std::int64_t end = std::min<std::int64_t>(std::int64_t{y} + h, st->rowsDone.size());
  for (std::int64_t r = std::max(y, 0); r < end; ++r)
    st->rowsDone[static_cast<std::size_t>(r)] = true;
}

struct LoaderGuard {
  GdkPixbufLoader* loader;
  bool closed = false;
  ~LoaderGuard() {
    if (!closed) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
};

std::string takeMessage(GError* err, const char* fallback) {
  std::string m = err && err->message ? err->message : fallback;
  if (err) g_error_free(err);
  return m;
}

// `channels`: 3 when the loader is known to make a picture without alpha.
plat::Image decodeWith(const char* type, std::span<const std::uint8_t> data,
                       const std::string& name, std::int32_t targetW, std::int32_t targetH,
                       int loaderChannels) {
  plat::codec::checkFileSize(name, data.size());
  // The loader complains on stderr about an empty write.
  if (data.empty()) plat::codec::fail(name, "the file is empty");
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &err);
  if (!loader) {
    plat::codec::fail(
        name, "unsupported picture format (" + takeMessage(err, "no decoder installed") + ")");
  }
  LoaderGuard guard{loader};
  LoadState st;
  st.targetW = targetW;
  st.targetH = targetH;
  st.channels = loaderChannels;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &st);
  g_signal_connect(loader, "area-prepared", G_CALLBACK(onAreaPrepared), &st);
  g_signal_connect(loader, "area-updated", G_CALLBACK(onAreaUpdated), &st);

  const bool wrote = gdk_pixbuf_loader_write(loader, data.data(), data.size(), &err);
  if (!st.tooBig.empty()) {
    if (err) g_error_free(err);
    plat::codec::fail(name, st.tooBig);
  }
  if (!wrote) plat::codec::fail(name, "cannot decode the picture (" + takeMessage(err, "?") + ")");
  guard.closed = true;
  if (!gdk_pixbuf_loader_close(loader, &err)) {
    if (!st.tooBig.empty()) {
      if (err) g_error_free(err);
      plat::codec::fail(name, st.tooBig);
    }
    plat::codec::fail(name, "cannot decode the picture (" + takeMessage(err, "?") + ")");
  }
  if (!st.tooBig.empty()) plat::codec::fail(name, st.tooBig);

  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pb) plat::codec::fail(name, "cannot decode the picture (no image in the file)");
  const int w = gdk_pixbuf_get_width(pb);
  const int h = gdk_pixbuf_get_height(pb);
  plat::codec::checkDimensions(name, w, h);
  const int channels = gdk_pixbuf_get_n_channels(pb);
  if (gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pb) != 8 || (channels != 3 && channels != 4)) {
    plat::codec::fail(name, "cannot decode the picture (unexpected pixel layout)");
  }
  // Every row must have come from the file.
  if (w == st.width && h == st.height && st.rowsDone.size() == static_cast<std::size_t>(h)) {
    for (bool done : st.rowsDone) {
      if (!done) plat::codec::fail(name, "the picture data is incomplete (truncated file?)");
    }
  } else {
    plat::codec::fail(name, "the picture data is incomplete (truncated file?)");
  }

  plat::codec::RowReducer reducer(w, h, targetW, targetH);
  reducer.start();
  std::vector<std::uint32_t> row(static_cast<std::size_t>(w));
  const int stride = gdk_pixbuf_get_rowstride(pb);
  const guint8* base = gdk_pixbuf_read_pixels(pb);
  const bool alpha = channels == 4;
  for (int y = 0; y < h; ++y) {
    const guint8* s = base + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < w; ++x, s += channels) {
      if (alpha && s[3] != 255) {
        // Transparency over black, as for PNG.
        const unsigned a = s[3];
        row[static_cast<std::size_t>(x)] =
            plat::codec::bgrx(static_cast<std::uint8_t>((s[0] * a + 127) / 255),
                              static_cast<std::uint8_t>((s[1] * a + 127) / 255),
                              static_cast<std::uint8_t>((s[2] * a + 127) / 255));
      } else {
        row[static_cast<std::size_t>(x)] = plat::codec::bgrx(s[0], s[1], s[2]);
      }
    }
    reducer.addRow(y, row.data());
  }
  return reducer.finish();
}

std::uint32_t le16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at] | (d[at + 1] << 8));
}
std::uint32_t le32(std::span<const std::uint8_t> d, std::size_t at) {
  return le16(d, at) | (le16(d, at + 2) << 16);
}

// Checks a device-independent bitmap's info header (at the start of `dib`)
// before gdk-pixbuf sizes its buffers from it. `heightDivisor` is 2 inside
// icons, whose height counts the mask too.
void checkDibHeader(std::span<const std::uint8_t> dib, const std::string& name, int heightDivisor) {
  if (dib.size() < 12) plat::codec::fail(name, "the bitmap header is cut short");
  const std::uint32_t headerSize = le32(dib, 0);
  if (headerSize < 12 || headerSize > dib.size()) {
    plat::codec::fail(name, "the bitmap header claims " + std::to_string(headerSize) +
                                " bytes, more than the file holds");
  }
  std::int64_t w, h;
  if (headerSize == 12) {
    w = le16(dib, 4);
    h = le16(dib, 6);
  } else {
    if (headerSize < 16) plat::codec::fail(name, "the bitmap header is cut short");
    w = static_cast<std::int32_t>(le32(dib, 4));
    h = static_cast<std::int32_t>(le32(dib, 8));
  }
  plat::codec::checkDimensions(name, w < 0 ? -w : w, (h < 0 ? -h : h) / heightDivisor);
  if (headerSize >= 36) {
    const std::uint64_t colours = le32(dib, 32);
    if (colours * 4 > dib.size() - headerSize) {
      plat::codec::fail(name, "the palette claims " + std::to_string(colours) +
                                  " colours, more than the file holds");
    }
  }
}

}  // namespace

plat::Image decodeBmp(std::span<const std::uint8_t> data, const std::string& name,
                      std::int32_t targetW, std::int32_t targetH) {
  plat::codec::checkFileSize(name, data.size());
  if (data.empty()) plat::codec::fail(name, "the file is empty");
  if (data.size() < 14 + 12 || data[0] != 'B' || data[1] != 'M') {
    plat::codec::fail(name, "not a BMP file");
  }
  const std::uint32_t pixelsAt = le32(data, 10);
  if (pixelsAt > data.size()) {
    plat::codec::fail(name, "the header places the pixels at byte " + std::to_string(pixelsAt) +
                                ", past the end of the file");
  }
  checkDibHeader(data.subspan(14), name, 1);
  // gdk-pixbuf gives 32-bit and run-length files an alpha channel.
  int channels = 3;
  if (le32(data, 14) >= 40) {
    const std::uint32_t bpp = le16(data, 14 + 14), compression = le32(data, 14 + 16);
    if (!(bpp == 24 || (bpp <= 8 && compression == 0))) channels = 4;
  }
  return decodeWith("bmp", data, name, targetW, targetH, channels);
}

// Icons: the directory is checked here, then the largest picture in it is
// decoded, by libpng when it is stored as PNG (which the gdk-pixbuf icon
// loader does not read), else by gdk-pixbuf from an icon file holding just
// that entry.
plat::Image decodeIco(std::span<const std::uint8_t> data, const std::string& name,
                      std::int32_t targetW, std::int32_t targetH) {
  plat::codec::checkFileSize(name, data.size());
  if (data.empty()) plat::codec::fail(name, "the file is empty");
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(data[at] | (data[at + 1] << 8));
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  if (data.size() < 6 || u16(0) != 0 || (u16(2) != 1 && u16(2) != 2)) {
    plat::codec::fail(name, "not an icon file");
  }
  const std::uint32_t count = u16(4);
  if (count == 0) plat::codec::fail(name, "the icon file holds no pictures");
  if (6 + std::uint64_t{count} * 16 > data.size()) {
    plat::codec::fail(name, "the icon directory runs past the end of the file");
  }
  std::size_t best = 0;
  std::uint64_t bestKey = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + std::size_t{i} * 16;
    const std::uint64_t size = u32(e + 8);
    const std::uint64_t offset = u32(e + 12);
    if (size == 0 || offset < 6 + std::uint64_t{count} * 16 || offset + size > data.size()) {
      plat::codec::fail(name,
                        "icon entry " + std::to_string(i + 1) + " points past the end of the file");
    }
    const std::uint64_t w = data[e] ? data[e] : 256;
    const std::uint64_t h = data[e + 1] ? data[e + 1] : 256;
    const std::uint64_t key = (w * h << 16) | u16(e + 6);  // area, then bits per pixel
    if (i == 0 || key > bestKey) {
      best = e;
      bestKey = key;
    }
  }
  const auto entry = data.subspan(u32(best + 12), u32(best + 8));
  static constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (entry.size() >= 8 && std::equal(entry.begin(), entry.begin() + 8, kPngSignature)) {
    return decodePng(entry, name, targetW, targetH);
  }
  checkDibHeader(entry, name, 2);
  std::vector<std::uint8_t> single(22 + entry.size());
  std::copy_n(data.begin(), 4, single.begin());  // reserved, type
  single[4] = 1;
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(best), 12, single.begin() + 6);
  single[18] = 22;  // the picture follows the one-entry directory
  std::copy(entry.begin(), entry.end(), single.begin() + 22);
  return decodeWith("ico", single, name, targetW, targetH, 4);
}

}  // namespace linuxplat
