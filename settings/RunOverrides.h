// Settings given on the command line for one run (XScreenSaver passes a
// hack's look as options). They replace the stored values in memory each
// time the effect loads them and are never written back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/Settings.h"

struct TRunOverrides {
  std::optional<std::int32_t> DropNums;
  std::optional<std::int32_t> DropWeight;
  std::optional<std::int32_t> DropDuration;
  std::optional<std::int32_t> DropScale;
  std::optional<bool> SndThunder;
  std::optional<bool> SndBird;
  std::optional<bool> EffSailer;
  // kBackBuiltIn or kBackDesktop; kBackPictures comes with Pictures.
  std::optional<std::int32_t> BackType;
  // The folder's pictures, in the order they are to be shown; set means
  // kBackPictures.
  std::optional<std::vector<std::string>> Pictures;
  std::optional<bool> RandomPlay;
  std::optional<std::int32_t> BackInterval;
  std::optional<bool> BackStretch;
  // Not a setting: report the frame rate and the CPU per frame (--fps).
  bool ShowFps = false;
};

// The override of the integer or boolean value stored under `name`; null
// for a name of another kind or none.
std::optional<std::int32_t>* IntegerOverride(TRunOverrides& o, std::string_view name);
std::optional<bool>* BooleanOverride(TRunOverrides& o, std::string_view name);

// Puts the overrides into a settings record and its picture list.
void ApplyRunOverrides(const TRunOverrides& o, TSettings& s, std::vector<std::string>& list);
