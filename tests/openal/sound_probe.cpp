// A small program that drives the real sound device the way the saver
// does: opens it once, plays, and exits without ever closing it.
//
//   sound_probe overlap   plays a 0.8 s clip of constant level (11,025 Hz,
//                         8-bit), and again 250 ms later, then waits until
//                         both have ended
//   sound_probe crowd     plays a 0.5 s clip of constant low level 40 times
//                         at once, then once more after it has ended
//   sound_probe builtin   plays every built-in clip at once, thunder three
//                         times over, and exits while they sound
//
// Prints "available=0" or "available=1". Exit code 0 unless a clip is bad.
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "assets/assets.h"
#include "platform/linux/linux.h"
#include "platform/sound.h"

namespace {
// Never released: only the end of the process takes the device down.
plat::SoundDevice* g_device = nullptr;

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    g_device = linuxplat::openOpenAlSound().release();
    std::printf("available=%d\n", g_device->available() ? 1 : 0);
    std::fflush(stdout);
    if (mode == "overlap") {
      plat::WaveClip clip;
      clip.sampleRate = 11025;
      clip.bitsPerSample = 8;
      clip.channels = 1;
      clip.data.assign(8820, 160);  // 0.8 s at a quarter of full scale
      const int n = g_device->addClip(clip);
      g_device->play(n);
      pause(250);
      g_device->play(n);
      pause(1300);
      return 0;
    }
    if (mode == "crowd") {
      plat::WaveClip clip;
      clip.sampleRate = 22050;
      clip.bitsPerSample = 8;
      clip.channels = 1;
      clip.data.assign(11025, 130);  // 0.5 s at 1/64 of full scale
      const int n = g_device->addClip(clip);
      for (int i = 0; i < 40; ++i) g_device->play(n);
      pause(800);
      g_device->play(n);
      pause(800);
      return 0;
    }
    if (mode == "builtin") {
      const char* names[] = {"thunder1.wav", "thunder2.wav", "bird1.wav", "bird2.wav",
                             "bird3.wav",    "bird4.wav",    "bird5.wav", "bird6.wav"};
      int first = -1;
      for (const char* name : names) {
        const int n = g_device->addClip(plat::parseWave(assets::get(name), name));
        if (first < 0) first = n;
        g_device->play(n);
      }
      g_device->play(first);
      g_device->play(first);
      pause(300);
      return 0;
    }
    std::fprintf(stderr, "usage: sound_probe overlap|crowd|builtin\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
