// The Linux per-user store: one text file under the XDG config directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/common/settings_file.h"
#include "platform/errors.h"
#include "platform/linux/linux.h"
#include "platform/null/null.h"
#include "platform/services.h"
#include "settings/Settings.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps CRs, NULs and byte order marks as they are on disk. A missing file and an
// empty one both give an empty string, so a test that cares which it is must check existence
// separately.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent directories and truncates any file already there. The stream is a temporary,
// so it is flushed and closed before the function returns and the store can open the file at once.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Sets an environment variable for the test's lifetime.
class EnvVar {
 public:
  // The old value is copied into a string because the pointer from getenv may not survive a later
  // setenv. Only the pointer to the name is kept, so the name must outlive the object; the fixture
  // passes literals.
  explicit EnvVar(const char* name) : name_(name) {
    if (const char* v = ::getenv(name)) old_ = v;
  }
  // Puts back exactly what was there: a variable that was unset at construction is removed again,
  // not left set to an empty string.
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  void set(const std::string& v) { ::setenv(name_, v.c_str(), 1); }
  void unset() { ::unsetenv(name_); }

 private:
  const char* name_;
  // Empty optional means the variable was unset, which is different from being set to an empty
  // string.
  std::optional<std::string> old_;
};

// Points the store at a scratch directory of its own for each test and resets the global Settings
// and BackPicList, which LoadSettings writes to. Without the reset, values loaded by one test
// would show up in the next.
class FileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Neither directory is created here, so the store has to cope with a config path that does not
    // exist yet. HOME is redirected as well because the store falls back to it when
    // XDG_CONFIG_HOME is unusable.
    xdg.set((root / "config").string());
    home.set((root / "home").string());
    Settings = TSettings{};
    BackPicList.clear();
  }

  // Matches the XDG_CONFIG_HOME value set in SetUp. A test that changes the variable has to work
  // out its own expected path.
  fs::path file() const { return root / "config" / "rainpond" / "settings.reg"; }
  // Files in the settings directory other than the settings file.
  std::vector<std::string> strayFiles() const {
    std::vector<std::string> out;
    // directory_iterator throws on a directory that is not there, so a missing one counts as
    // having no stray files.
    if (!fs::is_directory(file().parent_path())) return out;
    for (const auto& e : fs::directory_iterator(file().parent_path())) {
      if (e.path().filename() != "settings.reg") out.push_back(e.path().filename().string());
    }
    return out;
  }
  // Makes LoadSettings and SaveSettings go to the file store under the scratch directory. Tests
  // construct their NullPlatform before calling this; keep that order.
  void useFileStore() {
    plat::services().openStore = [] { return linuxplat::openFileStore(); };
  }

  // Members are initialised in declaration order, and root reads scratch.path, so scratch must
  // stay first. Destruction runs the other way: the environment is restored before scratch goes.
  TempDir scratch{"rainpond-store"};
  const fs::path root = scratch.path;
  EnvVar xdg{"XDG_CONFIG_HOME"};
  EnvVar home{"HOME"};
};

TEST_F(FileStore, KeepsIntegersAndStringsWithEveryByte) {
  // Includes the NUL byte, so the value only survives if the store goes by the string's length and
  // not by a terminator.
  std::string allBytes;
  for (int c = 0; c < 256; ++c) allBytes += static_cast<char>(c);
  const std::vector<std::pair<std::string, std::int32_t>> ints = {
      {"Zero", 0}, {"Minus", -1}, {"Low", INT_MIN}, {"High", INT_MAX}, {"DropNums", 40}};
  // "Escapes" holds a backslash followed by the plain characters x41, which must not come back as
  // the letter A. The last entry puts quotes, a backslash and a newline in the value's name, so
  // names need the same escaping as strings.
  const std::vector<std::pair<std::string, std::string>> strings = {
      {"Empty", ""},
      {"Bytes", allBytes},
      {"Escapes", "\\\"\\\\\"\n\r\t\\x41 \\n"},
      {"Utf8", "/home/\xE5\xAE\x8B/\xC3\xA9t\xC3\xA9.jpg"},
      {"Name \"with\" \\ and\nnewline", "v"}};
  {
    // The first store is destroyed at the end of this block, so the checks below can only pass on
    // what a second store reads from disk.
    auto store = linuxplat::openFileStore();
    ASSERT_TRUE(store->openKey("software\\Lagunet", true));
    for (const auto& [n, v] : ints) store->writeInteger(n, v);
    for (const auto& [n, v] : strings) store->writeString(n, v);
    store->closeKey();
  }
  auto store = linuxplat::openFileStore();
  ASSERT_TRUE(store->openKey("software\\Lagunet", false));
  for (const auto& [n, v] : ints) {
    ASSERT_TRUE(store->valueExists(n)) << n;
    EXPECT_EQ(store->readInteger(n), v) << n;
    // Reading a value as the wrong kind throws instead of converting it.
    EXPECT_THROW(store->readString(n), plat::RegistryError) << n;
  }
  for (const auto& [n, v] : strings) {
    ASSERT_TRUE(store->valueExists(n)) << n;
    EXPECT_EQ(store->readString(n), v) << n;
    EXPECT_THROW(store->readInteger(n), plat::RegistryError) << n;
  }
  EXPECT_FALSE(store->valueExists("Missing"));
  // The two kinds differ for a missing value: a string reads as empty while an integer throws, so
  // callers must ask valueExists before reading an integer.
  EXPECT_EQ(store->readString("Missing"), "");
  EXPECT_THROW(store->readInteger("Missing"), plat::RegistryError);
  store->closeKey();
  EXPECT_TRUE(strayFiles().empty());
}

