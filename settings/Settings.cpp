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
void readIntegerInto(plat::UserStore& store, const std::string& name, std::int32_t& field) {
  if (!store.valueExists(name)) return;
  try {
    field = store.readInteger(name);
  } catch (const plat::RegistryError&) {
  }
}

void readBoolInto(plat::UserStore& store, const std::string& name, bool& field) {
  if (!store.valueExists(name)) return;
  try {
    field = store.readBool(name);
  } catch (const plat::RegistryError&) {
  }
}

}  // namespace

void TakeIntoHandEditLimits(TSettings& s) {
  for (const settingstable::Facts& f : settingstable::kSettings) {
    if (f.integer) s.*f.integer = f.handEdit.take(s.*f.integer);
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

namespace {

// "BackPic" and the list made from it (absent: empty). A list of the
// user's pictures that is empty leaves the built-in picture as the
// background; otherwise "BackPic" is the list's first entry.
void loadPicList(plat::UserStore* store, const settingstable::Facts& f) {
  std::string& text = Settings.*f.text;
  if (!store || !store->valueExists(std::string(f.name))) {
    text.clear();
  } else {
    try {
      text = store->readString(std::string(f.name));
    } catch (const plat::RegistryError&) {
    }
  }
  BackPicList = ReadPicList(text);
  if (Settings.BackType == kBackPictures) {
    if (!BackPicList.empty()) {
      text = BackPicList.front();
    } else {
      Settings.BackType = kBackBuiltIn;
    }
  }
}

// The list's first entry stands in for "BackType" 3 only once both are read.
static_assert(settingstable::facts("BackType").loadOrder <
              settingstable::facts("BackPic").loadOrder);

}  // namespace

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

  for (const settingstable::Facts* f : settingstable::kLoadOrder) {
    const std::string name(f->name);
    switch (f->kind()) {
      case settingstable::Kind::Integer:
        if (open) readIntegerInto(*store, name, Settings.*f->integer);
        break;
      case settingstable::Kind::Boolean:
        if (open) readBoolInto(*store, name, Settings.*f->boolean);
        break;
      case settingstable::Kind::String:
        loadPicList(open ? store.get() : nullptr, *f);
        break;
    }
  }
  if (!open) return;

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
  for (const settingstable::Facts* f : settingstable::kSaveOrder) {
    const std::string name(f->name);
    switch (f->kind()) {
      case settingstable::Kind::Integer:
        store->writeInteger(name, values.*f->integer);
        break;
      case settingstable::Kind::Boolean:
        store->writeBool(name, values.*f->boolean);
        break;
      case settingstable::Kind::String:
        store->writeString(name, WritePicList(picList));
        break;
    }
  }
  store->closeKey();
}
