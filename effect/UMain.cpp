// The effect host: set-up, the render tick, the rain and the sailer.
#include "effect/UMain.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>

#include "assets/assets.h"
#include "effect/ULoadPic.h"
#include "effect/frame_meter.h"
#include "effect/picture_order.h"
#include "platform/application.h"
#include "platform/files.h"
#include "platform/pictures.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/screenshot.h"
#include "platform/services.h"
#include "saver/SaverMode.h"
#include "settings/RunOverrides.h"
#include "settings/Settings.h"

namespace {

// A file or a folder of that UTF-8 name: something a first picture may
// come from.
bool fileOrFolder(const std::string& path) {
  const std::optional<plat::FileStatus> st = plat::fileStatus(path);
  return st && (st->kind == plat::FileKind::File || st->kind == plat::FileKind::Folder);
}

// A seed of this run's own for the order's generator.
std::uint32_t orderSeed() {
  const auto a =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  const auto b =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::uint64_t mixed = a ^ (b * 0x9E3779B97F4A7C15u);
  return static_cast<std::uint32_t>(mixed ^ (mixed >> 32));
}

// The pixels of a 32-bit bitmap as a picture.
plat::Image imageOf(ws::Bitmap& bmp) {
  plat::Image img;
  img.width = bmp.width();
  img.height = bmp.height();
  img.pixels.resize(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height));
  for (std::int32_t y = 0; y < img.height; ++y)
    std::memcpy(img.pixels.data() + static_cast<std::size_t>(y) * img.width, bmp.scanLine(y),
                static_cast<std::size_t>(img.width) * 4);
  return img;
}

// The desktop as it is now, from the top left of the monitors' span (where
// the full-screen window starts), clipped to the bitmap. False when the
// window system lets no program copy the screen (some Wayland compositors).
bool copyDesktop(ws::Bitmap& to) {
  const ws::Rect all = ws::virtualScreen();
  return ws::bitBlt(to.dc(), 0, 0, all.width(), all.height(), ws::desktopDC(), all.left, all.top);
}

// The desktop as the first background: the window system's copy, else a
// screenshot from the desktop's own service where one can be had without
// asking anyone. False when there is neither; the reason is then said on
// the report stream, as a skipped picture's is.
bool copyDesktopBackground(ws::Bitmap& to) {
  if (copyDesktop(to)) return true;
  std::string why = ws::desktopCopyRefusal();
  if (why.empty()) why = "the screen could not be copied";
  if (const std::shared_ptr<plat::ScreenshotService> shots = plat::services().screenshots) {
    std::string refused;
    std::optional<plat::Image> shot = shots->takeUnasked(refused);
    if (shot && shot->width > 0 && shot->height > 0) {
      // The whole desktop, over the monitors' span.
      plat::Picture picture;
      picture.assign(std::move(*shot));
      const ws::Rect all = ws::virtualScreen();
      picture.stretchDraw(to, ws::Rect{0, 0, all.width(), all.height()});
      return true;
    }
    if (!refused.empty()) why += ", and " + refused;
  }
  if (std::ostream* out = plat::reportStream())
    *out << "rainpond: the desktop: skipped: " << why << "; the default background is shown"
         << std::endl;
  return false;
}

// A led pond of `leader` on `target` (below).
std::unique_ptr<TFMain> makeLedPond(TFMain& leader, const TDrawTarget& target);

plat::Image imageOfDesktop(std::int32_t w, std::int32_t h) {
  auto bmp = ws::createBitmap(w, h, 32);
  copyDesktop(*bmp);
  return imageOf(*bmp);
}

}  // namespace

