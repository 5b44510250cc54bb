// SIGTERM and SIGINT, taken from the start of the process on; in an
// off-screen run also the other signals whose default is to end the process
// (SIGHUP, SIGQUIT, SIGUSR1 …), so that none of them leaves a scratch file.
//
// While a window system's loop runs, the loop closes our windows through
// the normal path (takeTerminationRequest, woken through the eventfd).
// When the process has not ended a short while after the signal (no loop
// running yet, the main thread busy, no window of ours), it ends there; a
// second signal ends it at once. A run on the screen ends with the code of
// an orderly close (0, as XScreenSaver expects of its hacks). An off-screen
// run (--record, --snapshot) is a tool the user stopped: its loop asks
// pendingTerminationSignal between frames, and however it ends, its scratch
// file is removed and the process dies by the signal, so that the caller
// sees it stopped. SIGALRM is the grace timer's own. A signal the process
// was started with ignored (nohup's SIGHUP) stays ignored.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/linux/process_linux.h"
#include "platform/process.h"

namespace {

constexpr suseconds_t kTerminationGraceUs = 500'000;

// Read by the handlers: plain values and lock-free atomics only.
int g_wakeFd = -1;
volatile sig_atomic_t g_closeRequested = 0;
volatile sig_atomic_t g_signal = 0;  // the first terminating signal, 0 before
volatile sig_atomic_t g_offScreen = 0;
std::atomic<bool> g_hasScratch{false};
// The scratch file, when g_hasScratch: its name in the folder held open
// (removed through it, wherever the folder's path leads by then), else its
// whole path.
char g_scratch[PATH_MAX];
int g_scratchFolder = AT_FDCWD;

static_assert(std::atomic<bool>::is_always_lock_free);

// Ending signals taken only by an off-screen run, beside SIGTERM and SIGINT.
constexpr int kOffScreenSignals[] = {SIGHUP,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE,
                                     SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// Async-signal-safe: removes the scratch file and dies by `sig`.
[[noreturn]] void dieBy(int sig) {
  if (g_hasScratch.load()) ::unlinkat(g_scratchFolder, g_scratch, 0);
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached: the default action of `sig` ends the process
}

// The end after the grace period or at a second signal.
[[noreturn]] void endNow(int sig) {
  if (g_offScreen) dieBy(sig);
  ::_exit(0);
}

void onGraceOver(int) { endNow(g_signal); }

void onTerminate(int sig) {
  const int saved = errno;
  if (g_signal != 0) endNow(sig);
  g_signal = sig;
  g_closeRequested = 1;
  itimerval grace{};
  grace.it_value.tv_usec = kTerminationGraceUs;
  ::setitimer(ITIMER_REAL, &grace, nullptr);
  if (g_wakeFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_wakeFd, &one, sizeof one);
  }
  errno = saved;
}

}  // namespace

namespace plat {

void takeTerminationSignals() {
  static bool done = false;
  if (done) return;
  done = true;
  struct sigaction sa {};
  sa.sa_handler = &onGraceOver;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  sa.sa_handler = &onTerminate;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

void setOffScreenRun() {
  g_offScreen = 1;
  static bool done = false;
  if (done) return;
  done = true;
  struct sigaction sa {};
  sa.sa_handler = &onTerminate;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (const int sig : kOffScreenSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

int pendingTerminationSignal() { return g_signal; }

void setScratchFile(const std::string& path) {
  g_hasScratch.store(false);
  if (g_scratchFolder >= 0) ::close(g_scratchFolder);
  g_scratchFolder = AT_FDCWD;
  // A path the buffer cannot hold is one the system cannot open either.
  if (path.empty() || path.size() >= sizeof g_scratch) return;
  // Taken just after the file was made in it, before the first frame.
  const std::size_t slash = path.rfind('/');
  std::string name = path;
  if (slash != std::string::npos) {
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      g_scratchFolder = fd;
      name = path.substr(slash + 1);
    }
  }
  std::memcpy(g_scratch, name.c_str(), name.size() + 1);
  g_hasScratch.store(true);
}

void endBySignal(int sig) { dieBy(sig); }

}  // namespace plat

namespace linuxplat {

void setTerminationWakeFd(int fd) { g_wakeFd = fd; }

void releaseTerminationWakeFd(int fd) {
  if (g_wakeFd == fd) g_wakeFd = -1;
}

bool takeTerminationRequest() {
  if (!g_closeRequested) return false;
  g_closeRequested = 0;
  return true;
}

}  // namespace linuxplat
