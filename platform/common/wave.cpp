// WAVE parsing: RIFF/WAVE with a "fmt " and a "data" chunk, PCM 8/16-bit
// mono. Every size read from the file is checked against the bytes really
// there before it is used, so a truncated or hostile file gives an error
// and never a read past the end.
#include <cstdint>
#include <span>
#include <string>

#include "platform/errors.h"
#include "platform/sound.h"

namespace plat {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
bool tagIs(const std::uint8_t* p, const char (&tag)[5]) {
  return p[0] == std::uint8_t(tag[0]) && p[1] == std::uint8_t(tag[1]) &&
         p[2] == std::uint8_t(tag[2]) && p[3] == std::uint8_t(tag[3]);
}

[[noreturn]] void fail(const std::string& name, const std::string& why) {
  throw SoundError("The sound \"" + name + "\" cannot be played: " + why + ".");
}

}  // namespace

double WaveClip::seconds() const {
  const std::uint32_t frameBytes = std::uint32_t{bitsPerSample} / 8 * channels;
  if (sampleRate == 0 || frameBytes == 0) return 0.0;
  return static_cast<double>(data.size() / frameBytes) / sampleRate;
}

WaveClip parseWave(std::span<const std::uint8_t> bytes, const std::string& name) {
  if (bytes.size() < 12) fail(name, "the file is too short to be a WAVE file");
  if (!tagIs(bytes.data(), "RIFF")) fail(name, "it is not a RIFF file");
  if (!tagIs(bytes.data() + 8, "WAVE")) fail(name, "the RIFF file does not hold WAVE data");

  // The RIFF size may promise more (or less) than the file holds; only the
  // bytes that are really there and inside the RIFF chunk are walked.
  const std::uint64_t riffEnd = std::uint64_t{le32(bytes.data() + 4)} + 8;
  const std::uint64_t end = riffEnd < bytes.size() ? riffEnd : bytes.size();

  bool haveFmt = false;
  bool haveData = false;
  WaveClip clip;
  std::uint16_t format = 0;
  std::uint16_t blockAlign = 0;
  std::span<const std::uint8_t> data;

  std::uint64_t pos = 12;
  while (pos + 8 <= end) {
    const std::uint8_t* head = bytes.data() + pos;
    const std::uint64_t size = le32(head + 4);
    const std::uint64_t body = pos + 8;
    if (size > end - body) {
      const std::string tag(reinterpret_cast<const char*>(head), 4);
      fail(name, "the \"" + tag + "\" chunk runs past the end of the file");
    }
    if (tagIs(head, "fmt ")) {
      if (haveFmt) fail(name, "it has more than one \"fmt \" chunk");
      if (size < 16) fail(name, "the \"fmt \" chunk is too short");
      const std::uint8_t* f = bytes.data() + body;
      format = le16(f);
      clip.channels = le16(f + 2);
      clip.sampleRate = le32(f + 4);
      blockAlign = le16(f + 12);
      clip.bitsPerSample = le16(f + 14);
      haveFmt = true;
    } else if (tagIs(head, "data")) {
      if (haveData) fail(name, "it has more than one \"data\" chunk");
      data = bytes.subspan(static_cast<std::size_t>(body), static_cast<std::size_t>(size));
      haveData = true;
    }
    // Chunks are padded to an even size; the pad byte may be missing at
    // the very end of the file.
    pos = body + size + (size & 1);
  }

  if (!haveFmt) fail(name, "it has no \"fmt \" chunk");
  if (!haveData) fail(name, "it has no \"data\" chunk");
  if (format != 1)
    fail(name, "its format is " + std::to_string(format) + ", only PCM (1) is supported");
  if (clip.channels != 1)
    fail(name, "it has " + std::to_string(clip.channels) + " channels, only mono is supported");
  if (clip.bitsPerSample != 8 && clip.bitsPerSample != 16)
    fail(name, "it has " + std::to_string(clip.bitsPerSample) +
                   " bits per sample, only 8 and 16 are supported");
  if (clip.sampleRate < 1000 || clip.sampleRate > 192000)
    fail(name, "its sample rate of " + std::to_string(clip.sampleRate) +
                   " Hz is outside 1000 to 192000 Hz");
  const std::uint16_t frameBytes = static_cast<std::uint16_t>(clip.bitsPerSample / 8);
  if (blockAlign != frameBytes)
    fail(name, "its block size of " + std::to_string(blockAlign) + " bytes does not match " +
                   std::to_string(clip.bitsPerSample) + "-bit mono");
  if (data.size() % frameBytes != 0) fail(name, "its \"data\" chunk ends inside a sample");
  if (data.empty()) fail(name, "its \"data\" chunk is empty");
  clip.data.assign(data.begin(), data.end());
  return clip;
}

}  // namespace plat