// Pins the whole file byte for byte: header, key line, value order and number format. Any change
// to the defaults or to the order in which SaveSettings writes shows up here.
TEST_F(FileStore, SavedSettingsLookLikeARegistryExport) {
  nullplat::NullPlatform platform;
  useFileStore();
  TSettings s;
  // The list is joined with semicolons, and the path with a space is put in quotes while the other
  // is not. The file format then escapes those quotes and the backslashes once more. Among the
  // numbers, 40 becomes 00000028 and 300 becomes 0000012c.
  SaveSettings(s, {"C:\\a b.jpg", "D:\\c.png"});
  EXPECT_EQ(readFile(file()),
            "REGEDIT4\n"
            "\n"
            "[HKEY_CURRENT_USER\\software\\Lagunet]\n"
            "\"DropNums\"=dword:00000028\n"
            "\"DropWeight\"=dword:0000012c\n"
            "\"DropScale\"=dword:00000002\n"
            "\"DropDuration\"=dword:00000012\n"
            "\"SndThunder\"=dword:00000001\n"
            "\"SndBird\"=dword:00000001\n"
            "\"EffSailer\"=dword:00000001\n"
            "\"BackPic\"=\"\\\"C:\\\\a b.jpg\\\";D:\\\\c.png\"\n"
            "\"BackType\"=dword:00000001\n"
            "\"RandomPlay\"=dword:00000000\n"
            "\"BackInterval\"=dword:00000005\n"
            "\"BackStretch\"=dword:00000000\n"
            "\"ShufflePlay\"=dword:00000000\n"
            "\"BackFill\"=dword:00000000\n"
            "\"MonitorMode\"=dword:00000000\n");
}

