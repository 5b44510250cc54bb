// The Win32 window system: the seam's vocabulary is Win32's, so nearly
// every call passes straight through. Handles map 1:1 (an HWND is carried
// as its numeric value). Window procedures of the seam are reached through
// one Win32 procedure that looks the class up by its atom; an exception
// thrown by a seam procedure is held while it crosses the system's frames
// and thrown again when the Win32 call that dispatched it returns.
//
// Every window of ours asks for the console's display state; the change
// reaches its procedure as the seam's WM_POWERBROADCAST with the state
// itself as lParam (Windows passes a pointer to it). For the checks under
// Wine, which never turns a display off, RAINPOND_TEST_DISPLAY_HOOK=1 in
// the environment also takes the registered message
// "RainpondTestDisplayState" (wParam: the state) as such a change.

#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <vector>

#include "platform/errors.h"
#include "platform/win32/win32.h"
#include "platform/ws.h"

// Win32 after the seam headers: its macros would rename their names.
#include <windows.h>

namespace win32plat {
namespace {

HWND toWin(ws::HWND h) { return reinterpret_cast<HWND>(h); }
ws::HWND fromWin(HWND h) { return reinterpret_cast<ws::HWND>(h); }

HINSTANCE instance() { return GetModuleHandleW(nullptr); }

// ---------------------------------------------------------------- window procedures
std::map<ATOM, ws::WNDPROC>& procedures() {
  static std::map<ATOM, ws::WNDPROC> procs;
  return procs;
}

thread_local std::exception_ptr t_pending;

void rethrowPending() {
  if (t_pending) {
    std::exception_ptr e = t_pending;
    t_pending = nullptr;
    std::rethrow_exception(e);
  }
}

void forgetWindowDC(HWND hwnd);

// ---------------------------------------------------------------- display state
// GUID_CONSOLE_DISPLAY_STATE: off only when every display is off.
constexpr GUID kConsoleDisplayState = {
    0x6fe69556, 0x704a, 0x47a0, {0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47}};

std::map<HWND, HPOWERNOTIFY>& powerNotifications() {
  static std::map<HWND, HPOWERNOTIFY> notes;
  return notes;
}

void watchDisplays(HWND hwnd) {
  HPOWERNOTIFY note =
      RegisterPowerSettingNotification(hwnd, &kConsoleDisplayState, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (note != nullptr) powerNotifications()[hwnd] = note;
}

void unwatchDisplays(HWND hwnd) {
  auto& notes = powerNotifications();
  const auto it = notes.find(hwnd);
  if (it == notes.end()) return;
  UnregisterPowerSettingNotification(it->second);
  notes.erase(it);
}

// The test hook's message, 0 without the hook.
UINT testDisplayMessage() {
  static const UINT message = [] {
    const char* hook = std::getenv("RAINPOND_TEST_DISPLAY_HOOK");
    if (hook == nullptr || std::strcmp(hook, "1") != 0) return UINT{0};
    return RegisterWindowMessageW(L"RainpondTestDisplayState");
  }();
  return message;
}

// A change of the display state as the seam carries it; false for
// anything else.
bool displayState(UINT msg, WPARAM wParam, LPARAM lParam, ws::LPARAM& state) {
  if (msg != 0 && msg == testDisplayMessage()) {
    state = static_cast<ws::LPARAM>(wParam);
    return true;
  }
  if (msg != WM_POWERBROADCAST || wParam != PBT_POWERSETTINGCHANGE || lParam == 0) return false;
  const auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
  if (!IsEqualGUID(setting->PowerSetting, kConsoleDisplayState) ||
      setting->DataLength < sizeof(DWORD)) {
    return false;
  }
  DWORD value = 0;
  std::memcpy(&value, setting->Data, sizeof value);
  state = static_cast<ws::LPARAM>(value);
  return true;
}

LRESULT CALLBACK thunkProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCDESTROY) {
    forgetWindowDC(hwnd);
    unwatchDisplays(hwnd);
  }
  const auto atom = static_cast<ATOM>(GetClassWord(hwnd, GCW_ATOM));
  const auto& procs = procedures();
  const auto it = procs.find(atom);
  if (it == procs.end() || it->second == nullptr || t_pending) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  ws::LPARAM state = 0;
  if (msg == WM_CREATE) {
    // The seam's WM_CREATE carries the creation's parameter itself.
    lParam =
        reinterpret_cast<LPARAM>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
  } else if (displayState(msg, wParam, lParam, state)) {
    msg = WM_POWERBROADCAST;
    wParam = PBT_POWERSETTINGCHANGE;
    lParam = static_cast<LPARAM>(state);
  } else if (msg == WM_POWERBROADCAST && wParam == PBT_POWERSETTINGCHANGE) {
    // Another setting: its pointer means nothing to the seam.
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  try {
    return static_cast<LRESULT>(it->second(fromWin(hwnd), msg, static_cast<ws::WPARAM>(wParam),
                                           static_cast<ws::LPARAM>(lParam)));
  } catch (...) {
    t_pending = std::current_exception();
    // A failed creation message must fail the creation.
    return msg == WM_CREATE || msg == WM_NCCREATE ? (msg == WM_CREATE ? -1 : FALSE) : 0;
  }
}

// ---------------------------------------------------------------- device contexts
// Every context this backend hands out is a GDI one; bitmaps' contexts
// also expose their memory.
class GdiDC : public ws::DC {
 public:
  explicit GdiDC(HDC dc) : hdc(dc) {}
  bool memory(ws::PixelSurface&) const override { return false; }
  HDC hdc;
};

std::map<HWND, std::unique_ptr<GdiDC>>& windowDCs() {
  static std::map<HWND, std::unique_ptr<GdiDC>> dcs;
  return dcs;
}

// The context object stays (callers may keep its address), but it no
// longer reaches the destroyed window.
void forgetWindowDC(HWND hwnd) {
  auto& dcs = windowDCs();
  const auto it = dcs.find(hwnd);
  if (it != dcs.end()) it->second->hdc = nullptr;
}

// A 24- or 32-bit DIB section selected into its own memory context. Rows run
// bottom-up, as GDI lays them out.
class DibBitmap : public ws::Bitmap {
 public:
  DibBitmap(std::int32_t w, std::int32_t h, int bpp) : bpp_(bpp == 24 ? 24 : 32), dc_(this) {
    dc_.hdc = CreateCompatibleDC(nullptr);
    if (dc_.hdc == nullptr) throw plat::Error("Out of system resources");
    resize(w, h);
  }
  ~DibBitmap() override {
    release();
    DeleteDC(dc_.hdc);
  }
  std::int32_t width() const override { return width_; }
  std::int32_t height() const override { return height_; }
  int bpp() const override { return bpp_; }
  std::uint8_t* scanLine(std::int32_t y) override {
    if (bits_ == nullptr) return nullptr;
    return bits_ + static_cast<std::ptrdiff_t>(height_ - 1 - y) * stride_;
  }
  ws::HDC dc() override { return &dc_; }
  void resize(std::int32_t w, std::int32_t h) override {
    release();
    width_ = 0;
    height_ = 0;
    if (w <= 0 || h <= 0) return;
    const std::int64_t stride = (std::int64_t{w} * (bpp_ / 8) + 3) & ~std::int64_t{3};
    if (stride * h > (std::int64_t{1} << 31) - 1) throw plat::Error("Out of system resources");
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;  // bottom-up
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = static_cast<WORD>(bpp_);
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap_ == nullptr || bits == nullptr) {
      if (bitmap_ != nullptr) DeleteObject(bitmap_);
      bitmap_ = nullptr;
      throw plat::Error("Out of system resources");
    }
    old_ = SelectObject(dc_.hdc, bitmap_);
    bits_ = static_cast<std::uint8_t*>(bits);
    stride_ = static_cast<std::ptrdiff_t>(stride);
    width_ = w;
    height_ = h;
    std::memset(bits_, 0, static_cast<std::size_t>(stride * h));
  }

