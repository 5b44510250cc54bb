// Writing a program output whole or not at all on Windows: the new content
// goes to a scratch file beside the target and is moved over it once
// complete (MoveFileExW, MOVEFILE_REPLACE_EXISTING). What is at the path is
// looked at first: nothing or a regular file is replaced (a link to one is
// followed: the file it leads to is replaced and the link stays); a folder,
// a device (NUL, CON, COM1...) or anything else that is not a file on a disk
// is refused with "<path>: not a regular file" and nothing is created. On
// failure only the scratch file is removed, never the target.
#pragma once

#include <string>

namespace win32plat {

class ReplacingFile {
 public:
  // Checks the target and creates the empty scratch file. Throws plat::Error
  // naming `path`.
  explicit ReplacingFile(const std::string& path);
  // Removes the scratch file unless committed.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // The scratch file (UTF-8 and UTF-16), for the encoder to write to and for
  // whoever must remove it if the process is stopped; empty once done.
  const std::string& scratchPath() const { return scratch_; }
  const std::wstring& scratchPathW() const { return wscratch_; }
  // Moves the scratch file over the target. Throws plat::Error naming
  // `path`, after removing the scratch file.
  void commit();
  // Removes the scratch file now (idempotent).
  void abandon();
  // plat::Error("cannot write <path>: <why>"), the path shortened.
  [[noreturn]] void fail(const std::string& why);

 private:
  std::string path_;
  std::wstring target_;
  std::string scratch_;
  std::wstring wscratch_;
};

}  // namespace win32plat
