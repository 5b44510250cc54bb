// The background rotation: every tick names the next picture to the loader
// and lets it run; the loader's hand-overs land here on the main thread.
#include "effect/UMain.h"
#include "effect/ULoadPic.h"
#include "settings/Settings.h"

void TFMain::TimerBackTimer() {
  if (Settings.BackType <= 2) return;
  const auto count = static_cast<std::int32_t>(BackPicList.size());
  if (count == 0) return;  // nothing to show (the timer only runs for two or more)
  if (!FLoader) {
    FLoader = std::make_unique<TLoadPic>(true, Width, Height);
    FLoader->FMode = FScale;
    FLoader->FOnReady = [this](TLoadPic* loader) { OnPictureReady(loader); };
    FLoader->SetFileName(Settings.BackPic);
    // The first fade starts from what is on screen.
    if (FBackBitmap) {
      ws::bitBlt(FLoader->FDisplay->dc(), 0, 0, Width, Height, FBackBitmap->dc(), 0, 0);
    }
    FPicIndex = 0;
    FLoader->FStretch = Settings.BackStretch;
    FLoader->FHandover = true;
  }
  if (Settings.RandomPlay) {
    FPicIndex = plat::random(count);
  } else {
    FPicIndex += 1;
    if (FPicIndex > count - 1) FPicIndex = 0;
  }
  FLoader->SetFileName(BackPicList[static_cast<std::size_t>(FPicIndex)]);
  FLoader->resume();
}

void TFMain::OnPictureReady(TLoadPic* loader) {
  // After the host has closed its timer is off and its pictures are gone.
  if (TimerBack.enabled() && FBackBitmap) {
    ws::bitBlt(FBackBitmap->dc(), 0, 0, Width, Height, loader->FDisplay->dc(), 0, 0);
  }
  if (loader->FHandover) loader->suspend();
}