TFMain::TFMain(const TDrawTarget& target, TSettings settings, std::vector<std::string> picList,
               bool showFps, bool keepPlace)
    : FDrawTarget(target),
      FSettings(std::move(settings)),
      FPicList(std::move(picList)),
      FShowFps(showFps),
      FKeepPlace(keepPlace),
      FFailures(std::make_shared<TPictureFailures>()) {
  Timer1.onTimer = [this] { Timer1Timer(); };
  TimerBack.onTimer = [this] { TimerBackTimer(); };
  TimeBird.onTimer = [this] { TimeBirdTimer(); };
  TimeThunder.onTimer = [this] { TimeThunderTimer(); };
  TimerFish.onTimer = [this] { TimerFishTimer(); };
  TimerRain.onTimer = [this] { TimerRainTimer(); };
  InitSounds();
}

TFMain::~TFMain() {
  if (FFrameMeter) FFrameMeter->Finish();
  // The order is its leader's, for a led pond.
  if (FOrder && FLeader == nullptr) FOrder->Stop();
  // The end of a run never waits for a decode: a worker in the middle of
  // one is left to end on its own.
  plat::Thread::release(std::move(FLoader));
  plat::Thread::release(std::move(FFirstPic));
}

void TFMain::FormCreate() {
  const ws::Rect pond = FDrawTarget.PondRect();
  Width = pond.width();
  Height = pond.height();
  FScale = TextureOf(FSettings.DropScale);
  AllocateHeightMaps(Width, Height);
  FDropWeight = FSettings.DropWeight;
  FDropDuration = static_cast<std::uint8_t>(FSettings.DropDuration & 0xFF);
  // A pond in the ponds' one frame puts nothing itself: its leader puts
  // the whole frame once per tick.
  FSharedFrame = FDrawTarget.sharedFrame;
  FFrameOrigin = {pond.left, pond.top};
  TargetDC = FSharedFrame ? nullptr : FDrawTarget.dc;
  TargetRect = pond;

  FBackBitmap = ws::createBitmap(Width, Height, 32);
  if (!FSharedFrame) FFrameBitmap = ws::createBitmap(Width, Height, 32);

  // The first background.
  FBackFit = TBackFit::Stretch;
  const TPlayOrder order = PlayOrderOf(FSettings);
  // A led pond's pictures come from its leader's order (dealt it there).
  const bool led = FDrawTarget.order != nullptr;
  if (led) {
    FOrder = FDrawTarget.order;
  } else if (FSettings.BackType == kBackPictures && !FPicList.empty()) {
    FOrder =
        std::make_shared<TPictureOrder>(FPicList, order, plat::pictureExtensions(), orderSeed());
    if (FKeepPlace && order == TPlayOrder::Shuffle) {
      if (const std::optional<TShufflePosition> at = LoadShufflePosition()) FOrder->Resume(*at);
    }
  }
  const bool ownFirst =
      led ? FDrawTarget.dealt.has_value()
          : HasVisibleText(FSettings.BackPic) && FSettings.BackType == kBackPictures;
  // A shuffled run starts where its order says, whatever the first entry.
  const bool firstThere =
      ownFirst && (led || fileOrFolder(FSettings.BackPic) || order == TPlayOrder::Shuffle);
  if (ownFirst && !firstThere) {
    // Missing, or no file at all (a device): said like any other.
    if (std::string why = plat::pictureFileProblem(FSettings.BackPic); !why.empty())
      FFailures->Failed(FSettings.BackPic, std::nullopt, why);
  }
  // The rotation goes on from the first entry, missing or not.
  std::optional<TPictureOrder::TDealt> handed = FDrawTarget.dealt;
  if (FOrder && !led && (!firstThere || FDrawTarget.dealsFirst)) handed = FOrder->First();
  if (!firstThere) handed.reset();
  if (firstThere) {
    // The desktop as it is now, before the window shows, in case the first
    // picture cannot be decoded: the run then starts on the desktop copy
    // like with a missing one, and rotation goes on as set. The window
    // system's copy only: a screenshot through the desktop's service (a
    // file written and removed again) would be taken at every start, for
    // a case that seldom comes.
    BackImage.assign(imageOfDesktop(Width, Height));
    // Decoded off the main thread. The window shows only once it is here,
    // or after a short while: then on black, where input ends the run as
    // always, until it comes.
    // The folders are listed off the main thread: their first picture
    // (the order's first, when shuffled) comes first, the rest is listed
    // while it shows. One that cannot be shown costs no interval.
    const std::uint64_t since = ws::tickCount();
    FFirstPic = std::make_unique<TFirstPic>(
        FOrder, Width, Height, BackFitOf(FSettings),
        since + static_cast<std::uint64_t>(FSettings.BackInterval) * 1000u);
    FFirstPic->FOnReady = [this](TFirstPic* first) { OnFirstPicture(first); };
    FFirstPic->FFailures = FFailures;
    // The leader of several ponds deals on the main thread: its own first,
    // then the others theirs.
    FFirstPic->FHanded = std::move(handed);
    FFirstPending = true;
    FFirstPic->resume();
    WaitForFirstPicture(since + kFirstPictureWaitMs);
  } else if (FSettings.BackType == kBackBuiltIn || !copyDesktopBackground(*FBackBitmap)) {
    // A desktop that cannot be copied shows the built-in picture instead.
    FBackBuiltIn = true;
    BackImage.loadFromMemory(assets::get("pond.jpg"), "jpg", "pond.jpg", Width, Height);
    DrawBackground();
  } else {
    // Kept for a windowed run that changes its size.
    BackImage.assign(imageOf(*FBackBitmap));
  }

  ShowBackground();

  FSailDX = 6 / FScale;
  FSailDY = 6 / FScale;
  plat::randomize();
  FSailX = plat::random(Width / FScale);
  FSailY = plat::random(Height / FScale);

  Timer1.setInterval(FScale == 1 ? 60 : 50);
  Timer1.setEnabled(true);
  TimerBack.setInterval(static_cast<std::uint32_t>(FSettings.BackInterval) * 1000u);
  // A list of one folder rotates: it counts pictures, not entries.
  TimerBack.setEnabled(FOrder && FOrder->MayRotate() && FSettings.BackType == kBackPictures);
  TimerFish.setEnabled(FSettings.EffSailer);
  TimeThunder.setEnabled(FSettings.SndThunder);
  TimeBird.setEnabled(FSettings.SndBird);

  if (FShowFps) {
    if (std::ostream* out = plat::reportStream()) {
      FFrameMeter = std::make_unique<TFrameMeter>(
          [] {
            return static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count());
          },
          &plat::processCpuMicros, [out](const std::string& line) { *out << line << std::endl; });
    }
  }
}

