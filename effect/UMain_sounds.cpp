// Ambient sounds: thunder claps and bird calls at random moments, played
// from the built-in clips through the host's sound device.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "effect/UMain.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/services.h"
#include "platform/ws.h"
#include "settings/Settings.h"

namespace {

constexpr const char* kThunderClips[] = {"thunder1.wav", "thunder2.wav"};
constexpr const char* kBirdClips[] = {"bird1.wav", "bird2.wav", "bird3.wav",
                                      "bird4.wav", "bird5.wav", "bird6.wav"};

// How long after the last call ends the mixer is stopped.
constexpr std::uint32_t kIdleMarginMs = 200;

// Parses a built-in clip and hands it to the device. A clip that is missing
// or malformed is a broken build: it throws here, at start-up, never later
// at play time.
plat::WaveClip builtInClip(const std::string& name) {
  const auto bytes = assets::get(name);
  if (bytes.empty()) throw plat::SoundError("The built-in sound \"" + name + "\" is missing.");
  return plat::parseWave(bytes, name);
}

}  // namespace

void TFMain::InitSounds() {
  TimerSoundIdle.onTimer = [this] { TimerSoundIdleTimer(); };
  if (std::getenv("RAINPOND_SOUND_LOG")) FSoundLog = plat::reportStream();
  // Nothing will sound: no device, so no mixer runs.
  if (FSettings.SndThunder || FSettings.SndBird) DXSound1 = plat::openSoundDevice();
  FSoundStart = ws::tickCount();  // the log counts from the device's opening
  thunderwave.clear();
  BirdWave.clear();
  FClipMs.clear();
  const auto load = [this](const auto& names, std::vector<int>& list) {
    for (const char* name : names) {
      const plat::WaveClip clip = builtInClip(name);
      if (!DXSound1) continue;
      const int number = DXSound1->addClip(clip);
      list.push_back(number);
      if (FClipMs.size() <= static_cast<std::size_t>(number))
        FClipMs.resize(static_cast<std::size_t>(number) + 1);
      FClipMs[static_cast<std::size_t>(number)] =
          static_cast<std::uint32_t>(std::ceil(clip.seconds() * 1000.0));
    }
  };
  load(kThunderClips, thunderwave);
  load(kBirdClips, BirdWave);
  // The first call is 5 s away at least.
  TimerSoundIdleTimer();
}

void TFMain::PlaySound(const std::vector<int>& list) {
  if (!DXSound1 || list.empty()) return;
  const int clip =
      list[static_cast<std::size_t>(plat::random(static_cast<std::int32_t>(list.size())))];
  const std::uint64_t now = ws::tickCount();
  DXSound1->play(clip);
  if (FSoundLog)
    *FSoundLog << "sound: play " << clip << " at " << now - FSoundStart << " ms, took "
               << ws::tickCount() - now << " ms" << std::endl;
  FSoundEnd = std::max(FSoundEnd, now + FClipMs[static_cast<std::size_t>(clip)]);
  // A little after the end, so the mixer has played the last samples out.
  TimerSoundIdle.setInterval(static_cast<std::uint32_t>(FSoundEnd - now) + kIdleMarginMs);
  TimerSoundIdle.setEnabled(true);
}

void TFMain::TimerSoundIdleTimer() {
  TimerSoundIdle.setEnabled(false);
  if (!DXSound1) return;
  const std::uint64_t now = ws::tickCount();
  if (FSoundEnd != 0 && now < FSoundEnd + kIdleMarginMs) {
    TimerSoundIdle.setInterval(static_cast<std::uint32_t>(FSoundEnd + kIdleMarginMs - now));
    TimerSoundIdle.setEnabled(true);
  } else if (DXSound1->pauseWhenIdle()) {
    if (FSoundLog) *FSoundLog << "sound: pause at " << now - FSoundStart << " ms" << std::endl;
  } else {
    // The device's clock runs behind ours: look again soon.
    TimerSoundIdle.setInterval(kIdleMarginMs);
    TimerSoundIdle.setEnabled(true);
  }
}

void TFMain::TimeBirdTimer() {
  PlaySound(BirdWave);
  TimeBird.setInterval(static_cast<std::uint32_t>(plat::random(5000) + 8000));
}

void TFMain::TimeThunderTimer() {
  PlaySound(thunderwave);
  // A timer with interval 0 never fires again, so a drawn 0 would end the
  // thunder for the rest of the run; 1 ms lets a clap follow at once.
  std::int32_t next = plat::random(15000);
  if (next == 0) next = 1;
  TimeThunder.setInterval(static_cast<std::uint32_t>(next));
}
