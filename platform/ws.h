// Window-system vocabulary shared by every backend.
//
// The names, message numbers and constants are those of Win32, so that the
// saver's window procedure reads like a Windows one; the Win32 backend is a
// near 1:1 pass-through. Every other backend (null, X11, Wayland) shares one
// model of windows, queue and timers (common/window_core.h): X11 and Wayland
// translate their native windows and events to it, the null backend runs it
// in memory under a virtual clock (null/null.h).
//
// Rules for backends: a backend translates, it never decides behaviour.
// Everything here is called on the main thread except ws::postMessage, which
// any thread may call.
//
// This header must not include <windows.h>; the Win32 backend includes it
// after this one and uses the system's own names inside its files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ws {

// ---------------------------------------------------------------- handles
// Opaque handles. 0 is "none". Backends hand them out; callers never look
// inside. A window handle on the command line is just such a number.
using HWND = std::uintptr_t;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

inline constexpr HWND kNoWindow = 0;

// Calling convention of routines exported by system libraries (stdcall on
// 32-bit Windows, the one convention everywhere else).
#if defined(_WIN32) && !defined(_WIN64)
#define RP_WINAPI __stdcall
#else
#define RP_WINAPI
#endif

// Parent for hidden message-only windows (timer components, the
// application window of the synchronised call). Same value as Win32's.
inline constexpr HWND HWND_MESSAGE = static_cast<HWND>(-3);

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// One monitor: its rectangle in the virtual screen's coordinates (those of
// virtualScreen, the desktop's context and the cursor) and whether it is the
// primary one.
struct Monitor {
  Rect rect;
  bool primary = false;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// ---------------------------------------------------------------- messages
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_POWERBROADCAST = 0x0218;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_SCREENSAVE = 0xF140;

// WM_DISPLAYCHANGE: the monitors changed (one came, one went, one moved or
// changed its size). Every backend posts it to its full-screen windows, as
// Windows sends it to every top-level window; monitors() then tells the new
// set.

// WM_POWERBROADCAST with wParam PBT_POWERSETTINGCHANGE: the displays went
// off or came back. Every backend posts it to its saver windows with the
// state of the displays as lParam, the number Windows reports for
// GUID_CONSOLE_DISPLAY_STATE: off only when every display is off.
inline constexpr WPARAM PBT_POWERSETTINGCHANGE = 0x8013;
inline constexpr LPARAM kDisplaysOff = 0;
inline constexpr LPARAM kDisplaysOn = 1;
inline constexpr LPARAM kDisplaysDimmed = 2;

inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;

// Virtual keys the backends translate to (wParam of WM_KEYDOWN).
inline constexpr WPARAM VK_ESCAPE = 0x1B;
inline constexpr WPARAM VK_SPACE = 0x20;

// ---------------------------------------------------------------- styles
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_OWNDC = 0x0020;

inline constexpr std::uint32_t WS_POPUP = 0x80000000u;
inline constexpr std::uint32_t WS_CHILD = 0x40000000u;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000u;
inline constexpr std::uint32_t WS_CLIPSIBLINGS = 0x04000000u;
inline constexpr std::uint32_t WS_CLIPCHILDREN = 0x02000000u;
inline constexpr std::uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000u;
inline constexpr std::uint32_t WS_EX_TOPMOST = 0x00000008u;

// Resource number of the program's icon.
inline constexpr int kIconResource = 100;

// ---------------------------------------------------------------- classes
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct WndClass {
  std::string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int icon = 0;                  // resource number, 0 for none
  bool blackBackground = false;  // the stock black brush
  bool noCursor = true;          // no class cursor
};

struct Msg {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// ---------------------------------------------------------------- surfaces
// A rectangle of memory pixels: 24 (B,G,R) or 32 (B,G,R,X) bits per pixel.
// pitch is the distance in bytes from row y to row y+1 and may be negative
// (bottom-up pictures); bits points at row 0.
struct PixelSurface {
  std::uint8_t* bits = nullptr;
  std::ptrdiff_t pitch = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bpp = 32;
  std::uint8_t* row(std::int32_t y) const { return bits + y * pitch; }
};

// A device context: something a block copy reads from or writes to.
// Memory contexts (of bitmaps) expose their pixels; window and desktop
// contexts belong to the backend.
class DC {
 public:
  virtual ~DC() = default;
  // Fills `out` and returns true when the context is plain memory.
  virtual bool memory(PixelSurface& out) const = 0;
};
using HDC = DC*;

// A device-independent bitmap of 24 or 32 bits per pixel with row access
// and a device context. Created by ws::createBitmap.
class Bitmap {
 public:
  virtual ~Bitmap() = default;
  virtual std::int32_t width() const = 0;
  virtual std::int32_t height() const = 0;
  virtual int bpp() const = 0;
  // Address of row y (0 is the top row). Rows may run bottom-up in memory:
  // the stride is scanLine(1) - scanLine(0).
  virtual std::uint8_t* scanLine(std::int32_t y) = 0;
  virtual HDC dc() = 0;
  // Changes the size, keeping nothing of the old pixels (they are zero).
  virtual void resize(std::int32_t width, std::int32_t height) = 0;
  PixelSurface surface();
};

// A block copy after clipping to both surfaces.
struct ClippedCopy {
  std::int32_t x = 0, y = 0, w = 0, h = 0, sx = 0, sy = 0;
};
// Clips a copy of w x h pixels from (sx, sy) of a srcW x srcH surface to
// (x, y) of a dstW x dstH one, in 64-bit arithmetic (the numbers may be
// anything). False when nothing is left to copy.
bool clipCopy(std::int32_t dstW, std::int32_t dstH, std::int32_t srcW, std::int32_t srcH,
              std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t sx,
              std::int32_t sy, ClippedCopy& out);

// Copies the pixels of one memory surface to another, clipped to both,
// converting between 24 and 32 bits per pixel (the 4th byte written as 0).
// Backends use it for memory-to-memory block copies.
void copyPixels(const PixelSurface& dst, std::int32_t x, std::int32_t y, std::int32_t w,
                std::int32_t h, const PixelSurface& src, std::int32_t sx, std::int32_t sy);

// ---------------------------------------------------------------- backend
// What a window system backend provides. The free functions below forward
// to the installed backend. Semantics are those of the Win32 call named in
// each comment.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // RegisterClass: true on success. Registering a registered name again
  // succeeds and replaces it.
  virtual bool registerClass(const WndClass& cls) = 0;
  // FindWindow(class, title): 0 when there is none.
  virtual HWND findWindow(const std::string& cls, const std::string& title) = 0;
  // CreateWindowEx at (x, y) with size (w, h). WM_CREATE reaches the window
  // procedure before this returns, with `param` (Win32's lpCreateParams) as
  // its lParam; 0 on failure (unknown class, dead parent, WM_CREATE
  // returning -1).
  virtual HWND createWindow(std::uint32_t exStyle, const std::string& cls, const std::string& title,
                            std::uint32_t style, std::int32_t x, std::int32_t y, std::int32_t w,
                            std::int32_t h, HWND parent, void* param) = 0;
  // SetWindowLongPtr / GetWindowLongPtr with GWLP_USERDATA: the one pointer
  // a window's procedure keeps with one of our windows, to reach its own
  // object. Null until set, and for a window that is gone.
  virtual void setWindowData(HWND hwnd, void* data) = 0;
  virtual void* windowData(HWND hwnd) = 0;
  virtual bool destroyWindow(HWND hwnd) = 0;
  // IsWindow: true for a live window of any program. The pseudo parents
  // (HWND_MESSAGE and the other negative values) name no window.
  virtual bool isWindow(HWND hwnd) = 0;
  virtual bool getClientRect(HWND hwnd, Rect& out) = 0;
  // SetWindowPos without moving: the client area of our own window becomes
  // w x h and WM_SIZE follows. False where the backend cannot size it.
  virtual bool setWindowSize(HWND /*hwnd*/, std::int32_t /*w*/, std::int32_t /*h*/) {
    return false;
  }
  virtual Point screenSize() = 0;
  // The rectangle that spans every monitor, in the coordinates of the
  // desktop's context and of the cursor (Win32's SM_XVIRTUALSCREEN ...
  // SM_CYVIRTUALSCREEN). Its origin may be negative: the primary monitor's
  // top left is (0, 0) and others may lie left of or above it.
  virtual Rect virtualScreen() {
    const Point s = screenSize();
    return {0, 0, s.x, s.y};
  }
  // The monitors, in the window system's own order, at most one of them
  // primary. Their rectangles lie inside virtualScreen(). By default the
  // virtual screen is one primary monitor.
  virtual std::vector<Monitor> monitors() { return {Monitor{virtualScreen(), true}}; }
  // Not empty when this window system cannot show a window inside another
  // program's window (Wayland shows a client no other client's windows):
  // the reason, for a preview request to fail with.
  virtual std::string previewRefusal() const { return {}; }
  // Not empty when this window system lets no program copy the screen
  // (desktopDC then answers none): the reason.
  virtual std::string desktopCopyRefusal() const { return {}; }