void TFMain::WaitForFirstPicture(std::uint64_t until) {
  const ws::HWND app = plat::Application::instance().window();
  ws::Msg msg;
  for (;;) {
    // A close asked for meanwhile (SIGTERM, SIGINT) is not kept waiting: it
    // stays queued for the message loop, which ends the run.
    if (ws::peekMessage(msg, 0, ws::WM_CLOSE, ws::WM_CLOSE, false)) return;
    // The hand-over comes as a synchronised call (OnFirstPicture).
    while (app != 0 && ws::peekMessage(msg, app, 0, 0, true)) ws::dispatchMessage(msg);
    if (!FFirstPending) return;
    const std::uint64_t now = ws::tickCount();
    if (now >= until) return;
    if (!ws::waitMessage(static_cast<ws::UINT>(until - now))) return;
  }
}

void TFMain::DrawBackground() {
  if (!FBackBitmap) return;
  for (std::int32_t y = 0; y < Height; ++y)
    std::memset(FBackBitmap->scanLine(y), 0, static_cast<std::size_t>(Width) * 4);
  if (BackImage.empty()) return;
  const plat::Image& img = BackImage.image();
  if (FBackFit == TBackFit::Stretch && img.width == Width && img.height == Height) {
    // Same size: the pixels as they are (the desktop copy).
    for (std::int32_t y = 0; y < Height; ++y)
      std::memcpy(FBackBitmap->scanLine(y), img.pixels.data() + static_cast<std::size_t>(y) * Width,
                  static_cast<std::size_t>(Width) * 4);
    return;
  }
  // Fitted by the picture's own size: the decoder may have scaled it down.
  // The blurred fill is made when the picture comes; again only for a new
  // size.
  if (FBackFit == TBackFit::Fill && BackFillImage.empty())
    BackFillImage.assign(MakeBlurredFill(BackImage, Width, Height));
  DrawFitted(FBackBitmap->surface(), BackImage, &BackFillImage, FBackFit, Width, Height);
}

