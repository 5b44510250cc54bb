// Animated WebP files (libwebp's animation encoder), written to a scratch
// file beside the target and renamed into place when complete, so that a
// failed recording never leaves a truncated file under the asked name.
#include <fcntl.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/picture_writers.h"
#include "platform/process.h"
#include "platform/ws.h"

namespace plat {
namespace {

// The rippled pond is all fine detail and every frame is coded on its own:
// at 640x480 a frame takes about 44 KB at this quality (about 55 KB at 85,
// and lossless several times that), and still shows no blocks.
constexpr float kQuality = 75.0f;

std::string why(int error) { return std::strerror(error); }

}  // namespace

struct WebpAnimationWriter::State {
  std::string path;
  std::string scratch;
  int fd = -1;
  std::int32_t width = 0;
  std::int32_t height = 0;
  WebPAnimEncoder* encoder = nullptr;
  WebPConfig config{};
  WebPPicture picture{};
  bool pictureAllocated = false;
  bool finished = false;

  [[noreturn]] void fail(const std::string& reason) const {
    throw Error("cannot write " + path + ": " + reason);
  }

  ~State() {
    if (pictureAllocated) WebPPictureFree(&picture);
    if (encoder != nullptr) WebPAnimEncoderDelete(encoder);
    if (fd >= 0) ::close(fd);
    if (!finished && !scratch.empty()) {
      ::unlink(scratch.c_str());
      setScratchFile({});
    }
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

  // In the target's folder, so that the final rename stays on one file
  // system and cannot fail half way.
  for (int attempt = 0; s.fd < 0; ++attempt) {
    s.scratch = path + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".part";
    s.fd = ::open(s.scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (s.fd < 0 && (errno != EEXIST || attempt >= 100)) {
      const int error = errno;
      s.scratch.clear();
      s.fail(why(error));
    }
  }
  setScratchFile(s.scratch);  // removed too when a signal ends the run

  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&s.config) ||
      !WebPPictureInit(&s.picture))
    s.fail("the WebP library does not match the one it was built with");
  options.anim_params.loop_count = 0;  // for ever
  options.anim_params.bgcolor = 0xFF000000u;
  s.config.lossless = 0;
  s.config.quality = kQuality;
  if (!WebPValidateConfig(&s.config)) s.fail("the WebP encoder refused its settings");
  s.encoder = WebPAnimEncoderNew(width, height, &options);
  if (s.encoder == nullptr) s.fail("the WebP encoder cannot start (out of memory?)");

  s.picture.use_argb = 1;
  s.picture.width = width;
  s.picture.height = height;
  if (!WebPPictureAlloc(&s.picture)) s.fail("out of memory");
  s.pictureAllocated = true;
}

WebpAnimationWriter::~WebpAnimationWriter() = default;

void WebpAnimationWriter::addFrame(const ws::PixelSurface& surface, std::uint64_t ms) {
  State& s = *state_;
  if (s.encoder == nullptr || s.finished) s.fail("the recording is already finished");
  if (surface.bits == nullptr || surface.width != s.width || surface.height != s.height ||
      (surface.bpp != 24 && surface.bpp != 32))
    s.fail("a frame does not match the recording's size");
  if (ms > static_cast<std::uint64_t>(INT_MAX)) s.fail("the recording is too long");

  // B,G,R(,X) rows to opaque ARGB words.
  const int step = surface.bpp / 8;
  for (std::int32_t y = 0; y < s.height; ++y) {
    const std::uint8_t* src = surface.row(y);
    std::uint32_t* dst = s.picture.argb + static_cast<std::ptrdiff_t>(y) * s.picture.argb_stride;
    for (std::int32_t x = 0; x < s.width; ++x, src += step)
      dst[x] = 0xFF000000u | std::uint32_t{src[2]} << 16 | std::uint32_t{src[1]} << 8 | src[0];
  }
  if (!WebPAnimEncoderAdd(s.encoder, &s.picture, static_cast<int>(ms), &s.config))
    s.fail(std::string("the WebP encoder failed: ") + WebPAnimEncoderGetError(s.encoder));
}

void WebpAnimationWriter::finish(std::uint64_t endMs) {
  State& s = *state_;
  if (s.encoder == nullptr || s.finished) s.fail("the recording is already finished");
  if (endMs > static_cast<std::uint64_t>(INT_MAX)) s.fail("the recording is too long");
  WebPData data;
  WebPDataInit(&data);
  if (!WebPAnimEncoderAdd(s.encoder, nullptr, static_cast<int>(endMs), nullptr) ||
      !WebPAnimEncoderAssemble(s.encoder, &data)) {
    WebPDataClear(&data);
    s.fail(std::string("the WebP encoder failed: ") + WebPAnimEncoderGetError(s.encoder));
  }

  std::size_t done = 0;
  int error = 0;
  while (done < data.size && error == 0) {
    const ssize_t n = ::write(s.fd, data.bytes + done, data.size - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR)
      error = errno;
    else if (n == 0)
      error = EIO;
  }
  WebPDataClear(&data);
  if (error == 0 && ::fsync(s.fd) != 0 && errno != EINVAL && errno != EROFS) error = errno;
  const int closed = ::close(s.fd);
  s.fd = -1;
  if (error == 0 && closed != 0) error = errno;
  if (error == 0 && std::rename(s.scratch.c_str(), s.path.c_str()) != 0) error = errno;
  if (error != 0) s.fail(why(error));
  s.finished = true;
  setScratchFile({});
}

}  // namespace plat
