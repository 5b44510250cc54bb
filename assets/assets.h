// The program's built-in files (picture, sounds, icon), embedded at build
// time from the files in assets/data.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace assets {
// The bytes of the embedded file `name` (for example "pond.jpg"); empty when
// there is no such file.
std::span<const std::uint8_t> get(std::string_view name);
}  // namespace assets
