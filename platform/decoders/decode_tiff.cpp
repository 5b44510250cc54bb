// TIFF decoding with libtiff: the first directory only, read a strip or a
// row of tiles at a time through libtiff's RGBA reader (which knows every
// photometric kind and premultiplies alpha, i.e. composites over black),
// and shrunk towards the target as the rows arrive.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/common/picture_codec.h"
#include "platform/decoders/decoders.h"

namespace linuxplat {
namespace {

struct MemoryFile {
  std::span<const std::uint8_t> data;
  std::uint64_t pos = 0;
  std::string error;  // libtiff's first complaint
};

tmsize_t readProc(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  if (n <= 0 || f->pos >= f->data.size()) return 0;
  const std::uint64_t take =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(n), f->data.size() - f->pos);
  std::memcpy(buf, f->data.data() + f->pos, static_cast<std::size_t>(take));
  f->pos += take;
  return static_cast<tmsize_t>(take);
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekProc(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = f->pos;
  if (whence == SEEK_END) base = f->data.size();
  if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
  f->pos = base + off;
  return f->pos;
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }

// The bytes are already in memory: libtiff reads them in place.
int mapProc(thandle_t h, void** base, toff_t* size) {
  auto* f = static_cast<MemoryFile*>(h);
  *base = const_cast<std::uint8_t*>(f->data.data());
  *size = f->data.size();
  return 1;
}
void unmapProc(thandle_t, void*, toff_t) {}

// Errors are kept for the message; warnings (unknown tags and the like)
// are dropped. Neither reaches stderr.
int onError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* f = static_cast<MemoryFile*>(user);
  if (f->error.empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, ap);
    f->error = text;
  }
  return 1;
}
int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Handles {
  TIFFOpenOptions* opts = nullptr;
  TIFF* tif = nullptr;
  TIFFRGBAImage img{};
  bool began = false;
  ~Handles() {
    if (began) TIFFRGBAImageEnd(&img);
    if (tif) TIFFClose(tif);
    if (opts) TIFFOpenOptionsFree(opts);
  }
};

std::string said(const MemoryFile& f, const char* fallback) {
  return f.error.empty() ? fallback : f.error;
}

}  // namespace

plat::Image decodeTiff(std::span<const std::uint8_t> data, const std::string& name,
                       std::int32_t targetW, std::int32_t targetH) {
  plat::codec::checkFileSize(name, data.size());
  if (data.size() < 8 ||
      !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) {
    plat::codec::fail(name, "not a TIFF file");
  }
  MemoryFile file;
  file.data = data;
  Handles h;
  h.opts = TIFFOpenOptionsAlloc();
  if (!h.opts) plat::codec::fail(name, "out of memory");
  TIFFOpenOptionsSetMaxSingleMemAlloc(h.opts, static_cast<tmsize_t>(plat::codec::decodeBudget()));
  TIFFOpenOptionsSetErrorHandlerExtR(h.opts, onError, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(h.opts, onWarning, &file);
  h.tif = TIFFClientOpenExt(name.c_str(), "r", &file, readProc, writeProc, seekProc, closeProc,
                            sizeProc, mapProc, unmapProc, h.opts);
  if (!h.tif)
    plat::codec::fail(name, "cannot decode the TIFF data (" + said(file, "not readable") + ")");

  std::uint32_t w = 0, ht = 0;
  TIFFGetField(h.tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(h.tif, TIFFTAG_IMAGELENGTH, &ht);
  plat::codec::checkDimensions(name, w, ht);
  char why[1024] = "";
  if (!TIFFRGBAImageOK(h.tif, why))
    plat::codec::fail(name, std::string("unsupported TIFF kind (") + why + ")");
  if (!TIFFRGBAImageBegin(&h.img, h.tif, 1, why)) {  // stop at the first error
    plat::codec::fail(name, std::string("cannot decode the TIFF data (") + why + ")");
  }
  h.began = true;
  const auto width = static_cast<std::int32_t>(w);
  const auto height = static_cast<std::int32_t>(ht);

  // A band is whole strips or a row of tiles, so that each is decoded once.
  std::uint64_t band = 0, chunkBytes = 0;
  if (TIFFIsTiled(h.tif)) {
    std::uint32_t tileH = 0;
    TIFFGetField(h.tif, TIFFTAG_TILELENGTH, &tileH);
    band = tileH;
    chunkBytes = TIFFTileSize64(h.tif);
  } else {
    std::uint32_t rows = 0;
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_ROWSPERSTRIP, &rows);
    band = rows;
    chunkBytes = TIFFStripSize64(h.tif);
  }
  std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
  TIFFGetFieldDefaulted(h.tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(h.tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (planar == PLANARCONFIG_SEPARATE) chunkBytes *= samples;
  band = std::clamp<std::uint64_t>(band, 1, ht);

  // libtiff hands the rows over as stored (asking for the file's own
  // orientation turns nothing); the picture holder turns them upright.
  const int orientation = h.img.orientation >= 1 && h.img.orientation <= 8 ? h.img.orientation : 1;
  h.img.req_orientation = h.img.orientation;
  if (plat::codec::swapsSides(orientation)) std::swap(targetW, targetH);
  plat::codec::RowReducer reducer(width, height, targetW, targetH);
  const std::uint64_t bandBytes = band * w * 4;
  plat::codec::checkMemory(
      name, reducer.outBytes() + plat::codec::turnBytes(orientation, reducer.outBytes()) +
                static_cast<std::int64_t>(bandBytes) +
                static_cast<std::int64_t>(std::min<std::uint64_t>(chunkBytes, 1ull << 40)));
  reducer.start();
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(bandBytes / 4));
  std::vector<std::uint32_t> row(w);
  for (std::uint32_t first = 0; first < ht; first += static_cast<std::uint32_t>(band)) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(band, ht - first));
    h.img.row_offset = static_cast<int>(first);
    h.img.col_offset = 0;
    if (!TIFFRGBAImageGet(&h.img, raster.data(), w, n)) {
      plat::codec::fail(
          name, "cannot decode the TIFF data (" + said(file, "damaged or incomplete") + ")");
    }
    for (std::uint32_t r = 0; r < n; ++r) {
      const std::uint32_t* in = raster.data() + static_cast<std::size_t>(r) * w;
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint32_t p = in[x];  // A,B,G,R from the top byte down
        row[x] = ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
      }
      reducer.addRow(static_cast<std::int32_t>(first + r), row.data());
    }
  }
  plat::Image out = reducer.finish();
  out.orientation = orientation;
  return out;
}

}  // namespace linuxplat
