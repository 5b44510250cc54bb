// Animated WebP files, streamed: each frame is encoded on its own as it comes
// (WebPEncode) and appended to a scratch file beside the target as an ANMF
// chunk; at the end the RIFF size is filled in and the file is renamed into
// place (platform/linux/replace_file.h). Memory stays at a few frames
// whatever the length of the recording.
//
// The file:  RIFF <size> WEBP
//              VP8X  animation flag, canvas width-1 and height-1
//              ANIM  background colour (opaque black), loop count 0 (for ever)
//              ANMF  per frame: at 0,0, the canvas's size, its duration,
//                    no blending, no disposal; then the frame's VP8 chunk
//
// A frame's duration is known when the next frame (or the end) comes, so
// one encoded frame waits to be written. A frame the same as the one before
// lengthens it instead of adding a frame, as libwebp's animation encoder does.
#include <unistd.h>
#include <webp/encode.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/replace_file.h"
#include "platform/picture_writers.h"
#include "platform/process.h"
#include "platform/ws.h"

namespace plat {
namespace {

// The rippled pond is all fine detail and every frame is coded on its own:
// at 640x480 a frame takes about 44 KB at this quality (about 55 KB at 85,
// and lossless several times that), and still shows no blocks.
constexpr float kQuality = 75.0f;

// A frame's duration is a 24-bit field.
constexpr std::uint64_t kMaxDuration = (1u << 24) - 1;
// The RIFF size is 32 bits and counts everything after its own field.
constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFFu - 1;

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put24(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v);
  out.push_back(static_cast<std::uint8_t>(v >> 16));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v);
  put16(out, v >> 16);
}
void putTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

