// Pieces of the Windows platform, each in its own file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/components.h"
#include "platform/dialog.h"
#include "platform/ws.h"

namespace win32plat {
// UTF-8 <-> UTF-16. Invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The per-user store on the registry under HKEY_CURRENT_USER.
std::unique_ptr<plat::UserStore> openRegistryStore();
// DirectSound; a device that cannot be opened gives a silent one.
std::unique_ptr<plat::SoundDevice> openDirectSound();
// Picture formats decoded by WIC (bitmaps, icons, JPEG, PNG, GIF, TIFF) and
// by GDI (metafiles).
void registerDecoders();
// The settings dialog's window.
std::unique_ptr<dlg::SettingsView> openSettingsView();
// The Win32 window system.
std::unique_ptr<ws::WindowSystem> openWin32(std::string& why);
}  // namespace win32plat