  // Message queue. postMessage may be called from any thread.
  virtual bool postMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  virtual void postQuitMessage(int exitCode) = 0;
  // GetMessage: blocks until a message is there (serving window timers and
  // input meanwhile); returns false only for WM_QUIT.
  virtual bool getMessage(Msg& out) = 0;
  // PeekMessage with PM_REMOVE restricted to one window and message range.
  virtual bool peekMessage(Msg& out, HWND hwnd, UINT first, UINT last, bool remove) = 0;
  // MsgWaitForMultipleObjects with no handles: waits until a message is
  // posted (or input arrives) after the last getMessage or peekMessage, at
  // most timeoutMs of the backend's clock. True when one came; false when
  // the time ran out, or the loop is to end without waiting (null backend:
  // its time limit). Nothing is taken from the queue.
  virtual bool waitMessage(UINT timeoutMs) = 0;
  virtual void translateMessage(const Msg& msg) = 0;
  virtual LRESULT dispatchMessage(const Msg& msg) = 0;
  virtual LRESULT defWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;

  // SetTimer / KillTimer: WM_TIMER with the timer number in wParam.
  virtual bool setTimer(HWND hwnd, std::uintptr_t id, UINT intervalMs) = 0;
  virtual bool killTimer(HWND hwnd, std::uintptr_t id) = 0;

