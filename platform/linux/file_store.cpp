// The per-user store on Linux: one text file,
//   $XDG_CONFIG_HOME/rainpond/settings.reg   (else ~/.config/rainpond/...)
// in the text of platform/common/settings_file.h (or a regedit export in
// UTF-16, which a save rewrites as that text). Lines of it that did not
// parse are dropped only when the file is next written by a save; loading
// never rewrites a file that is there (it only creates a missing one).
// What runs keep for the next one (where a shuffle stands) is a store of
// the same kind in $XDG_STATE_HOME/rainpond/state.reg (else
// ~/.local/state/rainpond/...).
//
// The file is only ever replaced as a whole: the new text goes to a
// temporary file in the same directory, which is flushed to disk and renamed
// over the old one, so a failed or interrupted save leaves the previous file
// intact. A settings.reg that is a link is followed: the file it leads to is
// the one replaced, in its own directory, and the link stays. The replaced
// file keeps its permission bits; a new one is readable by its owner only.
// A file that is there but cannot be read is never replaced; neither is
// anything that is not a regular file (a FIFO would block the reader for
// ever, a device would never end) nor a file over kMaxFileSize.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/common/settings_file.h"
#include "platform/errors.h"
#include "platform/linux/linux.h"
#include "platform/linux/replace_file.h"

namespace {

namespace fs = std::filesystem;
using plat::settingsfile::Key;
using plat::settingsfile::Value;

// Twelve values take a few hundred bytes and a picture list of thousands of
// files well under one MiB; a bigger file is not one this program wrote.
constexpr std::size_t kMaxFileSize = std::size_t{8} << 20;
constexpr const char* kMaxFileSizeText = "8 MiB";

// Temporary files of a save that never reached its rename are removed by a
// later save once they are this old; a save takes milliseconds, so a
// younger one may be another process's save in progress.
constexpr time_t kStaleTempSeconds = 10 * 60;

std::string systemText(int err) { return std::strerror(err); }

struct Location {
  std::string dir;      // .../rainpond
  std::string path;     // .../rainpond/settings.reg
  std::string subject;  // "the settings", for the messages
};

Location locate() {
  const std::string base = linuxplat::configHome();
  if (base.empty()) {
    throw plat::RegistryError(
        "Cannot find the settings directory: neither XDG_CONFIG_HOME nor HOME is an "
        "absolute path.");
  }
  return {base + "/rainpond", base + "/rainpond/settings.reg", "the settings"};
}

// What runs keep for the next one (where a shuffle stands): not settings,
// so not beside them.
Location locateState() {
  const std::string base = linuxplat::stateHome();
  if (base.empty()) {
    throw plat::RegistryError(
        "Cannot find the state directory: neither XDG_STATE_HOME nor HOME is an absolute path.");
  }
  return {base + "/rainpond", base + "/rainpond/state.reg", "the run's state"};
}

// What is being saved where, for the messages.
struct Saving {
  std::string subject;  // "the settings"
  std::string path;
};

[[noreturn]] void fail(const Saving& s, const std::string& what, int err) {
  throw plat::RegistryError("Cannot save " + s.subject + " to " + s.path + ": " + what + ": " +
                            systemText(err) + ".");
}

// mkdir -p, mode 0700 for what it creates.
void makeDirs(const std::string& dir, const Saving& path) {
  std::string sofar;
  std::size_t p = 0;
  while (p != std::string::npos) {
    p = dir.find('/', p + 1);
    sofar = dir.substr(0, p);
    if (sofar.empty()) continue;
    if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) {
      fail(path, "cannot create the directory " + sofar, errno);
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) fail(path, "cannot use the directory " + dir, errno);
  if (!S_ISDIR(st.st_mode)) fail(path, dir + " is not a directory", ENOTDIR);
}

constexpr const char* kNotRegular = "it is not a regular file";

// Reads a regular file of at most kMaxFileSize bytes whole; empty, or why
// it cannot be read.
std::string readFile(int fd, std::string& text) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return systemText(errno);
  if (S_ISDIR(st.st_mode)) return systemText(EISDIR);
  if (!S_ISREG(st.st_mode)) return kNotRegular;
  const std::string tooBig = std::string("it is larger than ") + kMaxFileSizeText;
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) return tooBig;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemText(errno);
    }
    if (n == 0) return {};
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxFileSize) return tooBig;  // it grew while being read
  }
}

// Removes what saves into `dir` left behind when they were stopped between
// writing and renaming: our own regular files named `base` + "." + six
// letters or digits (mkstemp's pattern), untouched for kStaleTempSeconds.
void removeStaleTemps(const std::string& dir, const std::string& base) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const time_t now = ::time(nullptr);
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() != base.size() + 7 || name.substr(0, base.size()) != base ||
        name[base.size()] != '.') {
      continue;
    }
    bool pattern = true;
    for (const char c : name.substr(base.size() + 1)) {
      pattern =
          pattern && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    }
    if (!pattern) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (now - st.st_mtime < kStaleTempSeconds) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

