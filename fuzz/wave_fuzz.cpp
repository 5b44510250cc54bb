// WAVE parsing of arbitrary bytes: either a clear SoundError, or a clip
// that keeps the promises the sound devices rely on.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/errors.h"
#include "platform/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const plat::WaveClip clip = plat::parseWave(std::span(data, size), "fuzz.wav");
    const bool ok = clip.channels == 1 && (clip.bitsPerSample == 8 || clip.bitsPerSample == 16) &&
                    clip.sampleRate > 0 && !clip.data.empty() && clip.data.size() < size &&
                    clip.data.size() % (clip.bitsPerSample / 8u) == 0 && clip.seconds() > 0;
    if (!ok) __builtin_trap();
  } catch (const plat::SoundError&) {
  }
  return 0;
}
