// GNOME Shell's overview, which a full-screen window shown while it is open
// joins as a thumbnail (gnome_shell.cpp).
#pragma once

#include <string>

namespace linuxplat::shell {

// Closes GNOME Shell's overview where it is open and waits a short while
// for its closing to end. Empty when there is no GNOME Shell on the
// session bus, no overview open, or it closed; else why it stays open.
std::string leaveOverview();

}  // namespace linuxplat::shell
