#include "saver/ScreenSaver.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/short_path.h"
#include "platform/store.h"
#include "platform/ws.h"

namespace {

constexpr std::uint32_t kPlatform9x = plat::VER_PLATFORM_WIN32_WINDOWS;
constexpr std::uint32_t kSaverClassStyle =
    ws::CS_OWNDC | ws::CS_DBLCLKS | ws::CS_HREDRAW | ws::CS_VREDRAW;  // 0x2B
constexpr std::uint32_t kPreviewStyle =
    ws::WS_CHILD | ws::WS_VISIBLE | ws::WS_CLIPCHILDREN;  // 0x52000000
constexpr std::uint32_t kFullScreenStyle =
    ws::WS_POPUP | ws::WS_VISIBLE | ws::WS_CLIPSIBLINGS | ws::WS_CLIPCHILDREN;  // 0x96000000
constexpr std::uint32_t kWindowedStyle = ws::WS_OVERLAPPEDWINDOW | ws::WS_VISIBLE;
// Farther than this from the start point on either axis ends a run.
constexpr std::int64_t kMoveTolerance = 5;
constexpr std::size_t kPathBuffer = 260;

// Closes the desktop's overview where it has one; why it stays open goes to
// the report stream.
void leaveOverview() {
  const auto& leave = plat::services().leaveOverview;
  if (!leave) return;
  const std::string why = leave();
  if (why.empty()) return;
  if (std::ostream* out = plat::reportStream()) *out << "rainpond: " << why << std::endl;
}

// The platform's password pieces on the 9x family; null elsewhere, and
// where the platform has none: there is no password to ask for then.
plat::PasswordPlatform* password9x() {
  plat::PasswordPlatform* system = plat::services().password.get();
  return system != nullptr && system->platformId() == kPlatform9x ? system : nullptr;
}

bool is9x() { return password9x() != nullptr; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A window handle written as a decimal number (plat::ConvertError when it is
// not one). Handles are 32-bit values, sign-extended like the system's.
ws::HWND windowFromText(const std::string& text) {
  const std::int32_t value = plat::strToInt(text);
  return static_cast<ws::HWND>(static_cast<std::intptr_t>(value));
}

// The full path of a library in the system directory, or empty when the
// system directory cannot be read: libraries of the password service are
// never looked for anywhere else.
std::string systemLibraryPath(plat::PasswordPlatform& system, const char* name) {
  char buffer[kPathBuffer] = {};
  const std::size_t length = system.systemDirectory(buffer, kPathBuffer);
  if (length == 0 || length >= kPathBuffer) return {};
  std::string path(buffer, length);
  if (path.back() != '\\') path += '\\';
  path += name;
  return path;
}

void postClose(ws::HWND window) { ws::postMessage(window, ws::WM_CLOSE, 0, 0); }

// A preview covers its parent's client area, also after the parent has
// changed its size (WM_SIZE then reaches the resize routine).
void followParent(ws::HWND window, ws::HWND previewParent) {
  ws::Rect parent, own;
  if (previewParent == 0 || !ws::getClientRect(previewParent, parent) ||
      !ws::getClientRect(window, own)) {
    return;
  }
  if (parent.width() != own.width() || parent.height() != own.height())
    ws::setWindowSize(window, parent.width(), parent.height());
}

}  // namespace

// ---------------------------------------------------------------- command line
bool IsSwitch(const plat::CommandLine& commandLine, char letter) {
  const std::string arg = commandLine.paramStr(1);
  if (arg.empty()) return true;
  const char wanted = upper(letter);
  if (arg.size() == 1) return upper(arg[0]) == wanted;
  const char lead = arg[0];
  return (lead == '-' || lead == '/' || lead == '\\') && upper(arg[1]) == wanted;
}

SaverMode SaverModeFromCommandLine(const plat::CommandLine& commandLine) {
  if (IsSwitch(commandLine, 'C')) return SaverMode::Configure;
  if (IsSwitch(commandLine, 'A')) return SaverMode::ChangePassword;
  if (IsSwitch(commandLine, 'P')) return SaverMode::Preview;
  return SaverMode::Run;
}

// ---------------------------------------------------------------- the frame
SaverMode RunScreenSaver(TCreateProc onCreate, TSaverProc onTimer, THostProc onDestroy,
                         TConfigureProc onConfigure, std::int32_t interval,
                         const plat::CommandLine& commandLine, TRunStyle style) {
  TSaverFrame frame(commandLine);
  return frame.RunScreenSaver(std::move(onCreate), std::move(onTimer), std::move(onDestroy),
                              std::move(onConfigure), interval, std::move(style));
}

TSaverFrame::~TSaverFrame() {
  if (Window != 0 && ws::installed() && ws::windowData(Window) == this)
    ws::setWindowData(Window, nullptr);
}

SaverMode TSaverFrame::RunScreenSaver(TCreateProc onCreate, TSaverProc onTimer, THostProc onDestroy,
                                      TConfigureProc onConfigure, std::int32_t interval,
                                      TRunStyle style) {
  Mode = SaverModeFromCommandLine(Args);
  Windowed = style.Windowed;
  Hosted = style.Hosted;
  OnDisplayPower = std::move(style.OnDisplayPower);
  // An ordinary window the user resizes, or a preview whose parent changes
  // its size: the effect follows the window's size.
  if (style.Windowed || Mode == SaverMode::Preview) OnResize = std::move(style.OnResize);
  // A full-screen run follows the monitors.
  if (!style.Windowed && !style.Hosted && Mode == SaverMode::Run)
    OnDisplayChange = std::move(style.OnDisplayChange);

  if (Mode == SaverMode::ChangePassword) {
    // Only the 9x family has a password to change; elsewhere the request
    // ends here.
    if (is9x()) ChangeSaverPassword(Args.paramStr(2));
    return Mode;
  }

  if (Mode == SaverMode::Configure) {
    if (onConfigure) onConfigure(ws::foregroundWindow());
    return Mode;
  }

  OnCreate = std::move(onCreate);
  OnTimer = std::move(onTimer);
  OnDestroy = std::move(onDestroy);
  TimerInterval = interval;

  LoadPasswordService();
  try {
    const bool preview = Mode == SaverMode::Preview;
    // The system always names the window; a hand-typed /p may not.
    if (preview && Args.paramStr(2).empty())
      throw plat::ConvertError(plat::shownValue(Args.paramStr(1)) +
                               " needs the handle of the window to show the preview in");
    const ws::HWND parent = preview ? windowFromText(Args.paramStr(2)) : 0;
    // A preview needs a window to live in. Window 0 would make a full-screen
    // window that no input closes; a handle that names no window (the
    // message-only parent, a window already gone) an unseen saver that
    // nothing ends.
    const ws::HWND window = preview && !ws::isWindow(parent) ? 0 : CreateSaverWindow(parent);
    if (window != 0) {
      StartSaverTimer(window);
      if (Mode != SaverMode::Preview) ws::setForegroundWindow(window);
      ws::runMessageLoop();
    }
  } catch (...) {
    UnloadPasswordService();
    throw;
  }
  UnloadPasswordService();
  // The loop has ended: nothing of the run reaches the host any more.
  Host.reset();
  return Mode;
}

ws::HWND TSaverFrame::CreateSaverWindow(ws::HWND parent) {
  // One full-screen saver at a time. The lookup finds a saver that runs;
  // the lock decides between two that start at the same moment, which
  // both look before either has made its window.
  const bool fullScreen = parent == 0 && !Windowed;
  if (fullScreen && !Hosted &&
      (ws::findWindow(kSaverClassName, kSaverTitle) != 0 || !ws::acquireSaverLock())) {
    return 0;
  }
  // An overview of the desktop's windows (GNOME's) would show the saver as
  // one of its thumbnails and be what the desktop copy shows: it closes
  // first.
  if (fullScreen && !Hosted) leaveOverview();
  const bool windowed = parent == 0 && Windowed;

  ws::WndClass cls;
  cls.name = windowed ? kWindowedClassName : kSaverClassName;
  cls.style = kSaverClassStyle;
  cls.proc = &SaverWndProc;
  cls.icon = ws::kIconResource;
  cls.blackBackground = true;
  cls.noCursor = true;
  if (!ws::registerClass(cls)) return 0;

  if (parent != 0) {
    PreviewParent = parent;
    ws::Rect r;
    ws::getClientRect(parent, r);
    return ws::createWindowEx(0, kSaverClassName, kPreviewTitle, kPreviewStyle, 0, 0,
                              r.right - r.left, r.bottom - r.top, parent, this);
  }
  if (windowed) {
    const ws::Point screen = ws::screenSize();
    const auto side = [](std::int32_t screenSide, std::int32_t most) {
      return static_cast<std::int32_t>(
          std::min<std::int64_t>(std::int64_t{screenSide} * 3 / 4, most));
    };
    return ws::createWindowEx(0, kWindowedClassName, kWindowedTitle, kWindowedStyle, 0, 0,
                              side(screen.x, kWindowedMaxSize.x),
                              side(screen.y, kWindowedMaxSize.y), 0, this);
  }
  // Every monitor, not only the primary one: elsewhere the desktop would
  // stay visible and input there would not end the run.
  const ws::Rect all = ws::virtualScreen();
  return ws::createWindowEx(ws::WS_EX_TOPMOST, kSaverClassName, kSaverTitle, kFullScreenStyle,
                            all.left, all.top, all.width(), all.height(), 0, this);
}

void TSaverFrame::StartSaverTimer(ws::HWND window) {
  if (OnTimer && TimerInterval > 0) {
    TimerActive = ws::setTimer(window, kSaverTimerId, static_cast<ws::UINT>(TimerInterval));
  }
}

void TSaverFrame::StopSaverTimer(ws::HWND window) {
  if (!TimerActive) return;
  ws::killTimer(window, kSaverTimerId);
  ws::Msg msg;
  while (ws::peekMessage(msg, window, ws::WM_TIMER, ws::WM_TIMER, true)) {
  }
  TimerActive = false;
}

ws::LRESULT SaverWndProc(ws::HWND window, ws::UINT message, ws::WPARAM wParam, ws::LPARAM lParam) {
  // The frame that makes the window comes with its creation.
  if (message == ws::WM_CREATE && lParam != 0)
    ws::setWindowData(window, reinterpret_cast<TSaverFrame*>(lParam));
  auto* frame = static_cast<TSaverFrame*>(ws::windowData(window));
  if (frame == nullptr) return ws::defWindowProc(window, message, wParam, lParam);
  return frame->WndProc(window, message, wParam, lParam);
}

ws::LRESULT TSaverFrame::WndProc(ws::HWND window, ws::UINT message, ws::WPARAM wParam,
                                 ws::LPARAM lParam) {
  if (DialogBusy) return ws::defWindowProc(window, message, wParam, lParam);

  const std::uint8_t mode = ModeByte(Mode);
  switch (message) {
    case ws::WM_CREATE:
      Window = window;
      if (OnCreate) Host = OnCreate(window, mode);
      return 0;
    case ws::WM_DESTROY:
      StopSaverTimer(window);
      if (OnDestroy) OnDestroy(Host.get(), window, mode);
      ws::postQuitMessage(0);
      return 0;
    case ws::WM_SIZE:
      if (OnResize) OnResize(Host.get(), window, mode);
      if (OnDisplayChange) OnDisplayChange(Host.get(), window, mode);
      break;
    case ws::WM_DISPLAYCHANGE:
      if (OnDisplayChange) {
        // The window covers the monitors' new span where it can be sized;
        // its place stays.
        const ws::Rect all = ws::virtualScreen();
        ws::Rect own;
        if (ws::getClientRect(window, own) &&
            (own.width() != all.width() || own.height() != all.height()))
          ws::setWindowSize(window, all.width(), all.height());
        OnDisplayChange(Host.get(), window, mode);
      }
      break;
    case ws::WM_TIMER:
      if (wParam == kSaverTimerId && Mode == SaverMode::Preview)
        followParent(window, PreviewParent);
      if (wParam == kSaverTimerId && OnTimer) {
        OnTimer(window, mode);
        return 0;
      }
      break;
    case ws::WM_POWERBROADCAST:
      // Dimmed displays still show the saver.
      if (wParam == ws::PBT_POWERSETTINGCHANGE) {
        if (OnDisplayPower) OnDisplayPower(Host.get(), window, lParam != ws::kDisplaysOff);
        return 1;
      }
      break;
    default:
      break;
  }

  if (Mode == SaverMode::Run) {
    switch (message) {
      case ws::WM_ACTIVATE:
        if (wParam != 0) {
          StartPoint = ws::cursorPos();
          return 0;
        }
        break;
      case ws::WM_CLOSE:
        if (is9x() && VerifyPassword(window) == 0) {
          StartPoint = ws::cursorPos();
          return 0;
        }
        break;
      case ws::WM_SHOWWINDOW:
        if (wParam != 0) ws::setCursorNone();
        break;
      case ws::WM_SETCURSOR:
        ws::setCursorNone();
        return 0;
      case ws::WM_NCACTIVATE:
        if (wParam == 0) return 0;
        break;
      case ws::WM_SYSCOMMAND:
        if (wParam == ws::SC_SCREENSAVE) return 0;
        // An ordinary window closes from its system menu as any other.
        if (wParam == ws::SC_CLOSE && !Windowed) return 0;
        break;
      case ws::WM_MOUSEMOVE: {
        // The user works with an ordinary window's pointer and keys; only
        // Escape and Q close it (and its close button, through WM_CLOSE).
        if (Windowed) break;
        const ws::Point now = ws::cursorPos();
        const std::int64_t dx = std::int64_t{now.x} - StartPoint.x;
        const std::int64_t dy = std::int64_t{now.y} - StartPoint.y;
        if (std::llabs(dx) > kMoveTolerance || std::llabs(dy) > kMoveTolerance) {
          postClose(window);
          return 0;
        }
        break;
      }
      case ws::WM_KEYDOWN:
        if (Windowed && wParam != ws::VK_ESCAPE && wParam != 'Q') break;
        postClose(window);
        return 0;
      case ws::WM_SYSKEYDOWN:
      case ws::WM_LBUTTONDOWN:
      case ws::WM_RBUTTONDOWN:
      case ws::WM_MBUTTONDOWN:
        if (Windowed) break;
        postClose(window);
        return 0;
      default:
        break;
    }
  }
  return ws::defWindowProc(window, message, wParam, lParam);
}

// ---------------------------------------------------------------- password service
void SetSaverRunning(bool running) {
  if (plat::PasswordPlatform* system = password9x()) system->setScreenSaverRunning(running);
}

void TSaverFrame::UnloadPasswordService() {
  plat::PasswordPlatform* system = password9x();
  if (system == nullptr) return;
  if (PasswordLib == 0) return;
  system->freeLibrary(PasswordLib);
  PasswordLib = 0;
  VerifyRoutine = nullptr;
  SetSaverRunning(false);
}

void TSaverFrame::LoadPasswordService() {
  plat::PasswordPlatform* system = password9x();
  if (system == nullptr) return;
  if (PasswordLib != 0) UnloadPasswordService();

  // Any missing piece (store, key, value, library, export) leaves the
  // service off: closing is then always allowed.
  bool usePassword = false;
  try {
    std::unique_ptr<plat::UserStore> store = plat::openUserStore();
    if (!store || !store->openKey("Control Panel\\Desktop", false)) return;
    try {
      // The 9x control panel may keep it as binary data.
      usePassword = store->valueExists("ScreenSaveUsePassword") &&
                    store->readFourByteNumber("ScreenSaveUsePassword") != 0;
    } catch (const plat::Error&) {
      usePassword = false;
    }
    store->closeKey();
  } catch (const plat::Error&) {
    return;
  }
  if (!usePassword) return;

  const std::string path = systemLibraryPath(*system, "PASSWORD.CPL");
  if (path.empty()) return;
  const std::uintptr_t lib = system->loadLibrary(path);
  if (lib == 0) return;
  PasswordLib = lib;
  void* verify = system->getProcAddress(lib, "VerifyScreenSavePwd");
  if (verify != nullptr) {
    VerifyRoutine = reinterpret_cast<TVerifyScreenSavePwd>(verify);
    SetSaverRunning(true);
  } else {
    UnloadPasswordService();
  }
}

std::int32_t TSaverFrame::VerifyPassword(ws::HWND window) {
  if (VerifyRoutine == nullptr) return -1;
  DialogBusy = true;
  ws::setTopMost(window, false);
  const std::int32_t result = VerifyRoutine(window);
  ws::setTopMost(window, true);
  DialogBusy = false;
  return result;
}

void TSaverFrame::ChangeSaverPassword(const std::string& parentText) {
  plat::PasswordPlatform* system = password9x();
  if (system == nullptr) return;
  const std::string path = systemLibraryPath(*system, "MPR.DLL");
  if (path.empty()) return;
  const std::uintptr_t lib = system->loadLibrary(path);
  if (lib == 0) return;
  void* change = system->getProcAddress(lib, "PwdChangePasswordA");
  if (change != nullptr) {
    // A malformed handle ends the process through the unhandled-error path;
    // the library is left loaded then.
    const ws::HWND parent = windowFromText(parentText);
    reinterpret_cast<TPwdChangePasswordA>(change)("SCRSAVE", parent, 0, nullptr);
  }
  system->freeLibrary(lib);
}
