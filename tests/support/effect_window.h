// A window procedure that does with the effect what the saver frame does:
// CreateEffect on WM_CREATE (with the command line's values `run`), kept in
// `host`, DestroyEffect on WM_DESTROY, in `mode`.
#pragma once

#include <cstdint>
#include <memory>

#include "effect/UMain.h"
#include "platform/ws.h"
#include "settings/RunOverrides.h"

namespace effect_window {

inline std::uint8_t mode = 3;  // Run
inline TRunOverrides run;
// The host of the window last made; the test frees it (before its window
// system goes).
inline std::unique_ptr<TFMain> host;

inline ws::LRESULT proc(ws::HWND hwnd, ws::UINT msg, ws::WPARAM wParam, ws::LPARAM lParam) {
  if (msg == ws::WM_CREATE) {
    host = CreateEffect(hwnd, mode, run);
    return 0;
  }
  if (msg == ws::WM_DESTROY) {
    DestroyEffect(host.get(), hwnd, mode);
    return 0;
  }
  return ws::defWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace effect_window
