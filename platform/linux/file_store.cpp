// The per-user store on Linux: one text file,
//   $XDG_CONFIG_HOME/rainpond/settings.reg   (else ~/.config/rainpond/...)
// in a REGEDIT4-like format:
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\software\Lagunet]
//   "DropNums"=dword:00000028
//   "BackPic"="\"C:\\a b.jpg\";D:\\c.png"
//
// Integers are dwords in hex (two's complement for negative numbers);
// strings are in double quotes with \\ \" \n \r \t and \xHH for the other
// control bytes; bytes >= 0x80 (UTF-8) are stored as they are. Key and value
// names compare without regard to ASCII case, like the registry's.
//
// Reading keeps whatever parses: a line that is not a key header, a string
// value or a dword (a hand-edit gone wrong) is skipped, and values of other
// registry kinds ("x"=hex:...) are kept as they stand, so they read as the
// wrong kind and survive a save. Skipped lines are dropped only when the
// file is next written by a save; loading never rewrites a file that is
// there (it only creates a missing one).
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

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/linux/linux.h"

namespace {

constexpr std::string_view kRoot = "HKEY_CURRENT_USER\\";

// Twelve values take a few hundred bytes and a picture list of thousands of
// files well under one MiB; a bigger file is not one this program wrote.
constexpr std::size_t kMaxFileSize = std::size_t{8} << 20;
constexpr const char* kMaxFileSizeText = "8 MiB";

// Temporary files of a save that never reached its rename are removed by a
// later save once they are this old; a save takes milliseconds, so a
// younger one may be another process's save in progress.
constexpr time_t kStaleTempSeconds = 10 * 60;

struct Value {
  enum Kind { Integer, String, Other } kind = Other;
  std::string name;
  std::int32_t i = 0;
  std::string s;  // the string, or the raw text after '=' for Other
};

// Names compare without regard to ASCII case; this is the form they are
// looked up by.
std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct Key {
  std::string name;  // without the root
  std::vector<Value> values;
  std::unordered_map<std::string, std::size_t> index;  // folded name -> values

  Value* find(std::string_view valueName) {
    const auto it = index.find(folded(valueName));
    return it == index.end() ? nullptr : &values[it->second];
  }
  // The value of that name, added with no kind when missing.
  Value& slot(std::string_view valueName) {
    const auto [it, added] = index.try_emplace(folded(valueName), values.size());
    if (added) values.push_back(Value{Value::Other, std::string(valueName), 0, {}});
    return values[it->second];
  }
};

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string systemText(int err) { return std::strerror(err); }

// ---------------------------------------------------------------- text format
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Reads a quoted string starting at s[p] == '"'. On success p is just past
// the closing quote.
std::optional<std::string> unquote(std::string_view s, std::size_t& p) {
  if (p >= s.size() || s[p] != '"') return std::nullopt;
  std::string out;
  for (++p; p < s.size(); ++p) {
    const char c = s[p];
    if (c == '"') {
      ++p;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++p >= s.size()) return std::nullopt;
    switch (s[p]) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        if (p + 2 >= s.size()) return std::nullopt;
        const int hi = hexDigit(s[p + 1]);
        const int lo = hexDigit(s[p + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        p += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Parses one value line; nothing when it does not parse.
std::optional<Value> parseValue(std::string_view line) {
  std::size_t p = 0;
  auto name = unquote(line, p);
  if (!name) return std::nullopt;
  std::string_view rest = trim(line.substr(p));
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  rest = trim(rest.substr(1));
  Value v;
  v.name = std::move(*name);
  if (!rest.empty() && rest.front() == '"') {
    std::size_t q = 0;
    auto text = unquote(rest, q);
    if (!text || !trim(rest.substr(q)).empty()) return std::nullopt;
    v.kind = Value::String;
    v.s = std::move(*text);
    return v;
  }
  constexpr std::string_view kDword = "dword:";
  if (rest.size() > kDword.size() && sameName(rest.substr(0, kDword.size()), kDword)) {
    const std::string_view digits = rest.substr(kDword.size());
    if (digits.size() > 8) return std::nullopt;
    std::uint32_t u = 0;
    for (char c : digits) {
      const int d = hexDigit(c);
      if (d < 0) return std::nullopt;
      u = u * 16 + static_cast<std::uint32_t>(d);
    }
    v.kind = Value::Integer;
    v.i = static_cast<std::int32_t>(u);
    return v;
  }
  // Another registry kind (hex:..., hex(2):...): kept as it stands.
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = rest[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '(' || c == ')')) {
      return std::nullopt;
    }
  }
  v.kind = Value::Other;
  v.s.assign(rest);
  return v;
}

// Linear in the size of the text: keys and values are found through their
// folded names, never by walking the ones read so far.
std::vector<Key> parse(std::string_view text) {
  std::vector<Key> keys;
  std::unordered_map<std::string, std::size_t> keyIndex;  // folded name -> keys
  std::size_t current = 0;
  bool inKey = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      inKey = false;
      if (line.back() != ']') continue;
      const std::string_view full = line.substr(1, line.size() - 2);
      if (full.size() <= kRoot.size() || !sameName(full.substr(0, kRoot.size()), kRoot)) {
        continue;  // another root: not ours
      }
      const std::string_view name = full.substr(kRoot.size());
      const auto [it, added] = keyIndex.try_emplace(folded(name), keys.size());
      if (added) keys.push_back(Key{std::string(name), {}, {}});
      current = it->second;
      inKey = true;
      continue;
    }
    if (!inKey) continue;
    auto value = parseValue(line);
    if (!value) continue;
    Key& key = keys[current];
    Value& v = key.slot(value->name);
    v = std::move(*value);  // the later line wins, name and all
  }
  return keys;
}

std::string format(const std::vector<Key>& keys) {
  std::string out = "REGEDIT4\n";
  for (const Key& k : keys) {
    out += "\n[";
    out += kRoot;
    out += k.name;
    out += "]\n";
    for (const Value& v : k.values) {
      out += quote(v.name);
      out += '=';
      switch (v.kind) {
        case Value::Integer: {
          char buf[16];
          std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<std::uint32_t>(v.i));
          out += buf;
          break;
        }
        case Value::String:
          out += quote(v.s);
          break;
        case Value::Other:
          out += v.s;
          break;
      }
      out += '\n';
    }
  }
  return out;
}

