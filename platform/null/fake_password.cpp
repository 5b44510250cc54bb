/*
 * Answers the loader calls from a map in memory and logs each path asked for or freed. A handle is
 * the 1-based position in the list of successful loads, which leaves 0 to mean failure.
 */
#include "platform/null/fake_password.h"

#include <cstring>

namespace nullplat {

std::uintptr_t FakePasswordPlatform::loadLibrary(const std::string& path) {
  loadedLibraries.push_back(path);
  if (libraries.count(path) == 0) return 0;
  handles_.push_back(path);
  return handles_.size();
}

void* FakePasswordPlatform::getProcAddress(std::uintptr_t lib, const std::string& name) {
  if (lib == 0 || lib > handles_.size()) return nullptr;
  auto l = libraries.find(handles_[lib - 1]);
  if (l == libraries.end()) return nullptr;
  auto e = l->second.find(name);
  return e == l->second.end() ? nullptr : e->second;
}

void FakePasswordPlatform::freeLibrary(std::uintptr_t lib) {
  if (lib == 0 || lib > handles_.size()) return;
  // The entry stays in handles_, so handles given out before and after keep their numbers.
  freedLibraries.push_back(handles_[lib - 1]);
}

std::size_t FakePasswordPlatform::systemDirectory(char* buffer, std::size_t capacity) {
  // As GetSystemDirectory: too small a buffer gets nothing and the size it
  // would need, terminator included.
  if (buffer == nullptr || capacity <= systemDir.size()) return systemDir.size() + 1;
  // The default directory has 17 characters, so 18 is the smallest capacity that gets here; 18
  // bytes are copied and 17 is returned.
  std::memcpy(buffer, systemDir.c_str(), systemDir.size() + 1);
  return systemDir.size();
}

}  // namespace nullplat
