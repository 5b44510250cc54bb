// The inner loops of the ripple surface's steps: one wave generation and
// the refraction of the background, over the whole grid. Private to the
// surface (effect/ripple.cpp) and its tests.
//
// Several builds of the same loops exist (plain, portable vectors, AVX2);
// all of them give identical results. The steps use the one that was
// fastest on this machine in a short measurement at the first step;
// RAINPOND_KERNELS=<name> in the environment pins one (for benchmarks and
// comparisons), and tests may pin one to compare it with the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ripple {

// One step's view of the surface. The caller guarantees gw >= 1, gh >= 1,
// and that the row tables and pictures cover the grid (gw*scale x gh*scale
// pixels).
struct Grid {
  std::int32_t* const* cur;       // current generation, gh rows (read)
  std::int32_t* const* next;      // previous generation, overwritten
  std::uint8_t* const* backRows;  // background rows, gh*scale entries
  std::ptrdiff_t backStride;      // bytes from one background row to the next
  std::uint8_t* frame;            // frame row 0
  std::ptrdiff_t frameStride;     // bytes from one frame row to the next
  std::int32_t gw;
  std::int32_t gh;
  // Each generation a cell loses (v * damping) >> 8 of its new height v;
  // DampingFor gives it from the drop duration.
  std::int32_t damping;
};

// The damping of a drop duration d (the setting, 5 .. 95): (288 + d/2) / d,
// so 18 gives 16 (v >> 4), short durations damp hard (5: 58) and long ones
// let the waves travel far (95: 3). A duration of 0 is taken as 18.
inline std::int32_t DampingFor(std::int32_t duration) {
  if (duration <= 0) duration = 18;
  return (288 + duration / 2) / duration;
}

// Each loop computes the grid rows y0 .. y1-1 (0 <= y0 <= y1 <= gh); rows
// depend only on the current generation, so any split of the rows gives
// the same result as one call over all of them.
struct Kernels {
  const char* name;
  void (*pixels)(const Grid&, std::int32_t y0, std::int32_t y1);  // texture 1: a pixel per cell
  void (*blocks)(const Grid&, std::int32_t y0, std::int32_t y1);  // texture 2: a 2x2 block
};

// Every build this CPU can run, the plain one first.
std::vector<const Kernels*> availableKernels();
// Pins the build the steps use; nullptr goes back to the measured choice.
void selectKernels(const Kernels* kernels);
const Kernels& activeKernels();
// The build a short measurement finds fastest here (made once, on first
// use), or the one RAINPOND_KERNELS names.
const Kernels& measuredKernels();

}  // namespace ripple
