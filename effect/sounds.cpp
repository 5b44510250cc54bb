// Ambient sounds: thunder claps and bird calls at random moments, played
// from the built-in clips through the host's sound device.
#include <cstdint>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "effect/UMain.h"
#include "platform/random.h"
#include "platform/services.h"

namespace {

constexpr const char* kThunderClips[] = {"thunder1.wav", "thunder2.wav"};
constexpr const char* kBirdClips[] = {"bird1.wav", "bird2.wav", "bird3.wav",
                                      "bird4.wav", "bird5.wav", "bird6.wav"};

// Parses a built-in clip and hands it to the device. A clip that is missing
// or malformed is a broken build: it throws here, at start-up, never later
// at play time.
plat::WaveClip builtInClip(const std::string& name) {
  const auto bytes = assets::get(name);
  if (bytes.empty()) throw plat::SoundError("The built-in sound \"" + name + "\" is missing.");
  return plat::parseWave(bytes, name);
}

void playOneOf(plat::SoundDevice* device, const std::vector<int>& list) {
  if (!device || list.empty()) return;
  device->play(
      list[static_cast<std::size_t>(plat::random(static_cast<std::int32_t>(list.size())))]);
}

}  // namespace

void TFMain::InitSounds() {
  DXSound1 = plat::openSoundDevice();
  thunderwave.clear();
  BirdWave.clear();
  const auto load = [this](const auto& names, std::vector<int>& list) {
    for (const char* name : names) {
      const plat::WaveClip clip = builtInClip(name);
      if (DXSound1) list.push_back(DXSound1->addClip(clip));
    }
  };
  load(kThunderClips, thunderwave);
  load(kBirdClips, BirdWave);
}

void TFMain::TimeBirdTimer() {
  playOneOf(DXSound1.get(), BirdWave);
  TimeBird.setInterval(static_cast<std::uint32_t>(plat::random(5000) + 8000));
}

void TFMain::TimeThunderTimer() {
  playOneOf(DXSound1.get(), thunderwave);
  // A timer with interval 0 never fires again, so a drawn 0 would end the
  // thunder for the rest of the run; 1 ms lets a clap follow at once.
  std::int32_t next = plat::random(15000);
  if (next == 0) next = 1;
  TimeThunder.setInterval(static_cast<std::uint32_t>(next));
}
