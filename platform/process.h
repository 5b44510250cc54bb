// The process itself: how it starts and ends, its arguments, where its
// reports go and the time it has used.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace plat {
// The first call of main: restricts where the process may load libraries
// from (Windows: the system directory only). Nothing to do elsewhere.
void hardenProcess();
// The first call of main, before anything else: when the program was
// started as its own helper (the child that decodes one picture, see
// services.h), does that helper's work and returns its exit code; for any
// other command line, nothing. The helper's switch is never shown.
std::optional<int> runHelperMode(int argc, char** argv);
// The program's arguments as UTF-8, program name first: argv as given on Linux; on Windows the wide
// command line (argv there is in the ANSI code page).
std::vector<std::string> programArguments(int argc, char** argv);

// One of the first calls of main: from here on SIGTERM and SIGINT (where
// the platform has them) end the process promptly at any moment, through
// the normal close path while the window system's loop runs, else after a
// short grace period: with 0, or, for an off-screen run, killed by the
// signal. Nothing to do where there are no such signals.
void takeTerminationSignals();
// This run draws off screen (--record, --snapshot): a SIGTERM or SIGINT
// ends it as killed by that signal (its scratch file removed), never with
// 0, as a tool the user stopped; so do the platform's other signals whose
// default is to end the process (SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
// SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF), except one the process
// was started with ignored.
void setOffScreenRun();
// The first of those signals that has arrived since takeTerminationSignals, else
// 0 (always 0 where there are no such signals). A loop that does not run
// the window system's messages (the off-screen runs) asks between steps.
int pendingTerminationSignal();
// The scratch file the run is writing (empty: none). When a signal ends
// the run, the file is removed first, at whatever moment that happens.
void setScratchFile(const std::string& path);
// Ends the process as killed by `sig`: removes the scratch file, restores
// the signal's default action and raises it. Where there are no signals
// (or it does not end the process) it exits with 128 + sig.
[[noreturn]] void endBySignal(int sig);

// Where the program's running reports (--fps, RAINPOND_SOUND_LOG, skipped
// pictures) go: stderr on Linux; on Windows, where a screen saver has no
// console, the file RAINPOND_REPORT_FILE names (appended to), else none.
std::ostream* reportStream();
// The CPU time this process has used so far, every thread, user and
// system, in microseconds.
std::uint64_t processCpuMicros();
}  // namespace plat