// ---------------------------------------------------------------- files
struct Location {
  std::string dir;   // .../rainpond
  std::string path;  // .../rainpond/settings.reg
};

Location locate() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;  // a relative XDG_CONFIG_HOME is ignored
  } else {
    const char* home = std::getenv("HOME");
    std::string h = home && home[0] == '/' ? home : "";
    if (h.empty()) {
      if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        h = pw->pw_dir;
      }
    }
    if (h.empty()) {
      throw plat::RegistryError(
          "Cannot find the settings directory: neither XDG_CONFIG_HOME nor HOME is an "
          "absolute path.");
    }
    base = h + "/.config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return {base + "/rainpond", base + "/rainpond/settings.reg"};
}

[[noreturn]] void fail(const std::string& path, const std::string& what, int err) {
  throw plat::RegistryError("Cannot save the settings to " + path + ": " + what + ": " +
                            systemText(err) + ".");
}

// mkdir -p, mode 0700 for what it creates.
void makeDirs(const std::string& dir, const std::string& path) {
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

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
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

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a save replaces: the settings path with its links followed (the
// last one may lead to a file not yet there).
std::string linkTarget(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return p;
      fail(path, "cannot use " + p, errno);
    }
    if (!S_ISLNK(st.st_mode)) return p;
    std::string to(PATH_MAX, '\0');
    const ssize_t n = ::readlink(p.c_str(), to.data(), to.size());
    if (n < 0) fail(path, "cannot follow the link " + p, errno);
    if (static_cast<std::size_t>(n) >= to.size())
      fail(path, "cannot follow the link " + p, ENAMETOOLONG);
    to.resize(static_cast<std::size_t>(n));
    p = to.front() == '/' ? to : directoryOf(p) + "/" + to;
  }
  fail(path, "cannot follow its links", ELOOP);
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

void commit(const Location& loc, const std::string& text) {
  // A file this program could not read back would lose every setting.
  if (text.size() > kMaxFileSize) {
    throw plat::RegistryError("Cannot save the settings to " + loc.path +
                              ": they would take more than " + kMaxFileSizeText + ".");
  }
  makeDirs(loc.dir, loc.path);
  const std::string target = linkTarget(loc.path);
  const std::string dir = directoryOf(target);
  // Keep the permission bits of the file being replaced. It was read as a
  // regular file; if something else stands there now, leave it alone.
  bool keepMode = false;
  mode_t mode = 0;
  {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) {
        throw plat::RegistryError("Cannot save the settings to " + loc.path + ": " + target +
                                  " is not a regular file.");
      }
      keepMode = true;
      mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
      fail(loc.path, "cannot use " + target, errno);
    }
  }
  std::string tmp = target + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) fail(loc.path, "cannot create a temporary file in " + dir, errno);
  auto abandon = [&](const std::string& what) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    fail(loc.path, what, err);
  };
  if (keepMode && ::fchmod(fd, mode) != 0) abandon("cannot set the mode of " + tmp);
  if (!writeAll(fd, text)) abandon("cannot write " + tmp);
  if (::fsync(fd) != 0) abandon("cannot flush " + tmp);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    fail(loc.path, "cannot close " + tmp, err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    fail(loc.path, "cannot replace " + target, err);
  }
  // Make the rename itself durable; the new file is in place either way.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  removeStaleTemps(dir, target.substr(target.rfind('/') + 1));
}

// ---------------------------------------------------------------- the store
class FileStore : public plat::UserStore {
 public:
  bool openKey(const std::string& key, bool canCreate) override {
    loc_ = locate();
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
      keys_ = parse(text);
    } else if (errno != ENOENT) {
      // It is there but cannot be read: never replace it on a guess.
      unreadable(systemText(errno));
    }
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (sameName(keys_[i].name, key)) current_ = static_cast<int>(i);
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
    commit(loc_, format(keys_));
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
    throw plat::RegistryError("Cannot read the settings from " + loc_.path + ": " + why + ".");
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

  Location loc_;
  std::vector<Key> keys_;
  int current_ = -1;
  bool dirty_ = false;
};

}  // namespace

std::unique_ptr<plat::UserStore> linuxplat::openFileStore() {
  return std::make_unique<FileStore>();
}