  // Cursor.
  virtual Point cursorPos() = 0;
  virtual void setCursorNone() = 0;  // SetCursor(0)
  virtual void showCursor(bool show) = 0;

  virtual HWND foregroundWindow() = 0;
  virtual void setForegroundWindow(HWND hwnd) = 0;
  virtual void setTopMost(HWND hwnd, bool topMost) = 0;
  // The lock of the full-screen saver of this user's session and screen:
  // taken at once or not at all, held until the process ends. True when
  // this process holds it (now or already); false when another does.
  virtual bool acquireSaverLock() = 0;

  // GetDC: for own-context windows the context stays valid for the
  // window's life. Desktop: the whole screen as it is now.
  virtual HDC windowDC(HWND hwnd) = 0;
  virtual HDC desktopDC() = 0;
  // BitBlt with SRCCOPY. Clipped to both surfaces; converts 24<->32 bpp.
  virtual bool bitBlt(HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                      HDC src, std::int32_t sx, std::int32_t sy) = 0;
  virtual std::unique_ptr<Bitmap> createBitmap(std::int32_t w, std::int32_t h, int bpp) = 0;

  // MessageBox with an OK button (errors shown by the component library).
  virtual void messageBox(const std::string& text, const std::string& caption) = 0;
  // Milliseconds of the backend's clock (virtual under the null backend).
  virtual std::uint64_t tickCount() = 0;
};

// The installed backend. Exactly one is installed at a time; the program's
// main routine (or a test fixture) installs it before anything else runs.
// Installing touches nothing else: whoever puts a backend in place of
// another also calls plat::resetComponents().
void install(WindowSystem* backend);
WindowSystem& backend();
bool installed();

// ---------------------------------------------------------------- calls
inline bool registerClass(const WndClass& c) { return backend().registerClass(c); }
inline HWND findWindow(const std::string& cls, const std::string& title) {
  return backend().findWindow(cls, title);
}
inline HWND createWindowEx(std::uint32_t exStyle, const std::string& cls, const std::string& title,
                           std::uint32_t style, std::int32_t x, std::int32_t y, std::int32_t w,
                           std::int32_t h, HWND parent, void* param = nullptr) {
  return backend().createWindow(exStyle, cls, title, style, x, y, w, h, parent, param);
}
inline void setWindowData(HWND h, void* data) { backend().setWindowData(h, data); }
inline void* windowData(HWND h) { return backend().windowData(h); }
inline bool destroyWindow(HWND h) { return backend().destroyWindow(h); }
inline bool isWindow(HWND h) { return backend().isWindow(h); }
inline bool getClientRect(HWND h, Rect& r) { return backend().getClientRect(h, r); }
inline bool setWindowSize(HWND h, std::int32_t w, std::int32_t ht) {
  return backend().setWindowSize(h, w, ht);
}
inline Point screenSize() { return backend().screenSize(); }
inline Rect virtualScreen() { return backend().virtualScreen(); }
inline std::vector<Monitor> monitors() { return backend().monitors(); }
inline std::string previewRefusal() { return backend().previewRefusal(); }
inline std::string desktopCopyRefusal() { return backend().desktopCopyRefusal(); }
inline bool postMessage(HWND h, UINT m, WPARAM w, LPARAM l) {
  return backend().postMessage(h, m, w, l);
}
inline void postQuitMessage(int code) { backend().postQuitMessage(code); }
inline bool getMessage(Msg& m) { return backend().getMessage(m); }
inline bool peekMessage(Msg& m, HWND h, UINT first, UINT last, bool remove) {
  return backend().peekMessage(m, h, first, last, remove);
}
inline bool waitMessage(UINT timeoutMs) { return backend().waitMessage(timeoutMs); }
inline void translateMessage(const Msg& m) { backend().translateMessage(m); }
inline LRESULT dispatchMessage(const Msg& m) { return backend().dispatchMessage(m); }
inline LRESULT defWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return backend().defWindowProc(h, m, w, l);
}
inline bool setTimer(HWND h, std::uintptr_t id, UINT ms) { return backend().setTimer(h, id, ms); }
inline bool killTimer(HWND h, std::uintptr_t id) { return backend().killTimer(h, id); }
inline Point cursorPos() { return backend().cursorPos(); }
inline void setCursorNone() { backend().setCursorNone(); }
inline void showCursor(bool show) { backend().showCursor(show); }
inline HWND foregroundWindow() { return backend().foregroundWindow(); }
inline void setForegroundWindow(HWND h) { backend().setForegroundWindow(h); }
inline void setTopMost(HWND h, bool on) { backend().setTopMost(h, on); }
inline bool acquireSaverLock() { return backend().acquireSaverLock(); }
inline HDC windowDC(HWND h) { return backend().windowDC(h); }
inline HDC desktopDC() { return backend().desktopDC(); }
inline bool bitBlt(HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, HDC src,
                   std::int32_t sx, std::int32_t sy) {
  return backend().bitBlt(dst, x, y, w, h, src, sx, sy);
}
inline std::unique_ptr<Bitmap> createBitmap(std::int32_t w, std::int32_t h, int bpp = 32) {
  return backend().createBitmap(w, h, bpp);
}
inline void messageBox(const std::string& text, const std::string& caption) {
  backend().messageBox(text, caption);
}
inline std::uint64_t tickCount() { return backend().tickCount(); }

// The standard loop: get, translate, dispatch until WM_QUIT; returns the
// quit code.
int runMessageLoop();

}  // namespace ws