// Parsing works line by line: a line that does not parse is skipped and the ones after it still
// count, so one typo does not cost the user the rest of the settings.
TEST_F(FileStore, AHandEditedFileKeepsWhatParses) {
  // The DropWeight number has nine digits and the DropScale one is not hexadecimal, so both are
  // dropped. The first BackPic has no closing quote, but a later good line replaces it. DropNums
  // also appears under HKEY_LOCAL_MACHINE, where it must not be picked up.
  writeFile(file(),
            "Windows Registry Editor Version 5.00\r\n"
            "\r\n"
            "; a comment\r\n"
            "\"Orphan\"=dword:00000001\r\n"
            "[HKEY_LOCAL_MACHINE\\software\\Lagunet]\r\n"
            "\"DropNums\"=dword:00000001\r\n"
            "[hkey_current_user\\SOFTWARE\\lagunet]\r\n"
            "  \"dropnums\" = DWORD:0000007B  \r\n"
            "\"DropWeight\"=dword:123456789\r\n"
            "\"DropScale\"=dword:xyz\r\n"
            "\"BackPic\"=\"unterminated\r\n"
            "\"BackInterval\"=\"bad escape \\q\"\r\n"
            "garbage line\r\n"
            "\"SndBird\"=hex:01,00,00,00\r\n"
            "\"BackType\"=dword:00000002\r\n"
            "\"BackType\"=dword:00000003\r\n"
            "\"BackPic\"=\"a.jpg;b.jpg\"\r\n"
            "[HKEY_CURRENT_USER\\other]\r\n"
            "\"X\"=\"y\"\r\n");
  nullplat::NullPlatform platform;
  useFileStore();
  ASSERT_NO_THROW(LoadSettings());
  // A fresh TSettings supplies the expected defaults, so the checks for rejected lines hold even
  // if the defaults change.
  const TSettings d;
  // Hexadecimal 7B is 7 * 16 + 11 = 123. The key, the value name and the DWORD keyword all match
  // without regard to case, and the blanks around the equals sign are ignored.
  EXPECT_EQ(Settings.DropNums, 123);
  EXPECT_EQ(Settings.DropWeight, d.DropWeight);
  EXPECT_EQ(Settings.DropScale, d.DropScale);
  EXPECT_EQ(Settings.BackInterval, d.BackInterval);
  EXPECT_EQ(Settings.SndBird, d.SndBird);  // another registry kind: the wrong kind
  EXPECT_EQ(Settings.BackType, 3);         // the later line wins
  EXPECT_EQ(BackPicList, (std::vector<std::string>{"a.jpg", "b.jpg"}));

  // Saving keeps the other key and the value of another kind, and drops
  // the lines that never parsed.
  auto store = linuxplat::openFileStore();
  ASSERT_TRUE(store->openKey("software\\Lagunet", false));
  // Writing under another spelling updates the existing value and keeps the spelling in the file,
  // so the text below still says "dropnums".
  store->writeInteger("DROPNUMS", 5);
  store->closeKey();
  const std::string after = readFile(file());
  EXPECT_NE(after.find("\"dropnums\"=dword:00000005\n"), std::string::npos) << after;
  EXPECT_NE(after.find("\"SndBird\"=hex:01,00,00,00\n"), std::string::npos) << after;
  EXPECT_NE(after.find("[HKEY_CURRENT_USER\\other]\n\"X\"=\"y\"\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("garbage"), std::string::npos) << after;
  EXPECT_EQ(after.find("HKEY_LOCAL_MACHINE"), std::string::npos) << after;
}

// Opening with false on a missing key reports failure and writes nothing, whereas LoadSettings on
// a missing file leaves one holding the bare key.
TEST_F(FileStore, AMissingKeyIsCreatedOnlyWhenAsked) {
  {
    auto store = linuxplat::openFileStore();
    EXPECT_FALSE(store->openKey("software\\Lagunet", false));
  }
  EXPECT_FALSE(fs::exists(file()));

  nullplat::NullPlatform platform;
  useFileStore();
  LoadSettings();
  EXPECT_EQ(readFile(file()), "REGEDIT4\n\n[HKEY_CURRENT_USER\\software\\Lagunet]\n");
  // The mask drops the set-id and sticky bits. The new directory must be 0700 and the new file
  // 0600, so other users can read neither.
  EXPECT_EQ(fs::status(file().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FileStore, LoadingNeverRewritesAFileThatIsThere) {
  nullplat::NullPlatform platform;
  useFileStore();
  // The first text has a key header without its closing bracket, so the DropNums line below it
  // belongs to no key. The second has only another key, and the third is an empty file, which
  // still counts as being there. In each case DropNums stays at its default of 40 and the missing
  // key is not added.
  for (const std::string text :
       {"garbage\n[HKEY_CURRENT_USER\\software\\Lagunet\n\"DropNums\"=dword:00000001\n",
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\other]\n\"X\"=\"y\"\n", ""}) {
    writeFile(file(), text);
    Settings = TSettings{};
    LoadSettings();
    EXPECT_EQ(readFile(file()), text);
    EXPECT_EQ(Settings.DropNums, 40);
  }
}

TEST_F(FileStore, TheFileLivesUnderTheXdgConfigDirectoryElseHome) {
  struct Case {
    const char* what;
    // An empty optional means the variable is unset; an empty string means it is set to nothing.
    // Both have to end up under HOME.
    std::optional<std::string> xdg;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"absolute XDG", (root / "x").string(), root / "x" / "rainpond" / "settings.reg"},
      {"XDG with a trailing slash", (root / "y").string() + "/",
       root / "y" / "rainpond" / "settings.reg"},
      {"relative XDG is ignored", "relative/dir",
       root / "home" / ".config" / "rainpond" / "settings.reg"},
      {"empty XDG is ignored", "", root / "home" / ".config" / "rainpond" / "settings.reg"},
      {"no XDG", std::nullopt, root / "home" / ".config" / "rainpond" / "settings.reg"}};
  for (const Case& c : cases) {
    if (c.xdg) {
      xdg.set(*c.xdg);
    } else {
      xdg.unset();
    }
    auto store = linuxplat::openFileStore();
    ASSERT_TRUE(store->openKey("software\\Lagunet", true)) << c.what;
    store->writeString("Where", c.what);
    store->closeKey();
    EXPECT_TRUE(fs::exists(c.expected)) << c.what;
    // The last three cases share one expected path, so the file must go before the next case or
    // its existence check would pass on a leftover.
    fs::remove_all(c.expected.parent_path());
  }
}

// Writes are held in the store object until closeKey, and destroying the store without it discards
// them. A caller that forgets closeKey saves nothing.
TEST_F(FileStore, WritesAreCommittedOnlyWhenTheKeyIsClosed) {
  nullplat::NullPlatform platform;
  useFileStore();
  SaveSettings(TSettings{}, {"old.jpg"});
  const std::string before = readFile(file());
  {
    auto store = linuxplat::openFileStore();
    ASSERT_TRUE(store->openKey("software\\Lagunet", true));
    store->writeInteger("DropNums", 99);
    store->writeString("BackPic", "new.jpg");
    // Gone before closeKey: an interrupted save.
  }
  EXPECT_EQ(readFile(file()), before);
}

// A save that cannot be written throws a RegistryError naming the file,
// leaves the previous file as it was and leaves no temporary file behind;
// loading still gives the defaults.
TEST_F(FileStore, AFailedSaveLeavesThePreviousFileIntact) {
  nullplat::NullPlatform platform;
  useFileStore();
  TSettings old;
  old.DropNums = 77;
  SaveSettings(old, {"old.jpg"});
  const std::string before = readFile(file());

  // The new text cannot be written: the file size limit stops it midway.
  {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A write past the limit raises SIGXFSZ, which by default kills the process. With the signal
    // ignored, the write fails with EFBIG and the store can report it.
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit in the copy is lowered. The hard limit stays as it was, which is what
    // allows the saved limit to be restored without privileges.
    struct rlimit tiny = saved;
    // Sixteen bytes cover "REGEDIT4" and the blank line, ten bytes in all, and stop inside the
    // first key header.
    tiny.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    TSettings s;
    s.DropNums = 150;
    std::string error;
    try {
      SaveSettings(s, {"new.jpg"});
    } catch (const plat::RegistryError& e) {
      error = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    // The checks wait until the limit is restored, because it applies to the whole process and
    // could also cut short test output that goes to a file.
    EXPECT_NE(error.find(file().string()), std::string::npos) << error;
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  }
  EXPECT_EQ(readFile(file()), before);
  EXPECT_TRUE(strayFiles().empty());

  Settings = TSettings{};
  LoadSettings();
  // The 77 of the first save, not the 150 of the failed one.
  EXPECT_EQ(Settings.DropNums, 77);
  EXPECT_EQ(BackPicList, std::vector<std::string>{"old.jpg"});
}

// Each case blocks a different part of the path. The error has to name the settings file even when
// a directory above it is the cause, and has to carry the system's reason.
TEST_F(FileStore, SavingWhereNoFileCanBeGivesAClearErrorAndLoadingTheDefaults) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"the config directory is a file", [&] { writeFile(root / "config", "x"); },
       "Not a directory"},
      {"the settings file is a directory", [&] { fs::create_directories(file()); },
       "Is a directory"},
      {"the settings directory is a file", [&] { writeFile(file().parent_path(), "x"); },
       "Not a directory"}};
  nullplat::NullPlatform platform;
  useFileStore();
  for (const Case& c : cases) {
    // remove_all also removes a plain file, which matters after the first case, where the config
    // directory itself is one.
    fs::remove_all(root / "config");
    c.arrange();
    Settings = TSettings{};
    // The value 12 differs from the default of 40, so the check after loading shows that
    // LoadSettings leaves the current numbers alone when the store cannot be read and does not
    // reset them. The defaults come from the caller's fresh TSettings.
    Settings.DropNums = 12;
    EXPECT_NO_THROW(LoadSettings()) << c.what;
    EXPECT_EQ(Settings.DropNums, 12) << c.what;
    std::string error;
    try {
      SaveSettings(TSettings{}, {"a.jpg"});
    } catch (const plat::RegistryError& e) {
      error = e.what();
    }
    EXPECT_NE(error.find(file().string()), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

// Returns the message of a failed save, or an empty string when it succeeds. Only RegistryError is
// caught; another exception type escapes and fails the test.
std::string errorOfSave() {
  try {
    SaveSettings(TSettings{}, {"a.jpg"});
  } catch (const plat::RegistryError& e) {
    return e.what();
  }
  return {};
}

// Whatever is at the settings path and is not a regular file (a FIFO, a
// directory, a device behind a link) reads like an unreadable store: loading
// gives the defaults at once, Save says why and replaces nothing.
TEST_F(FileStore, ANonRegularSettingsFileReadsAsDefaultsAndIsNeverReplaced) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string reason;
  };
  const fs::path elsewhere = root / "elsewhere";
  // The socket case opens this from its lambda and the loop closes it after the checks. It is
  // captured by reference, so it has to be declared before the cases; -1 means no socket is open.
  int socketFd = -1;
  const std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, "not a regular file"},
      {"a link to a FIFO",
       [&] {
         // The pipe sits outside the settings directory, so that strayFiles does not count it.
         ASSERT_EQ(::mkfifo((elsewhere / "fifo").c_str(), 0600), 0);
         fs::create_symlink(elsewhere / "fifo", file());
       },
       "not a regular file"},
      {"a directory", [&] { fs::create_directory(file()); }, "Is a directory"},
      {"a link to /dev/null", [&] { fs::create_symlink("/dev/null", file()); },
       "not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file()); },
       "not a regular file"},
      {"a socket",
       [&] {
         socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         // sun_path is a fixed array. The strict comparison leaves room for the terminating NUL
         // that strcpy adds, and a scratch path that is too long fails here.
         ASSERT_LT(file().string().size(), sizeof addr.sun_path);
         std::strcpy(addr.sun_path, file().c_str());
         // Binding is what creates the socket node at the settings path.
         ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
       },
       "not a regular file"},
  };
  nullplat::NullPlatform platform;
  useFileStore();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root / "config");
    fs::remove_all(elsewhere);
    fs::create_directories(file().parent_path());
    fs::create_directories(elsewhere);
    c.arrange();
    // symlink_status describes the link itself and status what it leads to. Comparing both after
    // the save shows that neither the link nor its target was swapped for a regular file.
    const fs::file_status before = fs::symlink_status(file());
    const fs::file_status target = fs::status(file());
    Settings = TSettings{};
    Settings.DropNums = 12;
    // Unlike the numbers, the picture list is emptied by a load that fails, so an old entry must
    // not survive it.
    BackPicList = {"stale.jpg"};
    // This also has to return: a plain blocking open of a FIFO with no writer would hang, and
    // /dev/zero never reaches an end of file.
    ASSERT_NO_THROW(LoadSettings());
    EXPECT_EQ(Settings.DropNums, 12);
    EXPECT_TRUE(BackPicList.empty());
    const std::string error = errorOfSave();
    EXPECT_NE(error.find(file().string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(fs::symlink_status(file()).type(), before.type());
    EXPECT_EQ(fs::status(file()).type(), target.type());
    EXPECT_TRUE(strayFiles().empty());
    if (socketFd >= 0) ::close(socketFd);
    socketFd = -1;
  }
  // The case that links to /dev/null must not have replaced the device, which a process running as
  // root could do.
  EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
}