namespace {

// $VAR when it is absolute (a relative one is ignored), else ~/`fallback`
// (HOME, or the password database); empty when there is none.
std::string xdgHome(const char* var, const char* fallback) {
  std::string base;
  const char* xdg = std::getenv(var);
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    std::string h = home && home[0] == '/' ? home : "";
    if (h.empty()) {
      if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        h = pw->pw_dir;
      }
    }
    if (h.empty()) return {};
    base = h + "/" + fallback;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

std::string linuxplat::configHome() { return xdgHome("XDG_CONFIG_HOME", ".config"); }

std::string linuxplat::stateHome() { return xdgHome("XDG_STATE_HOME", ".local/state"); }

void linuxplat::saveFileSafely(const std::string& dir, const std::string& path,
                               const std::string& text, const std::string& subject) {
  const Saving saving{subject, path};
  makeDirs(dir, saving);
  // Links are followed; a file of another kind standing there is left alone.
  std::string target, folder;
  try {
    linuxplat::ReplacingFile file(path, 0600);
    target = file.target();
    folder = file.folder();
    file.write(text.data(), text.size());
    file.commit();
  } catch (const linuxplat::ReplaceError& e) {
    throw plat::RegistryError("Cannot save " + subject + " to " + path + ": " + e.what() + ".");
  }
  removeStaleTemps(folder, fs::path(target).filename().string());
}

namespace {

void commit(const Location& loc, const std::string& text) {
  // A file this program could not read back would lose every setting.
  if (text.size() > kMaxFileSize) {
    throw plat::RegistryError("Cannot save " + loc.subject + " to " + loc.path +
                              ": they would take more than " + kMaxFileSizeText + ".");
  }
  linuxplat::saveFileSafely(loc.dir, loc.path, text, loc.subject);
}

// ---------------------------------------------------------------- the store
class FileStore : public plat::UserStore {
 public:
  explicit FileStore(Location (*where)()) : where_(where) {}

  bool openKey(const std::string& key, bool canCreate) override {
    loc_ = where_();
    keys_.clear();
    current_ = -1;
    dirty_ = false;
    // Without O_NONBLOCK, opening a FIFO waits for a writer that never
    // comes; what the descriptor is gets checked before reading.
    const int fd = ::open(loc_.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const bool exists = fd >= 0;
    if (exists) {
      std::string text;
      const std::string why = readFile(fd, text);
      ::close(fd);
      if (!why.empty()) unreadable(why);
      std::string problem;
      const std::string decoded = plat::settingsfile::decode(text, problem);
      if (!problem.empty()) unreadable(problem);
      keys_ = plat::settingsfile::parse(decoded);
    } else if (errno != ENOENT) {
      const int err = errno;
      // It is there but cannot be read: never replace it on a guess. A
      // socket cannot be opened at all (ENXIO).
      struct stat st {};
      if (err == ENXIO && ::stat(loc_.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unreadable(kNotRegular);
      unreadable(systemText(err));
    }
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (plat::sameIgnoringAsciiCase(keys_[i].name, key)) current_ = static_cast<int>(i);
    }
    if (current_ < 0) {
      if (!canCreate) return false;
      keys_.push_back(Key{key, {}, {}});
      current_ = static_cast<int>(keys_.size()) - 1;
      // A new file is written at once. A file that is there is only ever
      // rewritten by writes: an empty key reads like a missing one, and
      // lines that did not parse are not dropped just by looking.
      dirty_ = !exists;
    }
    return true;
  }

  void closeKey() override {
    if (current_ < 0) return;
    current_ = -1;
    if (!dirty_) return;
    dirty_ = false;
    commit(loc_, plat::settingsfile::format(keys_));
  }

  bool valueExists(const std::string& name) override { return find(name) != nullptr; }

  std::int32_t readInteger(const std::string& name) override {
    const Value* v = find(name);
    if (!v)
      throw plat::RegistryError("The setting \"" + name + "\" is missing in " + loc_.path + ".");
    if (v->kind != Value::Integer) wrongKind(name, "an integer");
    return v->i;
  }

  std::string readString(const std::string& name) override {
    const Value* v = find(name);
    if (!v) return {};
    if (v->kind != Value::String) wrongKind(name, "a string");
    return v->s;
  }

  void writeInteger(const std::string& name, std::int32_t value) override {
    Value& v = slot(name);
    v.kind = Value::Integer;
    v.i = value;
    v.s.clear();
  }

  void writeString(const std::string& name, const std::string& value) override {
    Value& v = slot(name);
    v.kind = Value::String;
    v.i = 0;
    v.s = value;
  }

 private:
  [[noreturn]] void unreadable(const std::string& why) {
    throw plat::RegistryError("Cannot read " + loc_.subject + " from " + loc_.path + ": " + why +
                              ".");
  }
  [[noreturn]] void wrongKind(const std::string& name, const char* kind) {
    throw plat::RegistryError("The setting \"" + name + "\" in " + loc_.path + " is not " + kind +
                              ".");
  }
  Key& key() {
    if (current_ < 0) throw plat::RegistryError("No settings key is open.");
    return keys_[static_cast<std::size_t>(current_)];
  }
  const Value* find(const std::string& name) { return key().find(name); }
  Value& slot(const std::string& name) {
    dirty_ = true;
    return key().slot(name);
  }

  Location (*where_)();
  Location loc_;
  std::vector<Key> keys_;
  int current_ = -1;
  bool dirty_ = false;
};

}  // namespace

std::unique_ptr<plat::UserStore> linuxplat::openFileStore() {
  return std::make_unique<FileStore>(&locate);
}

std::unique_ptr<plat::UserStore> linuxplat::openStateFileStore() {
  return std::make_unique<FileStore>(&locateState);
}
