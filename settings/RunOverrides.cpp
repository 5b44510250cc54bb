// Settings given on the command line for one run.
#include "settings/RunOverrides.h"

#include "settings/SettingsTable.h"

namespace {

// The slots of `o` (const or not) by stored name.
template <class Overrides>
auto integerSlot(Overrides& o, std::string_view name) -> decltype(&o.DropNums) {
  if (name == "DropNums") return &o.DropNums;
  if (name == "DropWeight") return &o.DropWeight;
  if (name == "DropDuration") return &o.DropDuration;
  if (name == "DropScale") return &o.DropScale;
  if (name == "BackType") return &o.BackType;
  if (name == "BackInterval") return &o.BackInterval;
  return nullptr;
}

template <class Overrides>
auto booleanSlot(Overrides& o, std::string_view name) -> decltype(&o.SndThunder) {
  if (name == "SndThunder") return &o.SndThunder;
  if (name == "SndBird") return &o.SndBird;
  if (name == "EffSailer") return &o.EffSailer;
  if (name == "RandomPlay") return &o.RandomPlay;
  if (name == "BackStretch") return &o.BackStretch;
  return nullptr;
}

}  // namespace

std::optional<std::int32_t>* IntegerOverride(TRunOverrides& o, std::string_view name) {
  return integerSlot(o, name);
}

std::optional<bool>* BooleanOverride(TRunOverrides& o, std::string_view name) {
  return booleanSlot(o, name);
}

void ApplyRunOverrides(const TRunOverrides& o, TSettings& s, std::vector<std::string>& list) {
  for (const settingstable::Facts& f : settingstable::kSettings) {
    if (const auto* v = integerSlot(o, f.name); v && *v) *IntegerField(s, f.name) = **v;
    if (const auto* v = booleanSlot(o, f.name); v && *v) *BooleanField(s, f.name) = **v;
  }
  if (o.Pictures && !o.Pictures->empty()) {
    // As loading leaves a stored list: the first entry is the first picture.
    s.BackType = kBackPictures;
    list = *o.Pictures;
    s.BackPic = list.front();
  }
}
