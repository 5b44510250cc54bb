// The ripple surface (unit UMain's TRippleSurface): the water simulation
// and the renderer that bends the background through it, defined in
// ripple.cpp; the per-cell loops live in ripple_kernels.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ws.h"

// The effect only knows the pixel (1) and block (2) textures; a hand-edited
// "DropScale" outside those is taken as the nearer of the two.
constexpr std::int32_t TextureOf(std::int32_t dropScale) { return dropScale <= 1 ? 1 : 2; }

// The ripple surface: the water simulation and the renderer that bends the
// background through it. Part of the host; a separate base only so that it
// can be tested and measured on its own.
class TRippleSurface {
 public:
  virtual ~TRippleSurface() = default;

  // W, H of the draw target (the host's own size).
  std::int32_t Width = 0;
  std::int32_t Height = 0;

  std::unique_ptr<ws::Bitmap> FBackBitmap;   // 32 bpp, W x H
  std::unique_ptr<ws::Bitmap> FFrameBitmap;  // 32 bpp, W x H
  std::uint8_t FDropDuration = 18;           // shapes the damping of every step
  std::int32_t FDropWeight = 0;
  std::int32_t FScale = 1;
  std::vector<std::int32_t> FHeightA;  // W x H cells, row stride W
  std::vector<std::int32_t> FHeightB;
  std::vector<std::int32_t*> FCurRows;   // H row starts, current generation
  std::vector<std::int32_t*> FPrevRows;  // H row starts, previous generation
  std::vector<std::uint8_t*> FBackRows;  // H row starts of FBackBitmap

  // Where each step's frame goes (the saver window's device context), and
  // where in it: the pond's rectangle (its top left, and W x H). No
  // context: the step puts nothing (a pond in the ponds' one frame, which
  // their leader puts).
  ws::HDC TargetDC = nullptr;
  ws::Rect TargetRect;
  // A pond that shares its window with others steps into the ponds' one
  // frame, at its own place there (FFrameBitmap is then none); null: into
  // FFrameBitmap.
  ws::Bitmap* FSharedFrame = nullptr;
  ws::Point FFrameOrigin;

  // The W x H pixels the step writes: FFrameBitmap, or the pond's part of
  // the shared frame. None (no bits) when there is no such frame.
  ws::PixelSurface FrameSurface();
  // Copies the whole background into the frame.
  void ShowBackground();

  void AllocateHeightMaps(std::int32_t width, std::int32_t height);
  void ClearHeightMaps();
  // Virtual so that a test can watch the drops the host's clocks make.
  virtual void Drop(std::int32_t x, std::int32_t y, std::int32_t radius, std::int32_t strength);
  void StepPixels();
  void StepBlocks();
};
