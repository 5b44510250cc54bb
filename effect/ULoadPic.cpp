// The background picture loader thread.
#include "effect/ULoadPic.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <ostream>
#include <system_error>
#include <utility>

#include "effect/picture_order.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/short_path.h"
#include "settings/SettingsTable.h"

namespace {

void ClearBlack(ws::Bitmap& bmp) {
  const std::size_t bytes = static_cast<std::size_t>(bmp.width()) * (bmp.bpp() / 8);
  for (std::int32_t y = 0; y < bmp.height(); ++y) std::memset(bmp.scanLine(y), 0, bytes);
}

}  // namespace

ws::Rect ProportionalRect(std::int32_t pw, std::int32_t ph, std::int32_t width,
                          std::int32_t height) {
  return plat::proportionalRect(pw, ph, width, height);
}

void BlendKeyed(const ws::PixelSurface& display, const ws::PixelSurface& fresh, std::int32_t a) {
  if (display.bpp != 24 || fresh.bpp != 24 || !display.bits || !fresh.bits) return;
  const std::int32_t w = std::min(display.width, fresh.width);
  const std::int32_t h = std::min(display.height, fresh.height);
  const auto ua = static_cast<std::uint32_t>(a);
  const std::uint32_t ub = 256u - ua;
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* d = display.row(y);
    const std::uint8_t* s = fresh.row(y);
    for (std::int32_t x = 0; x < w; ++x, d += 3, s += 3) {
      const std::uint32_t key = (std::uint32_t{s[0]} << 16) | (std::uint32_t{s[1]} << 8) | s[2];
      if (key == kFadeColourKey) continue;
      d[0] = static_cast<std::uint8_t>((ua * s[0] + ub * d[0]) >> 8);
      d[1] = static_cast<std::uint8_t>((ua * s[1] + ub * d[1]) >> 8);
      d[2] = static_cast<std::uint8_t>((ua * s[2] + ub * d[2]) >> 8);
    }
  }
}

std::optional<TFileStamp> StampOf(const std::string& path) {
  std::optional<plat::FileStatus> status = plat::fileStatus(path);
  if (!status || status->kind != plat::FileKind::File) return std::nullopt;
  return status;
}

TBackFit BackFitOf(const TSettings& s) {
  if (s.BackStretch) return TBackFit::Stretch;
  return s.BackFill ? TBackFit::Fill : TBackFit::Proportional;
}

