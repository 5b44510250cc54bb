// File status and folder listings on Linux: stat(2) and readdir(3).
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace plat {

namespace {

// Nanoseconds since the epoch: 2 s and 5 ns give 2'000'000'005. The cast comes before the
// multiplication, so the product is 64-bit even where time_t is narrower.
std::int64_t nanos(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::File;
  if (S_ISDIR(mode)) return FileKind::Folder;
  return FileKind::Other;
}

}  // namespace

std::optional<FileStatus> fileStatus(const std::string& path, std::string* why) {
  struct stat st {};
  // c_str() ends at the first NUL, so "a\0b" would get the status of "a"; such a path is reported
  // as missing instead.
  if (path.empty() || path.find('\0') != std::string::npos) {
    if (why) *why = std::strerror(ENOENT);
    return std::nullopt;
  }
  // stat follows links: kind, size, times and ids are the target's, and a dangling link fails.
  if (::stat(path.c_str(), &st) != 0) {
    if (why) *why = std::strerror(errno);
    return std::nullopt;
  }
  FileStatus s;
  s.kind = kindOf(st.st_mode);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.modified = nanos(st.st_mtim);
  s.changed = nanos(st.st_ctim);
  s.volume = static_cast<std::uint64_t>(st.st_dev);
  s.fileId = static_cast<std::uint64_t>(st.st_ino);
  return s;
}

// Entries come unsorted, in readdir's order. When reading fails midway, `out` keeps those found so
// far.
bool readFolder(const std::string& path, std::vector<FolderEntry>& out, std::string& why) {
  out.clear();
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
  if (!dir) {
    why = std::strerror(errno);
    return false;
  }
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart. It is
    // cleared on each round because the stat below may have set it.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) break;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.name = name;
    entry.hidden = name[0] == '.';
    switch (e->d_type) {
      case DT_REG:
        entry.kind = FileKind::File;
        break;
      case DT_DIR:
        entry.kind = FileKind::Folder;
        break;
      case DT_LNK:
      case DT_UNKNOWN: {
        // A link counts as what it leads to; some file systems tell no kind.
        struct stat st {};
        const std::string full = joinPath(path, name);
        // A dangling link stays listed, as Other.
        entry.kind = ::stat(full.c_str(), &st) == 0 ? kindOf(st.st_mode) : FileKind::Other;
        break;
      }
      default:
        entry.kind = FileKind::Other;
        break;
    }
    out.push_back(std::move(entry));
  }
  if (errno != 0) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  // Tested first because back() needs a non-empty string. "/" and "a" give "/a", not "//a".
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace plat