void TFMain::KeepPlace() {
  if (!FKeepPlace || !FOrder) return;
  if (const std::optional<TShufflePosition> at = FOrder->Position()) SaveShufflePosition(*at);
}

void TFMain::OnFirstPicture(TFirstPic* first) {
  // After close there is nothing to draw into; once the rotation has
  // begun, a late first picture would replace a newer one.
  if (!FBackBitmap || !FFirstPending) return;
  FFirstPending = false;
  if (first->FLoaded) {
    BackImage = std::move(first->FImage);
    first->FImage.clear();
    BackFillImage = std::move(first->FFill);
    first->FFill.clear();
    FBackFit = BackFitOf(FSettings);
    FPicIndex = first->FIndex;
    FFirstShown = first->FPath;
    KeepPlace();
  }
  DrawBackground();
  ShowBackground();
}

void TFMain::FormClose() {
  if (FFrameMeter) FFrameMeter->Finish();
  for (const auto& p : FPonds) p->FormClose();
  FBackBitmap.reset();
  FFrameBitmap.reset();
  Timer1.setEnabled(false);
  TimerFish.setEnabled(false);
  TimerBack.setEnabled(false);
}

void TFMain::Resize(std::int32_t w, std::int32_t h) {
  // After close the host draws nothing; a window of no area has nothing to
  // show.
  if (!FBackBitmap || w <= 0 || h <= 0 || (w == Width && h == Height)) return;
  Width = w;
  Height = h;
  AllocateHeightMaps(Width, Height);
  FBackBitmap = ws::createBitmap(Width, Height, 32);
  if (!FSharedFrame) FFrameBitmap = ws::createBitmap(Width, Height, 32);
  TargetRect =
      ws::Rect{TargetRect.left, TargetRect.top, TargetRect.left + Width, TargetRect.top + Height};
  if (FDrawTarget.pond.width() > 0 && FDrawTarget.pond.height() > 0)
    FDrawTarget.pond = TargetRect;
  else
    FDrawTarget.rect = TargetRect;
  // The blurred fill is made again for the new shape.
  BackFillImage.clear();
  // The built-in picture is decoded again for the new size, as the set-up
  // would have decoded it (a decoder may scale down to the target).
  if (FBackBuiltIn)
    BackImage.loadFromMemory(assets::get("pond.jpg"), "jpg", "pond.jpg", Width, Height);
  // Black while the first picture is still being decoded.
  if (!FFirstPending) DrawBackground();
  ShowBackground();
  // The sailer bounces only off the edges it is inside of.
  const std::int32_t gw = Width / FScale;
  const std::int32_t gh = Height / FScale;
  if (FSailX > gw) FSailX = gw;
  if (FSailY > gh) FSailY = gh;
  if (FLoader) FitLoader(false);
}

void TFMain::MovePond(const TDrawTarget& target) {
  if (!FBackBitmap) return;
  const ws::Rect r = target.PondRect();
  FDrawTarget.rect = target.rect;
  FDrawTarget.pond = r;
  FDrawTarget.sharedFrame = target.sharedFrame;
  FSharedFrame = target.sharedFrame;
  if (FSharedFrame) FFrameBitmap.reset();
  FFrameOrigin = {r.left, r.top};
  TargetDC = FSharedFrame ? nullptr : FDrawTarget.dc;
  TargetRect = ws::Rect{r.left, r.top, r.left + Width, r.top + Height};
  if (!FSharedFrame && !FFrameBitmap) FFrameBitmap = ws::createBitmap(Width, Height, 32);
  // As a resized window's pond; at the same size it only moves.
  if (r.width() != Width || r.height() != Height) {
    Resize(r.width(), r.height());
  } else {
    ShowBackground();
  }
}

