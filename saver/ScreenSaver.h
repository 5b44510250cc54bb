// Unit ScreenSaver: the saver frame. Reads the command line, creates and
// drives the saver window, ends a full-screen run on user input, and on the
// Windows 9x family checks and changes the screen-saver password.
//
// Written once against the window-system seam (platform/ws.h); every
// platform difference lives behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ws.h"
#include "saver/SaverMode.h"

// Routines the frame calls with the saver window and the mode (as its byte).
using TSaverProc = std::function<void(ws::HWND window, std::uint8_t mode)>;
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
  TSaverProc OnResize;
  // The effect's routine for the displays going off and coming back.
  std::function<void(ws::HWND window, bool on)> OnDisplayPower;
};

// Module-level state, one instance per process.
struct TScreenSaverState {
  SaverMode Mode = SaverMode::Configure;
  TSaverProc OnCreate;
  TSaverProc OnTimer;
  TSaverProc OnDestroy;
  // Called on WM_SIZE; set for a run whose window may change its size (a
  // windowed run, a preview whose parent changes its size).
  TSaverProc OnResize;
  // Called when every display went off (false) and when one came back
  // (true), in every mode.
  std::function<void(ws::HWND window, bool on)> OnDisplayPower;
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
};
extern TScreenSaverState SaverState;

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

// Sets the mode from the command line, then configures, changes the password
// or runs the saver window, shown as `style` says, until it is destroyed.
// Returns the mode.
SaverMode RunScreenSaver(TSaverProc onCreate, TSaverProc onTimer, TSaverProc onDestroy,
                         TConfigureProc onConfigure, std::int32_t interval, TRunStyle style = {});
// The mode the command line asks for.
SaverMode SaverModeFromCommandLine();
// True when the first command-line argument asks for `letter` (upper case).
bool IsSwitch(char letter);
// The saver window: a child of `parent` (preview), else full screen, or an
// ordinary window for a windowed run. 0 when none could be made.
ws::HWND CreateSaverWindow(ws::HWND parent);
ws::LRESULT SaverWndProc(ws::HWND window, ws::UINT message, ws::WPARAM wParam, ws::LPARAM lParam);
void StartSaverTimer(ws::HWND window);
void StopSaverTimer(ws::HWND window);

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
void SetSaverRunning(bool running);
