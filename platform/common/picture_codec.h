// Shared pieces of the picture decoders: error texts and the size limits
// every decoder checks before it allocates anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pictures.h"

namespace plat::codec {

// Throws PictureError "<name>: <reason>".
[[noreturn]] void fail(const std::string& name, const std::string& reason);

// Throws unless a picture of w x h pixels is within the limits (both sides
// at least 1, at most kMaxPictureSide, at most kMaxPicturePixels in all).
// Takes 64-bit sides so that header values are checked before they are
// narrowed.
void checkDimensions(const std::string& name, std::int64_t w, std::int64_t h);
// The same test without throwing: the reason, or empty when w x h is fine.
std::string dimensionProblem(std::int64_t w, std::int64_t h);

// Throws when a file of `bytes` bytes is over kMaxPictureFileBytes.
void checkFileSize(const std::string& name, std::uint64_t bytes);

// One pixel of an Image (B, G, R, X in memory order; X is not used).
inline std::uint32_t bgrx(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return std::uint32_t{b} | (std::uint32_t{g} << 8) | (std::uint32_t{r} << 16);
}

// The memory one decode on this thread may take: kMaxDecodeBytes unless a
// DecodeBudgetScope has lowered it.
std::int64_t decodeBudget();

// Lowers the decode budget of the calling thread while it lives, so that
// tests and fuzz targets reach the refusals of large pictures without
// paying for the memory. Not for the program: it keeps kMaxDecodeBytes.
class DecodeBudgetScope {
 public:
  explicit DecodeBudgetScope(std::int64_t bytes);
  ~DecodeBudgetScope();
  DecodeBudgetScope(const DecodeBudgetScope&) = delete;
  DecodeBudgetScope& operator=(const DecodeBudgetScope&) = delete;

 private:
  std::int64_t saved_;
};

// Throws unless `bytes` of working memory fit in the decode budget.
void checkMemory(const std::string& name, std::int64_t bytes);
std::string memoryProblem(std::int64_t bytes);

// Orientations 5 to 8 swap the sides: a decoder that scales down aims at
// the target turned the same way, so that the upright result covers it.
inline bool swapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }
// The memory that turning a decoded picture of `outBytes` upright takes on
// top of it (a second copy when the sides swap; the others turn in place).
inline std::int64_t turnBytes(int orientation, std::int64_t outBytes) {
  return swapsSides(orientation) ? outBytes : 0;
}
// Turns img upright as its orientation says (then 1), sizes included.
// Orientations outside 1 to 8 count as 1.
void turnUpright(Image& img);

// Shrinks a picture by whole factors per axis while its rows arrive, so that
// a decoder reading row by row never holds the picture at full size. The
// factors are the largest that keep the result at least as large as the
// target on each axis (none when the target is unknown). Rows arrive
// top-down or bottom-up, each at most once; rows never given stay black.
class RowReducer {
 public:
  RowReducer(std::int32_t width, std::int32_t height, std::int32_t targetW, std::int32_t targetH);
  std::int32_t outWidth() const { return outW_; }
  std::int32_t outHeight() const { return outH_; }
  // The memory of the result.
  std::int64_t outBytes() const { return std::int64_t{outW_} * outH_ * 4; }
  // Allocates the result; call once the memory is known to be affordable.
  void start();
  // Source row y: `width` pixels B,G,R,X.
  void addRow(std::int32_t y, const std::uint32_t* row);
  // Source rows [y, y + count), all black: the same as adding black rows,
  // without touching their pixels.
  void addBlankRows(std::int32_t y, std::int32_t count);
  // The result, with the picture's own size as its source size.
  Image finish();

 private:
  void flush();
  std::int32_t w_, h_, kx_, ky_, outW_, outH_;
  std::int32_t band_ = -1;     // output row being gathered
  std::int32_t bandRows_ = 0;  // source rows in it so far
  std::vector<std::uint64_t> acc_;
  Image out_;
};

}  // namespace plat::codec
