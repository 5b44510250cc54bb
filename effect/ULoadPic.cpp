// The background picture loader thread.
#include "effect/ULoadPic.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <ostream>
#include <system_error>
#include <utility>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/short_path.h"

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
  std::error_code ec;
  const std::filesystem::path p(std::u8string(path.begin(), path.end()));
  if (!std::filesystem::is_regular_file(p, ec) || ec) return std::nullopt;
  TFileStamp stamp;
  stamp.size = std::filesystem::file_size(p, ec);
  if (ec) return std::nullopt;
  stamp.modified = std::filesystem::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return stamp;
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

void TLoadPic::ShowNext() {
  // 1. Load. The target size lets the decoder scale large pictures down.
  LoadPicture(FImage, FileName(), FWidth, FHeight, FStretch, FFailures.get());
  if (terminated()) return;  // let go of while decoding
  // 2. The picture being built starts black: its margins stay so.
  ClearBlack(FMode == 1 ? *FDisplay : *FScratch);
  // 3., 4. Where the picture goes.
  ws::Rect r{0, 0, FScratch->width(), FScratch->height()};
  if (!FStretch)
    r = ProportionalRect(FImage.sourceWidth(), FImage.sourceHeight(), r.right, r.bottom);
  // 5. A display that has lost its width gets it back, with the whole
  // picture on it to fade from.
  if (FDisplay->width() == 1) {
    FDisplay->resize(FWidth, FDisplay->height());
    FImage.stretchDraw(*FDisplay, ws::Rect{0, 0, FWidth, FHeight});
  }
  // 6. Draw, at once or in ten blends.
  if (FMode == 1) {
    FImage.stretchDraw(*FDisplay, r);
  } else {
    FImage.stretchDraw(*FScratch, r);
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

void TLoadPic::execute() {
  while (!terminated()) {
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

TFirstPic::TFirstPic(std::string fileName, std::int32_t width, std::int32_t height, bool stretch)
    : plat::Thread(true),
      FFileName(std::move(fileName)),
      FWidth(width),
      FHeight(height),
      FStretch(stretch) {}

TFirstPic::~TFirstPic() { stop(); }

void TFirstPic::execute() {
  try {
    LoadPicture(FImage, FFileName, FWidth, FHeight, FStretch, FFailures.get());
    FLoaded = true;
  } catch (...) {
    // Handed over as not loaded: the host shows what it shows for a missing
    // first picture.
    FImage.clear();
  }
  if (FOnReady && !terminated())
    synchronize([this] {
      if (!terminated()) FOnReady(this);
    });
}