 private:
  class MemoryDC : public GdiDC {
   public:
    explicit MemoryDC(DibBitmap* owner) : GdiDC(nullptr), owner_(owner) {}
    bool memory(ws::PixelSurface& out) const override {
      if (owner_->bits_ == nullptr) return false;
      out = owner_->surface();
      return true;
    }

   private:
    DibBitmap* owner_;
  };

  void release() {
    if (bitmap_ == nullptr) return;
    GdiFlush();
    SelectObject(dc_.hdc, old_);
    DeleteObject(bitmap_);
    bitmap_ = nullptr;
    bits_ = nullptr;
  }

  int bpp_;
  MemoryDC dc_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  std::uint8_t* bits_ = nullptr;
  std::ptrdiff_t stride_ = 0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
};

// EnumDisplayMonitors' routine: each monitor into the list `data` names.
BOOL CALLBACK addMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(monitor, &info)) {
    const RECT& r = info.rcMonitor;
    reinterpret_cast<std::vector<ws::Monitor>*>(data)->push_back(ws::Monitor{
        ws::Rect{r.left, r.top, r.right, r.bottom}, (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  }
  return TRUE;
}

// ---------------------------------------------------------------- the backend
class Win32WindowSystem : public ws::WindowSystem {
 public:
  Win32WindowSystem() : desktop_(nullptr) {}
  ~Win32WindowSystem() override {
    if (desktop_.hdc != nullptr) ReleaseDC(nullptr, desktop_.hdc);
  }

  bool registerClass(const ws::WndClass& cls) override {
    const std::wstring name = widen(cls.name);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = cls.style;
    wc.lpfnWndProc = &thunkProc;
    wc.hInstance = instance();
    if (cls.icon != 0) {
      wc.hIcon = LoadIconW(instance(), MAKEINTRESOURCEW(cls.icon));
      wc.hIconSm = static_cast<HICON>(LoadImageW(instance(), MAKEINTRESOURCEW(cls.icon), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    }
    wc.hCursor =
        cls.noCursor ? nullptr : LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground =
        cls.blackBackground ? static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)) : nullptr;
    wc.lpszClassName = name.c_str();
    ATOM atom = RegisterClassExW(&wc);
    if (atom == 0 && GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
      if (UnregisterClassW(name.c_str(), instance())) {
        atom = RegisterClassExW(&wc);
      } else {
        // Windows of the old registration still exist: keep the class and
        // give it the new procedure.
        WNDCLASSEXW old{};
        old.cbSize = sizeof(old);
        atom = static_cast<ATOM>(GetClassInfoExW(instance(), name.c_str(), &old));
        if (atom == 0 || old.lpfnWndProc != &thunkProc) return false;
      }
    }
    if (atom == 0) return false;
    procedures()[atom] = cls.proc;
    return true;
  }

  ws::HWND findWindow(const std::string& cls, const std::string& title) override {
    const std::wstring c = widen(cls), t = widen(title);
    return fromWin(
        FindWindowW(cls.empty() ? nullptr : c.c_str(), title.empty() ? nullptr : t.c_str()));
  }

  ws::HWND createWindow(std::uint32_t exStyle, const std::string& cls, const std::string& title,
                        std::uint32_t style, std::int32_t x, std::int32_t y, std::int32_t w,
                        std::int32_t h, ws::HWND parent, void* param) override {
    const std::wstring c = widen(cls), t = widen(title);
    HWND hwnd = CreateWindowExW(exStyle, c.c_str(), t.c_str(), style, x, y, w, h, toWin(parent),
                                nullptr, instance(), param);
    rethrowPending();
    if (hwnd != nullptr && toWin(parent) != HWND_MESSAGE) watchDisplays(hwnd);
    return fromWin(hwnd);
  }

  void setWindowData(ws::HWND hwnd, void* data) override {
    SetWindowLongPtrW(toWin(hwnd), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
  }
  void* windowData(ws::HWND hwnd) override {
    return reinterpret_cast<void*>(GetWindowLongPtrW(toWin(hwnd), GWLP_USERDATA));
  }

  bool destroyWindow(ws::HWND hwnd) override {
    const bool ok = DestroyWindow(toWin(hwnd)) != FALSE;
    rethrowPending();
    return ok;
  }
  // Handles are 32-bit values, sign-extended: the negative ones are pseudo
  // parents (the message-only parent and its kin), never a window.
  bool isWindow(ws::HWND hwnd) override {
    return static_cast<std::intptr_t>(hwnd) > 0 && IsWindow(toWin(hwnd)) != FALSE;
  }
  bool getClientRect(ws::HWND hwnd, ws::Rect& out) override {
    RECT r;
    if (!GetClientRect(toWin(hwnd), &r)) return false;
    out = {r.left, r.top, r.right, r.bottom};
    return true;
  }
  bool setWindowSize(ws::HWND hwnd, std::int32_t w, std::int32_t h) override {
    RECT outer, inner;
    if (!GetWindowRect(toWin(hwnd), &outer) || !GetClientRect(toWin(hwnd), &inner)) return false;
    // The frame around the client area stays as it is.
    const int frameW = (outer.right - outer.left) - inner.right;
    const int frameH = (outer.bottom - outer.top) - inner.bottom;
    const BOOL ok = SetWindowPos(toWin(hwnd), nullptr, 0, 0, w + frameW, h + frameH,
                                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    rethrowPending();
    return ok != FALSE;
  }
  ws::Point screenSize() override {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  ws::Rect virtualScreen() override {
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int w = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    return {x, y, x + w, y + h};
  }
  // The monitors of the desktop (EnumDisplayMonitors), in the system's
  // order, with the one MONITORINFOF_PRIMARY marks.
  std::vector<ws::Monitor> monitors() override {
    std::vector<ws::Monitor> out;
    EnumDisplayMonitors(nullptr, nullptr, &addMonitor, reinterpret_cast<LPARAM>(&out));
    if (out.empty()) return WindowSystem::monitors();
    return out;
  }

  bool postMessage(ws::HWND hwnd, ws::UINT msg, ws::WPARAM wParam, ws::LPARAM lParam) override {
    return PostMessageW(toWin(hwnd), msg, static_cast<WPARAM>(wParam),
                        static_cast<LPARAM>(lParam)) != FALSE;
  }
  void postQuitMessage(int exitCode) override { PostQuitMessage(exitCode); }

  bool getMessage(ws::Msg& out) override {
    MSG m{};
    const BOOL r = GetMessageW(&m, nullptr, 0, 0);
    rethrowPending();
    if (r == -1) {
      out = {0, WM_QUIT, 0, 0};
      return false;
    }
    out = fromMsg(m);
    return r != 0;
  }
  bool peekMessage(ws::Msg& out, ws::HWND hwnd, ws::UINT first, ws::UINT last,
                   bool remove) override {
    MSG m{};
    const BOOL r = PeekMessageW(&m, toWin(hwnd), first, last, remove ? PM_REMOVE : PM_NOREMOVE);
    rethrowPending();
    if (!r) return false;
    out = fromMsg(m);
    return true;
  }
  bool waitMessage(ws::UINT timeoutMs) override {
    const DWORD r = MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs, QS_ALLINPUT, 0);
    rethrowPending();
    return r == WAIT_OBJECT_0;
  }
  void translateMessage(const ws::Msg& msg) override {
    const MSG m = toMsg(msg);
    TranslateMessage(&m);
  }
  ws::LRESULT dispatchMessage(const ws::Msg& msg) override {
    const MSG m = toMsg(msg);
    const LRESULT r = DispatchMessageW(&m);
    rethrowPending();
    return static_cast<ws::LRESULT>(r);
  }
  ws::LRESULT defWindowProc(ws::HWND hwnd, ws::UINT msg, ws::WPARAM wParam,
                            ws::LPARAM lParam) override {
    return static_cast<ws::LRESULT>(
        DefWindowProcW(toWin(hwnd), msg, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)));
  }

  bool setTimer(ws::HWND hwnd, std::uintptr_t id, ws::UINT intervalMs) override {
    return SetTimer(toWin(hwnd), static_cast<UINT_PTR>(id), intervalMs, nullptr) != 0;
  }
  bool killTimer(ws::HWND hwnd, std::uintptr_t id) override {
    return KillTimer(toWin(hwnd), static_cast<UINT_PTR>(id)) != FALSE;
  }

  ws::Point cursorPos() override {
    POINT p{};
    GetCursorPos(&p);
    return {p.x, p.y};
  }
  void setCursorNone() override { SetCursor(nullptr); }
  void showCursor(bool show) override { ShowCursor(show ? TRUE : FALSE); }

  ws::HWND foregroundWindow() override { return fromWin(GetForegroundWindow()); }
  void setForegroundWindow(ws::HWND hwnd) override {
    SetForegroundWindow(toWin(hwnd));
    rethrowPending();
  }
  void setTopMost(ws::HWND hwnd, bool topMost) override {
    SetWindowPos(toWin(hwnd), topMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE);
    rethrowPending();
  }
  // A named mutex of the session: its creation either makes it or finds it,
  // in one step. The handle stays open until the process ends, when the
  // system closes it.
  bool acquireSaverLock() override {
    static HANDLE held = nullptr;
    if (held != nullptr) return true;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\Rainpond.FullScreenSaver");
    if (mutex == nullptr) return false;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(mutex);
      return false;
    }
    held = mutex;
    return true;
  }

  ws::HDC windowDC(ws::HWND hwnd) override {
    auto& dcs = windowDCs();
    const auto it = dcs.find(toWin(hwnd));
    if (it != dcs.end() && it->second->hdc != nullptr) return it->second.get();
    HDC dc = GetDC(toWin(hwnd));
    if (dc == nullptr) return nullptr;
    if (it != dcs.end()) {
      it->second->hdc = dc;
      return it->second.get();
    }
    return (dcs[toWin(hwnd)] = std::make_unique<GdiDC>(dc)).get();
  }
  ws::HDC desktopDC() override {
    if (desktop_.hdc == nullptr) desktop_.hdc = GetDC(nullptr);
    return desktop_.hdc != nullptr ? &desktop_ : nullptr;
  }

  bool bitBlt(ws::HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
              ws::HDC src, std::int32_t sx, std::int32_t sy) override {
    if (dst == nullptr || src == nullptr || w <= 0 || h <= 0) return false;
    auto* gdst = dynamic_cast<GdiDC*>(dst);
    auto* gsrc = dynamic_cast<GdiDC*>(src);
    ws::PixelSurface dmem, smem;
    const bool dstMemory = dst->memory(dmem);
    const bool srcMemory = src->memory(smem);
    if (gdst != nullptr && gsrc != nullptr) {
      if (gdst->hdc == nullptr || gsrc->hdc == nullptr) return false;
      const bool ok = BitBlt(gdst->hdc, x, y, w, h, gsrc->hdc, sx, sy, SRCCOPY) != FALSE;
      if (dstMemory) GdiFlush();  // the caller reads the pixels next
      return ok;
    }
    // A context of another kind (plain memory from elsewhere): go through
    // a DIB section of our own.
    if (dstMemory && srcMemory) {
      ws::copyPixels(dmem, x, y, w, h, smem, sx, sy);
      return true;
    }
    if (srcMemory && gdst != nullptr && gdst->hdc != nullptr) {
      DibBitmap tmp(w, h, 32);
      ws::copyPixels(tmp.surface(), 0, 0, w, h, smem, sx, sy);
      return BitBlt(gdst->hdc, x, y, w, h, static_cast<GdiDC*>(tmp.dc())->hdc, 0, 0, SRCCOPY) !=
             FALSE;
    }
    if (dstMemory && gsrc != nullptr && gsrc->hdc != nullptr) {
      DibBitmap tmp(w, h, 32);
      const bool ok = BitBlt(static_cast<GdiDC*>(tmp.dc())->hdc, 0, 0, w, h, gsrc->hdc, sx, sy,
                             SRCCOPY) != FALSE;
      GdiFlush();
      if (ok) ws::copyPixels(dmem, x, y, w, h, tmp.surface(), 0, 0);
      return ok;
    }
    return false;
  }

  std::unique_ptr<ws::Bitmap> createBitmap(std::int32_t w, std::int32_t h, int bpp) override {
    return std::make_unique<DibBitmap>(w, h, bpp);
  }

  void messageBox(const std::string& text, const std::string& caption) override {
    const std::wstring t = widen(text), c = widen(caption);
    MessageBoxW(GetActiveWindow(), t.c_str(), c.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    rethrowPending();
  }
  std::uint64_t tickCount() override { return GetTickCount64(); }

 private:
  static ws::Msg fromMsg(const MSG& m) {
    return {fromWin(m.hwnd), m.message, static_cast<ws::WPARAM>(m.wParam),
            static_cast<ws::LPARAM>(m.lParam)};
  }
  static MSG toMsg(const ws::Msg& msg) {
    MSG m{};
    m.hwnd = toWin(msg.hwnd);
    m.message = msg.message;
    m.wParam = static_cast<WPARAM>(msg.wParam);
    m.lParam = static_cast<LPARAM>(msg.lParam);
    m.time = static_cast<DWORD>(GetMessageTime());
    const DWORD pos = GetMessagePos();
    m.pt.x = static_cast<short>(LOWORD(pos));
    m.pt.y = static_cast<short>(HIWORD(pos));
    return m;
  }

  GdiDC desktop_;
};

}  // namespace

std::unique_ptr<ws::WindowSystem> openWin32(std::string& /*why*/) {
  return std::make_unique<Win32WindowSystem>();
}

}  // namespace win32plat
