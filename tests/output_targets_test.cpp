// What --snapshot and --record do with whatever stands at the path they are
// given: a file is replaced whole through a scratch file, a link is followed
// and stays, anything else is refused before anything is written; and a
// write that fails leaves the file that was there as it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "saver/record.h"
#include "saver/snapshot.h"
#include "settings/Settings.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A file that cannot be opened reads as an empty string rather than an error, so a missing output
// shows up as a failed `looksRight` or a text mismatch.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One row per command-line option, so the same tests run over both entry points. `entry` returns
// the process exit code, and `looksRight` checks the leading signature without decoding the
// picture.
struct Switch {
  const char* option;
  int (*entry)(const std::vector<std::string>&, const TRunOverrides&);
  const char* extension;
  bool (*looksRight)(const std::string& bytes);
};

bool isPng(const std::string& b) { return b.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }
// Bytes 4 to 7 hold the RIFF chunk size, which varies, so they are skipped. The length test comes
// first because `compare(8, …)` throws on a string shorter than 8 bytes.
bool isWebp(const std::string& b) {
  return b.size() > 12 && b.rfind("RIFF", 0) == 0 && b.compare(8, 4, "WEBP") == 0;
}

// GoogleTest finds this by argument-dependent lookup; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const Switch& s, std::ostream* os) { *os << s.option; }

const Switch kSwitches[] = {
    {"--snapshot", RunSnapshot, "png", isPng},
    {"--record", RunRecord, "webp", isWebp},
};

