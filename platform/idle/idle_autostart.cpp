// rainpond --autostart TIME|off [OPTIONS]: the XDG autostart entry that
// starts the idle watcher with the session,
//   $XDG_CONFIG_HOME/autostart/rainpond-idle.desktop  (else ~/.config/...)
// Exec= names the installed program (/usr/bin/rainpond or a bin/ of its
// install prefix) when that is the program running, else the running
// program's own path, then --idle TIME and the options given (--lock-after,
// the window system's, the effect's with the picture folder made absolute),
// each quoted by the desktop-entry rules; what no entry can carry is
// refused. The entry is written as the settings are: a scratch file
// renamed over the old one.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/idle/idle.h"
#include "platform/linux/linux.h"
#include "platform/short_path.h"

namespace linuxplat::idle {
namespace {

constexpr const char* kEntryName = "rainpond-idle.desktop";

std::string autostartDir() {
  const std::string base = configHome();
  if (base.empty()) {
    throw plat::Error(
        "cannot find the autostart directory: neither XDG_CONFIG_HOME nor HOME is an absolute "
        "path");
  }
  return base + "/autostart";
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string programPath() {
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= self.size()) {
    throw plat::Error("cannot find this program's own path: " + std::string(std::strerror(errno)));
  }
  self.resize(static_cast<std::size_t>(n));
  for (const char* installed :
       {RP_INSTALL_BINDIR "/rainpond", "/usr/bin/rainpond", "/usr/local/bin/rainpond"}) {
    if (sameFile(installed, "/proc/self/exe")) return installed;
  }
  return self;
}

}  // namespace

int runAutostart(const std::vector<std::string>& args, const std::vector<std::string>& effectArgs) {
  auto say = [](const std::string& text) { std::cerr << "rainpond: " << text << std::endl; };
  if (args.size() < 3) {
    say("the option --autostart needs a time (1..120 minutes, or seconds like 30s) or off");
    return 1;
  }
  try {
    const std::string dir = autostartDir();
    const std::string path = dir + "/" + kEntryName;
    if (args[2] == "off") {
      if (args.size() > 3 || !effectArgs.empty()) {
        say("the option --autostart off takes nothing beside it");
        return 1;
      }
      if (::unlink(path.c_str()) == 0) {
        std::cout << "Removed " << plat::shortPath(path)
                  << ": the idle watcher no longer starts with the session." << std::endl;
      } else if (errno == ENOENT) {
        std::cout << "There is no " << plat::shortPath(path)
                  << ": the idle watcher does not start with the session." << std::endl;
      } else {
        say("cannot remove " + plat::shortPath(path) + ": " + std::strerror(errno));
        return 1;
      }
      return 0;
    }
    if (!parseIdleTime(args[2])) {
      say("the option --autostart needs a time of 1..120 minutes, seconds like 30s, or off; not "
          "\"" +
          plat::shortPath(args[2]) + "\"");
      return 1;
    }
    // What the watcher itself would refuse is refused here, before the entry.
    try {
      parseWatchOptions(args);
    } catch (const plat::Error& e) {
      say(e.what());
      return 1;
    }
    // The watcher's command line: --idle TIME, the options given beside
    // --autostart in their order (--lock-after, the window system's), the
    // effect's.
    std::string exec;
    try {
      exec = execArgument(programPath(), true, "this program's path");
    } catch (const plat::Error& e) {
      throw plat::Error(std::string(e.what()) +
                        "\n  Install it where its path has no such character (the Debian "
                        "package, or cmake --install build/release --prefix /usr/local) and run "
                        "rainpond --autostart from there.");
    }
    std::vector<std::string> rest{"--idle", args[2]};
    rest.insert(rest.end(), args.begin() + 3, args.end());
    rest.insert(rest.end(), effectArgs.begin(), effectArgs.end());
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const bool valueOf = i > 0 && rest[i - 1].rfind("--", 0) == 0;
      // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
      // on " " + a temporary.
      exec.append(1, ' ');
      exec.append(
          execArgument(rest[i], false, valueOf ? "the value of " + rest[i - 1] : "the argument"));
    }
    const std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Rainpond idle watcher\n"
        "Comment=Starts the Rainpond screen saver when the session is idle\n"
        "Exec=" +
        exec +
        "\n"
        "Icon=rainpond\n"
        "Terminal=false\n"
        "NoDisplay=true\n"
        "X-GNOME-Autostart-enabled=true\n";
    saveFileSafely(dir, path, text, "the autostart entry");
    std::cout << "Wrote " << plat::shortPath(path) << ": from the next login, " << exec
              << " starts with the session." << std::endl;
    return 0;
  } catch (const plat::Error& e) {
    say(e.what());
    return 1;
  }
}

}  // namespace linuxplat::idle
