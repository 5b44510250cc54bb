// A path as messages show it: one longer than kShortPathLimit bytes keeps its
// start and its end (where the folder and the file's name are) with "…"
// between, cut only between UTF-8 characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

inline constexpr std::size_t kShortPathLimit = 200;

inline std::string shortPath(std::string_view path) {
  if (path.size() <= kShortPathLimit) return std::string(path);
  // A byte 10xxxxxx continues a character: never cut before one.
  auto continues = [&](std::size_t i) {
    return i < path.size() && (static_cast<unsigned char>(path[i]) & 0xC0) == 0x80;
  };
  const std::size_t keep = (kShortPathLimit - 3) / 2;  // "…" is three bytes
  std::size_t head = keep;
  while (head > 0 && continues(head)) --head;
  std::size_t tail = path.size() - keep;
  while (tail < path.size() && continues(tail)) ++tail;
  return std::string(path.substr(0, head)) + "\xE2\x80\xA6" + std::string(path.substr(tail));
}

}  // namespace plat
