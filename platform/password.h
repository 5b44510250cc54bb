// The system pieces the screen-saver password of the Windows 9x family
// needs: the platform id, the system's saver-running flag and the password
// libraries, loaded by name from the system directory. An optional service
// (services().password): only Windows provides it; without it there is no
// password to ask for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

inline constexpr std::uint32_t VER_PLATFORM_WIN32s = 0;
inline constexpr std::uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;  // 9x family
inline constexpr std::uint32_t VER_PLATFORM_WIN32_NT = 2;

class PasswordPlatform {
 public:
  virtual ~PasswordPlatform() = default;
  // GetVersionEx's dwPlatformId.
  virtual std::uint32_t platformId() = 0;
  // SystemParametersInfo(SPI_SETSCREENSAVERRUNNING).
  virtual void setScreenSaverRunning(bool running) = 0;
  // LoadLibrary / GetProcAddress / FreeLibrary: 0 (null) when missing.
  virtual std::uintptr_t loadLibrary(const std::string& path) = 0;
  virtual void* getProcAddress(std::uintptr_t lib, const std::string& name) = 0;
  virtual void freeLibrary(std::uintptr_t lib) = 0;
  // GetSystemDirectory into a buffer of `capacity` characters: the length
  // written; when the buffer is too small, nothing is written and the size
  // needed (terminator included) is returned; 0 on failure.
  virtual std::size_t systemDirectory(char* buffer, std::size_t capacity) = 0;
};

}  // namespace plat
