#include "platform/linux/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "platform/short_path.h"

namespace linuxplat {
namespace {

namespace fs = std::filesystem;

std::string describe(const std::string& step, int code, bool notRegular) {
  if (notRegular || code == 0) return step;
  return step + ": " + std::strerror(code);
}

// Six letters or digits that differ from call to call and from process to
// process (mkstemp's pattern, which stale-file clean-ups look for).
std::string scratchSuffix() {
  // Atomic, so two threads calling in the same nanosecond still mix in different values.
  static std::atomic<std::uint64_t> counter{0};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x =
      static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
      (static_cast<std::uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15u);
  // splitmix64's finaliser spreads the bits.
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBu;
  x ^= x >> 31;
  static constexpr char kDigits[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string s(6, '0');
  // Takes base-62 digits, lowest first: x = 64 gives '2', then '1', then zeros, so "210000".
  for (char& c : s) {
    c = kDigits[x % 62];
    x /= 62;
  }
  return s;
}

}  // namespace

ReplaceError::ReplaceError(const std::string& step, int code, bool notRegular)
    : plat::Error(describe(step, code, notRegular)), code_(code), notRegular_(notRegular) {}

std::string followLinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return p;
      throw ReplaceError("cannot use " + plat::shortPath(p), errno);
    }
    if (!S_ISLNK(st.st_mode)) return p;
    // A link to something other than a file (/dev/stdout on a pipe, whose
    // link text names no path) is the caller's to refuse as it is.
    struct stat led {};
    if (::stat(p.c_str(), &led) == 0 && !S_ISREG(led.st_mode)) return p;
    std::error_code ec;
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) throw ReplaceError("cannot follow the link " + plat::shortPath(p), ec.value());
    // A relative link leads on from the link's own directory.
    p = (fs::path(p).parent_path() / to).string();
  }
  throw ReplaceError("cannot follow the links of " + plat::shortPath(path), ELOOP);
}

plat::Error outputError(const std::string& path, const std::string& why) {
  return plat::Error("cannot write " + plat::shortPath(path) + ": " + why);
}

plat::Error outputError(const std::string& path, const ReplaceError& e) {
  if (e.notRegular()) return plat::Error(plat::shortPath(path) + ": not a regular file");
  return outputError(path, e.what());
}

ReplacingFile::ReplacingFile(const std::string& path, mode_t newFileMode)
    : target_(followLinks(path)) {
  const fs::path parent = fs::path(target_).parent_path();
  folder_ = (parent.empty() ? fs::path(".") : parent).string();
  bool keepMode = false;
  mode_t mode = 0;
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      throw ReplaceError(plat::shortPath(target_) + " is not a regular file", 0, true);
    keepMode = true;
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    throw ReplaceError("cannot use " + plat::shortPath(target_), errno);
  }
  // Beside the target, so that the rename stays on one file system. The
  // folder is held open: the scratch file is made, renamed and removed
  // through it, whatever becomes of the folder's path meanwhile.
  dirFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder one may write in but not list is held by its path alone (its
  // rename is then not flushed to disk).
  if (dirFd_ < 0 && errno == EACCES)
    dirFd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0)
    throw ReplaceError("cannot create a temporary file in " + plat::shortPath(folder_), errno);
  const std::string name = fs::path(target_).filename().string();
  for (int attempt = 0; fd_ < 0; ++attempt) {
    scratchName_ = name + "." + scratchSuffix();
    fd_ = ::openat(dirFd_, scratchName_.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, newFileMode);
    if (fd_ < 0 && (errno != EEXIST || attempt >= 100)) {
      const int err = errno;
      scratchName_.clear();
      closeFolder();
      throw ReplaceError("cannot create a temporary file in " + plat::shortPath(folder_), err);
    }
  }
  scratch_ = target_ + "." + scratchName_.substr(name.size() + 1);
  if (keepMode && ::fchmod(fd_, mode) != 0) {
    const int err = errno;
    abandon();
    closeFolder();
    throw ReplaceError("cannot set the mode of the temporary file", err);
  }
}

ReplacingFile::~ReplacingFile() {
  abandon();
  closeFolder();
}

void ReplacingFile::closeFolder() {
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = -1;
}

void ReplacingFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!scratchName_.empty() && dirFd_ >= 0) ::unlinkat(dirFd_, scratchName_.c_str(), 0);
  scratchName_.clear();
  scratch_.clear();
}

bool ReplacingFile::folderStillThere() const {
  struct stat held {
  }, now{};
  return ::fstat(dirFd_, &held) == 0 && ::stat(folder_.c_str(), &now) == 0 &&
         held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

// write() may accept only part of the data, so the loop continues from `done`. An interrupted call
// is repeated, and a result of zero becomes EIO instead of looping forever.
void ReplacingFile::write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    if (fd_ < 0) throw ReplaceError("cannot write: the file is closed", EBADF);
    const ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ReplaceError("cannot write the temporary file", n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
}

void ReplacingFile::commit() {
  if (fd_ < 0) throw ReplaceError("cannot write: the file is closed", EBADF);
  auto failed = [&](const std::string& step, int err) {
    abandon();
    throw ReplaceError(step, err);
  };
  // A file system that cannot sync (a pipe-like one) is not an error.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
    failed("cannot flush the temporary file", errno);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) failed("cannot close the temporary file", errno);
  // A folder moved away or replaced (by a link, say) while the file was
  // written is no longer where the file was asked for: nothing is put there
  // or anywhere else.
  if (!folderStillThere())
    failed("cannot replace " + plat::shortPath(target_) + ": its folder " +
               plat::shortPath(folder_) + " was moved or replaced while the file was written",
           0);
  const std::string name = fs::path(target_).filename().string();
  if (::renameat(dirFd_, scratchName_.c_str(), dirFd_, name.c_str()) != 0)
    failed("cannot replace " + plat::shortPath(target_), errno);
  scratchName_.clear();
  scratch_.clear();
  // Make the rename itself durable; the new file is in place either way.
  ::fsync(dirFd_);
  closeFolder();
}

}  // namespace linuxplat
