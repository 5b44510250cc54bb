// The background rotation: every tick names the next picture to the loader
// and lets it run; the loader's hand-overs land here on the main thread.
#include <utility>

#include "effect/ULoadPic.h"
#include "effect/UMain.h"
#include "effect/picture_order.h"
#include "settings/Settings.h"

void TFMain::TimerBackTimer() {
  if (FSettings.BackType < kBackPictures) return;
  if (!FOrder) return;  // nothing to show (the timer only runs for a list)
  // The leader deals, on the main thread: the order's next picture for
  // every pond in turn, its own first. In list order, a round over as many
  // ponds as pictures (or a multiple) would give every pond the picture it
  // shows already, for ever: such a round starts one picture further on.
  std::vector<TFMain*> ponds{this};
  for (const auto& p : FPonds)
    if (p->FBackBitmap) ponds.push_back(p.get());
  const std::int32_t count = FOrder->Count();
  if (FOrder->Order() == TPlayOrder::InOrder && ponds.size() > 1 && count > 0 &&
      ponds.size() % static_cast<std::size_t>(count) == 0)
    FOrder->Next();
  for (TFMain* p : ponds) {
    std::optional<TPictureOrder::TDealt> dealt;
    // Alone, the pond's loader asks the order itself, off the main thread.
    if (ponds.size() > 1) {
      dealt = FOrder->Next();
      if (!dealt) return;  // the library holds no picture now
    }
    p->ShowPicture(std::move(dealt));
  }
}

bool TFMain::Rotating() const {
  return FLeader != nullptr ? FLeader->TimerBack.enabled() : TimerBack.enabled();
}

void TFMain::ShowPicture(std::optional<TPictureOrder::TDealt> dealt) {
  if (!FOrder) return;
  if (!FLoader) {
    // A first picture still being decoded comes too late now.
    if (FFirstPending) {
      FFirstPending = false;
      plat::Thread::release(std::move(FFirstPic));
    }
    FLoader = std::make_unique<TLoadPic>(true, Width, Height);
    FLoader->FMode = FScale;
    FLoader->FOnReady = [this](TLoadPic* loader) { OnPictureReady(loader); };
    FLoader->FFailures = FFailures;
    FLoader->FOrder = FOrder;
    FLoader->SetLastShown(FFirstShown);
    // The first fade starts from what is on screen.
    if (FBackBitmap) {
      ws::bitBlt(FLoader->FDisplay->dc(), 0, 0, Width, Height, FBackBitmap->dc(), 0, 0);
    }
    FLoader->FFit = BackFitOf(FSettings);
    FLoader->FHandover = true;
  }
  FitLoader(false);
  // The order names the picture; one that cannot be shown hands over to
  // the next at once, until the next tick is due.
  const TFMain& clock = FLeader != nullptr ? *FLeader : *this;
  const std::uint64_t until = ws::tickCount() + clock.TimerBack.interval();
  if (dealt)
    FLoader->Go(until, std::move(*dealt));
  else
    FLoader->Go(until);
}

void TFMain::OnPictureReady(TLoadPic* loader) {
  // After the host has closed its timer is off and its pictures are gone.
  if (Rotating() && FBackBitmap) {
    ws::bitBlt(FBackBitmap->dc(), 0, 0, Width, Height, loader->FDisplay->dc(), 0, 0);
    if (loader->FHandover) {
      // The picture now shown, for a window that changes its size later.
      BackImage = std::move(loader->FImage);
      loader->FImage.clear();
      BackFillImage = std::move(loader->FFill);
      loader->FFill.clear();
      FBackFit = loader->FFit;
      FPicIndex = loader->FShownIndex;
      KeepPlace();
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
