/*
 * Carries one decoded picture, or the reason there is none, from a decoding child to its parent.
 * The child's send writes the header, the two texts and then the pixels, and receive reads them
 * back in that same order, so a change to one needs the same change in the other. What receive
 * learned is left in the Answer's flags, which take turns into a picture or a PictureError, so
 * receive has to run first. The other functions settle what a request may cost and word the
 * refusals.
 */
#include "platform/common/decode_reply.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/common/picture_codec.h"
#include "platform/errors.h"

namespace plat::decodereply {

using Cause = plat::PictureError::Cause;

int send(Answer& a, const WriteAll& write) {
  // The texts are cut before their lengths go into the header; the other way round the parent
  // would wait for bytes that never come.
  a.text.resize(std::min<std::size_t>(a.text.size(), kMaxReplyText));
  a.note.resize(std::min<std::size_t>(a.note.size(), kMaxReplyText));
  a.reply.textBytes = static_cast<std::uint32_t>(a.text.size());
  a.reply.noteBytes = static_cast<std::uint32_t>(a.note.size());
  if (a.reply.ok == 1) {
    a.reply.width = a.image.width;
    a.reply.height = a.image.height;
    a.reply.sourceWidth = a.image.sourceWidth > 0 ? a.image.sourceWidth : a.image.width;
    a.reply.sourceHeight = a.image.sourceHeight > 0 ? a.image.sourceHeight : a.image.height;
  }
  // The number of pixels is not sent. The parent works it out as width times height, so the pixel
  // vector must hold exactly that many.
  const bool sent = write(&a.reply, sizeof a.reply) && write(a.text.data(), a.text.size()) &&
                    write(a.note.data(), a.note.size()) &&
                    (a.reply.ok != 1 ||
                     write(a.image.pixels.data(), a.image.pixels.size() * sizeof(std::uint32_t)));
  return sent ? 0 : 1;
}

Answer receive(const plat::PictureRequest& request, const ReadAll& read) {
  Answer a;
  Reply& reply = a.reply;
  if (!read(&reply, sizeof reply)) return a;
  // Widened before multiplying: two 32-bit sides can overflow 32 bits, and this product is
  // computed before the sides are checked.
  const std::int64_t px = std::int64_t{reply.width} * reply.height;
  const auto side = [](std::int32_t v) { return v >= 0 && v <= plat::kMaxPictureSide; };
  a.malformed = reply.magic != kReplyMagic || reply.textBytes > kMaxReplyText ||
                reply.noteBytes > kMaxReplyText || !side(reply.width) || !side(reply.height) ||
                !side(reply.sourceWidth) || !side(reply.sourceHeight) ||
                px > plat::kMaxPicturePixels ||
                reply.cause > static_cast<std::uint32_t>(Cause::Time);
  // A fitted picture is never larger than its target.
  if (request.width > 0 && request.height > 0 &&
      (reply.width > request.width || reply.height > request.height))
    a.malformed = true;
  if (a.malformed) return a;
  a.text.resize(reply.textBytes);
  a.note.resize(reply.noteBytes);
  bool ok = read(a.text.data(), a.text.size()) && read(a.note.data(), a.note.size());
  if (ok && reply.ok == 1) {
    plat::Image& img = a.image;
    img.width = reply.width;
    img.height = reply.height;
    img.sourceWidth = reply.sourceWidth;
    img.sourceHeight = reply.sourceHeight;
    if (px > 0) {
      img.pixels.resize(static_cast<std::size_t>(px));
      ok = read(img.pixels.data(), img.pixels.size() * sizeof(std::uint32_t));
    } else {
      // With one side 0 no pixels follow, so both sides become 0 and the picture is plainly empty.
      // The answer still counts as complete.
      img.width = img.height = 0;
    }
  }
  a.complete = ok;
  return a;
}

plat::Image take(Answer& a, const std::string& path, long long exitCode) {
  if (a.malformed)
    throw plat::PictureError(path + ": the decoder gave a malformed answer", Cause::Crash);
  if (!a.complete) {
    throw plat::PictureError(
        path + ": the decoder ended without an answer (exit code " + std::to_string(exitCode) + ")",
        Cause::Crash);
  }
  if (a.reply.ok != 1) {
    // The child's text names the file already.
    throw plat::PictureError(a.text.empty() ? path + ": the picture cannot be shown" : a.text,
                             static_cast<Cause>(a.reply.cause));
  }
  // The picture is moved out, so an Answer can be taken once.
  return std::move(a.image);
}

void checkPath(const std::string& path) {
  const std::string ext = plat::pictureExtension(path);
  if (!plat::findPictureFormat(ext)) {
    throw plat::PictureError(path + ": " +
                             (ext.empty() ? "unsupported picture format (the name has no extension)"
                                          : "unsupported picture format \"." + ext + "\""));
  }
  if (const std::string why = plat::pictureFileProblem(path); !why.empty())
    throw plat::PictureError(path + ": " + why);
}

std::int64_t childBudget(const plat::PictureRequest& request) {
  return std::clamp<std::int64_t>(std::min(request.budget, plat::codec::decodeBudget()), 1,
                                  plat::kMaxDecodeBytes);
}

// Negative sides count as 0. A 100 x 50 target gives 20000 bytes.
std::int64_t fittedBytes(const plat::PictureRequest& request) {
  return std::int64_t{std::max(request.width, 0)} * std::max(request.height, 0) * 4;
}

std::string needsMore(std::int64_t budget) {
  // A budget of 1 byte reads as 1 MiB, and 1 MiB plus one byte as 2 MiB.
  const std::int64_t mib = std::max<std::int64_t>((budget + (std::int64_t{1} << 20) - 1) >> 20, 1);
  return "needs more than " + std::to_string(mib) + " MiB";
}

std::string tookTooLong(std::uint32_t deadlineMs) {
  // 1500 ms reads as 2 s. The sum is made in 64 bits so that adding 999 cannot wrap.
  return "took more than " + std::to_string((std::uint64_t{deadlineMs} + 999) / 1000) + " s";
}

}  // namespace plat::decodereply
