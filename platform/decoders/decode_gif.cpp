// GIF decoding with giflib: the first image only, placed on the logical
// screen (black where it does not reach and where it is transparent).
// Reading stops after that image; an animation's other frames are never
// read. Rows are shrunk towards the target as they arrive.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/common/picture_codec.h"
#include "platform/decoders/decoders.h"

namespace linuxplat {
namespace {

struct Source {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* buf, int want) {
  auto* src = static_cast<Source*>(gif->UserData);
  const std::size_t left = src->data.size() - src->pos;
  const std::size_t n = std::min(left, static_cast<std::size_t>(std::max(want, 0)));
  std::memcpy(buf, src->data.data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

struct GifGuard {
  GifFileType* gif;
  ~GifGuard() {
    int err = 0;
    DGifCloseFile(gif, &err);
  }
};

std::string reason(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "error " + std::to_string(code);
}

[[noreturn]] void failRead(const std::string& name, const GifFileType* gif) {
  if (gif->Error == D_GIF_ERR_READ_FAILED) {
    plat::codec::fail(name, "the picture data is incomplete (truncated file?)");
  }
  plat::codec::fail(name, "cannot decode the GIF data (" + reason(gif->Error) + ")");
}

}  // namespace

plat::Image decodeGif(std::span<const std::uint8_t> data, const std::string& name,
                      std::int32_t targetW, std::int32_t targetH) {
  plat::codec::checkFileSize(name, data.size());
  if (data.size() < 6 || std::memcmp(data.data(), "GIF8", 4) != 0) {
    plat::codec::fail(name, "not a GIF file");
  }
  Source src;
  src.data = data;
  int err = 0;
  GifFileType* gif = DGifOpen(&src, readFromMemory, &err);
  if (!gif) plat::codec::fail(name, "cannot decode the GIF data (" + reason(err) + ")");
  GifGuard guard{gif};

  // Up to the first image: only its graphic control block matters.
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) failRead(name, gif);
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    if (type == TERMINATE_RECORD_TYPE) plat::codec::fail(name, "the file holds no picture");
    if (type != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) failRead(name, gif);
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
      GraphicsControlBlock gcb{};
      if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
        transparent = gcb.TransparentColor;
    }
    while (block) {
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) failRead(name, gif);
    }
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) failRead(name, gif);

  const GifImageDesc& desc = gif->Image;
  plat::codec::checkDimensions(name, desc.Width, desc.Height);
  const std::int64_t left = std::max(desc.Left, 0), top = std::max(desc.Top, 0);
  const std::int64_t canvasW = std::max<std::int64_t>(gif->SWidth, left + desc.Width);
  const std::int64_t canvasH = std::max<std::int64_t>(gif->SHeight, top + desc.Height);
  plat::codec::checkDimensions(name, canvasW, canvasH);
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!map || !map->Colors || map->ColorCount <= 0) {
    plat::codec::fail(name, "the picture has no colour table");
  }
  std::array<std::uint32_t, 256> palette{};  // indices past the table are black
  for (int i = 0; i < std::min(map->ColorCount, 256); ++i) {
    const GifColorType& c = map->Colors[i];
    palette[static_cast<std::size_t>(i)] = plat::codec::bgrx(c.Red, c.Green, c.Blue);
  }
  if (transparent >= 0 && transparent < 256) palette[static_cast<std::size_t>(transparent)] = 0;

  const auto w = static_cast<std::int32_t>(canvasW);
  const auto h = static_cast<std::int32_t>(canvasH);
  plat::codec::RowReducer reducer(w, h, targetW, targetH);
  // Interlaced rows come four times over the picture: their indices are
  // kept (one byte a pixel) until the last pass, then shrunk in order.
  const std::int64_t indexBytes = desc.Interlace ? std::int64_t{desc.Width} * desc.Height : 0;
  plat::codec::checkMemory(name, reducer.outBytes() + indexBytes);
  reducer.start();

  std::vector<GifPixelType> indices(static_cast<std::size_t>(indexBytes));
  if (desc.Interlace) {
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) {
        if (DGifGetLine(gif, indices.data() + static_cast<std::size_t>(y) * desc.Width,
                        desc.Width) == GIF_ERROR) {
          failRead(name, gif);
        }
      }
    }
  }
  std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
  std::vector<std::uint32_t> row(static_cast<std::size_t>(w), 0);
  // The logical screen above and below the image is black: counted, not
  // drawn (a tiny file may claim a screen of millions of empty rows).
  const std::int64_t imageEnd = std::min<std::int64_t>(top + desc.Height, h);
  reducer.addBlankRows(0, static_cast<std::int32_t>(std::min<std::int64_t>(top, h)));
  for (std::int64_t y = top; y < imageEnd; ++y) {
    const std::int64_t iy = y - top;
    const GifPixelType* in = line.data();
    if (desc.Interlace) {
      in = indices.data() + static_cast<std::size_t>(iy) * desc.Width;
    } else if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) {
      failRead(name, gif);
    }
    std::uint32_t* out = row.data() + left;
    for (int x = 0; x < desc.Width; ++x) out[x] = palette[in[x]];
    reducer.addRow(static_cast<std::int32_t>(y), row.data());
  }
  if (imageEnd < h) {
    reducer.addBlankRows(static_cast<std::int32_t>(imageEnd),
                         static_cast<std::int32_t>(h - imageEnd));
  }
  return reducer.finish();
}

}  // namespace linuxplat
