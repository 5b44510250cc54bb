// Wave clips and the sound device that plays them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace plat {

// One PCM clip parsed from a WAVE file.
struct WaveClip {
  std::uint32_t sampleRate = 0;
  std::uint16_t bitsPerSample = 0;  // 8 or 16
  std::uint16_t channels = 0;       // 1
  std::vector<std::uint8_t> data;   // the "data" chunk as stored
  double seconds() const;
};
// Parses RIFF/WAVE with "fmt " and "data" chunks, PCM 8/16-bit mono.
// Anything else: SoundError with a clear text.
WaveClip parseWave(std::span<const std::uint8_t> bytes, const std::string& name);

// The sound device. play() starts a clip once and returns at once; copies
// still sounding are not cut, so plays overlap. A device that could not be
// opened accepts every call and plays nothing.
class SoundDevice {
 public:
  virtual ~SoundDevice() = default;
  // Returns the clip's number for play().
  virtual int addClip(const WaveClip& clip) = 0;
  // Starts the mixer again first when pauseWhenIdle() stopped it.
  virtual void play(int clip) = 0;
  virtual bool available() const = 0;
  // Stops the mixer while no copy sounds, so a device with nothing to play
  // costs nothing: true when it is stopped (or has no mixer to stop), false
  // while a copy still sounds. The next play() starts it again.
  virtual bool pauseWhenIdle() = 0;
};

}  // namespace plat
