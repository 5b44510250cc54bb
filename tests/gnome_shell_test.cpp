// GNOME Shell's overview where there is no session bus to ask: nothing is
// started to make one. (Closing the overview is checked end to end against
// a stand-in shell and the real gnome-shell: tests/portal_e2e.)
#include "platform/linux/gnome_shell.h"
#include "platform/linux/session_bus.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// An environment variable set (or unset) for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(GnomeShell, WithoutASessionBusNothingIsStartedToMakeOne) {
  // GLib would start a bus through dbus-launch where an X display is set;
  // a dbus-launch of ours says whether it was run.
  TempDir dir("rp-shell");
  const std::filesystem::path marker = dir.path / "dbus-launch-ran";
  const std::filesystem::path launcher = dir.path / "dbus-launch";
  {
    std::ofstream script(launcher);
    script << "#!/bin/sh\n: > '" << marker.string() << "'\nexit 1\n";
  }
  ::chmod(launcher.c_str(), 0755);
  const std::string runtime = (dir.path / "runtime").string();
  std::filesystem::create_directory(runtime);

  ScopedEnv path("PATH", dir.path.c_str());
  ScopedEnv display("DISPLAY", ":97");
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.c_str());
  EXPECT_FALSE(linuxplat::sessionbus::sessionBusKnown());
  EXPECT_EQ(linuxplat::shell::leaveOverview(), "");
  EXPECT_FALSE(std::filesystem::exists(marker)) << "dbus-launch was started";

  // The user's bus socket in the runtime folder, or an address, is a bus.
  {
    ScopedEnv set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    EXPECT_TRUE(linuxplat::sessionbus::sessionBusKnown());
  }
  std::ofstream(runtime + "/bus") << "";  // a plain file is no socket
  EXPECT_FALSE(linuxplat::sessionbus::sessionBusKnown());
}

}  // namespace