// The configuration folder is kept apart from `dir`, so `names()` sees just what a case made and
// what the switch left there.
class OutputTargets : public ::testing::TestWithParam<Switch> {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    hadXdg_ = old != nullptr;
    // Copied at once, because the `setenv` below may invalidate the pointer that `getenv`
    // returned.
    if (old) savedXdg_ = old;
    ::setenv("XDG_CONFIG_HOME", config.path.string().c_str(), 1);
    // The settings and the picture list are globals that outlive a test, so they are put back to a
    // known state for each one.
    Settings = TSettings{};
    BackPicList.clear();
  }
  // A variable that was unset is unset again rather than left empty; `hadXdg_` tells the two
  // apart.
  void TearDown() override {
    if (hadXdg_)
      ::setenv("XDG_CONFIG_HOME", savedXdg_.c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  // Runs the switch under test inside this process and hands back its exit code, with everything
  // it wrote to stderr in `err`.
  int run(const fs::path& target, std::string& err, const char* size = "64x48") {
    const Switch& s = GetParam();
    ::testing::internal::CaptureStderr();
    const int code = s.entry({s.option, target.string(), "--frames", "3", "--size", size}, {});
    err = ::testing::internal::GetCapturedStderr();
    return code;
  }
  // Sorted because a directory iterator gives no particular order, and the lists are compared
  // element by element.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  TempDir config;
  TempDir dir;

 private:
  std::string savedXdg_;
  bool hadXdg_ = false;
};

TEST_P(OutputTargets, FilesAreReplacedLinksFollowedAndAnythingElseRefused) {
  const Switch& sw = GetParam();
  const std::string ext = sw.extension;
  const fs::path d = dir.path;
  // Each case makes what stands at "out.<ext>"; `written` is the file that
  // receives the output (empty: nothing may be written anywhere).
  struct Case {
    const char* kind;
    std::function<bool(const fs::path& at)> make;  // false: cannot be made here
    std::string written;                           // relative to the folder
  };
  // Held outside the lambdas because the descriptors must stay open while the switch runs; -1
  // means nothing to close.
  int socketFd = -1;
  int pipeFds[2] = {-1, -1};
  const Case cases[] = {
      {"missing", [](const fs::path&) { return true; }, "out." + ext},
      {"regular file",
       [](const fs::path& at) {
         // The temporary stream is closed at the end of this statement, so the text is on disk
         // before the mode changes. 0640 differs from the 0644 that a new file gets under a umask
         // of 022, so a lost mode is noticed.
         std::ofstream(at) << "old";
         return ::chmod(at.c_str(), 0640) == 0;
       },
       "out." + ext},
      {"link to a file",
       [&](const fs::path& at) {
         std::ofstream(d / ("real." + ext)) << "old";
         ::chmod((d / ("real." + ext)).c_str(), 0604);
         // The link text is relative and resolves against the link's own folder, not the working
         // directory.
         fs::create_symlink("real." + ext, at);
         return true;
       },
       "real." + ext},
      {"link to nothing",
       [&](const fs::path& at) {
         fs::create_symlink("new." + ext, at);
         return true;
       },
       "new." + ext},
      {"folder", [](const fs::path& at) { return fs::create_directory(at); }, ""},
      {"link to a folder",
       [&](const fs::path& at) {
         fs::create_directory(d / "sub");
         fs::create_directory_symlink("sub", at);
         return true;
       },
       ""},
      {"FIFO", [](const fs::path& at) { return ::mkfifo(at.c_str(), 0600) == 0; }, ""},
      // As /dev/stdout is on a pipe: a link whose text ("pipe:[…]") names
      // no path.
      {"link to a pipe (/dev/stdout on a pipe)",
       [&](const fs::path& at) {
         if (::pipe(pipeFds) != 0) return false;
         // The switch runs in this same process, so `/proc/self/fd` leads to the pipe opened here.
         fs::create_symlink("/proc/self/fd/" + std::to_string(pipeFds[1]), at);
         return true;
       },
       ""},
      {"device (a copy of /dev/null)",
       [](const fs::path& at) {
         return ::mknod(at.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;  // root only
       },
       ""},
      {"socket",
       [&](const fs::path& at) {
         socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         // `strcpy` also writes the terminating zero, so a path exactly as long as `sun_path` is
         // already too long.
         if (at.string().size() >= sizeof addr.sun_path) return false;
         std::strcpy(addr.sun_path, at.c_str());
         return socketFd >= 0 &&
                ::bind(socketFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(sw.option) + " over a " + c.kind);
    // Each case starts from an empty folder. `remove_all` takes away a link itself and does not
    // follow it.
    for (const auto& e : fs::directory_iterator(d)) fs::remove_all(e.path());
    const fs::path at = d / ("out." + ext);
    if (!c.make(at)) {
      std::cout << "skipped: " << c.kind << " cannot be made here\n";
      continue;
    }
    struct stat before {};
    // `lstat` describes the link, not its target. Zeroing the record for a missing path makes all
    // the `S_IS…` tests below false.
    if (::lstat(at.c_str(), &before) != 0) before = {};  // missing
    const std::vector<std::string> namesBefore = names();
    // A FIFO with a reader: a writer that opened it would not block but
    // pour its bytes in.
    const int reader = S_ISFIFO(before.st_mode) ? ::open(at.c_str(), O_RDONLY | O_NONBLOCK) : -1;

    std::string err;
    const int code = run(at, err);
    // Closed before the first assertion, since a failing `ASSERT_` leaves the function at once.
    // The resets to -1 keep a later case from closing the same number twice.
    if (reader >= 0) ::close(reader);
    if (socketFd >= 0) ::close(socketFd);
    socketFd = -1;
    for (int& fd : pipeFds) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }

    if (c.written.empty()) {
      EXPECT_EQ(code, 1);
      // The whole message is compared, and it names the path as given, even where that path is a
      // link.
      EXPECT_EQ(err, "rainpond: " + at.string() + ": not a regular file\n");
      EXPECT_EQ(names(), namesBefore) << "something was created or removed";
      struct stat after {};
      ASSERT_EQ(::lstat(at.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode, before.st_mode) << "it is no longer what it was";
      // The same inode shows the object was not removed and made anew with an equal mode.
      EXPECT_EQ(after.st_ino, before.st_ino);
      if (S_ISDIR(after.st_mode)) {
        EXPECT_TRUE(fs::is_empty(at));
      }
      continue;
    }
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(err, "");
    const fs::path file = d / c.written;
    struct stat st {};
    // `lstat` again, so a link standing where the picture belongs would fail the regular-file
    // check.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(sw.looksRight(readText(file))) << "not the new picture";
    if (S_ISLNK(before.st_mode)) {
      struct stat link {};
      ASSERT_EQ(::lstat(at.c_str(), &link), 0);
      EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link was replaced";
    }
    // A replaced file keeps its permission bits; a new one has the
    // ordinary mode less the umask.
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(st.st_mode & 07777, before.st_mode & 07777);
    }
    // Here `before` describes the link, so the target's mode is compared with the 0604 it was
    // given.
    if (c.written == "real." + ext) {
      EXPECT_EQ(st.st_mode & 07777, 0604u);
    }
    // Left are the two cases that create a file: the missing path and the link to nothing. The
    // umask can be read only by setting it, hence the set and restore. With 022 the result is 0666
    // & ~022 = 0644.
    if (!S_ISREG(before.st_mode) && c.written != "real." + ext) {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    }
    // Nothing else is left beside it.
    std::vector<std::string> want = namesBefore;
    // For the link to nothing, `out.png` stood there before and `new.png` joins it; for a regular
    // file the list stays the same.
    if (std::find(want.begin(), want.end(), c.written) == want.end()) want.push_back(c.written);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names(), want);
  }
}

TEST_P(OutputTargets, AFailedWriteKeepsTheOldFile) {
  // The file size limit makes every write past a few kilobytes fail with
  // EFBIG; it is set in a child process, which runs the switch alone.
  const fs::path at = dir.path / (std::string("keep.") + GetParam().extension);
  std::ofstream(at) << "the old picture";
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // An unprivileged process cannot raise a lowered hard limit again, and the redirected stderr
  // would stay too, so both are confined to the child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pipeFds[1], 2);
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 4096 bytes. By default SIGXFSZ would kill the child; with it
    // ignored, the write returns EFBIG and the switch can report it.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const Switch& s = GetParam();
    // `_Exit` skips exit handlers and the flushing of stdio buffers inherited from the parent, so
    // the child prints no test output of its own. The larger size and frame count push the output
    // past the limit.
    std::_Exit(s.entry({s.option, at.string(), "--frames", "8", "--size", "200x150"}, {}));
  }
  ::close(pipeFds[1]);
  std::string err;
  char buf[4096];
  // The loop ends when no write end is open, which is why the parent closes its own first. Reading
  // comes before `waitpid`, so a child with much to say cannot block on a full pipe.
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) err.append(buf, std::size_t(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // False if a signal ended the child, in which case the exit status would mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_THAT(err, HasSubstr("rainpond: cannot write " + at.string()));
  EXPECT_THAT(err, HasSubstr("File too large"));
  EXPECT_EQ(readText(at), "the old picture");
  EXPECT_EQ(names(), std::vector<std::string>{at.filename().string()}) << "a scratch file is left";
}

INSTANTIATE_TEST_SUITE_P(Switches, OutputTargets, ::testing::ValuesIn(kSwitches),
                         [](const ::testing::TestParamInfo<Switch>& info) {
                           // Skips the two dashes, which GoogleTest does not accept in a test
                           // name: "--snapshot" becomes "snapshot".
                           return std::string(info.param.option + 2);
                         });

}  // namespace
