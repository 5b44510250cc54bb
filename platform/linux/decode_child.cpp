// The user's pictures decoded in a child process.
//
// The parent opens the file, starts the program again (/proc/self/exe) with
// the helper's switch, the file on descriptor 3 and a pipe on descriptor 4,
// and waits for the answer until the request's deadline, then kills the
// child. The child closes every other descriptor, takes its limits
// (RLIMIT_DATA at what it holds now plus the budget, the fitted picture and
// the libraries' slack; processor time; a few descriptors; no core file),
// loads what its decoder would load later, shuts itself in (no new
// privileges, a seccomp filter: no files opened, no sockets, no programs, no
// processes, threads only), decodes, fits, writes the answer and ends.
//
// The answer is a fixed header, the texts and the pixels. The parent trusts
// none of it beyond what the request allows: the sizes are checked against
// the target before anything is allocated for them.
#include "platform/linux/decode_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/ascii.h"
#include "platform/common/decode_reply.h"
#include "platform/common/picture_codec.h"
#include "platform/decoders/decoders.h"
#include "platform/errors.h"
#include "platform/linux/linux.h"
#include "platform/process.h"

extern char** environ;

namespace linuxplat {
namespace {

using Cause = plat::PictureError::Cause;
using Clock = std::chrono::steady_clock;

using plat::decodereply::Answer;

constexpr int kPictureFd = 3;
constexpr int kReplyFd = 4;

std::string errnoText(int e) { return std::error_code(e, std::generic_category()).message(); }

[[noreturn]] void refuse(const std::string& path, const std::string& why,
                         Cause cause = Cause::Refused) {
  throw plat::PictureError(path + ": " + why, cause);
}

// ---------------------------------------------------------------- parent

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

int msLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

enum class ReadResult { Done, Ended, Late };

// Reads n bytes by the deadline.
ReadResult readAll(int fd, void* to, std::size_t n, Clock::time_point deadline) {
  auto* p = static_cast<std::uint8_t*>(to);
  while (n > 0) {
    pollfd pfd{fd, POLLIN, 0};
    const int left = msLeft(deadline);
    if (left == 0) return ReadResult::Late;
    const int ready = ::poll(&pfd, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return ReadResult::Ended;
    if (ready == 0) continue;  // the deadline is looked at again
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return ReadResult::Ended;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return ReadResult::Done;
}

// The child's exit status once it has ended, waiting until the deadline;
// then it is killed. `killed` tells that we did it.
int reap(pid_t pid, Clock::time_point deadline, bool& killed) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return 0;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  killed = true;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Where the program itself is: /proc/self/exe, or without /proc the file it
// was started from.
std::string ownProgram() {
  if (::access("/proc/self/exe", X_OK) == 0) return "/proc/self/exe";
  static const std::string started = [] {
    const auto* fn = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (!fn) return std::string();
    char resolved[PATH_MAX];
    return ::realpath(fn, resolved) ? std::string(resolved) : std::string();
  }();
  return started;
}

// Said once a process: the system gives the child no filter.
void sayUnsandboxed(const std::string& why) {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  if (std::ostream* out = plat::reportStream()) {
    *out << "rainpond: pictures are decoded without a system-call filter (" << why
         << "); the child's memory, time and file limits still hold" << std::endl;
  }
}

std::string signalReason(int sig) {
  if (sig == SIGXCPU)
    return "took more than " + std::to_string(kChildCpuSeconds) + " s of processor time";
  if (sig == SIGSYS)
    return "the decoder tried what it may not do (signal " + std::to_string(sig) + ")";
  if (sig == SIGKILL) return "the decoder was killed (signal " + std::to_string(sig) + ")";
  return "the decoder crashed (signal " + std::to_string(sig) + ")";
}

}  // namespace

plat::Image decodeInChild(const plat::PictureRequest& request) {
  const std::string& path = request.path;
  plat::decodereply::checkPath(path);
  // Never blocks (a pipe put in the file's place) and never becomes a
  // terminal of ours.
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) refuse(path, "cannot open the file (" + errnoText(errno) + ")");
  struct stat st {};
  if (::fstat(file.get(), &st) != 0)
    refuse(path, "cannot read the file (" + errnoText(errno) + ")");
  if (!S_ISREG(st.st_mode)) refuse(path, "not a regular file");
  plat::codec::checkFileSize(path, static_cast<std::uint64_t>(st.st_size));
  if (st.st_size == 0) refuse(path, "the file is empty");

  // Numbers above the child's own, so that placing them at 3 and 4 never
  // overwrites one with the other.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    refuse(path, "cannot start the picture decoder (" + errnoText(errno) + ")", Cause::Time);
  Fd replyRead(ends[0]), replyWrite(ends[1]);
  ::fcntl(replyRead.get(), F_SETPIPE_SZ, 1 << 20);  // fewer wake-ups for the pixels
  Fd fileHigh(::fcntl(file.get(), F_DUPFD_CLOEXEC, 10));
  Fd writeHigh(::fcntl(replyWrite.get(), F_DUPFD_CLOEXEC, 10));
  if (fileHigh.get() < 0 || writeHigh.get() < 0)
    refuse(path, "cannot start the picture decoder (" + errnoText(errno) + ")", Cause::Time);
  replyWrite.reset();
  file.reset();

  const std::string program = ownProgram();
  if (program.empty())
    refuse(path, "cannot start the picture decoder (the program's own file is unknown)",
           Cause::Time);
  const int normalNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  const std::int64_t budget = plat::decodereply::childBudget(request);
  std::vector<std::string> args = {"rainpond",
                                   kDecodeChildSwitch,
                                   std::to_string(::getpid()),
                                   std::to_string(normalNice + 1),
                                   std::to_string(std::max(request.width, 0)),
                                   std::to_string(std::max(request.height, 0)),
                                   std::to_string(static_cast<int>(request.fit)),
                                   std::to_string(budget),
                                   std::to_string(static_cast<int>(request.fault)),
                                   path};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fileHigh.get(), kPictureFd);
  posix_spawn_file_actions_adddup2(&actions, writeHigh.get(), kReplyFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGALRM})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
#if defined(__SANITIZE_ADDRESS__)
  // A sanitizer build's child meets its limit as the program's does: an
  // allocation that fails returns null instead of ending the child.
  std::string asan = "ASAN_OPTIONS=allocator_may_return_null=1";
  for (char*& e : env) {
    if (std::strncmp(e, "ASAN_OPTIONS=", 13) == 0) {
      asan = std::string(e) + ":allocator_may_return_null=1";
      e = asan.data();
    }
  }
  if (std::getenv("ASAN_OPTIONS") == nullptr) env.push_back(asan.data());
#endif
  env.push_back(nullptr);
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  fileHigh.reset();
  writeHigh.reset();
  if (spawned != 0)
    refuse(path, "cannot start the picture decoder (" + errnoText(spawned) + ")", Cause::Time);

