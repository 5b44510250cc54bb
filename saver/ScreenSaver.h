// Unit ScreenSaver: the saver frame. Reads the command line, creates and
// drives the saver window, ends a full-screen run on user input, and on the
// Windows 9x family checks and changes the screen-saver password.
//
// Written once against the window-system seam (platform/ws.h); every
// platform difference lives behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/command_line.h"
#include "platform/form.h"
#include "platform/ws.h"
#include "saver/SaverMode.h"

// The timer routine, called with the saver window and the mode (as its
// byte).
using TSaverProc = std::function<void(ws::HWND window, std::uint8_t mode)>;
// The create routine: called while the saver window handles its creation,
// it makes the run's host (the effect host, a form) and gives it to the
// frame, which owns it from then on; null when there is nothing to own.
using TCreateProc = std::function<std::unique_ptr<plat::Form>(ws::HWND window, std::uint8_t mode)>;
// The routines that act on the host the create routine made (null when it
// made none): the destroy routine, the resize routine.
using THostProc = std::function<void(plat::Form* host, ws::HWND window, std::uint8_t mode)>;
// The display routine: every display went off (false), or one came back.
using THostPowerProc = std::function<void(plat::Form* host, ws::HWND window, bool on)>;
// The configure routine, called with the current foreground window.
using TConfigureProc = std::function<void(ws::HWND parent)>;

// "VerifyScreenSavePwd" of the password library: non-zero when the saver may
// close. "PwdChangePasswordA" of the provider library.
using TVerifyScreenSavePwd = std::int32_t(RP_WINAPI*)(ws::HWND window);
using TPwdChangePasswordA = std::uint32_t(RP_WINAPI*)(const char* provider, ws::HWND parent,
                                                      std::uint32_t reserved1, void* reserved2);

// How a run shows itself beyond its mode, from the platform's options:
// handed to RunScreenSaver by the program's main routine.
struct TRunStyle {
  // The run lives in an ordinary window of its own (see Windowed below).
  bool Windowed = false;
  // The run is shown inside another saver program's window (see Hosted).
  bool Hosted = false;
  // The effect's resize routine, for a run whose window may change its size.
  THostProc OnResize;
  // The effect's routine for the displays going off and coming back.
  THostPowerProc OnDisplayPower;
  // The effect's routine for monitors that came, went or changed (a
  // full-screen run's).
  THostProc OnDisplayChange;
};

// The saver frame of one run: what the frame keeps from the command line to
// the end of the message loop, and the host it was given. The saver window
// reaches its frame through the window (SaverWndProc). Neither copied nor
// moved: its window keeps its address.
class TSaverFrame {
 public:
  TSaverFrame() = default;
  explicit TSaverFrame(plat::CommandLine commandLine) : Args(std::move(commandLine)) {}
  // Its window, when it still exists, no longer reaches it; the host goes.
  ~TSaverFrame();
  TSaverFrame(const TSaverFrame&) = delete;
  TSaverFrame& operator=(const TSaverFrame&) = delete;

  // The frame's arguments (the switch and the window handle).
  plat::CommandLine Args;
  SaverMode Mode = SaverMode::Configure;
  TCreateProc OnCreate;
  TSaverProc OnTimer;
  THostProc OnDestroy;
  // Called on WM_SIZE; set for a run whose window may change its size (a
  // windowed run, a preview whose parent changes its size).
  THostProc OnResize;
  // Called when every display went off (false) and when one came back
  // (true), in every mode.
  THostPowerProc OnDisplayPower;
  // Called in a full-screen run when the monitors changed (WM_DISPLAYCHANGE),
  // after the window has taken the new virtual screen's size where the
  // window system lets it, and when the window's size changes.
  THostProc OnDisplayChange;
  // What OnCreate made. Freed once the message loop has ended, never while
  // a message of the run may still reach it.
  std::unique_ptr<plat::Form> Host;
  // The saver window, from its creation on; 0 before.
  ws::HWND Window = 0;
  // The preview's parent; 0 for the other runs.
  ws::HWND PreviewParent = 0;
  // Beside the mode, from the run's style (TRunStyle). Windowed: the run
  // lives in an ordinary
  // window of its own, which the user moves, resizes and closes (Escape, Q
  // or its close button); other input does not end it. Hosted: the run is
  // shown inside another saver program's window (XScreenSaver's), which
  // keeps one saver at a time itself. Neither is the system's full-screen
  // saver, so neither is kept from starting by one that runs.
  bool Windowed = false;
  bool Hosted = false;
  std::int32_t TimerInterval = 0;  // milliseconds
  bool TimerActive = false;
  ws::Point StartPoint{0, 0};
  bool DialogBusy = false;
  // The password service.
  std::uintptr_t PasswordLib = 0;
  TVerifyScreenSavePwd VerifyRoutine = nullptr;

