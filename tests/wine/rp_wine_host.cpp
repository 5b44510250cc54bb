// A helper for the checks under Wine.
//   rp_wine_host parent W H S   opens a window with a W x H client area and
//                               prints "HWND X Y" (its handle in decimal and
//                               the client area's screen position), then
//                               each second "child CLASS TITLE W H" for
//                               its child windows; destroys the window
//                               after S seconds and ends
//   rp_wine_host origin TITLE   prints "X Y", the screen position of the
//                               client area of the top-level window with
//                               that title (exit 1 when there is none)
//   rp_wine_host resources FILE checks the resources of Rainpond.scr: icon
//                               100, string 1 "Rainpond", the manifest's DPI
//                               awareness and common controls 6
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_TIMER:
      if (wParam == 2) {
        // Reports the child windows (another program's preview) once a
        // second: "child CLASS TITLE WIDTH HEIGHT".
        EnumChildWindows(
            hwnd,
            [](HWND child, LPARAM) -> BOOL {
              wchar_t cls[128] = {}, title[128] = {};
              GetClassNameW(child, cls, 128);
              GetWindowTextW(child, title, 128);
              RECT r{};
              GetClientRect(child, &r);
              std::printf("child %ls %ls %ld %ld\n", cls, title, static_cast<long>(r.right),
                          static_cast<long>(r.bottom));
              return TRUE;
            },
            0);
        std::fflush(stdout);
        return 0;
      }
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

int parent(int w, int h, int seconds) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &hostProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = L"RainpondPreviewHost";
  if (!RegisterClassW(&wc)) return 2;
  RECT r{0, 0, w, h};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Rainpond preview host",
                              WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, r.right - r.left,
                              r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
  if (hwnd == nullptr) return 3;
  SetTimer(hwnd, 1, static_cast<UINT>(seconds) * 1000, nullptr);
  SetTimer(hwnd, 2, 1000, nullptr);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  std::printf("%llu %ld %ld\n",
              static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)),
              static_cast<long>(origin.x), static_cast<long>(origin.y));
  std::fflush(stdout);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}

int resources(const wchar_t* file) {
  HMODULE mod =
      LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (mod == nullptr) mod = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (mod == nullptr) {
    std::printf("cannot open the file\n");
    return 1;
  }
  int failures = 0;
  auto check = [&](bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
  };
  wchar_t name[64] = {};
  const int n = LoadStringW(mod, 1, name, 64);
  check(n > 0 && std::wcscmp(name, L"Rainpond") == 0, "string 1 is \"Rainpond\"");
  check(FindResourceW(mod, MAKEINTRESOURCEW(100), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */) !=
            nullptr,
        "icon 100");
  HRSRC res = FindResourceW(mod, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  std::string manifest;
  if (res != nullptr) {
    HGLOBAL g = LoadResource(mod, res);
    const char* p = static_cast<const char*>(LockResource(g));
    if (p != nullptr) manifest.assign(p, SizeofResource(mod, res));
  }
  check(manifest.find("PerMonitorV2") != std::string::npos,
        "manifest: Per-Monitor-V2 DPI awareness");
  check(manifest.find("Microsoft.Windows.Common-Controls") != std::string::npos &&
            manifest.find("version=\"6.0.0.0\"") != std::string::npos,
        "manifest: common controls 6");
  FreeLibrary(mod);
  return failures == 0 ? 0 : 1;
}

int origin(const wchar_t* title) {
  HWND hwnd = FindWindowW(nullptr, title);
  if (hwnd == nullptr || !IsWindowVisible(hwnd)) return 1;
  POINT p{0, 0};
  ClientToScreen(hwnd, &p);
  std::printf("%ld %ld\n", static_cast<long>(p.x), static_cast<long>(p.y));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 5 && std::wcscmp(argv[1], L"parent") == 0) {
    return parent(_wtoi(argv[2]), _wtoi(argv[3]), _wtoi(argv[4]));
  }
  if (argc == 3 && std::wcscmp(argv[1], L"resources") == 0) return resources(argv[2]);
  if (argc == 3 && std::wcscmp(argv[1], L"origin") == 0) return origin(argv[2]);
  std::fprintf(stderr, "usage: rp_wine_host parent W H SECONDS | origin TITLE | resources FILE\n");
  return 2;
}
