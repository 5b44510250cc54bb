// What the file system says about a file or a folder: its kind and status
// (size, modification and change times, which file it is), and the names
// in a folder. The effect asks here, never the system itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat {

enum class FileKind : std::uint8_t { File, Folder, Other };

// A file's status, links followed. Two statuses are equal only when they
// are of the same file (volume and file id) with the same size, contents'
// time and status-change time: a chmod, a rename over it or a copy that
// kept the old times all make a difference.
struct FileStatus {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970, the contents' last change
  std::int64_t changed = 0;   // nanoseconds since 1970, the status's last change
  std::uint64_t volume = 0;   // the device or volume the file is on
  std::uint64_t fileId = 0;   // the file on that volume (inode, file index)
  friend bool operator==(const FileStatus&, const FileStatus&) = default;
};

// The status of what `path` (UTF-8) names, links followed; none when there
// is nothing there or it cannot be told, `why` (when given) then says why
// in the system's words.
std::optional<FileStatus> fileStatus(const std::string& path, std::string* why = nullptr);

// One name in a folder. `kind` follows links (a link that leads nowhere is
// Other); `hidden` is the system's own mark: a leading "." on Linux, the
// hidden attribute on Windows.
struct FolderEntry {
  std::string name;  // UTF-8, without the folder
  FileKind kind = FileKind::Other;
  bool hidden = false;
};

// The names in the folder `path`, "." and ".." left out, in no particular
// order. False when the folder cannot be read; `why` then says why.
bool readFolder(const std::string& path, std::vector<FolderEntry>& out, std::string& why);

// `folder` and `name` joined with the system's separator.
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace plat
