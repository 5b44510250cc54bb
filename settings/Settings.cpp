// Loading and saving the user's choices, and the picture-list format.
#include "settings/Settings.h"

#include <memory>

#include "platform/errors.h"
#include "platform/services.h"
#include "platform/store.h"

TSettings Settings;
std::vector<std::string> BackPicList;

namespace {

// Characters with codes 1 .. 32 (space and controls) are blanks between
// entries. The text is taken as bytes: multi-byte UTF-8 characters are made
// of bytes >= 0x80, so they never look like blanks, quotes or ";".
bool isBlank(unsigned char c) { return c >= 1 && c <= 32; }
// A bare entry ends at a blank, at code 0 or at ";".
bool endsBare(unsigned char c) { return c <= 32 || c == ';'; }

bool needsQuotes(const std::string& entry) {
  for (unsigned char c : entry) {
    if (isBlank(c) || c == '"' || c == ';') return true;
  }
  return false;
}

// Reads the integer `name` into `field` when it exists. A value of another
// kind leaves the field as it is and loading goes on.
void readIntegerInto(plat::UserStore& store, const char* name, std::int32_t& field) {
  if (!store.valueExists(name)) return;
  try {
    field = store.readInteger(name);
  } catch (const plat::RegistryError&) {
  }
}

void readBoolInto(plat::UserStore& store, const char* name, bool& field) {
  if (!store.valueExists(name)) return;
  try {
    field = store.readBool(name);
  } catch (const plat::RegistryError&) {
  }
}

}  // namespace

std::int32_t* IntegerField(TSettings& s, std::string_view name) {
  if (name == "DropNums") return &s.DropNums;
  if (name == "DropWeight") return &s.DropWeight;
  if (name == "DropDuration") return &s.DropDuration;
  if (name == "DropScale") return &s.DropScale;
  if (name == "BackType") return &s.BackType;
  if (name == "BackInterval") return &s.BackInterval;
  return nullptr;
}

bool* BooleanField(TSettings& s, std::string_view name) {
  if (name == "SndThunder") return &s.SndThunder;
  if (name == "SndBird") return &s.SndBird;
  if (name == "EffSailer") return &s.EffSailer;
  if (name == "RandomPlay") return &s.RandomPlay;
  if (name == "BackStretch") return &s.BackStretch;
  return nullptr;
}

void TakeIntoHandEditLimits(TSettings& s) {
  for (const settingstable::Facts& f : settingstable::kSettings) {
    if (std::int32_t* field = IntegerField(s, f.name)) *field = f.handEdit.take(*field);
  }
}

std::vector<std::string> ReadPicList(std::string_view text) {
  // A stored string ends at its first NUL, as it would in the registry.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    text = text.substr(0, nul);
  }
  std::vector<std::string> list;
  const std::size_t n = text.size();
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  auto skipBlanks = [&] {
    while (p < n && isBlank(at(p))) ++p;
  };

  skipBlanks();
  while (p < n) {
    std::string entry;
    if (text[p] == '"') {
      // Quoted entry; a doubled quote stands for one. Without a closing
      // quote the entry is the whole rest of the text.
      ++p;
      while (p < n) {
        if (text[p] == '"') {
          if (p + 1 < n && text[p + 1] == '"') {
            entry += '"';
            p += 2;
          } else {
            ++p;
            break;
          }
        } else {
          entry += text[p++];
        }
      }
    } else {
      const std::size_t start = p;
      while (p < n && !endsBare(at(p))) ++p;
      entry.assign(text.substr(start, p - start));
    }
    list.push_back(std::move(entry));

    skipBlanks();
    if (p < n && text[p] == ';') {
      if (p == n - 1) list.emplace_back();
      ++p;
      skipBlanks();
    }
  }
  return list;
}

bool HasVisibleText(std::string_view text) {
  for (const unsigned char c : text) {
    if (c > 32) return true;
  }
  return false;
}

std::string WritePicList(const std::vector<std::string>& list) {
  if (list.size() == 1 && list.front().empty()) return "\"\"";
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ';';
    const std::string& entry = list[i];
    if (!needsQuotes(entry)) {
      out += entry;
      continue;
    }
    out += '"';
    for (char c : entry) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

void LoadSettings() {
  std::unique_ptr<plat::UserStore> store = plat::openUserStore();
  // A store that cannot be opened or created reads as one with nothing in
  // it: every field keeps its value and the list is rebuilt empty.
  bool open = false;
  try {
    open = store->openKey(kSettingsKey, true);
  } catch (const plat::RegistryError&) {
    open = false;
  }

  if (open) readIntegerInto(*store, "BackType", Settings.BackType);

  if (!open || !store->valueExists("BackPic")) {
    Settings.BackPic.clear();
  } else {
    try {
      Settings.BackPic = store->readString("BackPic");
    } catch (const plat::RegistryError&) {
    }
  }

  BackPicList = ReadPicList(Settings.BackPic);
  if (Settings.BackType == kBackPictures) {
    if (!BackPicList.empty()) {
      Settings.BackPic = BackPicList.front();
    } else {
      Settings.BackType = kBackBuiltIn;
    }
  }

  if (!open) return;
  readIntegerInto(*store, "DropWeight", Settings.DropWeight);
  readIntegerInto(*store, "DropScale", Settings.DropScale);
  readIntegerInto(*store, "DropNums", Settings.DropNums);
  readIntegerInto(*store, "DropDuration", Settings.DropDuration);
  readBoolInto(*store, "SndThunder", Settings.SndThunder);
  readBoolInto(*store, "SndBird", Settings.SndBird);
  readBoolInto(*store, "EffSailer", Settings.EffSailer);
  readBoolInto(*store, "RandomPlay", Settings.RandomPlay);
  readIntegerInto(*store, "BackInterval", Settings.BackInterval);
  readBoolInto(*store, "BackStretch", Settings.BackStretch);

  // Closing commits the key created above for a first run. When that
  // cannot be written, what was read still stands; Save reports the reason.
  try {
    store->closeKey();
  } catch (const plat::RegistryError&) {
  }
}

void SaveSettings(const TSettings& values, const std::vector<std::string>& picList) {
  std::unique_ptr<plat::UserStore> store = plat::openUserStore();
  if (!store->openKey(kSettingsKey, true)) {
    throw plat::RegistryError(std::string("Cannot create the settings key \"") + kSettingsKey +
                              "\".");
  }
  store->writeInteger("DropNums", values.DropNums);
  store->writeInteger("DropWeight", values.DropWeight);
  store->writeInteger("DropScale", values.DropScale);
  store->writeInteger("DropDuration", values.DropDuration);
  store->writeBool("SndThunder", values.SndThunder);
  store->writeBool("SndBird", values.SndBird);
  store->writeBool("EffSailer", values.EffSailer);
  store->writeString("BackPic", WritePicList(picList));
  store->writeInteger("BackType", values.BackType);
  store->writeBool("RandomPlay", values.RandomPlay);
  store->writeInteger("BackInterval", values.BackInterval);
  store->writeBool("BackStretch", values.BackStretch);
  store->closeKey();
}