// A regedit export as Windows writes it, and the other encodings of the
// same text, load as the same settings; Save writes the program's own text.
TEST_F(FileStore, RegistryExportsLoadInEveryEncodingWindowsWrites) {
  namespace text = plat::settingsfile;
  const std::string crlf =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Lagunet]\r\n"
      "\"DropNums\"=dword:00000000\r\n"
      "\"DropWeight\"=dword:000007d0\r\n"
      "\"EffSailer\"=dword:00000000\r\n"
      "\"BackType\"=dword:00000003\r\n"
      "\"BackPic\"=\"\\\"/p/caf\xC3\xA9 \xF0\x9F\x8C\xA7.jpg\\\";/p/\xE6\xB0\xB4.png\"\r\n\r\n";
  // The same settings with short numbers, such as 7D0 for 000007d0, so both texts can share one
  // set of expected values.
  const std::string lf =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\software\\Lagunet]\n"
      "\"DropNums\"=dword:0\n\"DropWeight\"=dword:7D0\n"
      "\"EffSailer\"=dword:0\n\"BackType\"=dword:3\n"
      "\"BackPic\"=\"\\\"/p/caf\xC3\xA9 \xF0\x9F\x8C\xA7.jpg\\\";/p/\xE6\xB0\xB4.png\"\n";
  // The flag of encodeUtf16 picks big-endian when true, and its result already starts with the
  // byte order mark. The UTF-8 mark is added by hand.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-16LE with a BOM, CRLF (regedit)", text::encodeUtf16(crlf, false)},
      {"UTF-16BE with a BOM", text::encodeUtf16(crlf, true)},
      {"UTF-8 with a BOM, CRLF", "\xEF\xBB\xBF" + crlf},
      {"UTF-8, CRLF", crlf},
      {"UTF-8, LF, REGEDIT4", lf},
  };
  // Checks the test data itself: mark FF FE, then "W" and "i" with the low byte first. The
  // explicit length of 6 is needed because the literal contains NULs.
  ASSERT_EQ(cases[0].bytes.substr(0, 6), std::string("\xFF\xFEW\0i\0", 6));
  nullplat::NullPlatform platform;
  useFileStore();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file(), c.bytes);
    Settings = TSettings{};
    LoadSettings();
    EXPECT_EQ(Settings.DropNums, 0);
    // Hexadecimal 7d0 is 7 * 256 + 13 * 16 = 2000.
    EXPECT_EQ(Settings.DropWeight, 2000);
    EXPECT_FALSE(Settings.EffSailer);
    EXPECT_EQ(Settings.BackType, 3);
    EXPECT_EQ(BackPicList, (std::vector<std::string>{"/p/caf\xC3\xA9 \xF0\x9F\x8C\xA7.jpg",
                                                     "/p/\xE6\xB0\xB4.png"}));
    EXPECT_EQ(readFile(file()), c.bytes) << "loading rewrote the file";
    // Save writes the program's own UTF-8 text, which reads back the same.
    SaveSettings(Settings, BackPicList);
    const std::string saved = readFile(file());
    // rfind with position 0 can only match at the very start, so this is a prefix test; it also
    // shows that no byte order mark is written.
    EXPECT_EQ(saved.rfind("REGEDIT4\n", 0), 0u) << saved;
    EXPECT_NE(saved.find("\"DropWeight\"=dword:000007d0\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("caf\xC3\xA9 \xF0\x9F\x8C\xA7.jpg"), std::string::npos) << saved;
  }
}

