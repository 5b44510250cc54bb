#include "platform/win32/replace_file.h"

#include <string>

#include "platform/errors.h"
#include "platform/long_path.h"
#include "platform/short_path.h"
#include "platform/win32/win32.h"

// Win32 after the seam headers: its macros would rename their names.
#include <windows.h>

namespace win32plat {
namespace {

// The file the path names with its links followed; empty when nothing is
// there. Throws for what is there and is not a file on a disk.
std::wstring existingTarget(const std::string& path, const std::wstring& wpath) {
  // No access asked for: this only looks. Backup semantics open folders too.
  HANDLE h = CreateFileW(wpath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A missing file, or a missing folder, which the scratch file reports.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    throw plat::Error("cannot write " + plat::shortPath(path) + ": " + systemText(error));
  }
  const DWORD type = GetFileType(h);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  bool regular =
      type == FILE_TYPE_DISK && known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  std::wstring target = wpath;
  const DWORD attributes = GetFileAttributesW(wpath.c_str());
  if (regular && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link: replace the file it leads to, not the link.
    std::wstring final(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), 0);
    if (n >= final.size()) {
      final.resize(n + 1);
      n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), 0);
    }
    if (n == 0 || n >= final.size()) regular = false;
    final.resize(n);
    target = final;
  }
  CloseHandle(h);
  if (!regular) throw plat::Error(plat::shortPath(path) + ": not a regular file");
  return target;
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& path) : path_(path) {
  const std::wstring wpath = plat::openablePath(path).wstring();
  target_ = existingTarget(path, wpath);
  if (target_.empty()) target_ = wpath;
  // Beside the target, so that the move stays on one volume.
  const std::wstring base = target_ + L"." + std::to_wstring(GetCurrentProcessId()) + L"-";
  for (int attempt = 0;; ++attempt) {
    wscratch_ = base + std::to_wstring(attempt) + L".part";
    HANDLE h = CreateFileW(wscratch_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      break;
    }
    const DWORD error = GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt >= 100) {
      wscratch_.clear();
      fail("cannot create a temporary file beside it: " + systemText(error));
    }
  }
  scratch_ = narrow(wscratch_);
}

ReplacingFile::~ReplacingFile() { abandon(); }

void ReplacingFile::abandon() {
  if (!wscratch_.empty()) DeleteFileW(wscratch_.c_str());
  wscratch_.clear();
  scratch_.clear();
}

void ReplacingFile::fail(const std::string& why) {
  abandon();
  throw plat::Error("cannot write " + plat::shortPath(path_) + ": " + why);
}

void ReplacingFile::commit() {
  if (wscratch_.empty()) fail("it is already written");
  if (!MoveFileExW(wscratch_.c_str(), target_.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail(systemText(GetLastError()));
  wscratch_.clear();
  scratch_.clear();
}

}  // namespace win32plat
