// A picture format whose decoder blocks until the test lets it go, for
// checking that nothing on the main thread ever waits for a decode. Files
// of the format (".blk") hold one 32-bit colour; the picture is 40x30 of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <span>
#include <string>

#include "platform/pictures.h"

namespace blocking {

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int entered = 0;  // decodes begun
  int left = 0;     // decodes finished
};

inline Gate& gate() {
  static Gate g;
  return g;
}

inline void reset() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  g.open = false;
  g.entered = 0;
  g.left = 0;
}

inline void release() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  g.open = true;
  g.changed.notify_all();
}

// Waits (really) until n decodes have begun; false after the timeout.
inline bool waitEntered(int n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  return g.changed.wait_for(lock, timeout, [&] { return g.entered >= n; });
}

inline bool waitLeft(int n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  return g.changed.wait_for(lock, timeout, [&] { return g.left >= n; });
}

inline bool isOpen() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  return g.open;
}

inline constexpr std::int32_t kWidth = 40;
inline constexpr std::int32_t kHeight = 30;

inline plat::Image decode(std::span<const std::uint8_t> data, const std::string&, std::int32_t,
                          std::int32_t) {
  Gate& g = gate();
  {
    std::unique_lock lock(g.mutex);
    ++g.entered;
    g.changed.notify_all();
    g.changed.wait(lock, [&] { return g.open; });
  }
  std::uint32_t colour = 0;
  if (data.size() >= 4) std::memcpy(&colour, data.data(), 4);
  plat::Image img;
  img.width = kWidth;
  img.height = kHeight;
  img.pixels.assign(static_cast<std::size_t>(kWidth) * kHeight, colour);
  {
    std::lock_guard lock(g.mutex);
    ++g.left;
    g.changed.notify_all();
  }
  return img;
}

inline void registerFormat() { plat::registerPictureFormat("blk", &decode); }

inline void writeFile(const std::string& path, std::uint32_t colour) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&colour), 4);
}

}  // namespace blocking
