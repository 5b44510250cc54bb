// Writing a file whole or not at all: the new content goes to a scratch file
// beside the file it replaces and is renamed over it once complete. Shared by
// the settings file and the picture and animation writers.
//
// What is at the path decides what happens, before anything is written:
//   - nothing, or a regular file: it is replaced (a replaced file keeps its
//     permission bits; a new one gets the mode asked for, less the umask);
//   - a symbolic link: followed as a shell's `>` follows it; the file it
//     leads to is replaced in its own folder (or created, when the link
//     leads nowhere yet) and the link stays;
//   - anything else (a folder, a device, a FIFO, a socket): refused, and
//     nothing is created.
// On failure only the scratch file is removed, never the target. The folder
// is held open from the start: the scratch file is made, renamed and removed
// through it, and a folder moved or replaced by a link meanwhile makes the
// commit fail (the scratch file removed from where it was made).
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/errors.h"

namespace linuxplat {

// A failed step: what() is "<step>: <system's text>", or for a target that
// is not a regular file just the step. Callers put their own words around it.
class ReplaceError : public plat::Error {
 public:
  ReplaceError(const std::string& step, int code, bool notRegular = false);
  // errno of the failure; 0 for a target that is not a regular file.
  int code() const { return code_; }
  // The target is there and is not a regular file.
  bool notRegular() const { return notRegular_; }

 private:
  int code_;
  bool notRegular_;
};

// The path with its symbolic links followed; the last one may lead to a
// file not yet there. Throws ReplaceError.
std::string followLinks(const std::string& path);

// The error a program output (a picture, a recording) at `path` reports:
// "<path>: not a regular file" for a target of another kind, else
// "cannot write <path>: <why>", the path shortened for the message.
plat::Error outputError(const std::string& path, const ReplaceError& e);
plat::Error outputError(const std::string& path, const std::string& why);

class ReplacingFile {
 public:
  // Checks the target and creates the scratch file (named after the target,
  // a dot and six letters or digits). Throws ReplaceError.
  ReplacingFile(const std::string& path, mode_t newFileMode);
  // Removes the scratch file unless committed.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Where to write (positioned at the start); -1 after commit.
  int fd() const { return fd_; }
  // The scratch file, for whoever must remove it if the process is stopped.
  const std::string& scratchPath() const { return scratch_; }
  // The file that will be replaced: the path with its links followed.
  const std::string& target() const { return target_; }
  const std::string& folder() const { return folder_; }

  // Writes all of `size` bytes to the scratch file, through short writes
  // and interruptions. Throws ReplaceError.
  void write(const void* data, std::size_t size);
  // Flushes the scratch file to disk, closes it and renames it over the
  // target. Throws ReplaceError, after removing the scratch file.
  void commit();
  // Removes the scratch file now (idempotent).
  void abandon();

 private:
  void closeFolder();
  // The folder's path still leads to the folder held open.
  bool folderStillThere() const;

  std::string target_;
  std::string folder_;
  std::string scratch_;      // its path, for messages and the signal handler
  std::string scratchName_;  // its name in the folder held open
  int dirFd_ = -1;
  int fd_ = -1;
};

}  // namespace linuxplat
