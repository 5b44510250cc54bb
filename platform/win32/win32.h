// Pieces of the Windows platform, each in its own file.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/dialog.h"
#include "platform/password.h"
#include "platform/pictures.h"
#include "platform/sound.h"
#include "platform/store.h"
#include "platform/ws.h"

namespace win32plat {
// UTF-8 <-> UTF-16. Invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// The system's text for a Win32 error code (GetLastError), without its
// closing full stop; "error N" where the system has none.
std::string systemText(unsigned long error);

// The per-user store on the registry under HKEY_CURRENT_USER.
std::unique_ptr<plat::UserStore> openRegistryStore();
// DirectSound; a device that cannot be opened gives a silent one.
std::unique_ptr<plat::SoundDevice> openDirectSound();
// Picture formats decoded by WIC (bitmaps, icons, JPEG, PNG, GIF, TIFF) and
// by GDI (metafiles).
void registerDecoders();
// Decodes request.path in a child process held by a job object (the
// decoding service of Windows). Throws PictureError with its cause.
plat::Image decodeInChild(const plat::PictureRequest& request);
// The report file at `path`, appended to a line at a time (several
// threads and processes may share it); nullptr when it cannot be opened.
std::unique_ptr<std::ostream> openReportFile(const std::wstring& path);
// The settings dialog's window.
std::unique_ptr<dlg::SettingsView> openSettingsView();
// The Win32 window system.
std::unique_ptr<ws::WindowSystem> openWin32(std::string& why);
// The password pieces of the 9x family (platform id, saver-running flag,
// libraries loaded by name).
std::shared_ptr<plat::PasswordPlatform> openPasswordPlatform();
// The platform id (GetVersionEx's dwPlatformId) as the password pieces find
// it: RtlGetVersion's answer where ntdll has it, else GetVersionExW's, and
// the NT family when neither answers. A source fills the id and says
// whether it answered; a null one is a function the system lacks.
using VersionSource = bool (*)(std::uint32_t& platformId);
std::uint32_t platformIdFrom(VersionSource rtl, VersionSource versionEx);
}  // namespace win32plat
