// The per-user store on the registry under HKEY_CURRENT_USER: integers and
// booleans as REG_DWORD, strings as REG_SZ (UTF-16 in the registry, UTF-8
// here); numbers of other programs may also be 4 bytes of REG_BINARY.
// Writes are held until closeKey and then committed together; when one
// fails, the values written so far are put back as they were.

#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "platform/win32/win32.h"

// Win32 after the seam headers: its macros would rename their names.
#include <windows.h>

namespace win32plat {
namespace {

// Gives access to one open key at a time as a set of typed values. Writes are turned into raw
// bytes and staged in memory, and reads look there before asking the registry, so a caller sees
// its own changes before they are committed. openKey must succeed before a write, and closeKey
// must follow for the writes to reach the registry; opening another key or destroying the store
// first discards them.
struct RawValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

class RegistryStore : public plat::UserStore {
 public:
  ~RegistryStore() override {
    if (key_ != nullptr) RegCloseKey(key_);
  }

  // The previous key is closed and its staged writes dropped before the new one is tried. After a
  // failed open no key is open: integer reads and writes throw, and string reads come back empty.
  bool openKey(const std::string& key, bool canCreate) override {
    closeHandle();
    pending_.clear();
    const std::wstring path = widen(key);
    HKEY k = nullptr;
    LONG r;
    if (canCreate) {
      r = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_READ | KEY_WRITE, nullptr, &k, nullptr);
    } else {
      r = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ | KEY_WRITE, &k);
      // A key the user may read but not change still opens. Writes to it are accepted by stage()
      // and fail only in closeKey(), when RegSetValueExW is refused.
      if (r == ERROR_ACCESS_DENIED)
        r = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k);
    }
    if (r != ERROR_SUCCESS) return false;
    key_ = k;
    keyName_ = key;
    return true;
  }

  void closeKey() override {
    if (key_ == nullptr) {
      pending_.clear();
      return;
    }
    std::map<std::wstring, RawValue> writes;
    // Emptied before anything is written, so a batch that fails is not tried again by a later
    // closeKey().
    writes.swap(pending_);
    // What each value was before, to put back after a failed write.
    std::vector<std::pair<std::wstring, std::optional<RawValue>>> before;
    std::string failed;
    LONG error = ERROR_SUCCESS;
    for (const auto& [name, value] : writes) {
      // Noted before the write, so the list also covers the value that fails. If A succeeds and B
      // fails, it holds A and B, while C, next in the map's name order, is never touched.
      before.emplace_back(name, query(name));
      error = RegSetValueExW(key_, name.c_str(), 0, value.type, value.data.data(),
                             static_cast<DWORD>(value.data.size()));
      if (error != ERROR_SUCCESS) {
        failed = narrow(name);
        break;
      }
    }
    if (!failed.empty()) {
      for (const auto& [name, old] : before) {
        if (old) {
          RegSetValueExW(key_, name.c_str(), 0, old->type, old->data.data(),
                         static_cast<DWORD>(old->data.size()));
        } else {
          RegDeleteValueW(key_, name.c_str());
        }
      }
    }
    // Comes after the put-back, which needs the handle, and before the throw, so the key is closed
    // even when the caller gets the exception.
    closeHandle();
    if (!failed.empty()) {
      throw plat::RegistryError("Failed to set data for '" + failed + "': " + systemText(error));
    }
  }

  bool valueExists(const std::string& name) override {
    const std::wstring n = widen(name);
    if (pending_.count(n) != 0) return true;
    return key_ != nullptr &&
           RegQueryValueExW(key_, n.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  }

  std::int32_t readInteger(const std::string& name) override {
    const std::optional<RawValue> v = lookup(name);
    if (!v) throw plat::RegistryError("Failed to get data for '" + name + "'");
    if (v->type != REG_DWORD || v->data.size() != sizeof(DWORD)) {
      throw plat::RegistryError("Invalid data type for '" + name + "'");
    }
    DWORD d = 0;
    std::memcpy(&d, v->data.data(), sizeof(d));
    return static_cast<std::int32_t>(d);
  }

  std::int32_t readFourByteNumber(const std::string& name) override {
    const std::optional<RawValue> v = lookup(name);
    if (!v) throw plat::RegistryError("Failed to get data for '" + name + "'");
    if ((v->type != REG_DWORD && v->type != REG_BINARY) || v->data.size() != sizeof(DWORD)) {
      throw plat::RegistryError("Invalid data type for '" + name + "'");
    }
    DWORD d = 0;
    std::memcpy(&d, v->data.data(), sizeof(d));
    return static_cast<std::int32_t>(d);
  }

  std::string readString(const std::string& name) override {
    const std::optional<RawValue> v = lookup(name);
    // A missing value reads as an empty string, unlike the integer reads, which throw.
    if (!v) return {};
    if (v->type != REG_SZ && v->type != REG_EXPAND_SZ) {
      throw plat::RegistryError("Invalid data type for '" + name + "'");
    }
    // The division rounds down, so an odd trailing byte is left out: 7 bytes give 3 characters,
    // and 6 bytes are copied.
    std::wstring text(v->data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), v->data.data(), text.size() * sizeof(wchar_t));
    // Stored strings may or may not carry their terminating zero.
    const auto end = text.find(L'\0');
    if (end != std::wstring::npos) text.resize(end);
    return narrow(text);
  }

  void writeInteger(const std::string& name, std::int32_t value) override {
    RawValue v;
    v.type = REG_DWORD;
    const auto d = static_cast<DWORD>(value);
    v.data.resize(sizeof(d));
    std::memcpy(v.data.data(), &d, sizeof(d));
    stage(name, std::move(v));
  }

  void writeString(const std::string& name, const std::string& value) override {
    const std::wstring w = widen(value);
    RawValue v;
    v.type = REG_SZ;
    // Includes the terminating zero that c_str() supplies: "ab" takes (2 + 1) * 2 = 6 bytes.
    v.data.resize((w.size() + 1) * sizeof(wchar_t));
    std::memcpy(v.data.data(), w.c_str(), v.data.size());
    stage(name, std::move(v));
  }

 private:
  void stage(const std::string& name, RawValue v) {
    // Refusing writes without an open key keeps pending_ empty whenever key_ is null.
    if (key_ == nullptr) throw plat::RegistryError("Failed to set data for '" + name + "'");
    pending_[widen(name)] = std::move(v);
  }

  std::optional<RawValue> lookup(const std::string& name) {
    const std::wstring n = widen(name);
    const auto it = pending_.find(n);
    if (it != pending_.end()) return it->second;
    return query(n);
  }

  std::optional<RawValue> query(const std::wstring& name) {
    if (key_ == nullptr) return std::nullopt;
    RawValue v;
    DWORD size = 0;
    // The first call asks for the size, the second fetches the data. Should the value grow between
    // them, the second reports ERROR_MORE_DATA and both are repeated, up to four rounds in all.
    for (int attempt = 0; attempt < 4; ++attempt) {
      LONG r = RegQueryValueExW(key_, name.c_str(), nullptr, &v.type, nullptr, &size);
      if (r != ERROR_SUCCESS) return std::nullopt;
      v.data.resize(size);
      r = RegQueryValueExW(key_, name.c_str(), nullptr, &v.type,
                           v.data.empty() ? nullptr : v.data.data(), &size);
      if (r == ERROR_SUCCESS) {
        // The value may have shrunk since it was measured; size now holds what was really copied.
        v.data.resize(size);
        return v;
      }
      if (r != ERROR_MORE_DATA) return std::nullopt;  // changed meanwhile: ask again
    }
    return std::nullopt;
  }

  void closeHandle() {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
  }

  HKEY key_ = nullptr;
  std::string keyName_;
  std::map<std::wstring, RawValue> pending_;
};

}  // namespace

std::unique_ptr<plat::UserStore> openRegistryStore() { return std::make_unique<RegistryStore>(); }

}  // namespace win32plat