// UTF-16 that does not convert whole is refused with its reason, like an
// unreadable file: nothing of it is read in part, and Save leaves it alone.
TEST_F(FileStore, BrokenUtf16IsRefusedWithItsReasonAndNeverReplaced) {
  namespace text = plat::settingsfile;
  const std::string good = text::encodeUtf16(
      "[HKEY_CURRENT_USER\\software\\Lagunet]\r\n\"DropNums\"=dword:0\r\n", false);
  // Surrogates are written low byte first after the little-endian text, so 00 D8 is U+D800, here
  // followed by a newline instead of its other half. The third entry is big-endian with its own
  // mark, so U+DC01 is at byte 2, right after it; substr(2) strips the second mark from the text
  // that follows.
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"an odd number of bytes", good + "\n", "odd number of bytes"},
      {"a lone high surrogate", good + std::string("\x00\xD8\n\0", 4), "lone surrogate (U+D800)"},
      {"a lone low surrogate",
       std::string("\xFE\xFF\xDC\x01\0\n", 6) +
           text::encodeUtf16("\"DropNums\"=dword:0", true).substr(2),
       "lone surrogate (U+DC01) at byte 2"},
      {"a high surrogate at the end", good + std::string("\x3D\xD8", 2), "lone surrogate"},
  };
  nullplat::NullPlatform platform;
  useFileStore();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file(), c.bytes);
    std::string why;
    // A failed decode returns an empty string and puts the reason in why. An empty why is the sign
    // of success, since empty text alone could be a valid result.
    EXPECT_EQ(text::decode(c.bytes, why), "");
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    Settings = TSettings{};
    ASSERT_NO_THROW(LoadSettings());
    // Three of the texts contain a complete line setting DropNums to 0, so getting the default
    // shows that the good part was not used.
    EXPECT_EQ(Settings.DropNums, TSettings{}.DropNums);
    const std::string error = errorOfSave();
    EXPECT_NE(error.find(file().string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(readFile(file()), c.bytes);
  }
  // A surrogate pair is one character, not two lone halves.
  std::string why;
  // The units are D83C and DF27, which combine to 0x10000 + (0x3C << 10) + 0x327 = U+1F327, four
  // bytes in UTF-8.
  EXPECT_EQ(text::decode(std::string("\xFF\xFE\x3C\xD8\x27\xDF", 6), why), "\xF0\x9F\x8C\xA7");
  EXPECT_EQ(why, "");
}

