// The Windows platform: installs the registry store, DirectSound, the
// WIC/GDI decoders and the Win32 window system.

#include "platform/process.h"
#include "platform/services.h"
#include "platform/startup.h"
#include "platform/win32/win32.h"

// Win32 after the seam headers: its macros would rename their names.
#include <windows.h>
#include <shellapi.h>

namespace plat {
void installPlatformServices(const WindowSystemOptions&) {
  auto& s = services();
  s.openStore = [] { return win32plat::openRegistryStore(); };
  // The key "software\\Lagunet\\State" beside the settings' own.
  s.openStateStore = [] { return win32plat::openRegistryStore(); };
  s.openSound = [] { return win32plat::openDirectSound(); };
  s.openSettingsView = [] { return win32plat::openSettingsView(); };
  s.password = win32plat::openPasswordPlatform();
  s.lowerThreadPriority = [] {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
  };
  s.decodePicture = [](const PictureRequest& request) { return win32plat::decodeInChild(request); };
  registerPictureDecoders();
}

void registerPictureDecoders() { win32plat::registerDecoders(); }

std::unique_ptr<ws::WindowSystem> openWindowSystem(const WindowSystemOptions&, std::string& why) {
  return win32plat::openWin32(why);
}

void hardenProcess() {
  // Libraries loaded by name come from the system directory only, never
  // from the program's or the current directory. Looked up at run time:
  // Windows 7 has it only with its loader update.
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    auto fn = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (fn != nullptr) fn(LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  // Without it, at least the current directory leaves the search order.
  SetDllDirectoryW(L"");
}

// No termination signals here: nothing to take, nothing ever pending.
void takeTerminationSignals() {}
void setOffScreenRun() {}
int pendingTerminationSignal() { return 0; }
void setScratchFile(const std::string&) {}
void endBySignal(int sig) { std::_Exit(128 + sig); }

std::ostream* reportStream() {
  // Opened at the first report and kept to the end of the process.
  static std::ostream* const stream = []() -> std::ostream* {
    const wchar_t* const name = L"RAINPOND_REPORT_FILE";
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);  // with its zero
    if (size <= 1) return nullptr;
    std::wstring path(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(name, path.data(), size);
    if (n == 0 || n >= size) return nullptr;
    path.resize(n);
    return win32plat::openReportFile(path).release();
  }();
  return stream;
}

std::uint64_t processCpuMicros() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto units = [](const FILETIME& t) {  // of 100 ns
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return (units(kernel) + units(user)) / 10u;
}

std::vector<std::string> programArguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) args.push_back(win32plat::narrow(wide[i]));
  LocalFree(wide);
  return args;
}
}  // namespace plat
