// The process pieces every Linux window system uses: the termination
// signals' hand-over to a waiting loop, the PATH search, the command line's
// window ids. Built as rp_linux_base with the polling core (poll_core.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace linuxplat {
// SIGTERM and SIGINT, once taken (plat::takeTerminationSignals), write to
// this eventfd so that a waiting loop wakes; -1 for none.
void setTerminationWakeFd(int fd);
// Stops writing to `fd` if it is the one set.
void releaseTerminationWakeFd(int fd);
// True once after such a signal: the loop is to close its windows.
bool takeTerminationRequest();
// The full path of an executable found on PATH, or empty.
std::string findProgram(const char* name);
// A window id written in decimal or as 0x... hex; nothing when the text is
// not one (or does not fit in 32 bits).
std::optional<std::uint32_t> parseWindowId(const std::string& text);
}  // namespace linuxplat