int collect(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(picture->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

}  // namespace

struct WebpAnimationWriter::State {
  std::string path;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::optional<linuxplat::ReplacingFile> file;
  std::uint64_t written = 0;  // bytes in the file so far
  WebPConfig config{};
  // Opaque ARGB words of the frame waiting for its duration and of the one
  // being added; they swap.
  std::vector<std::uint32_t> frames[2];
  int pending = -1;  // index of the waiting frame, or -1
  std::uint64_t pendingMs = 0;
  std::vector<std::uint8_t> encoded;  // the waiting frame's RIFF file from WebPEncode
  std::vector<std::uint8_t> chunk;
  bool finished = false;

  [[noreturn]] void fail(const std::string& reason) {
    if (file) file->abandon();
    throw linuxplat::outputError(path, reason);
  }

  void write(const std::vector<std::uint8_t>& bytes) {
    try {
      file->write(bytes.data(), bytes.size());
    } catch (const linuxplat::ReplaceError& e) {
      fail(e.what());
    }
    written += bytes.size();
  }

  // The waiting frame's ANMF chunk, shown for `duration` ms.
  void writePending(std::uint64_t duration) {
    // WebPEncode gives RIFF, size, WEBP, then the frame's chunks (a VP8X
    // chunk first only with alpha or metadata, neither of which we have;
    // skipped all the same, as a frame may not carry one).
    std::size_t at = 12;
    if (encoded.size() < at + 8 || std::memcmp(encoded.data(), "RIFF", 4) != 0 ||
        std::memcmp(encoded.data() + 8, "WEBP", 4) != 0)
      fail("the WebP encoder gave something that is not a WebP file");
    if (std::memcmp(encoded.data() + at, "VP8X", 4) == 0) at += 8 + 10;
    if (at >= encoded.size()) fail("the WebP encoder gave an empty picture");
    const std::size_t frameBytes = encoded.size() - at;
    const std::uint64_t payload = 16 + std::uint64_t{frameBytes};
    if (written + payload > kMaxRiffSize)
      fail("the recording would be larger than a WebP file can be (4 GiB)");
    chunk.clear();
    putTag(chunk, "ANMF");
    put32(chunk, static_cast<std::uint32_t>(payload));
    put24(chunk, 0);  // x / 2
    put24(chunk, 0);  // y / 2
    put24(chunk, static_cast<std::uint32_t>(width - 1));
    put24(chunk, static_cast<std::uint32_t>(height - 1));
    put24(chunk, static_cast<std::uint32_t>(duration));
    chunk.push_back(0x02);  // do not blend, do not dispose
    chunk.insert(chunk.end(), encoded.begin() + static_cast<std::ptrdiff_t>(at), encoded.end());
    write(chunk);
  }

  // Encodes frames[slot] into `encoded`. A picture of its own each time:
  // the encoder turns a picture's ARGB into YUV planes it then keeps using.
  void encode(int slot) {
    WebPPicture picture;
    if (!WebPPictureInit(&picture))
      fail("the WebP library does not match the one it was built with");
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    picture.argb = frames[slot].data();  // not the picture's to free
    picture.argb_stride = width;
    picture.writer = collect;
    picture.custom_ptr = &encoded;
    encoded.clear();
    const bool ok = WebPEncode(&config, &picture) != 0;
    const int error = picture.error_code;
    WebPPictureFree(&picture);
    if (!ok) fail("the WebP encoder failed (error " + std::to_string(error) + ")");
  }

  // Time of a frame after the waiting one: its duration must fit.
  std::uint64_t durationUntil(std::uint64_t ms) {
    if (ms < pendingMs) fail("a frame comes before the one it follows");
    if (ms - pendingMs > kMaxDuration)
      fail("a frame would show longer than a WebP frame can (" + std::to_string(kMaxDuration) +
           " ms)");
    return ms - pendingMs;
  }
};

WebpAnimationWriter::WebpAnimationWriter(const std::string& path, std::int32_t width,
                                         std::int32_t height)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.path = path;
  s.width = width;
  s.height = height;
  if (width <= 0 || height <= 0 || width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
    s.fail("a WebP picture is 1 to " + std::to_string(WEBP_MAX_DIMENSION) +
           " pixels wide and high, not " + std::to_string(width) + "x" + std::to_string(height));
  if (!WebPConfigInit(&s.config))
    s.fail("the WebP library does not match the one it was built with");
  s.config.lossless = 0;
  s.config.quality = kQuality;
  if (!WebPValidateConfig(&s.config)) s.fail("the WebP encoder refused its settings");
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  s.frames[0].resize(pixels);
  s.frames[1].resize(pixels);

  try {
    s.file.emplace(path, 0666);
  } catch (const linuxplat::ReplaceError& e) {
    throw linuxplat::outputError(path, e);
  }
  std::vector<std::uint8_t> head;
  putTag(head, "RIFF");
  put32(head, 0);  // filled in by finish()
  putTag(head, "WEBP");
  putTag(head, "VP8X");
  put32(head, 10);
  head.push_back(0x02);  // animation
  put24(head, 0);
  put24(head, static_cast<std::uint32_t>(width - 1));
  put24(head, static_cast<std::uint32_t>(height - 1));
  putTag(head, "ANIM");
  put32(head, 6);
  put32(head, 0xFF000000u);  // opaque black, as B, G, R, A bytes
  put16(head, 0);            // loop for ever
  s.write(head);
}

WebpAnimationWriter::~WebpAnimationWriter() = default;

std::string WebpAnimationWriter::scratchPath() const {
  return state_->file ? state_->file->scratchPath() : std::string();
}

void WebpAnimationWriter::addFrame(const ws::PixelSurface& surface, std::uint64_t ms) {
  State& s = *state_;
  if (!s.file || s.finished) s.fail("the recording is already finished");
  if (surface.bits == nullptr || surface.width != s.width || surface.height != s.height ||
      (surface.bpp != 24 && surface.bpp != 32))
    s.fail("a frame does not match the recording's size");
  std::uint64_t duration = 0;
  if (s.pending >= 0) duration = s.durationUntil(ms);

  // B,G,R(,X) rows to opaque ARGB words, into the frame not waiting.
  const int slot = s.pending == 0 ? 1 : 0;
  const int step = surface.bpp / 8;
  for (std::int32_t y = 0; y < s.height; ++y) {
    const std::uint8_t* src = surface.row(y);
    std::uint32_t* dst = s.frames[slot].data() + static_cast<std::ptrdiff_t>(y) * s.width;
    for (std::int32_t x = 0; x < s.width; ++x, src += step)
      dst[x] = 0xFF000000u | std::uint32_t{src[2]} << 16 | std::uint32_t{src[1]} << 8 | src[0];
  }
  if (s.pending >= 0) {
    if (s.frames[0] == s.frames[1]) return;  // the waiting frame shows on
    s.writePending(duration);
  }
  s.encode(slot);
  s.pending = slot;
  s.pendingMs = ms;
}

void WebpAnimationWriter::finish(std::uint64_t endMs) {
  State& s = *state_;
  if (!s.file || s.finished) s.fail("the recording is already finished");
  if (s.pending < 0) s.fail("there is no frame to write");
  std::uint64_t duration = s.durationUntil(endMs);
  // A frame of no time at all would be shown as the player's default; a
  // last frame takes at least one millisecond.
  if (duration == 0) duration = 1;
  s.writePending(duration);
  s.pending = -1;
  std::vector<std::uint8_t> size;
  put32(size, static_cast<std::uint32_t>(s.written - 8));
  const int fd = s.file->fd();
  if (::pwrite(fd, size.data(), size.size(), 4) != static_cast<ssize_t>(size.size()))
    s.fail(std::strerror(errno ? errno : EIO));
  try {
    s.file->commit();
  } catch (const linuxplat::ReplaceError& e) {
    throw linuxplat::outputError(s.path, e);
  }
  s.file.reset();
  s.finished = true;
  setScratchFile({});
}

}  // namespace plat
