// The user's choices, their defaults, and the stored picture list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/SettingsTable.h"  // TSettings

// The kinds of background "BackType" stores.
inline constexpr std::int32_t kBackBuiltIn = 1;   // the built-in picture
inline constexpr std::int32_t kBackDesktop = 2;   // a copy of the desktop
inline constexpr std::int32_t kBackPictures = 3;  // the user's pictures

// Takes each integer into its hand-edit limits (the table's), which the
// effect needs: values the dialog could not have stored but that run
// soundly are kept as written.
void TakeIntoHandEditLimits(TSettings& s);

// The process-wide record and picture list.
extern TSettings Settings;
extern std::vector<std::string> BackPicList;

// The store's key under the current user.
inline constexpr const char* kSettingsKey = "software\\Lagunet";

// Fills Settings and rebuilds BackPicList from the store. A value of the
// wrong kind keeps the field's current value.
void LoadSettings();
// Writes every value of the table; "BackPic" is `picList` in the list
// format.
// Throws plat::RegistryError when the store cannot be written (the stored
// values then stay as they were).
void SaveSettings(const TSettings& values, const std::vector<std::string>& picList);

// The picture-list format of "BackPic".
std::vector<std::string> ReadPicList(std::string_view text);
std::string WritePicList(const std::vector<std::string>& list);
// True when `text` holds a character above code 32: a picture list or a
// file name that is not only blanks and control codes.
bool HasVisibleText(std::string_view text);
