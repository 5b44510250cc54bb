// Settings given on the command line for one run (XScreenSaver passes a
// hack's look as options). They replace the stored values in memory each
// time the effect loads them and are never written back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/Settings.h"

struct TRunOverrides {
  // One optional value per row of the settings table, at the row's place
  // (settingstable::indexOf): the number of an integer row, 0 or 1 for a
  // boolean one. "BackType" takes kBackBuiltIn or kBackDesktop here;
  // kBackPictures comes with Pictures.
  std::array<std::optional<std::int32_t>, settingstable::kCount> Values{};
  // The value of the string row, "BackPic": the folder's pictures, in the
  // order they are to be shown; set means kBackPictures.
  std::optional<std::vector<std::string>> Pictures;
  // Not a setting: report the frame rate and the CPU per frame (--fps).
  bool ShowFps = false;
  // Not a setting: the run is in a window of its own (--window) or in
  // another program's (--root): one pond in it, whatever "MonitorMode"
  // says.
  bool OnePond = false;
  // Not an option: the run is the system's full-screen saver (not a
  // window of its own, not off screen), which keeps where a shuffle stands.
  bool FullScreen = false;

  // The value that overrides the record's field `field`.
  void Set(std::int32_t TSettings::*field, std::int32_t value);
  void Set(bool TSettings::*field, bool value);
};

// Puts the overrides into a settings record and its picture list.
void ApplyRunOverrides(const TRunOverrides& o, TSettings& s, std::vector<std::string>& list);
