// The report file: a screen saver on Windows has no console, so what Linux
// prints on stderr goes, when asked for, to a file. Every line is appended
// with one write of its own under a lock of the whole file, so lines from
// several threads or processes sharing the file stay whole (Wine does not
// make appending through FILE_APPEND_DATA one step, Windows does).

#include <filesystem>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

#include "platform/long_path.h"
#include "platform/win32/win32.h"

// Win32 after the seam headers: its macros would rename their names.
#include <windows.h>

namespace win32plat {
namespace {

class LineAppender : public std::streambuf {
 public:
  explicit LineAppender(HANDLE file) : file_(file) {}
  ~LineAppender() override {
    sync();
    CloseHandle(file_);
  }

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(lock_);
    for (std::streamsize i = 0; i < n; ++i) {
      pending_.push_back(s[i]);
      if (s[i] == '\n' && !writePending()) return i;
    }
    return n;
  }

  int sync() override {
    std::lock_guard lock(lock_);
    return writePending() ? 0 : -1;
  }

 private:
  bool writePending() {
    if (pending_.empty()) return true;
    OVERLAPPED whole{};
    const bool locked =
        LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
    DWORD written = 0;
    const bool ok = SetFilePointerEx(file_, LARGE_INTEGER{}, nullptr, FILE_END) != 0 &&
                    WriteFile(file_, pending_.data(), static_cast<DWORD>(pending_.size()), &written,
                              nullptr) != 0 &&
                    written == pending_.size();
    if (locked) UnlockFileEx(file_, 0, MAXDWORD, MAXDWORD, &whole);
    pending_.clear();
    return ok;
  }

  HANDLE file_;
  std::mutex lock_;
  std::string pending_;
};

class ReportFile : public std::ostream {
 public:
  explicit ReportFile(HANDLE file) : std::ostream(nullptr), buf_(file) { rdbuf(&buf_); }

 private:
  LineAppender buf_;
};

}  // namespace

std::unique_ptr<std::ostream> openReportFile(const std::wstring& path) {
  // Write access, which the lock needs; every write goes to the end.
  const HANDLE file =
      CreateFileW(plat::openablePath(std::filesystem::path(path)).c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<ReportFile>(file);
}

}  // namespace win32plat