// Files up to the size limit load; a bigger one is refused like an
// unreadable one, without being read through.
TEST_F(FileStore, AFileOverTheSizeLimitIsRefusedWithItsReason) {
  constexpr std::size_t kLimit = 8u << 20;  // as README says
  nullplat::NullPlatform platform;
  useFileStore();
  const std::string head =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\software\\Lagunet]\n\"DropNums\"=dword:0000004d\n";
  // Two bytes, 1021 letters and a newline make a comment line of exactly 1024 bytes.
  const std::string filler = "; " + std::string(1021, 'x') + "\n";
  // The limit itself is allowed and one byte more is not, so the first two sizes pin the
  // comparison down exactly.
  for (const std::size_t size : {kLimit, kLimit + 1, std::size_t{50} << 20}) {
    SCOPED_TRACE(size);
    std::string text = head;
    while (text.size() + filler.size() <= size) text += filler;
    // Fills the rest with one last comment line. The head is 73 bytes, so at the limit the filler
    // stops 951 bytes short, which gives 950 semicolons and a newline. The gap is at least one
    // byte for the sizes used, so the subtraction cannot wrap around.
    text += std::string(size - text.size() - 1, ';') + "\n";
    ASSERT_EQ(text.size(), size);
    writeFile(file(), text);
    Settings = TSettings{};
    LoadSettings();
    const bool fits = size <= kLimit;
    EXPECT_EQ(Settings.DropNums, fits ? 77 : 40);
    // Saving into an existing file depends on reading it first, which is why an oversized file
    // makes the save fail although the new settings are small.
    const std::string error = errorOfSave();
    if (fits) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(file().string()), std::string::npos) << error;
      EXPECT_NE(error.find("larger than 8 MiB"), std::string::npos) << error;
      EXPECT_EQ(fs::file_size(file()), size);
    }
  }
}

// Save never writes a file that loading would refuse.
TEST_F(FileStore, SettingsOverTheSizeLimitAreNotSaved) {
  nullplat::NullPlatform platform;
  useFileStore();
  SaveSettings(TSettings{}, {"old.jpg"});
  const std::string before = readFile(file());
  // Each path is 10 + 1014 + 4 = 1028 bytes, so 8200 of them take 8,429,600 bytes, over the limit
  // of 8,388,608 even before the separators.
  const std::vector<std::string> many(8200, "/pictures/" + std::string(1014, 'p') + ".jpg");
  std::string error;
  try {
    SaveSettings(TSettings{}, many);
  } catch (const plat::RegistryError& e) {
    error = e.what();
  }
  EXPECT_NE(error.find(file().string()), std::string::npos) << error;
  EXPECT_NE(error.find("more than 8 MiB"), std::string::npos) << error;
  EXPECT_EQ(readFile(file()), before);
  EXPECT_TRUE(strayFiles().empty());
  // Just under the limit is saved and reads back whole.
  const std::vector<std::string> fewer(8000, many.front());
  ASSERT_NO_THROW(SaveSettings(TSettings{}, fewer));
  LoadSettings();
  EXPECT_EQ(BackPicList, fewer);
}

