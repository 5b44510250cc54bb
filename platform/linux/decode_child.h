// The user's pictures decoded in a child process (decode_child.cpp): the
// program started again as its own helper, given the file as an open
// descriptor, shut in by a seccomp filter and resource limits, ended at a
// deadline. What comes back is the fitted picture or why there is none.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/pictures.h"

namespace linuxplat {

// The helper's switch (argv[1]); never shown in the usage.
inline constexpr const char* kDecodeChildSwitch = "--rainpond-decode-child";

// Memory the child may use besides the decode budget and the fitted
// picture: the libraries' own (row buffers, tables, thread stacks, the
// allocator's slack).
inline constexpr std::int64_t kChildSlackBytes = std::int64_t{96} << 20;
// Processor time the child may use (all its threads), in seconds; the
// wall-clock deadline (PictureRequest::deadlineMs) usually comes first.
inline constexpr int kChildCpuSeconds = 40;
// Descriptors the child may hold.
inline constexpr int kChildFiles = 16;

// Decodes request.path in a child process (the decoding service of the
// Linux platform). Throws PictureError with its cause.
plat::Image decodeInChild(const plat::PictureRequest& request);

// The child's side: argv as the parent gave it. Returns the exit code.
int runDecodeChild(int argc, char** argv);

}  // namespace linuxplat
