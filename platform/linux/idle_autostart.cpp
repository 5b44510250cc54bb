// rainpond --autostart TIME|off: the XDG autostart entry that starts the
// idle watcher with the session,
//   $XDG_CONFIG_HOME/autostart/rainpond-idle.desktop  (else ~/.config/...)
// Exec= names the installed program (/usr/bin/rainpond or a bin/ of its
// install prefix) when that is the program running, else the running
// program's own path. The entry is written as the settings are: a scratch
// file renamed over the old one.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/idle.h"
#include "platform/linux/linux.h"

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

// The path as one argument of Exec=: quoted when it needs to be, then
// escaped as a desktop entry's string.
std::string execArgument(const std::string& path) {
  for (const char c : path) {
    if (c == '\n' || c == '\r' || static_cast<unsigned char>(c) < 0x20) {
      throw plat::Error(
          "this program's path has a control character and cannot stand in an "
          "autostart entry: " +
          path);
    }
  }
  const std::string reserved = " \t\"'\\><~|&;$*?#()`=%";
  std::string arg;
  if (path.find_first_of(reserved) == std::string::npos) {
    arg = path;
  } else {
    arg = "\"";
    for (const char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
      arg += c;
    }
    arg += "\"";
  }
  std::string out;
  for (const char c : arg) {
    if (c == '%') {
      out += "%%";
    } else if (c == '\\') {
      out += "\\\\";  // the string level's escape, over the quoting's
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

int runAutostart(const std::vector<std::string>& args) {
  auto say = [](const std::string& text) { std::cerr << "rainpond: " << text << std::endl; };
  if (args.size() != 3) {
    say(args.size() < 3 ? "the option --autostart needs a time (1..120 minutes) or off"
                        : "the option --autostart takes nothing beside its time");
    return 1;
  }
  try {
    const std::string dir = autostartDir();
    const std::string path = dir + "/" + kEntryName;
    if (args[2] == "off") {
      if (::unlink(path.c_str()) == 0) {
        std::cout << "Removed " << path << ": the idle watcher no longer starts with the session."
                  << std::endl;
      } else if (errno == ENOENT) {
        std::cout << "There is no " << path << ": the idle watcher does not start with the session."
                  << std::endl;
      } else {
        say("cannot remove " + path + ": " + std::strerror(errno));
        return 1;
      }
      return 0;
    }
    if (!parseIdleTime(args[2])) {
      say("the option --autostart needs a time of 1..120 minutes, or off; not \"" + args[2] + "\"");
      return 1;
    }
    const std::string exec = execArgument(programPath()) + " --idle " + args[2];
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
    std::cout << "Wrote " << path << ": from the next login, " << exec
              << " starts with the session." << std::endl;
    return 0;
  } catch (const plat::Error& e) {
    say(e.what());
    return 1;
  }
}

}  // namespace linuxplat::idle
