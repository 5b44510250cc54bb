// The desktop portal's screenshots: when the saver may take one without
// the desktop asking its user, which backend the portal uses on a desktop,
// and the file a response names. (The calls on the bus are checked end to
// end against stand-ins and the real portal: tests/portal_e2e.)
#include "platform/linux/desktop_portal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using linuxplat::portal::Permission;

TEST(DesktopPortal, TheSaverTakesAScreenshotOnlyWhereNobodyIsAsked) {
  struct Case {
    Permission stored;
    std::optional<std::uint32_t> version;
    bool taken;
  };
  for (const Case& c : {
           Case{Permission::Yes, std::nullopt, true},  // allowed before
           Case{Permission::Yes, 2, true},
           Case{Permission::Unset, 1, true},   // KDE 5.27: its backend never asks
           Case{Permission::Unset, 0, true},   // a backend without a version
           Case{Permission::Unset, 2, false},  // GNOME 43 would ask
           Case{Permission::Unset, 3, false},
           Case{Permission::Unset, std::nullopt, false},  // which backend is not known
           Case{Permission::No, 1, false},                // refused before: the answer holds
           Case{Permission::No, std::nullopt, false},
       }) {
    SCOPED_TRACE(testing::Message() << "stored " << static_cast<int>(c.stored) << ", version "
                                    << (c.version ? std::to_string(*c.version) : "unknown"));
    const std::string why = linuxplat::portal::unaskedRefusal(c.stored, c.version);
    EXPECT_EQ(why.empty(), c.taken) << why;
  }
  // The reason names what to do about it.
  EXPECT_NE(linuxplat::portal::unaskedRefusal(Permission::Unset, 2).find("settings dialog"),
            std::string::npos);
}

// The portal files as Debian 12 installs them (xdg-desktop-portal-gnome,
// -gtk, -kde, gnome-shell), and the backend the portal 1.16 picks.
TEST(DesktopPortal, TheScreenshotBackendIsTheOneMeantForTheDesktop) {
  TempDir dir;
  auto file = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.path / name) << text;
  };
  file("gnome-shell.portal",
       "[portal]\nDBusName=org.gnome.Shell.Portal\n"
       "Interfaces=org.freedesktop.impl.portal.Access\nUseIn=gnome\n");
  file("gnome.portal",
       "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gnome\n"
       "Interfaces=org.freedesktop.impl.portal.Account;org.freedesktop.impl.portal.Screenshot;"
       "org.freedesktop.impl.portal.Wallpaper;\nUseIn=gnome\n");
  file("gtk.portal",
       "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gtk\n"
       "Interfaces=org.freedesktop.impl.portal.FileChooser;org.freedesktop.impl.portal.Access;\n"
       "UseIn=gnome\n");
  file("kde.portal",
       "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.kde\n"
       "Interfaces=org.freedesktop.impl.portal.Access;org.freedesktop.impl.portal.Screenshot;"
       "org.freedesktop.impl.portal.RemoteDesktop\nUseIn=KDE\n");
  file("wlr.portal",  // offers screenshots, but for no desktop here
       "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.wlr\n"
       "Interfaces=org.freedesktop.impl.portal.Screenshot;\nUseIn=wlroots;sway\n");
  file("broken.portal", "not a key file\n");
  file("notes.txt",
       "[portal]\nDBusName=not.a.portal\n"
       "Interfaces=org.freedesktop.impl.portal.Screenshot\nUseIn=KDE\n");
  const std::string d = dir.path.string();
  struct Case {
    const char* desktop;
    const char* backend;
  };
  for (const Case& c : {Case{"GNOME", "org.freedesktop.impl.portal.desktop.gnome"},
                        Case{"ubuntu:GNOME", "org.freedesktop.impl.portal.desktop.gnome"},
                        Case{"KDE", "org.freedesktop.impl.portal.desktop.kde"},
                        Case{"kde", "org.freedesktop.impl.portal.desktop.kde"},
                        Case{"sway", "org.freedesktop.impl.portal.desktop.wlr"},
                        Case{"XFCE:KDE", "org.freedesktop.impl.portal.desktop.kde"},
                        Case{"XFCE", ""}, Case{"", ""}}) {
    SCOPED_TRACE(c.desktop);
    EXPECT_EQ(
        linuxplat::portal::screenshotBackend(d, linuxplat::portal::currentDesktops(c.desktop)),
        c.backend);
  }
  EXPECT_EQ(linuxplat::portal::screenshotBackend((dir.path / "none").string(), {"KDE"}), "");
}

TEST(DesktopPortal, CurrentDesktopsAreTheColonSeparatedEntries) {
  using V = std::vector<std::string>;
  EXPECT_EQ(linuxplat::portal::currentDesktops(nullptr), V{});
  EXPECT_EQ(linuxplat::portal::currentDesktops(""), V{});
  EXPECT_EQ(linuxplat::portal::currentDesktops("KDE"), V{"KDE"});
  EXPECT_EQ(linuxplat::portal::currentDesktops("ubuntu:GNOME"), (V{"ubuntu", "GNOME"}));
  EXPECT_EQ(linuxplat::portal::currentDesktops(":a::b:"), (V{"a", "b"}));
}

TEST(DesktopPortal, OnlyALocalFileIsTakenFromTheResponse) {
  struct Case {
    const char* uri;
    const char* path;
  };
  for (const Case& c : {
           Case{"file:///home/u/Pictures/Screenshot_20240101_120000.png",
                "/home/u/Pictures/Screenshot_20240101_120000.png"},
           Case{"file:///home/u/Bilder/Bildschirmfoto%20vom%202024.png",
                "/home/u/Bilder/Bildschirmfoto vom 2024.png"},
           Case{"file://localhost/tmp/a.png", "/tmp/a.png"},
           Case{"file://elsewhere/tmp/a.png", ""},
           Case{"https://example.org/a.png", ""},
           Case{"/tmp/a.png", ""},
           Case{"", ""},
       }) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(linuxplat::portal::localPath(c.uri), c.path);
  }
}

}  // namespace
