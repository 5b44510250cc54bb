// The password pieces of the Windows 9x family, straight from the system:
// the platform id, the saver-running flag and libraries loaded by name.

#include <cstring>
#include <memory>
#include <string>

#include "platform/password.h"
#include "platform/win32/win32.h"

// Win32 after the seam headers: its macros would rename their names.
#include <windows.h>

namespace win32plat {
namespace {

// The sources of the platform id. RtlGetVersion tells the truth where
// GetVersionEx is shimmed; a system without it asks GetVersionExW.
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

RtlGetVersionFn rtlGetVersion() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
}

bool fromRtlGetVersion(std::uint32_t& platformId) {
  const RtlGetVersionFn fn = rtlGetVersion();
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (fn == nullptr || fn(&info) != 0) return false;
  platformId = info.dwPlatformId;
  return true;
}

bool fromGetVersionEx(std::uint32_t& platformId) {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW(&info)) return false;
  platformId = info.dwPlatformId;
  return true;
}

class Win32PasswordPlatform : public plat::PasswordPlatform {
 public:
  std::uint32_t platformId() override {
    return platformIdFrom(rtlGetVersion() != nullptr ? &fromRtlGetVersion : nullptr,
                          &fromGetVersionEx);
  }
  void setScreenSaverRunning(bool running) override {
    BOOL old = FALSE;
    SystemParametersInfoW(SPI_SETSCREENSAVERRUNNING, running ? TRUE : FALSE, &old, 0);
  }
  std::uintptr_t loadLibrary(const std::string& path) override {
    // No "insert a disk" boxes; the search follows the process's default
    // directories (the system directory only, see hardenProcess).
    const std::wstring p = widen(path);
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE lib = LoadLibraryExW(p.c_str(), nullptr, 0);
    SetErrorMode(oldMode);
    return reinterpret_cast<std::uintptr_t>(lib);
  }
  void* getProcAddress(std::uintptr_t lib, const std::string& name) override {
    if (lib == 0) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(lib), name.c_str()));
  }
  void freeLibrary(std::uintptr_t lib) override {
    if (lib != 0) FreeLibrary(reinterpret_cast<HMODULE>(lib));
  }
  std::size_t systemDirectory(char* buffer, std::size_t capacity) override {
    wchar_t wide[MAX_PATH + 1];
    const UINT n = GetSystemDirectoryW(wide, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return 0;
    const std::string utf8 = narrow(std::wstring_view(wide, n));
    if (buffer == nullptr || utf8.size() + 1 > capacity) return 0;
    std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
    return utf8.size();
  }
};

}  // namespace

std::uint32_t platformIdFrom(VersionSource rtl, VersionSource versionEx) {
  std::uint32_t id = 0;
  if (rtl != nullptr && rtl(id)) return id;
  if (versionEx != nullptr && versionEx(id)) return id;
  return VER_PLATFORM_WIN32_NT;
}

std::shared_ptr<plat::PasswordPlatform> openPasswordPlatform() {
  return std::make_shared<Win32PasswordPlatform>();
}

}  // namespace win32plat
