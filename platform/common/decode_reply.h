// What the decoding children of both systems share: the parent's first
// look at the path, and the answer a child sends its parent (a fixed
// header, the texts and the pixels). The child writes it and the parent reads it through the
// system's own pipe calls; the parent trusts none of it beyond what the
// request allows (the sizes are checked against the target before anything
// is allocated for them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/pictures.h"

namespace plat::decodereply {

constexpr std::uint32_t kReplyMagic = 0x52504443;  // "RPDC"
constexpr std::uint32_t kMaxReplyText = 4096;

// What the child writes first.
struct Reply {
  std::uint32_t magic = kReplyMagic;
  std::uint32_t ok = 0;  // 1: the pixels follow the texts
  std::uint32_t cause = 0;
  std::uint32_t unsandboxed = 0;  // 1: decoded without the system-call filter
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t sourceWidth = 0;
  std::int32_t sourceHeight = 0;
  std::uint32_t textBytes = 0;  // why it failed
  std::uint32_t noteBytes = 0;  // why there is no filter
};

// The whole answer, as the child makes it and the parent reads it.
struct Answer {
  Reply reply;
  std::string text;
  std::string note;
  plat::Image image;
  bool complete = false;   // read to its end (the parent's side)
  bool malformed = false;  // a header no request allows (the parent's side)
};

// Writes or reads exactly n bytes; false when the pipe fails or ends first.
using WriteAll = std::function<bool(const void* from, std::size_t n)>;
using ReadAll = std::function<bool(void* to, std::size_t n)>;

// The child's side: the texts cut to their limit, the header filled from
// the picture when there is one, all of it written. 0 when it was sent,
// else 1 (the child's exit code).
int send(Answer& answer, const WriteAll& write);

// The parent's side: the answer as far as it could be read. Nothing is
// read past a malformed header.
Answer receive(const plat::PictureRequest& request, const ReadAll& read);

// The picture of an answer the parent has read, or its refusal (a
// malformed or unfinished answer, or the child's own reason). `exitCode` is
// the child's, told when it ended without an answer.
plat::Image take(Answer& answer, const std::string& path, long long exitCode);

// The parent's look before any child starts: throws PictureError (refused)
// "<path>: <why>" for a name of no known picture format, or for what
// pictureFileProblem finds.
void checkPath(const std::string& path);

// The decode budget a child is given: the request's, never above this
// thread's own (plat::codec::decodeBudget), at least 1.
std::int64_t childBudget(const plat::PictureRequest& request);
// The memory of the fitted picture a child sends back: its target's pixels.
std::int64_t fittedBytes(const plat::PictureRequest& request);

// The reasons both children and parents give: "needs more than N MiB"
// (the budget in whole MiB, rounded up, at least 1), and "took more than
// N s" (the deadline in whole seconds, rounded up).
std::string needsMore(std::int64_t budget);
std::string tookTooLong(std::uint32_t deadlineMs);

}  // namespace plat::decodereply