  const auto deadline = Clock::now() + std::chrono::milliseconds(request.deadlineMs);
  const std::string late = plat::decodereply::tookTooLong(request.deadlineMs);
  ReadResult last = ReadResult::Done;
  Answer answer = plat::decodereply::receive(request, [&](void* to, std::size_t n) {
    last = readAll(replyRead.get(), to, n, deadline);
    return last == ReadResult::Done;
  });
  const bool timedOut = last == ReadResult::Late;
  bool killed = false;
  // A child that has answered ends at once; one that has not is given
  // nothing more than the deadline.
  const int status = reap(pid, timedOut ? Clock::now() : deadline, killed);
  if (answer.reply.unsandboxed == 1 && answer.complete)
    sayUnsandboxed(answer.note.empty() ? "no reason given" : answer.note);

  if (timedOut || (killed && !answer.complete)) refuse(path, late, Cause::Time);
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    refuse(path, signalReason(sig), sig == SIGXCPU ? Cause::Time : Cause::Crash);
  }
  return plat::decodereply::take(answer, path, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// ---------------------------------------------------------------- child
namespace {

bool writeAll(int fd, const void* from, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(from);
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

int send(Answer& answer) {
  return plat::decodereply::send(
      answer, [](const void* from, std::size_t n) { return writeAll(kReplyFd, from, n); });
}

// A figure of /proc/self/status ("VmData", "VmPeak"...) in bytes, read
// through `fd` (opened before the filter); none without it.
std::optional<std::int64_t> statusFigure(int fd, const char* name) {
  if (fd < 0) return std::nullopt;
  char buf[8192];
  std::size_t have = 0;
  for (ssize_t got; have < sizeof buf - 1 && (got = ::pread(fd, buf + have, sizeof buf - 1 - have,
                                                            static_cast<off_t>(have))) > 0;) {
    have += static_cast<std::size_t>(got);
  }
  buf[have] = '\0';
  const std::string key = std::string("\n") + name + ":";
  const char* at = std::strstr(buf, key.c_str());
  if (!at) return std::nullopt;
  return std::int64_t{std::strtoll(at + key.size(), nullptr, 10)} << 10;  // in kB
}

// Set when an allocation of C++ code failed, even one that asked not to
// throw (libheif's planes): the decode's failure is then its memory's.
std::atomic<bool> g_refused{false};

void onNoMemory() {
  g_refused = true;
  std::set_new_handler(nullptr);  // the allocation now fails as it would
}

void closeOthers() {
  if (::syscall(SYS_close_range, kReplyFd + 1, ~0U, 0) == 0) return;
  const long most = ::sysconf(_SC_OPEN_MAX);
  for (int fd = kReplyFd + 1; fd < (most > 0 ? most : 1024); ++fd) ::close(fd);
}

// A comparison of the system call's argument n (libseccomp's SCMP_An,
// with every field given).
scmp_arg_cmp arg(unsigned n, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
  return scmp_arg_cmp{n, op, a, b};
}

// Installs the filter; empty when it is in force, else why it is not.
std::string shutIn() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return "no_new_privs: " + errnoText(errno);
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (!ctx) return "seccomp: cannot make a filter";
  const auto rule = [ctx](std::uint32_t action, int nr, auto... args) {
    // A call this architecture does not have needs no rule.
    return seccomp_rule_add(ctx, action, nr, sizeof...(args), args...);
  };
  for (const int nr : {SCMP_SYS(read),
                       SCMP_SYS(readv),
                       SCMP_SYS(pread64),
                       SCMP_SYS(write),
                       SCMP_SYS(writev),
                       SCMP_SYS(close),
                       SCMP_SYS(lseek),
                       SCMP_SYS(fstat),
                       SCMP_SYS(munmap),
                       SCMP_SYS(mremap),
                       SCMP_SYS(madvise),
                       SCMP_SYS(brk),
                       SCMP_SYS(futex),
                       SCMP_SYS(set_robust_list),
                       SCMP_SYS(rseq),
                       SCMP_SYS(sched_yield),
                       SCMP_SYS(sched_getaffinity),
                       SCMP_SYS(sched_getparam),
                       SCMP_SYS(sched_getscheduler),
                       SCMP_SYS(getpid),
                       SCMP_SYS(gettid),
                       SCMP_SYS(getppid),
                       SCMP_SYS(getuid),
                       SCMP_SYS(geteuid),
                       SCMP_SYS(getgid),
                       SCMP_SYS(getegid),
                       SCMP_SYS(exit),
                       SCMP_SYS(exit_group),
                       SCMP_SYS(rt_sigaction),
                       SCMP_SYS(rt_sigprocmask),
                       SCMP_SYS(rt_sigreturn),
                       SCMP_SYS(sigaltstack),
                       SCMP_SYS(clock_gettime),
                       SCMP_SYS(clock_getres),
                       SCMP_SYS(clock_nanosleep),
                       SCMP_SYS(nanosleep),
                       SCMP_SYS(gettimeofday),
                       SCMP_SYS(time),
                       SCMP_SYS(getrandom),
                       SCMP_SYS(getrlimit),
                       SCMP_SYS(uname),
                       SCMP_SYS(sysinfo),
                       SCMP_SYS(getrusage),
                       SCMP_SYS(restart_syscall)}) {
    rule(SCMP_ACT_ALLOW, nr);
  }
  // Memory, never executable: no new code.
  rule(SCMP_ACT_ALLOW, SCMP_SYS(mmap), arg(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
  rule(SCMP_ACT_ALLOW, SCMP_SYS(mprotect), arg(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
  // Signals to itself only (abort, a thread's own).
  rule(SCMP_ACT_ALLOW, SCMP_SYS(tgkill),
       arg(0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid())));
  // Naming a thread; reading its own limits.
  rule(SCMP_ACT_ALLOW, SCMP_SYS(prctl), arg(0, SCMP_CMP_EQ, PR_SET_NAME));
  rule(SCMP_ACT_ALLOW, SCMP_SYS(prctl), arg(0, SCMP_CMP_EQ, PR_GET_NAME));
  rule(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), arg(0, SCMP_CMP_EQ, 0), arg(2, SCMP_CMP_EQ, 0));
  // Threads, and nothing else clone makes; clone3's flags lie out of a
  // filter's reach: glibc falls back to clone when it is missing.
  rule(SCMP_ACT_ALLOW, SCMP_SYS(clone), arg(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
  rule(SCMP_ACT_KILL_PROCESS, SCMP_SYS(clone), arg(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
  rule(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
  // No file is opened: a library that looks for one is told it may not.
  for (const int nr : {SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(openat2), SCMP_SYS(creat),
                       SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(access), SCMP_SYS(faccessat),
                       SCMP_SYS(readlink), SCMP_SYS(readlinkat)}) {
    rule(SCMP_ACT_ERRNO(EACCES), nr);
  }
  // What only an intruder would try ends the child at once.
  for (const int nr : {SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork),
                       SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev),
                       SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect)}) {
    rule(SCMP_ACT_KILL_PROCESS, nr);
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' runtime tells readable memory by writing it into a pipe.
  rule(SCMP_ACT_ALLOW, SCMP_SYS(pipe2));
#endif
  const int loaded = seccomp_load(ctx);
  seccomp_release(ctx);
  if (loaded != 0) return "seccomp: " + errnoText(-loaded);
  return {};
}

// The test faults that act before the decode (see DecodeFault).
void actOut(plat::DecodeFault fault, Answer& answer, const std::string& path) {
  using plat::DecodeFault;
  switch (fault) {
    case DecodeFault::Crash:
      ::raise(SIGSEGV);
      break;
    case DecodeFault::Hang:
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    case DecodeFault::Allocate: {
      // As a C library takes memory: it fails with an error of its own.
      std::vector<void*> held;
      for (int i = 0; i < 4096 && answer.text.empty(); ++i) {  // 64 GiB: no limit held
        void* block = std::malloc(std::size_t{16} << 20);
        if (block) std::memset(block, 1, std::size_t{16} << 20);
        if (!block) answer.text = path + ": cannot decode the picture (out of memory)";
        held.push_back(block);
      }
      for (void* block : held) std::free(block);
      if (answer.text.empty()) answer.text = path + ": took 64 GiB without a refusal";
      throw plat::PictureError(answer.text);
    }
    case DecodeFault::Exec: {
      char* const argv[] = {const_cast<char*>("true"), nullptr};
      ::execve("/bin/true", argv, environ);
      answer.text = path + ": exec: " + errnoText(errno);
      break;
    }
    case DecodeFault::Open: {
      const int fd = ::open("/etc/passwd", O_RDONLY | O_CLOEXEC);
      answer.text = path + ": open: " + (fd >= 0 ? std::string("opened") : errnoText(errno));
      break;
    }
    default:
      break;
  }
}

}  // namespace

int runDecodeChild(int argc, char** argv) {
  closeOthers();
  if (argc != 10) return 2;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (std::to_string(::getppid()) != argv[2]) return 3;  // the parent has gone already
  const int nice = std::atoi(argv[3]);
  if (::getpriority(PRIO_PROCESS, 0) < nice) ::setpriority(PRIO_PROCESS, 0, nice);
  plat::PictureRequest request;
  request.width = std::atoi(argv[4]);
  request.height = std::atoi(argv[5]);
  request.fit = static_cast<plat::PictureFit>(std::clamp(std::atoi(argv[6]), 0, 2));
  request.budget = std::clamp<std::int64_t>(std::atoll(argv[7]), 1, plat::kMaxDecodeBytes);
  const auto fault = static_cast<plat::DecodeFault>(std::clamp(std::atoi(argv[8]), 0, 6));
  request.path = argv[9];

  Answer answer;
  const std::string& path = request.path;
  int statusFd = -1;
  std::int64_t allowance = 0;
  std::optional<std::int64_t> hwmBefore;
  try {
    registerDecoders();
    prepareDecoder(plat::asciiLower(plat::pictureExtension(path)));

    // The limits. What the libraries hold now is counted in.
    const std::int64_t fitted = plat::decodereply::fittedBytes(request);
    statusFd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    const std::int64_t held = statusFigure(statusFd, "VmData").value_or(std::int64_t{64} << 20);
    allowance = request.budget + fitted + kChildSlackBytes;
    const auto limit = static_cast<rlim_t>(held + allowance);
    const rlimit data{limit, limit};
    const rlimit cpu{static_cast<rlim_t>(kChildCpuSeconds),
                     static_cast<rlim_t>(kChildCpuSeconds + 1)};
    const rlimit files{static_cast<rlim_t>(kChildFiles), static_cast<rlim_t>(kChildFiles)};
    const rlimit core{0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::setrlimit(RLIMIT_NOFILE, &files);
    if (::setrlimit(RLIMIT_DATA, &data) != 0) return 4;

    struct stat st {};
    if (::fstat(kPictureFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 5;
    // Mapped read-only: the file's bytes are not the decode's memory.
    const auto size = static_cast<std::size_t>(st.st_size);
    void* bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, kPictureFd, 0);
    if (bytes == MAP_FAILED) return 6;

    const std::string why =
        fault == plat::DecodeFault::NoSandbox ? std::string("asked for by a test") : shutIn();
    if (!why.empty()) {
      answer.reply.unsandboxed = 1;
      answer.note = why;
    }

    std::set_new_handler(&onNoMemory);
    hwmBefore = statusFigure(statusFd, "VmHWM");
    actOut(fault, answer, path);
    if (!answer.text.empty()) return send(answer);
    answer.image = plat::decodeFitted({static_cast<const std::uint8_t*>(bytes), size}, request);
    answer.reply.ok = 1;
  } catch (const std::bad_alloc&) {
    g_refused = true;
  } catch (const plat::PictureError& e) {
    answer.reply.cause = static_cast<std::uint32_t>(e.cause());
    answer.text = e.what();
  } catch (const std::exception& e) {
    answer.text = e.what();
  }
  // A C library's decoder that meets the limit fails with an error of its
  // own (dav1d's says nothing of memory): a decode that had taken half its
  // allowance before it failed is taken to have needed more.
  if (answer.reply.ok != 1 && !g_refused) {
    const auto peak = statusFigure(statusFd, "VmHWM");
    if (peak && hwmBefore && *peak - *hwmBefore >= allowance / 2) g_refused = true;
  }
  if (g_refused) {
    answer.image = {};
    answer.reply.ok = 0;
    answer.reply.cause = static_cast<std::uint32_t>(Cause::Memory);
    answer.text = path + ": " + plat::decodereply::needsMore(request.budget);
  }
  return send(answer);
}

}  // namespace linuxplat

namespace plat {
std::optional<int> runHelperMode(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], linuxplat::kDecodeChildSwitch) != 0) return std::nullopt;
  // Ends without the static destructors: nothing of the program's set-up ran.
  const int code = linuxplat::runDecodeChild(argc, argv);
  std::fflush(nullptr);
  ::_exit(code);
}
}  // namespace plat
