// The in-memory user store: typed values, writes committed on closeKey.
#include <algorithm>

#include "platform/ascii.h"
#include "platform/null/null.h"

namespace nullplat {

namespace {
const char* kindName(MemoryValue::Kind k) {
  return k == MemoryValue::Integer ? "integer" : "string";
}

using Values = std::map<std::string, MemoryValue>;

// Value names compare without regard to case; the first spelling stays.
Values::iterator findValue(Values& values, const std::string& name) {
  return std::find_if(values.begin(), values.end(),
                      [&](const auto& kv) { return plat::sameIgnoringAsciiCase(kv.first, name); });
}

// An open key is worked on in view_, a private copy: reads see this store's own writes at once,
// other stores on the same data see them only after the commit. A commit replaces the whole key,
// so when two stores have changed the same key, the later commit wins.
class MemoryStore : public plat::UserStore {
 public:
  explicit MemoryStore(std::shared_ptr<MemoryStoreData> data) : data_(std::move(data)) {}
  ~MemoryStore() override {
    try {
      closeKey();
    } catch (const plat::RegistryError&) {
      // Nothing to report to from a destructor; the old values stay.
    }
  }

  bool openKey(const std::string& key, bool canCreate) override {
    // Commits the key that was open, so this can throw on that key's account before the new one is
    // looked up. When openKey returns false, no key is open.
    closeKey();
    const std::string k = plat::asciiLower(key);
    auto it = data_->keys.find(k);
    if (it == data_->keys.end()) {
      if (!canCreate) return false;
      view_.clear();
      // Marks the key for the commit even if nothing is written; it does not appear in the shared
      // data before closeKey.
      create_ = true;
    } else {
      view_ = it->second;
      create_ = false;
    }
    key_ = k;
    open_ = true;
    dirty_ = false;
    return true;
  }

  void closeKey() override {
    if (!open_) return;
    // Cleared before the commit is tried: after a failed write the key counts as closed, and the
    // destructor does not try again.
    open_ = false;
    // A key that was only read is not written back, so failWrites does not affect it.
    if (!dirty_ && !create_) return;
    if (data_->failWrites) {
      view_.clear();
      throw plat::RegistryError("cannot write the key \"" + key_ + "\"");
    }
    data_->keys[key_] = std::move(view_);
    view_.clear();
  }

  bool valueExists(const std::string& name) override {
    need();
    return findValue(view_, name) != view_.end();
  }

  std::int32_t readInteger(const std::string& name) override {
    need();
    auto it = findValue(view_, name);
    if (it == view_.end()) throw plat::RegistryError("no value \"" + name + "\"");
    check(it, name, MemoryValue::Integer);
    return it->second.i;
  }

  std::string readString(const std::string& name) override {
    need();
    auto it = findValue(view_, name);
    // Unlike readInteger, a missing string is no error and reads as empty; valueExists tells the
    // two apart.
    if (it == view_.end()) return {};
    check(it, name, MemoryValue::String);
    return it->second.s;
  }

  void writeInteger(const std::string& name, std::int32_t value) override {
    MemoryValue v{MemoryValue::Integer, value, {}};
    put(name, std::move(v));
  }

  void writeString(const std::string& name, const std::string& value) override {
    MemoryValue v{MemoryValue::String, 0, value};
    put(name, std::move(v));
  }

 private:
  void need() const {
    if (!open_) throw plat::RegistryError("no key is open");
  }
  static void check(Values::iterator it, const std::string& name, MemoryValue::Kind want) {
    if (it->second.kind != want) {
      throw plat::RegistryError("invalid data type for \"" + name + "\": stored as " +
                                kindName(it->second.kind) + ", read as " + kindName(want));
    }
  }
  void put(const std::string& name, MemoryValue v) {
    need();
    auto it = findValue(view_, name);
    if (it == view_.end()) {
      view_.emplace(name, std::move(v));
    } else {
      // Replaces the kind along with the value, so an integer may become a string. Writing "SIZE"
      // over "Size" changes the value under "Size".
      it->second = std::move(v);
    }
    dirty_ = true;
  }

  std::shared_ptr<MemoryStoreData> data_;
  std::string key_;
  Values view_;  // the key as it will be after the commit
  bool open_ = false;
  bool create_ = false;
  bool dirty_ = false;
};
}  // namespace

std::unique_ptr<plat::UserStore> makeMemoryStore(std::shared_ptr<MemoryStoreData> data) {
  return std::make_unique<MemoryStore>(std::move(data));
}

}  // namespace nullplat
