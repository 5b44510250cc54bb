// What one start of the program does, chosen by its command line. The frame
// hands it to the effect's routines as a byte with these values.
#pragma once

#include <cstdint>

enum class SaverMode : std::uint8_t {
  ChangePassword = 0,  // switch letter A
  Preview = 1,         // switch letter P
  Configure = 2,       // switch letter C, or no argument at all
  Run = 3,             // any other argument (for example S)
};

// The mode as the byte the frame's routines receive.
constexpr std::uint8_t ModeByte(SaverMode mode) { return static_cast<std::uint8_t>(mode); }
