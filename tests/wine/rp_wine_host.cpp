// A helper for the checks under Wine.
//   rp_wine_host parent W H S [W2 H2]
//                               opens a window with a W x H client area and
//                               prints "HWND X Y" (its handle in decimal and
//                               the client area's screen position), then
//                               each second "child CLASS TITLE W H" for
//                               its child windows; with W2 H2, gives its
//                               client area that size after S / 2 seconds;
//                               destroys the window after S seconds and ends
//   rp_wine_host display STATE  tells the full-screen saver the displays'
//                               state (0 off, 1 on) through its test hook
//   rp_wine_host dialog TITLE   measures the settings dialog of that title:
//                               prints "client W H dpi D", then a line per
//                               label that does not fit its control, the
//                               interval's up-down control ("updown W H");
//                               closes the dialog; exit 1 when a label is
//                               clipped
//   rp_wine_host origin TITLE   prints "X Y", the screen position of the
//                               client area of the top-level window with
//                               that title (exit 1 when there is none)
//   rp_wine_host resources FILE checks the resources of Rainpond.scr: icon
//                               100, string 1 "Rainpond", the manifest's DPI
//                               awareness, long-path awareness and common
//                               controls 6
#include <windows.h>

#include <commctrl.h>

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
      if (wParam == 3) {
        KillTimer(hwnd, 3);
        const auto size = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        RECT r{0, 0, LOWORD(size), HIWORD(size)};
        AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
        SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                     SWP_NOMOVE | SWP_NOZORDER);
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

int parent(int w, int h, int seconds, int w2, int h2) {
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
  if (w2 > 0 && h2 > 0) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(MAKELONG(w2, h2)));
    SetTimer(hwnd, 3, static_cast<UINT>(seconds) * 500, nullptr);
  }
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
  check(manifest.find("<longPathAware") != std::string::npos &&
            manifest.find(">true</longPathAware>") != std::string::npos,
        "manifest: long-path aware");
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

int display(int state) {
  HWND saver = FindWindowW(L"WindowsScreenSaverClass", L"Screen Saver");
  const UINT message = RegisterWindowMessageW(L"RainpondTestDisplayState");
  if (saver == nullptr || message == 0) return 1;
  return PostMessageW(saver, message, static_cast<WPARAM>(state), 0) ? 0 : 1;
}

// The DPI a window is shown at.
UINT dpiOf(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  auto fn = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (fn != nullptr) {
    if (const UINT dpi = fn(hwnd)) return dpi;
  }
  HDC dc = GetDC(hwnd);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(hwnd, dc);
  return static_cast<UINT>(dpi);
}

struct DialogProbe {
  UINT dpi = 96;
  HFONT font = nullptr;
  int clipped = 0;
  int measured = 0;
};

// Does the label of one control fit its rectangle? Check boxes and radio
// buttons lose their glyph and its gap, group boxes their frame's corners,
// push buttons their edges.
BOOL CALLBACK probeControl(HWND control, LPARAM param) {
  auto& probe = *reinterpret_cast<DialogProbe*>(param);
  wchar_t cls[64] = {};
  GetClassNameW(control, cls, 64);
  const bool button = _wcsicmp(cls, L"Button") == 0;
  if (!button && _wcsicmp(cls, L"Static") != 0) return TRUE;
  wchar_t text[256] = {};
  const int n = GetWindowTextW(control, text, 256);
  if (n <= 0) return TRUE;
  RECT r{};
  GetClientRect(control, &r);
  int have = r.right;
  if (button) {
    const LONG type = GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK;
    if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
        type == BS_AUTORADIOBUTTON || type == BS_3STATE || type == BS_AUTO3STATE) {
      have -= MulDiv(17, static_cast<int>(probe.dpi), 96);
    } else if (type == BS_GROUPBOX) {
      have -= MulDiv(16, static_cast<int>(probe.dpi), 96);
    } else {
      have -= MulDiv(8, static_cast<int>(probe.dpi), 96);
    }
  }
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, probe.font);
  SIZE need{};
  GetTextExtentPoint32W(dc, text, n, &need);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  ++probe.measured;
  if (need.cx > have || need.cy > r.bottom) {
    ++probe.clipped;
    std::printf("clipped %ls \"%ls\": needs %ldx%ld, has %dx%ld\n", cls, text,
                static_cast<long>(need.cx), static_cast<long>(need.cy), have,
                static_cast<long>(r.bottom));
  }
  return TRUE;
}

int dialog(const wchar_t* title) {
  HWND hwnd = FindWindowW(nullptr, title);
  if (hwnd == nullptr) return 2;
  DialogProbe probe;
  probe.dpi = dpiOf(hwnd);
  // The dialog's font (its handle is no use in another process): SimSun at
  // 12 pixels at 96 DPI, as the dialog asks for it.
  probe.font = CreateFontW(-MulDiv(12, static_cast<int>(probe.dpi), 96), 0, 0, 0, FW_NORMAL, FALSE,
                           FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH, L"\u5B8B\u4F53");
  RECT client{};
  GetClientRect(hwnd, &client);
  std::printf("client %ld %ld dpi %u\n", static_cast<long>(client.right),
              static_cast<long>(client.bottom), probe.dpi);
  EnumChildWindows(hwnd, &probeControl, reinterpret_cast<LPARAM>(&probe));
  DeleteObject(probe.font);
  // The interval's up-down arrows and the edit box they sit in.
  if (HWND updown = FindWindowExW(hwnd, nullptr, UPDOWN_CLASSW, nullptr)) {
    RECT r{};
    GetWindowRect(updown, &r);
    std::printf("updown %ld %ld\n", static_cast<long>(r.right - r.left),
                static_cast<long>(r.bottom - r.top));
  }
  std::printf("labels %d clipped %d\n", probe.measured, probe.clipped);
  std::fflush(stdout);
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  return probe.clipped == 0 && probe.measured > 0 ? 0 : 1;
}

// Sees the screen in its pixels, as the saver (per-monitor aware) does.
void beDpiAware() {
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  auto fn = reinterpret_cast<SetContextFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (fn == nullptr || !fn(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))))
    SetProcessDPIAware();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  beDpiAware();
  if ((argc == 5 || argc == 7) && std::wcscmp(argv[1], L"parent") == 0) {
    return parent(_wtoi(argv[2]), _wtoi(argv[3]), _wtoi(argv[4]), argc == 7 ? _wtoi(argv[5]) : 0,
                  argc == 7 ? _wtoi(argv[6]) : 0);
  }
  if (argc == 3 && std::wcscmp(argv[1], L"display") == 0) return display(_wtoi(argv[2]));
  if (argc == 3 && std::wcscmp(argv[1], L"dialog") == 0) return dialog(argv[2]);
  if (argc == 3 && std::wcscmp(argv[1], L"resources") == 0) return resources(argv[2]);
  if (argc == 3 && std::wcscmp(argv[1], L"origin") == 0) return origin(argv[2]);
  std::fprintf(stderr,
               "usage: rp_wine_host parent W H SECONDS [W2 H2] | origin TITLE | resources FILE | "
               "display STATE | dialog TITLE\n");
  return 2;
}
