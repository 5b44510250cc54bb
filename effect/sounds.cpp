// Placeholder until the ambient sounds land.
#include "effect/UMain.h"

void TFMain::InitSounds() {}
void TFMain::TimeBirdTimer() {}
void TFMain::TimeThunderTimer() {}
