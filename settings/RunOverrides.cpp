// Settings given on the command line for one run.
#include "settings/RunOverrides.h"

TRunOverrides RunOverrides;

void ApplyRunOverrides() { ApplyRunOverrides(RunOverrides, Settings, BackPicList); }

void ApplyRunOverrides(const TRunOverrides& o, TSettings& s, std::vector<std::string>& list) {
  if (o.DropNums) s.DropNums = *o.DropNums;
  if (o.DropWeight) s.DropWeight = *o.DropWeight;
  if (o.DropDuration) s.DropDuration = *o.DropDuration;
  if (o.DropScale) s.DropScale = *o.DropScale;
  if (o.SndThunder) s.SndThunder = *o.SndThunder;
  if (o.SndBird) s.SndBird = *o.SndBird;
  if (o.EffSailer) s.EffSailer = *o.EffSailer;
  if (o.BackType) s.BackType = *o.BackType;
  if (o.Pictures && !o.Pictures->empty()) {
    // As loading leaves a stored list: the first entry is the first picture.
    s.BackType = kBackPictures;
    list = *o.Pictures;
    s.BackPic = list.front();
  }
  if (o.RandomPlay) s.RandomPlay = *o.RandomPlay;
  if (o.BackInterval) s.BackInterval = *o.BackInterval;
  if (o.BackStretch) s.BackStretch = *o.BackStretch;
}
