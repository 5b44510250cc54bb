// Placeholder until the background rotation lands.
#include "effect/UMain.h"
#include "effect/ULoadPic.h"

void TFMain::TimerBackTimer() {}
void TFMain::OnPictureReady(TLoadPic*) {}