void TFMain::FollowMonitors(const std::vector<ws::Rect>& ponds, const ws::Rect& client) {
  if (!FBackBitmap || ponds.empty() || client.width() <= 0 || client.height() <= 0) return;
  TDrawTarget to = FDrawTarget;
  to.rect = ws::Rect{0, 0, client.width(), client.height()};
  to.pond = ponds.front();
  if (FMonitorMode != kMonitorsEach) {
    // The main monitor's pond; the rest of the window black again, once.
    if (FDrawTarget.dc && to.pond != TargetRect) {
      auto black = ws::createBitmap(client.width(), client.height(), 32);
      ws::bitBlt(FDrawTarget.dc, 0, 0, client.width(), client.height(), black->dc(), 0, 0);
    }
    MovePond(to);
    return;
  }
  // The ponds' one frame at the window's size, black between the ponds.
  FPondsFrame = ws::createBitmap(client.width(), client.height(), 32);
  to.sharedFrame = FPondsFrame.get();
  MovePond(to);
  for (std::size_t i = 1; i < ponds.size(); ++i) {
    TDrawTarget led = to;
    led.pond = ponds[i];
    if (i - 1 < FPonds.size()) {
      FPonds[i - 1]->MovePond(led);
    } else {
      // A new monitor's pond takes the next picture of the order.
      FPonds.push_back(makeLedPond(*this, led));
      if (FDisplaysOff) FPonds.back()->DisplaysPowered(false);
    }
  }
  while (FPonds.size() + 1 > ponds.size()) {
    std::unique_ptr<TFMain> gone = std::move(FPonds.back());
    FPonds.pop_back();
    gone->FormClose();
    gone->AllocateHeightMaps(0, 0);
    FRetiredPonds.push_back(std::move(gone));
  }
}

void TFMain::DisplaysPowered(bool on) {
  // After close the clocks stay as the close left them.
  if (!FBackBitmap || on != FDisplaysOff) return;
  FDisplaysOff = !on;
  for (const auto& p : FPonds) p->DisplaysPowered(on);
  if (!on) {
    FPausedClocks = {Timer1.enabled(), TimerRain.enabled(), TimerFish.enabled()};
    Timer1.setEnabled(false);
    TimerRain.setEnabled(false);
    TimerFish.setEnabled(false);
    return;
  }
  Timer1.setEnabled(FPausedClocks[0]);
  TimerRain.setEnabled(FPausedClocks[1]);
  TimerFish.setEnabled(FPausedClocks[2]);
}

void TFMain::Timer1Timer() {
  // After close (or a set-up that never made the pictures) there is
  // nothing to render into.
  if (!FBackBitmap || (!FFrameBitmap && !FSharedFrame)) return;
  if (FFrameMeter) FFrameMeter->FrameStarted();
  const auto stepOne = [](TRippleSurface& s) {
    if (s.FScale == 1)
      s.StepPixels();
    else
      s.StepBlocks();
  };
  stepOne(*this);
  // Every pond steps on this tick, and their one frame is put once.
  for (const auto& p : FPonds)
    if (p->FBackBitmap) stepOne(*p);
  if (FPondsFrame && FDrawTarget.dc)
    ws::bitBlt(FDrawTarget.dc, 0, 0, FPondsFrame->width(), FPondsFrame->height(), FPondsFrame->dc(),
               0, 0);
  if (FFrameMeter) FFrameMeter->FramePresented();
}

