// The background picture loader thread: decodes the next picture of the
// rotation, fits it to the screen and hands it to the host, at once or in a
// ten-step cross-fade.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "effect/picture_order.h"
#include "platform/files.h"
#include "platform/pictures.h"
#include "platform/thread.h"
#include "platform/ws.h"

struct TSettings;

// What a file was like when it was read: a picture that failed is tried
// again once its file changes. Which file it is and its size, contents'
// time and status-change time (a chmod moves that), through the seam.
using TFileStamp = plat::FileStatus;
// The stamp of a regular file; none for anything else.
std::optional<TFileStamp> StampOf(const std::string& path);

// How the user's pictures fit the screen.
enum class TBackFit : std::uint8_t {
  Stretch,       // over the whole screen
  Proportional,  // their proportions kept, black margins
  Fill,          // their proportions kept, the margins filled with the picture
                 // itself enlarged to cover, blurred and darkened
};
// The fit the settings ask for: "BackStretch" wins over "BackFill".
TBackFit BackFitOf(const TSettings& s);

// The backdrop of the blurred fill for a picture on a width x height
// screen: the picture enlarged to cover it, cropped, blurred and darkened,
// at an eighth of the size (it is stretched over the screen when drawn).
plat::Image MakeBlurredFill(const plat::Picture& picture, std::int32_t width, std::int32_t height);
// How much of its light the blurred fill keeps, in 256ths.
inline constexpr std::uint32_t kFillLight = 128;
// Draws `picture` by `fit` into a width x height `dst` that is black: into
// the whole of it, or into its proportional rectangle, over `fill`
// stretched across everything for the blurred fill (none: black margins).
void DrawFitted(const ws::PixelSurface& dst, const plat::Picture& picture,
                const plat::Picture* fill, TBackFit fit, std::int32_t width, std::int32_t height);

// The pictures of this run that could not be shown. The rotation skips one
// without decoding it again until its file changes, and each says once why
// on the platform's report stream: "rainpond: <path>: skipped: <reason>",
// at most kMaxSkipLines lines a run. Used from the loader threads.
class TPictureFailures {
 public:
  static constexpr int kMaxSkipLines = 100;
  TPictureFailures();
  // True when `path` failed as it was at `stamp` and is the same file still.
  bool KnownToFail(const std::string& path, const TFileStamp& stamp);
  // `path` cannot be shown, for the reason given (an error's text, which
  // may start with the path); `stamp` is the file as it was before it was
  // read, none when it could not be told.
  void Failed(const std::string& path, const std::optional<TFileStamp>& stamp,
              const std::string& reason);
  // Where the lines go (each without its line end); by default the report
  // stream, nowhere where the platform has none.
  std::function<void(const std::string&)> FOut;

 private:
  std::mutex FLock;
  std::map<std::string, TFileStamp> FFailed;
  std::set<std::string> FSaid;
  int FLines = 0;
};

// Loads `path` into `image`, fitted to width x height: stretched over it, or
// (`stretch` false) with its proportions kept (plat::loadPicture). A file
// that failed before and has not changed since is not read again; one that
// ran out of time is tried again next time. Throws the failure in either
// case, after telling `failures` (may be null).
void LoadPicture(plat::Picture& image, const std::string& path, std::int32_t width,
                 std::int32_t height, bool stretch, TPictureFailures* failures);

class TLoadPic : public plat::Thread {
 public:
  // The loader for a target of width x height; the host always creates it
  // suspended. Both pictures are made here, on the creating (main) thread.
  TLoadPic(bool createSuspended, std::int32_t width, std::int32_t height);
  ~TLoadPic() override;

  std::int32_t FWidth;
  std::int32_t FHeight;
  // 1: the new picture goes straight into FDisplay; otherwise cross-fade.
  std::int32_t FMode = 1;
  // Run on the main thread at each hand-over, given the loader.
  std::function<void(TLoadPic*)> FOnReady;
  plat::Picture FImage;
  std::unique_ptr<ws::Bitmap> FDisplay;  // 24 bpp, FWidth x FHeight
  // True when the coming hand-over is the last one for the current picture.
  bool FHandover = true;
  // The pictures of this run that failed (shared with the host); none: each
  // is tried every time and nothing is said.
  std::shared_ptr<TPictureFailures> FFailures;
  // How the picture fits the target.
  TBackFit FFit = TBackFit::Stretch;
  // The backdrop of the blurred fill of the picture in FImage.
  plat::Picture FFill;
  // Where the pictures come from: the rotation's order, asked for the next
  // one each time. None: the loader shows FileName().
  std::shared_ptr<TPictureOrder> FOrder;
  // The place in the order's list of the picture last handed over.
  std::atomic<std::int32_t> FShownIndex{0};