// The same key under headers of different case, and value names of
// different case, are one key and one value; the last line wins, name and
// all; the key keeps the spelling of its first header.
TEST_F(FileStore, KeysAndValuesMergeWithoutRegardToCase) {
  // DropNums under the other key must stay separate: merging joins headers that differ only in
  // case, not values of the same name in different keys.
  writeFile(file(),
            "REGEDIT4\n"
            "[HKEY_CURRENT_USER\\Software\\Lagunet]\n\"DropNums\"=dword:00000001\n"
            "[HKEY_CURRENT_USER\\other]\n\"DropNums\"=dword:00000002\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\LAGUNET]\n\"dropNUMS\"=dword:00000003\n"
            "\"DropWeight\"=dword:00000004\n"
            "[hkey_current_user\\software\\lagunet]\n\"DROPWEIGHT\"=dword:00000005\n");
  nullplat::NullPlatform platform;
  useFileStore();
  LoadSettings();
  EXPECT_EQ(Settings.DropNums, 3);
  EXPECT_EQ(Settings.DropWeight, 5);
  // The values go back under the names found in the file, dropNUMS and DROPWEIGHT, not under the
  // spellings SaveSettings uses.
  SaveSettings(Settings, {});
  const std::string after = readFile(file());
  EXPECT_EQ(after.find("LAGUNET"), std::string::npos) << after;
  EXPECT_EQ(after.find("lagunet"), std::string::npos) << after;
  EXPECT_EQ(after.find("\"DropNums\"=dword:00000003"), std::string::npos) << after;
  EXPECT_NE(after.find("[HKEY_CURRENT_USER\\Software\\Lagunet]\n\"dropNUMS\"=dword:00000003\n"
                       "\"DROPWEIGHT\"=dword:00000005\n"),
            std::string::npos)
      << after;
  EXPECT_NE(after.find("[HKEY_CURRENT_USER\\other]\n\"DropNums\"=dword:00000002\n"),
            std::string::npos)
      << after;
}

// Save writes through a link to the file it names, and keeps the mode of a
// file that is there; a new file is private to its owner.
TEST_F(FileStore, SaveWritesThroughLinksAndKeepsTheMode) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    fs::path written;  // the regular file that must hold the new text
    fs::perms mode;
  };
  using P = fs::perms;
  const fs::path dots = root / "dotfiles";
  // The mode is set after the file is created, so the umask has no say in it.
  const auto regular = [](const fs::path& p, P mode) {
    writeFile(p, "REGEDIT4\n");
    fs::permissions(p, mode);
  };
  const std::vector<Case> cases = {
      {"a new file", [] {}, file(), P::owner_read | P::owner_write},
      {"a 0644 file",
       [&] { regular(file(), P::owner_read | P::owner_write | P::group_read | P::others_read); },
       file(), P::owner_read | P::owner_write | P::group_read | P::others_read},
      {"a 0600 file", [&] { regular(file(), P::owner_read | P::owner_write); }, file(),
       P::owner_read | P::owner_write},
      {"a relative link to a 0640 file",
       [&] {
         regular(dots / "rainpond.reg", P::owner_read | P::owner_write | P::group_read);
         // A relative link is resolved from the directory that holds it: two levels up from
         // config/rainpond is root, and from there dotfiles.
         fs::create_symlink("../../dotfiles/rainpond.reg", file());
       },
       dots / "rainpond.reg", P::owner_read | P::owner_write | P::group_read},
      {"an absolute link to a relative link to a 0644 file",
       [&] {
         regular(dots / "sub" / "real.reg",
                 P::owner_read | P::owner_write | P::group_read | P::others_read);
         // This target is relative to dotfiles, where the link is. A save that resolved it from
         // the settings directory would look in the wrong place.
         fs::create_symlink("sub/real.reg", dots / "hop.reg");
         fs::create_symlink(dots / "hop.reg", file());
       },
       dots / "sub" / "real.reg", P::owner_read | P::owner_write | P::group_read | P::others_read},
      {"a link to a file not yet there",
       [&] {
         // Only the directory is created, so the link dangles and the save has to create its
         // target, with the 0600 mode of a new file.
         fs::create_directories(dots);
         fs::create_symlink(dots / "new.reg", file());
       },
       dots / "new.reg", P::owner_read | P::owner_write},
  };
  nullplat::NullPlatform platform;
  useFileStore();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root / "config");
    fs::remove_all(dots);
    fs::create_directories(file().parent_path());
    c.arrange();
    const bool link = fs::is_symlink(file());
    // Taken before the save and compared as text afterwards, so a relative link must stay relative
    // and not be rewritten as an absolute one.
    const fs::path linkText = link ? fs::read_symlink(file()) : fs::path();
    TSettings s;
    s.DropNums = 77;
    ASSERT_NO_THROW(SaveSettings(s, {"new.jpg"}));
    EXPECT_EQ(fs::is_symlink(file()), link);
    if (link) {
      EXPECT_EQ(fs::read_symlink(file()), linkText);
    }
    // symlink_status does not follow links, so the target itself must be a regular file.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(c.written)));
    EXPECT_NE(readFile(c.written).find("\"DropNums\"=dword:0000004d\n"), std::string::npos);
    EXPECT_EQ(fs::status(c.written).permissions() & P::all, c.mode);
    EXPECT_TRUE(strayFiles().empty());
    // strayFiles sees only the settings directory, but a temporary file could also be left beside
    // a link's target. The whole tree is searched for names such as settings.reg.AbC123.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      EXPECT_EQ(e.path().filename().string().find(".reg."), std::string::npos) << e.path();
    }
    Settings = TSettings{};
    LoadSettings();
    EXPECT_EQ(Settings.DropNums, 77);
  }
}