void TFMain::TimerRainTimer() {
  // The ponds this host leads rain on its clock, each by its own size.
  for (const auto& p : FPonds)
    if (p->FBackBitmap) p->TimerRainTimer();
  const std::int32_t gw = Width / FScale;
  const std::int32_t gh = Height / FScale;
  const std::int32_t n = FSettings.DropNums / FScale;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t radius = plat::random(2) + 1;
    const std::int32_t strength = plat::random(FDropWeight);
    const std::int32_t y = plat::random(gh);
    const std::int32_t x = plat::random(gw);
    Drop(x, y, radius, strength);
  }
}

void TFMain::TimerFishTimer() {
  for (const auto& p : FPonds)
    if (p->FBackBitmap && p->FSettings.EffSailer) p->TimerFishTimer();
  const std::int32_t gw = Width / FScale;
  const std::int32_t gh = Height / FScale;
  if (FSailX > gw || FSailX < 0) FSailDX = -FSailDX;
  if (FSailY > gh || FSailY < 0) FSailDY = -FSailDY;
  FSailX += FSailDX;
  FSailY += FSailDY;
  Drop(FSailX, FSailY, plat::random(2) + 1, 500);
}

namespace {

// The host the frame hands back, when it is one.
TFMain* hostOf(plat::Form* host) { return dynamic_cast<TFMain*>(host); }

}  // namespace

std::vector<ws::Rect> PondRects(const std::vector<ws::Monitor>& monitors, ws::Point origin,
                                ws::Rect client) {
  std::vector<ws::Monitor> order = monitors;
  std::stable_sort(order.begin(), order.end(), [](const ws::Monitor& a, const ws::Monitor& b) {
    if (a.primary != b.primary) return a.primary;
    if (a.rect.left != b.rect.left) return a.rect.left < b.rect.left;
    return a.rect.top < b.rect.top;
  });
  std::vector<ws::Rect> out;
  for (const ws::Monitor& m : order) {
    // In the window's coordinates, in 64 bits (the numbers are the window
    // system's), clipped to the window.
    const auto at = [](std::int64_t v, std::int64_t from, std::int64_t lo, std::int64_t hi) {
      return static_cast<std::int32_t>(std::clamp(v - from, lo, hi));
    };
    const ws::Rect r{at(m.rect.left, origin.x, 0, client.width()),
                     at(m.rect.top, origin.y, 0, client.height()),
                     at(m.rect.right, origin.x, 0, client.width()),
                     at(m.rect.bottom, origin.y, 0, client.height())};
    if (r.width() <= 0 || r.height() <= 0) continue;
    if (std::find(out.begin(), out.end(), r) != out.end()) continue;
    out.push_back(r);
  }
  if (out.empty()) out.push_back(ws::Rect{0, 0, client.width(), client.height()});
  return out;
}

namespace {

// A led pond's settings: the run's, with no sounds (the leader plays them).
TSettings ledSettings(const TSettings& run) {
  TSettings s = run;
  s.SndThunder = false;
  s.SndBird = false;
  return s;
}

// Makes the led pond on `target`, its clocks of render and rotation off
// (the leader runs them), dealt the next picture of the leader's order.
std::unique_ptr<TFMain> makeLedPond(TFMain& leader, const TDrawTarget& target) {
  TDrawTarget own = target;
  own.dealsFirst = false;
  own.order = leader.FOrder;
  if (own.order && leader.FSettings.BackType == kBackPictures) own.dealt = own.order->Next();
  // Its pictures are dealt it from the leader's order: it keeps no list.
  auto pond =
      plat::createForm<TFMain>(own, ledSettings(leader.FSettings), std::vector<std::string>{});
  pond->FLeader = &leader;
  if (own.dealt) pond->FPicIndex = own.dealt->index;
  // Its clocks are the leader's: one wake-up a tick for every pond.
  pond->Timer1.setEnabled(false);
  pond->TimerBack.setEnabled(false);
  pond->TimerRain.setEnabled(false);
  pond->TimerFish.setEnabled(false);
  return pond;
}

}  // namespace

