// rainpond --snapshot FILE.png [--frames N] [--size WxH]
// Runs the real effect on the null backend (current settings, virtual
// clock) for N render ticks and writes the last frame as a PNG.
#pragma once

#include <string>
#include <vector>

// `args` are the arguments after the program name, starting with
// "--snapshot". Returns the process exit code (0, or 1 with a message on
// stderr for bad arguments or a file that cannot be written).
int RunSnapshot(const std::vector<std::string>& args);