// Temporary files of an interrupted save are removed by the next save once
// they are ten minutes old; younger ones may belong to a save running now.
TEST_F(FileStore, ASaveRemovesItsOwnStaleTemporaryFiles) {
  nullplat::NullPlatform platform;
  useFileStore();
  SaveSettings(TSettings{}, {});
  const fs::path dir = file().parent_path();
  struct Entry {
    std::string name;
    int ageSeconds;
    char kind;  // 'f' file, 'd' directory, 'l' link
    bool removed;
  };
  // Ages a minute either side of the ten-minute limit: the clock keeps
  // running between setting them and the save, however slowly this runs.
  const std::vector<Entry> entries = {
      {"settings.reg.AbC123", 660, 'f', true},   {"settings.reg.zzzzzz", 86400 * 30, 'f', true},
      {"settings.reg.Young1", 540, 'f', false},  {"settings.reg.NewNew", 0, 'f', false},
      {"settings.reg.ABCDE", 3600, 'f', false},  {"settings.reg.ABCDEFG", 3600, 'f', false},
      {"settings.reg.AB-DEF", 3600, 'f', false}, {"settings.regXABCDEF", 3600, 'f', false},
      {"other.reg.ABCDEF", 3600, 'f', false},    {"settings.reg.Dir123", 3600, 'd', false},
      {"settings.reg.Lnk123", 3600, 'l', false},
  };
  const ::time_t now = ::time(nullptr);
  for (const Entry& e : entries) {
    const fs::path p = dir / e.name;
    if (e.kind == 'f') writeFile(p, "partial");
    if (e.kind == 'd') fs::create_directory(p);
    if (e.kind == 'l') fs::create_symlink("settings.reg", p);
    // Access and modification time, set only after the entry has been created, since writing it
    // would make it new again.
    const struct timespec times[2] = {{now - e.ageSeconds, 0}, {now - e.ageSeconds, 0}};
    // AT_SYMLINK_NOFOLLOW ages the link itself. Without it the call would change the time of
    // settings.reg and leave the link looking new.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << e.name;
  }
  TSettings s;
  s.DropNums = 99;
  SaveSettings(s, {});
  for (const Entry& e : entries) {
    // symlink_status tests the entry itself, so the result for the link does not depend on its
    // target.
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / e.name)), !e.removed) << e.name;
  }
  LoadSettings();
  EXPECT_EQ(Settings.DropNums, 99);
}

}  // namespace

// The text on its own: what parsing makes of a hand-edited line shows in the
// text written back.
TEST(SettingsFileText, HandEditsAreWrittenBackInTheFormsThatAreRead) {
  namespace text = plat::settingsfile;
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // What format writes ahead of the values for a file whose only key is k.
  const std::string head = "REGEDIT4\n\n[HKEY_CURRENT_USER\\k]\n";
  // In the escape case \x41 comes back as a plain A and \x5C as a doubled backslash, while \x7F
  // has no short form and stays hexadecimal. The last case expects only the header text, so a key
  // without values is still written.
  const Case cases[] = {
      {"a later line wins in the first one's place, with its own spelling",
       "[HKEY_CURRENT_USER\\k]\n\"A\"=dword:1\n\"B\"=\"b\"\n\"a\"=\"two\"\n",
       head + "\"a\"=\"two\"\n\"B\"=\"b\"\n"},
      {"dwords take digits of either case and are written as eight lower-case ones",
       "[HKEY_CURRENT_USER\\k]\n\"n\"=DWORD:7B\n\"m\"=dword:FFFFFFFF\n",
       head + "\"n\"=dword:0000007b\n\"m\"=dword:ffffffff\n"},
      {"escapes of either case are written as the short ones or lower-case hex; UTF-8 stays",
       "[HKEY_CURRENT_USER\\k]\n\"s\"=\"\\x09\\x0A\\x7F\\x5C\\x41\xC3\xA9\"\n",
       head + "\"s\"=\"\\t\\n\\x7f\\\\A\xC3\xA9\"\n"},
      {"another registry kind is kept as it stands, without the blanks around it",
       "[HKEY_CURRENT_USER\\k]\n  \"x\" = hex(2):41,00 \t\r\n", head + "\"x\"=hex(2):41,00\n"},
      {"values outside a key of the current user are not kept",
       "\"v\"=dword:1\n[HKEY_LOCAL_MACHINE\\k]\n\"w\"=dword:2\n[HKEY_CURRENT_USER\\k]\n", head},
  };
  for (const Case& c : cases) {
    // Runs parse and format directly, with no file and no store, so a failure here lies in the
    // text handling alone.
    EXPECT_EQ(text::format(text::parse(c.in)), c.out) << c.name;
  }
}
