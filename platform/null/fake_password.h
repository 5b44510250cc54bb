// A stand-in for the password pieces of the Windows 9x family, for tests:
// the platform id, the saver-running flag and a library loader whose
// libraries are maps of export names. The null platform installs none; a
// test that wants one puts it into plat::services().password.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/password.h"

namespace nullplat {

class FakePasswordPlatform : public plat::PasswordPlatform {
 public:
  explicit FakePasswordPlatform(std::uint32_t platformId = plat::VER_PLATFORM_WIN32_WINDOWS)
      : id(platformId) {}

  std::uint32_t id;
  // The libraries there are: full path -> export name -> address.
  std::map<std::string, std::map<std::string, void*>> libraries;
  std::string systemDir = "C:\\WINDOWS\\SYSTEM";
  std::vector<std::string> loadedLibraries;  // every path loadLibrary was asked for
  std::vector<std::string> freedLibraries;   // the path of every library freed
  bool screenSaverRunning = false;

  std::uint32_t platformId() override { return id; }
  void setScreenSaverRunning(bool running) override { screenSaverRunning = running; }
  std::uintptr_t loadLibrary(const std::string& path) override;
  void* getProcAddress(std::uintptr_t lib, const std::string& name) override;
  void freeLibrary(std::uintptr_t lib) override;
  std::size_t systemDirectory(char* buffer, std::size_t capacity) override;

 private:
  std::vector<std::string> handles_;  // handle = index + 1
};

}  // namespace nullplat