  // The picture to load next. The host writes it from the main thread
  // while the loader may be reading it.
  void SetFileName(const std::string& name);
  std::string FileName() const;
  // Main thread: show the next picture of the order. One that cannot be
  // shown costs no interval: the loader goes on at once to the next, until
  // one shows, the whole list has been tried, or the tick count reaches
  // `until`. Lets the loader run.
  void Go(std::uint64_t until);
  // Main thread: as Go, starting with `handed` (the picture this screen
  // was dealt); only when that one cannot be shown does the loader go on
  // through the order.
  void Go(std::uint64_t until, TPictureOrder::TDealt handed);
  // The path on screen when the loader is made (the set-up's picture), for
  // a round of one picture: that one is not shown again.
  void SetLastShown(const std::string& path) { FLastShown = path; }
  // A new target size, with both pictures made again at it (black). Main
  // thread, only while the loader is not working or waits in a hand-over.
  void SetSize(std::int32_t width, std::int32_t height);

 protected:
  void execute() override;

 private:
  void HandOver();
  // Loads, fits and hands over one picture; throws when the picture cannot
  // be loaded or drawn.
  void ShowNext();
  // One go of the order: tries pictures until one shows; false when none did.
  bool ShowFromOrder();

  mutable std::mutex FFileNameLock;
  std::string FFileName;
  std::atomic<std::uint64_t> FUntil{0};
  std::atomic<std::uint32_t> FGoes{0};  // how many goes the host has given
  // The picture handed with the last go, until the loader takes it.
  std::optional<TPictureOrder::TDealt> FHanded;  // under FFileNameLock
  std::string FLastShown;                        // the loader's own: the path it showed last
  std::unique_ptr<ws::Bitmap> FScratch;          // 24 bpp, the new picture of a fade
};

// The first picture of the library, decoded off the main thread with the
// same limits as every other, so that the window answers input meanwhile:
// the order's first (the one after it, and so on, while one cannot be
// shown and the tick count is before `until`). One hand-over (FOnReady, on
// the main thread); then the rest of the library is listed while the
// picture shows, and it ends.
class TFirstPic : public plat::Thread {
 public:
  TFirstPic(std::shared_ptr<TPictureOrder> order, std::int32_t width, std::int32_t height,
            TBackFit fit, std::uint64_t until);
  ~TFirstPic() override;

  std::function<void(TFirstPic*)> FOnReady;
  plat::Picture FImage;  // the decoded picture, when FLoaded
  plat::Picture FFill;   // its blurred fill, for TBackFit::Fill
  bool FLoaded = false;
  std::int32_t FIndex = 0;                      // its place in the order's list
  std::string FPath;                            // its path, when FLoaded
  std::shared_ptr<TPictureFailures> FFailures;  // as TLoadPic's
  // The picture dealt to this screen, tried before the order is asked (a
  // pond of several, whose leader deals); none: the order's first.
  std::optional<TPictureOrder::TDealt> FHanded;

 protected:
  void execute() override;

 private:
  const std::shared_ptr<TPictureOrder> FOrder;
  const std::int32_t FWidth;
  const std::int32_t FHeight;
  const TBackFit FFit;
  const std::uint64_t FUntil;
};

// The rectangle of a width x height target that a pw x ph picture covers
// when its proportions are kept, centred, the rest left as margins
// (plat::proportionalRect: the pictures are fitted so as they are decoded).
ws::Rect ProportionalRect(std::int32_t pw, std::int32_t ph, std::int32_t width,
                          std::int32_t height);

// One cross-fade step: every pixel of `display` whose counterpart in
// `fresh` is not the colour key (bytes 0, 0, 101) becomes
// (a * fresh + (256 - a) * display) >> 8, byte by byte. Both surfaces are
// 24 bits per pixel; the common area is blended.
inline constexpr std::uint32_t kFadeColourKey = 101;
void BlendKeyed(const ws::PixelSurface& display, const ws::PixelSurface& fresh, std::int32_t a);
