// The schedule of a periodic window timer, the same in every backend.
//
// A timer keeps the time it was (re)started; its deadlines are that time
// plus whole intervals. Re-arming from the moment it fired would add every
// bit of lateness to all later ticks, and the timer would run slow.
// A deadline that has already passed when the timer fires is skipped: a
// timer that fell behind never fires in a burst to make up.
#pragma once

#include <cstdint>

namespace plat {

// The first deadline after `now` of a timer started at `start` with
// `interval` (any unit, the same for all three): start + k * interval with
// k >= 1. An interval of 0 has no schedule: `now` itself.
constexpr std::uint64_t nextDeadline(std::uint64_t start, std::uint64_t interval,
                                     std::uint64_t now) {
  if (interval == 0) return now;
  if (now < start) return start + interval;
  return start + ((now - start) / interval + 1) * interval;
}

}  // namespace plat
