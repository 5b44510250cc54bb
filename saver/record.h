// rainpond --record FILE.webp [--frames N] [--size WxH | --layout MONITORS]
// Runs the real effect on the null backend, as --snapshot does, and writes
// every frame of N render ticks as an animated WebP, each shown for one
// render interval (so it plays at the saver's own speed).
#pragma once

#include <string>
#include <vector>

#include "settings/RunOverrides.h"

// `args` are the arguments after the program name, starting with "--record";
// `run` the command line's effect options.
// Returns the process exit code (0, or 1 with a message on stderr for bad
// arguments, a file that cannot be written or a platform that cannot
// record); a failed recording leaves no file behind.
int RunRecord(const std::vector<std::string>& args, const TRunOverrides& run = {});
