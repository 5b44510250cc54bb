// The effect host: set-up, the render tick, the rain and the sailer.
#include "effect/UMain.h"

#include <filesystem>
#include <system_error>

#include "assets/assets.h"
#include "effect/ULoadPic.h"
#include "settings/Settings.h"

std::unique_ptr<TFMain> FMain;
TDrawTarget DrawTarget;

namespace {

constexpr std::uint8_t kModeRun = 3;

// The effect only knows the pixel (1) and block (2) textures; a hand-edited
// texture outside those is taken as the nearer of the two.
std::int32_t textureFrom(std::int32_t dropScale) {
  if (dropScale <= 1) return 1;
  return 2;
}

bool hasVisibleChar(const std::string& s) {
  for (unsigned char c : s)
    if (c > 32) return true;
  return false;
}

// A file (not a folder) of that UTF-8 name.
bool fileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(
      std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
}

}  // namespace

TFMain::TFMain() {
  Timer1.onTimer = [this] { Timer1Timer(); };
  TimerBack.onTimer = [this] { TimerBackTimer(); };
  TimeBird.onTimer = [this] { TimeBirdTimer(); };
  TimeThunder.onTimer = [this] { TimeThunderTimer(); };
  TimerFish.onTimer = [this] { TimerFishTimer(); };
  TimerRain.onTimer = [this] { TimerRainTimer(); };
  InitSounds();
}

TFMain::~TFMain() = default;

void TFMain::FormCreate() {
  Width = DrawTarget.rect.right;
  Height = DrawTarget.rect.bottom;
  FScale = textureFrom(Settings.DropScale);
  AllocateHeightMaps(Width, Height);
  FDropWeight = Settings.DropWeight;
  FDropDuration = static_cast<std::uint8_t>(Settings.DropDuration & 0xFF);
  TargetDC = DrawTarget.dc;
  TargetRect = DrawTarget.rect;

  FBackBitmap = ws::createBitmap(Width, Height, 32);
  FFrameBitmap = ws::createBitmap(Width, Height, 32);

  // The first background.
  const ws::Rect whole{0, 0, Width, Height};
  bool painted = false;
  if (hasVisibleChar(Settings.BackPic) && Settings.BackType == 3 && fileExists(Settings.BackPic)) {
    // A first picture that cannot be decoded is passed over like a missing
    // one: the run starts on the desktop copy and rotation goes on as set.
    try {
      BackImage.loadFromFile(Settings.BackPic, Width, Height);
      BackImage.stretchDraw(*FBackBitmap, whole);
      painted = true;
    } catch (const plat::PictureError&) {
      BackImage.clear();
    }
  } else if (Settings.BackType == 1) {
    BackImage.loadFromMemory(assets::get("pond.jpg"), "jpg", "pond.jpg", Width, Height);
    BackImage.stretchDraw(*FBackBitmap, whole);
    painted = true;
  }
  if (!painted) {
    const ws::Point screen = ws::screenSize();
    ws::bitBlt(FBackBitmap->dc(), 0, 0, screen.x, screen.y, ws::desktopDC(), 0, 0);
  }

  ws::bitBlt(FFrameBitmap->dc(), 0, 0, Width, Height, FBackBitmap->dc(), 0, 0);

  FSailDX = 6 / FScale;
  FSailDY = 6 / FScale;
  plat::randomize();
  FSailX = plat::random(Width / FScale);
  FSailY = plat::random(Height / FScale);

  Timer1.setInterval(FScale == 1 ? 60 : 50);
  Timer1.setEnabled(true);
  TimerBack.setInterval(static_cast<std::uint32_t>(Settings.BackInterval) * 1000u);
  TimerBack.setEnabled(BackPicList.size() > 1 && Settings.BackType == 3);
  TimerFish.setEnabled(Settings.EffSailer);
  TimeThunder.setEnabled(Settings.SndThunder);
  TimeBird.setEnabled(Settings.SndBird);
}

void TFMain::FormClose() {
  FBackBitmap.reset();
  FFrameBitmap.reset();
  Timer1.setEnabled(false);
  TimerFish.setEnabled(false);
  TimerBack.setEnabled(false);
}

void TFMain::Timer1Timer() {
  // After close (or a set-up that never made the pictures) there is
  // nothing to render into.
  if (!FBackBitmap || !FFrameBitmap) return;
  if (FScale == 1)
    StepPixels();
  else
    StepBlocks();
}

void TFMain::TimerRainTimer() {
  const std::int32_t gw = Width / FScale;
  const std::int32_t gh = Height / FScale;
  const std::int32_t n = Settings.DropNums / FScale;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t radius = plat::random(2) + 1;
    const std::int32_t strength = plat::random(FDropWeight);
    const std::int32_t y = plat::random(gh);
    const std::int32_t x = plat::random(gw);
    Drop(x, y, radius, strength);
  }
}

void TFMain::TimerFishTimer() {
  const std::int32_t gw = Width / FScale;
  const std::int32_t gh = Height / FScale;
  if (FSailX > gw || FSailX < 0) FSailDX = -FSailDX;
  if (FSailY > gh || FSailY < 0) FSailDY = -FSailDY;
  FSailX += FSailDX;
  FSailY += FSailDY;
  Drop(FSailX, FSailY, plat::random(2) + 1, 500);
}

void CreateEffect(ws::HWND window, std::uint8_t mode) {
  LoadSettings();
  if (mode == kModeRun) {
    ws::showCursor(false);
  } else {
    Settings.DropScale = 1;
    Settings.DropNums = 1;
    Settings.EffSailer = false;
    Settings.DropWeight = 50;
    Settings.DropDuration = 90;
  }
  const ws::Point screen = ws::screenSize();
  DrawTarget.rect = ws::Rect{0, 0, screen.x, screen.y};
  ws::Rect client;
  if (ws::getClientRect(window, client)) DrawTarget.rect = ws::Rect{0, 0, client.width(), client.height()};
  DrawTarget.dc = ws::windowDC(window);
  FMain = plat::createForm<TFMain>();
}

void DestroyEffect(ws::HWND, std::uint8_t) {
  if (FMain) FMain->FormClose();
}
