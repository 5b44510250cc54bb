// File status and folder listings on Windows: GetFileInformationByHandle
// (and the change time from GetFileInformationByHandleEx) and
// FindFirstFileExW.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/long_path.h"
#include "platform/win32/win32.h"

// Win32 after the seam headers: its macros would rename their names.
#include <windows.h>

namespace plat {

namespace {

using win32plat::narrow;
using win32plat::systemText;

// The path as Windows opens it at any length (\\?\ from 248 characters).
std::wstring openableW(const std::string& utf8) { return plat::openablePath(utf8).native(); }

// 100-nanosecond ticks since 1601 as nanoseconds since 1970.
std::int64_t nanos(std::int64_t ticks) {
  constexpr std::int64_t k1601To1970 = 116444736000000000;
  return (ticks - k1601To1970) * 100;
}
std::int64_t nanos(const FILETIME& t) {
  return nanos(
      static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime));
}

FileKind kindOf(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::Other;
  return FileKind::File;
}

}  // namespace

std::optional<FileStatus> fileStatus(const std::string& path, std::string* why) {
  if (path.empty()) {
    if (why) *why = systemText(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  // Nothing but the attributes asked for; links are followed; backup
  // semantics open folders too.
  const HANDLE h = CreateFileW(openableW(path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (why) *why = systemText(GetLastError());
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  const DWORD error = ok ? 0 : GetLastError();
  FILE_BASIC_INFO basic{};
  const bool haveBasic =
      ok && GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0;
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  if (!ok) {
    if (why) *why = systemText(error);
    return std::nullopt;
  }
  FileStatus s;
  s.kind = type == FILE_TYPE_DISK ? kindOf(info.dwFileAttributes) : FileKind::Other;
  s.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  s.modified = nanos(info.ftLastWriteTime);
  // The change time moves with the attributes and the security (the
  // counterpart of chmod); where the volume keeps none, the attributes
  // themselves stand in for it.
  s.changed = haveBasic ? nanos(basic.ChangeTime.QuadPart) : std::int64_t{info.dwFileAttributes};
  s.volume = info.dwVolumeSerialNumber;
  s.fileId = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return s;
}

bool readFolder(const std::string& path, std::vector<FolderEntry>& out, std::string& why) {
  out.clear();
  WIN32_FIND_DATAW data{};
  const std::wstring pattern = (plat::openablePath(path) / L"*").native();
  const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // An empty drive has not even "." to find.
    if (error == ERROR_FILE_NOT_FOUND) return true;
    why = systemText(error);
    return false;
  }
  for (;;) {
    const std::wstring wname = data.cFileName;
    if (wname != L"." && wname != L"..") {
      FolderEntry entry;
      entry.name = narrow(wname);
      entry.hidden = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link or a junction counts as what it leads to.
        const std::optional<FileStatus> target = fileStatus(joinPath(path, entry.name));
        entry.kind = target ? target->kind : FileKind::Other;
      } else {
        entry.kind = kindOf(data.dwFileAttributes);
      }
      out.push_back(std::move(entry));
    }
    if (!FindNextFileW(find, &data)) break;
  }
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) {
    why = systemText(error);
    return false;
  }
  return true;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  if (last == '\\' || last == '/' || (folder.size() == 2 && last == ':')) return folder + name;
  return folder + "\\" + name;
}

}  // namespace plat