  // Sets the mode from Args, then configures, changes the password or runs
  // the saver window, shown as `style` says, until it is destroyed. Returns
  // the mode.
  SaverMode RunScreenSaver(TCreateProc onCreate, TSaverProc onTimer, THostProc onDestroy,
                           TConfigureProc onConfigure, std::int32_t interval, TRunStyle style = {});
  // The saver window of this frame: a child of `parent` (preview), else
  // full screen, or an ordinary window for a windowed run. 0 when none
  // could be made.
  ws::HWND CreateSaverWindow(ws::HWND parent);
  void StartSaverTimer(ws::HWND window);
  void StopSaverTimer(ws::HWND window);
  // What SaverWndProc does for this frame's window.
  ws::LRESULT WndProc(ws::HWND window, ws::UINT message, ws::WPARAM wParam, ws::LPARAM lParam);

  // The password service of the 9x family (platform id 1); elsewhere, and
  // where the platform has no password pieces (plat::services().password),
  // every operation does nothing and closing is always allowed.
  void LoadPasswordService();
  void UnloadPasswordService();
  // Non-zero when the saver may close.
  std::int32_t VerifyPassword(ws::HWND window);
  // The change-password request. `parentText` is the command line's second
  // argument; it is converted (plat::strToInt) only once the change routine
  // has been found.
  void ChangeSaverPassword(const std::string& parentText);
};

inline constexpr const char* kSaverClassName = "WindowsScreenSaverClass";
inline constexpr const char* kSaverTitle = "Screen Saver";
inline constexpr const char* kPreviewTitle = "Preview";
// The ordinary window of a windowed run: a class of its own, so that a
// full-screen saver's lookup never finds it.
inline constexpr const char* kWindowedClassName = "Rainpond";
inline constexpr const char* kWindowedTitle = "Rainpond";
// Its size: three quarters of the screen, at most this.
inline constexpr ws::Point kWindowedMaxSize{800, 600};
inline constexpr std::uintptr_t kSaverTimerId = 1;

// The program's one run: a frame for the command line's arguments, run as
// TSaverFrame::RunScreenSaver. Returns the mode.
SaverMode RunScreenSaver(TCreateProc onCreate, TSaverProc onTimer, THostProc onDestroy,
                         TConfigureProc onConfigure, std::int32_t interval,
                         const plat::CommandLine& commandLine, TRunStyle style = {});
// The mode the command line asks for.
SaverMode SaverModeFromCommandLine(const plat::CommandLine& commandLine);
// True when the first command-line argument asks for `letter` (upper case).
bool IsSwitch(const plat::CommandLine& commandLine, char letter);
// The window procedure of the saver window class: the frame that made the
// window handles its messages (the frame comes with WM_CREATE; until then,
// and once the frame is gone, the default procedure answers).
ws::LRESULT SaverWndProc(ws::HWND window, ws::UINT message, ws::WPARAM wParam, ws::LPARAM lParam);
// Tells the 9x family whether a saver runs (nothing elsewhere).
void SetSaverRunning(bool running);