namespace {

// One pass of a box blur of `radius` along rows (dx 4, dy pitch) or
// columns of a 32-bit picture, the edges repeated.
void boxPass(std::vector<std::uint32_t>& px, std::int32_t w, std::int32_t h, std::int32_t radius,
             bool rows) {
  const std::int32_t lines = rows ? h : w;
  const std::int32_t len = rows ? w : h;
  const std::size_t step = rows ? 1 : static_cast<std::size_t>(w);
  std::vector<std::uint32_t> line(static_cast<std::size_t>(len));
  const std::uint32_t span = static_cast<std::uint32_t>(2 * radius + 1);
  for (std::int32_t l = 0; l < lines; ++l) {
    const std::size_t start = rows ? static_cast<std::size_t>(l) * static_cast<std::size_t>(w)
                                   : static_cast<std::size_t>(l);
    for (std::int32_t i = 0; i < len; ++i) line[static_cast<std::size_t>(i)] = px[start + i * step];
    const auto at = [&](std::int32_t i) {
      return line[static_cast<std::size_t>(std::clamp(i, 0, len - 1))];
    };
    std::uint32_t sum[3] = {0, 0, 0};
    for (std::int32_t i = -radius; i <= radius; ++i) {
      const std::uint32_t p = at(i);
      for (int c = 0; c < 3; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
    }
    for (std::int32_t i = 0; i < len; ++i) {
      std::uint32_t out = 0;
      for (int c = 0; c < 3; ++c) out |= (sum[c] / span) << (8 * c);
      px[start + i * step] = out;
      const std::uint32_t gone = at(i - radius), come = at(i + radius + 1);
      for (int c = 0; c < 3; ++c)
        sum[c] = sum[c] - ((gone >> (8 * c)) & 0xFF) + ((come >> (8 * c)) & 0xFF);
    }
  }
}

}  // namespace

plat::Image MakeBlurredFill(const plat::Picture& picture, std::int32_t width, std::int32_t height) {
  plat::Image out;
  if (picture.empty() || width <= 0 || height <= 0) return out;
  out.width = std::max(1, (width + 7) / 8);
  out.height = std::max(1, (height + 7) / 8);
  out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
  ws::PixelSurface surface;
  surface.bits = reinterpret_cast<std::uint8_t*>(out.pixels.data());
  surface.pitch = static_cast<std::ptrdiff_t>(out.width) * 4;
  surface.width = out.width;
  surface.height = out.height;
  surface.bpp = 32;
  // Enlarged to cover, centred; what stands out is cut off.
  const std::int64_t pw = picture.sourceWidth(), ph = picture.sourceHeight();
  const std::int64_t sw = out.width, sh = out.height;
  std::int64_t cw = sw, ch = sh;
  if (pw * sh > ph * sw) {
    cw = (pw * sh + ph / 2) / ph;
  } else {
    ch = (ph * sw + pw / 2) / pw;
  }
  const auto left = static_cast<std::int32_t>((sw - cw) / 2);
  const auto top = static_cast<std::int32_t>((sh - ch) / 2);
  picture.stretchDraw(surface, ws::Rect{left, top, left + static_cast<std::int32_t>(cw),
                                        top + static_cast<std::int32_t>(ch)});
  // Three box passes each way come close to a Gaussian blur.
  const std::int32_t radius = std::max(1, std::max(out.width, out.height) / 40);
  for (int pass = 0; pass < 3; ++pass) {
    boxPass(out.pixels, out.width, out.height, radius, true);
    boxPass(out.pixels, out.width, out.height, radius, false);
  }
  for (std::uint32_t& p : out.pixels) {
    std::uint32_t dark = 0;
    for (int c = 0; c < 3; ++c) dark |= ((((p >> (8 * c)) & 0xFF) * kFillLight) >> 8) << (8 * c);
    p = dark;
  }
  return out;
}

void DrawFitted(const ws::PixelSurface& dst, const plat::Picture& picture,
                const plat::Picture* fill, TBackFit fit, std::int32_t width, std::int32_t height) {
  const ws::Rect all{0, 0, width, height};
  ws::Rect r = all;
  if (fit != TBackFit::Stretch)
    r = ProportionalRect(picture.sourceWidth(), picture.sourceHeight(), width, height);
  const bool margins = r.left > 0 || r.top > 0 || r.right < width || r.bottom < height;
  if (fit == TBackFit::Fill && margins && fill && !fill->empty()) fill->stretchDraw(dst, all);
  picture.stretchDraw(dst, r);
}

TPictureFailures::TPictureFailures()
    : FOut([](const std::string& line) {
        if (std::ostream* out = plat::reportStream()) *out << line << std::endl;
      }) {}

bool TPictureFailures::KnownToFail(const std::string& path, const TFileStamp& stamp) {
  std::lock_guard lock(FLock);
  const auto it = FFailed.find(path);
  return it != FFailed.end() && it->second == stamp;
}

void TPictureFailures::Failed(const std::string& path, const std::optional<TFileStamp>& stamp,
                              const std::string& reason) {
  std::string line;
  {
    std::lock_guard lock(FLock);
    if (stamp) {
      FFailed[path] = *stamp;
    } else {
      FFailed.erase(path);
    }
    if (FLines >= kMaxSkipLines || !FSaid.insert(path).second) return;
    ++FLines;
    // The errors' texts name the file already: it is said once.
    std::string why = reason;
    for (const std::string& named : {path, plat::shortPath(path)}) {
      if (const std::string lead = named + ": "; why.starts_with(lead)) {
        why.erase(0, lead.size());
        break;
      }
    }
    // A long path as the other messages show it, and no control character
    // of a file's name or a library's text reaches the terminal.
    line = "rainpond: " + plat::shortPath(path) + ": skipped: " + plat::escapeControls(why);
  }
  if (FOut) FOut(line);
}

void LoadPicture(plat::Picture& image, const std::string& path, std::int32_t width,
                 std::int32_t height, bool stretch, TPictureFailures* failures) {
  plat::PictureRequest request;
  request.path = path;
  request.width = width;
  request.height = height;
  request.fit = stretch ? plat::PictureFit::Stretch : plat::PictureFit::Proportional;
  if (!failures) {
    image.assign(plat::loadPicture(request));
    return;
  }
  const std::optional<TFileStamp> stamp = StampOf(path);
  // Skipped as a failed decode is, only without the decode.
  if (stamp && failures->KnownToFail(path, *stamp))
    throw plat::PictureError(path + ": failed before and unchanged since");
  try {
    image.assign(plat::loadPicture(request));
  } catch (const std::bad_alloc&) {
    failures->Failed(path, stamp, "not enough memory to decode the picture");
    throw;
  } catch (const plat::PictureError& e) {
    // Out of time is no fault of the file: it is tried again next time.
    using Cause = plat::PictureError::Cause;
    failures->Failed(path, e.cause() == Cause::Time ? std::nullopt : stamp, e.what());
    throw;
  } catch (const std::exception& e) {
    failures->Failed(path, stamp, e.what());
    throw;
  } catch (...) {
    failures->Failed(path, stamp, "the picture cannot be shown");
    throw;
  }
}

TLoadPic::TLoadPic(bool createSuspended, std::int32_t width, std::int32_t height)
    : plat::Thread(createSuspended), FWidth(width), FHeight(height) {
  FDisplay = ws::createBitmap(width, height, 24);
  // The scratch picture of the fade is made here too: bitmaps come from the
  // window system, which is the main thread's.
  FScratch = ws::createBitmap(width, height, 24);
  setLowerPriority();
  if (!createSuspended) resume();
}

TLoadPic::~TLoadPic() { stop(); }

void TLoadPic::SetFileName(const std::string& name) {
  std::lock_guard lock(FFileNameLock);
  FFileName = name;
}

std::string TLoadPic::FileName() const {
  std::lock_guard lock(FFileNameLock);
  return FFileName;
}

void TLoadPic::SetSize(std::int32_t width, std::int32_t height) {
  FWidth = width;
  FHeight = height;
  FDisplay = ws::createBitmap(width, height, 24);
  FScratch = ws::createBitmap(width, height, 24);
}

void TLoadPic::HandOver() {
  // A loader whose host has let it go (terminated on the main thread before
  // the host went) must not call into it, even with a call already queued.
  if (FOnReady && !terminated())
    synchronize([this] {
      if (!terminated()) FOnReady(this);
    });
}

void TLoadPic::Go(std::uint64_t until) {
  FUntil = until;
  FGoes += 1;
  resume();
}

void TLoadPic::Go(std::uint64_t until, TPictureOrder::TDealt handed) {
  {
    std::lock_guard lock(FFileNameLock);
    FHanded = std::move(handed);
  }
  Go(until);
}

void TLoadPic::ShowNext() {
  // 1. Load. The target size lets the decoder scale large pictures down.
  LoadPicture(FImage, FileName(), FWidth, FHeight, FFit == TBackFit::Stretch, FFailures.get());
  if (terminated()) return;  // let go of while decoding
  // The blurred fill is made once per picture, here.
  FFill.clear();
  if (FFit == TBackFit::Fill) FFill.assign(MakeBlurredFill(FImage, FWidth, FHeight));
  // 2. The picture being built starts black: its margins stay so.
  ClearBlack(FMode == 1 ? *FDisplay : *FScratch);
  // 5. A display that has lost its width gets it back, with the whole
  // picture on it to fade from.
  if (FDisplay->width() == 1) {
    FDisplay->resize(FWidth, FDisplay->height());
    FImage.stretchDraw(*FDisplay, ws::Rect{0, 0, FWidth, FHeight});
  }
  // 3., 4., 6. Draw where the picture goes, at once or in ten blends.
  if (FMode == 1) {
    DrawFitted(FDisplay->surface(), FImage, &FFill, FFit, FWidth, FHeight);
  } else {
    DrawFitted(FScratch->surface(), FImage, &FFill, FFit, FScratch->width(), FScratch->height());
    for (std::int32_t i = 1; i <= 10 && !terminated(); ++i) {
      try {
        BlendKeyed(FDisplay->surface(), FScratch->surface(), 25 * i + 5);
      } catch (...) {
        // A failed step leaves the display as it was; the fade goes on.
      }
      FHandover = false;
      HandOver();
    }
  }
  // 7. The last hand-over: the host stops the loader until the next tick.
  FHandover = true;
  HandOver();
}

bool TLoadPic::ShowFromOrder() {
  std::int32_t tried = 0;
  while (!terminated()) {
    std::optional<TPictureOrder::TDealt> next;
    {
      std::lock_guard lock(FFileNameLock);
      next = std::move(FHanded);
      FHanded.reset();
    }
    if (!next) next = FOrder->Next();
    if (!next) return false;
    // Alone in its round and on screen already: nothing to change to.
    if (FOrder->Count() <= 1 && next->path == FLastShown) return false;
    // A picture of a folder's listing that has gone since drops out
    // without a word; a listed entry that cannot be shown says why.
    if (!next->listed || plat::fileStatus(next->path)) {
      SetFileName(next->path);
      FShownIndex = next->index;
      try {
        ShowNext();
        FLastShown = next->path;
        return true;
      } catch (...) {
        // Skipped: the next one at once.
      }
    }
    if (++tried >= FOrder->TriesPerChange() || ws::tickCount() >= FUntil) return false;
  }
  return false;
}

void TLoadPic::execute() {
  while (!terminated()) {
    if (FOrder) {
      const std::uint32_t go = FGoes;
      bool shown = false;
      try {
        shown = ShowFromOrder();
      } catch (...) {
        // The order could not be asked (no memory for a listing): as a
        // go that showed nothing.
      }
      // Nothing shown: wait for the next tick, unless it came meanwhile.
      if ((!shown && FGoes == go) || (shown && !FOnReady)) suspend();
      continue;
    }
    try {
      ShowNext();
      if (!FOnReady) suspend();  // no host to stop us: one picture per resume
    } catch (...) {
      // The picture is skipped and the screen keeps what it shows. Wait for
      // the next tick, which names another picture, instead of trying the
      // same name again at once.
      suspend();
    }
  }
}

TFirstPic::TFirstPic(std::shared_ptr<TPictureOrder> order, std::int32_t width, std::int32_t height,
                     TBackFit fit, std::uint64_t until)
    : plat::Thread(true),
      FOrder(std::move(order)),
      FWidth(width),
      FHeight(height),
      FFit(fit),
      FUntil(until) {}

TFirstPic::~TFirstPic() { stop(); }

void TFirstPic::execute() {
  std::optional<TPictureOrder::TDealt> dealt;
  try {
    dealt = FHanded ? FHanded : FOrder->First();
    std::int32_t tried = 1;
    while (dealt && !terminated()) {
      FIndex = dealt->index;
      if (!dealt->listed || plat::fileStatus(dealt->path)) {
        try {
          LoadPicture(FImage, dealt->path, FWidth, FHeight, FFit == TBackFit::Stretch,
                      FFailures.get());
          if (FFit == TBackFit::Fill) FFill.assign(MakeBlurredFill(FImage, FWidth, FHeight));
          FLoaded = true;
          FPath = dealt->path;
          break;
        } catch (...) {
          FImage.clear();
        }
      }
      // One that cannot be shown costs no time: the next at once.
      if (ws::tickCount() >= FUntil) break;
      dealt = FOrder->Next();
      if (!dealt || tried++ >= FOrder->TriesPerChange()) break;
    }
  } catch (...) {
    // Handed over as not loaded: the host shows what it shows for a missing
    // first picture.
    FImage.clear();
    FLoaded = false;
  }
  if (FOnReady && !terminated())
    synchronize([this] {
      if (!terminated()) FOnReady(this);
    });
  // The rest of the library, listed while the first picture shows.
  try {
    if (!terminated()) FOrder->List();
  } catch (...) {
    // Listed again when the rotation asks.
  }
}