std::unique_ptr<TFMain> CreateEffect(ws::HWND window, std::uint8_t mode, const TRunOverrides& run) {
  LoadSettings();
  TSettings settings = Settings;
  std::vector<std::string> picList = BackPicList;
  ApplyRunOverrides(run, settings, picList);
  // Hand-edited values run as written where the effect is sound with them
  // (the store keeps them either way). The preview's own lighter numbers
  // below are within every limit.
  TakeIntoHandEditLimits(settings);
  if (mode == ModeByte(SaverMode::Run)) {
    ws::showCursor(false);
  } else {
    settings.DropScale = 1;
    settings.DropNums = 1;
    settings.EffSailer = false;
    settings.DropWeight = 50;
    settings.DropDuration = 90;
  }
  const ws::Rect all = ws::virtualScreen();
  TDrawTarget target;
  target.rect = ws::Rect{0, 0, all.width(), all.height()};
  ws::Rect client;
  if (ws::getClientRect(window, client))
    target.rect = ws::Rect{0, 0, client.width(), client.height()};
  target.dc = ws::windowDC(window);

  // The monitors count in a full-screen run only: a preview, a windowed
  // run and one in another program's window are one pond in their window.
  const std::int32_t monitors =
      mode == ModeByte(SaverMode::Run) && !run.OnePond ? settings.MonitorMode : kMonitorsSpan;
  std::vector<ws::Rect> ponds;
  if (monitors != kMonitorsSpan)
    ponds = PondRects(ws::monitors(), ws::Point{all.left, all.top}, target.rect);
  if (monitors == kMonitorsMain) target.pond = ponds.front();
  std::unique_ptr<ws::Bitmap> frame;
  if (monitors == kMonitorsEach) {
    // One frame for every pond, the window's size, black between them.
    frame = ws::createBitmap(target.rect.width(), target.rect.height(), 32);
    target.pond = ponds.front();
    target.sharedFrame = frame.get();
    target.dealsFirst = ponds.size() > 1;
  }
  // Only the system's own full-screen runs go on with a shuffle where the
  // last one stopped: not previews, windows or off-screen runs.
  const bool keepPlace = run.FullScreen && mode == ModeByte(SaverMode::Run);
  auto host = plat::createForm<TFMain>(target, std::move(settings), std::move(picList), run.ShowFps,
                                       keepPlace);
  host->FMonitorMode = monitors;
  host->FWindowOrigin = ws::Point{all.left, all.top};
  if (frame) {
    host->FPondsFrame = std::move(frame);
    for (std::size_t i = 1; i < ponds.size(); ++i) {
      TDrawTarget led = target;
      led.pond = ponds[i];
      host->FPonds.push_back(makeLedPond(*host, led));
    }
  }
  return host;
}

void DestroyEffect(plat::Form* host, ws::HWND, std::uint8_t) {
  if (TFMain* h = hostOf(host)) h->FormClose();
}

void DisplayPowerEffect(plat::Form* host, ws::HWND, bool on) {
  if (TFMain* h = hostOf(host)) h->DisplaysPowered(on);
}

void DisplayChangeEffect(plat::Form* host, ws::HWND window, std::uint8_t) {
  TFMain* h = hostOf(host);
  ws::Rect client;
  if (h == nullptr || !ws::getClientRect(window, client)) return;
  if (h->FMonitorMode == kMonitorsSpan) {
    h->Resize(client.width(), client.height());
    return;
  }
  h->FollowMonitors(PondRects(ws::monitors(), h->FWindowOrigin, client), client);
}

void ResizeEffect(plat::Form* host, ws::HWND window, std::uint8_t) {
  ws::Rect client;
  if (TFMain* h = hostOf(host); h && ws::getClientRect(window, client))
    h->Resize(client.width(), client.height());
}
