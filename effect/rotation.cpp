// The background rotation: every tick names the next picture to the loader
// and lets it run; the loader's hand-overs land here on the main thread.
#include <utility>

#include "effect/ULoadPic.h"
#include "effect/UMain.h"
#include "platform/random.h"
#include "settings/Settings.h"

void TFMain::TimerBackTimer() {
  if (FSettings.BackType < kBackPictures) return;
  if (FPicList.empty()) return;  // nothing to show (the timer only runs for two or more)
  // In list order, a round over as many ponds as pictures (or a multiple)
  // would give every pond the picture it shows already, for ever: such a
  // round starts one picture further on.
  const std::size_t ponds = FPonds.size() + 1;
  if (!FSettings.RandomPlay && ponds > 1 && ponds % FPicList.size() == 0) NextPicIndex();
  ShowPicture(FPicList[static_cast<std::size_t>(NextPicIndex())]);
  // Every pond this host leads takes the next one, in turn.
  for (const auto& p : FPonds) {
    if (!p->FBackBitmap) continue;
    p->FPicIndex = NextPicIndex();
    p->ShowPicture(FPicList[static_cast<std::size_t>(p->FPicIndex)]);
  }
}

std::int32_t TFMain::NextPicIndex() {
  const auto count = static_cast<std::int32_t>(FPicList.size());
  if (count == 0) return 0;
  if (FSettings.RandomPlay) {
    FPicIndex = plat::random(count);
  } else {
    FPicIndex += 1;
    if (FPicIndex > count - 1) FPicIndex = 0;
  }
  return FPicIndex;
}

bool TFMain::Rotating() const {
  return FLeader != nullptr ? FLeader->TimerBack.enabled() : TimerBack.enabled();
}

void TFMain::ShowPicture(const std::string& path) {
  if (!FLoader) {
    // A first picture still being decoded comes too late now.
    FFirstPending = false;
    plat::Thread::release(std::move(FFirstPic));
    FLoader = std::make_unique<TLoadPic>(true, Width, Height);
    FLoader->FMode = FScale;
    FLoader->FOnReady = [this](TLoadPic* loader) { OnPictureReady(loader); };
    FLoader->FFailures = FFailures;
    FLoader->SetFileName(FSettings.BackPic);
    // The first fade starts from what is on screen.
    if (FBackBitmap) {
      ws::bitBlt(FLoader->FDisplay->dc(), 0, 0, Width, Height, FBackBitmap->dc(), 0, 0);
    }
    FLoader->FStretch = FSettings.BackStretch;
    FLoader->FHandover = true;
  }
  FLoader->SetFileName(path);
  FitLoader(false);
  FLoader->resume();
}

void TFMain::OnPictureReady(TLoadPic* loader) {
  // After the host has closed its timer is off and its pictures are gone.
  if (Rotating() && FBackBitmap) {
    ws::bitBlt(FBackBitmap->dc(), 0, 0, Width, Height, loader->FDisplay->dc(), 0, 0);
    if (loader->FHandover) {
      // The picture now shown, for a window that changes its size later.
      BackImage = std::move(loader->FImage);
      loader->FImage.clear();
      FBackStretch = loader->FStretch;
      // The window changed its size while the loader worked: the picture
      // is shown again at the new size, and the loader takes that size.
      if (loader->FWidth != Width || loader->FHeight != Height) {
        DrawBackground();
        FitLoader(true);
      }
    }
  }
  if (loader->FHandover) loader->suspend();
}

void TFMain::FitLoader(bool inHandOver) {
  if (!FLoader || (FLoader->FWidth == Width && FLoader->FHeight == Height)) return;
  // A loader at work gets the size at its last hand-over.
  if (!inHandOver && !FLoader->suspended()) return;
  FLoader->SetSize(Width, Height);
  // The next fade starts from what is on screen.
  if (FBackBitmap)
    ws::bitBlt(FLoader->FDisplay->dc(), 0, 0, Width, Height, FBackBitmap->dc(), 0, 0);
}
