// Settings given on the command line for one run.
#include "settings/RunOverrides.h"

#include <type_traits>

#include "platform/errors.h"
#include "settings/SettingsTable.h"

namespace {

// Finds a field's row by comparing member pointers; `if constexpr` is needed because a bool member
// pointer cannot be compared with an integer one.
template <class T>
std::size_t rowOf(T TSettings::*field) {
  for (const settingstable::Facts& f : settingstable::kSettings) {
    if constexpr (std::is_same_v<T, bool>) {
      if (f.boolean == field) return settingstable::indexOf(f);
    } else {
      if (f.integer == field) return settingstable::indexOf(f);
    }
  }
  throw plat::Error("no row of the settings table holds that field");
}

}  // namespace

void TRunOverrides::Set(std::int32_t TSettings::*field, std::int32_t value) {
  Values[rowOf(field)] = value;
}

void TRunOverrides::Set(bool TSettings::*field, bool value) {
  Values[rowOf(field)] = value ? 1 : 0;
}

void ApplyRunOverrides(const TRunOverrides& o, TSettings& s, std::vector<std::string>& list) {
  for (const settingstable::Facts& f : settingstable::kSettings) {
    const std::optional<std::int32_t>& v = o.Values[settingstable::indexOf(f)];
    // Only an unset value keeps the stored setting: a boolean set to false is held as 0, which
    // still replaces a stored true.
    if (!v) continue;
    if (f.integer) s.*f.integer = *v;
    if (f.boolean) s.*f.boolean = *v != 0;
  }
  // Comes after the loop so that the pictures win over a "BackType" value set there; the empty
  // check keeps `front()` below valid.
  if (o.Pictures && !o.Pictures->empty()) {
    // As loading leaves a stored list: the first entry is the first picture.
    s.BackType = kBackPictures;
    list = *o.Pictures;
    s.BackPic = list.front();
  }
}
