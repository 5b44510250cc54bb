// The picture holder: format registry, loading by extension, and stretched
// drawing with a separable resampler (area averaging when shrinking,
// bilinear when enlarging, chosen per axis).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

#include "platform/ascii.h"
#include "platform/common/picture_codec.h"
#include "platform/errors.h"
#include "platform/long_path.h"
#include "platform/pictures.h"
#include "platform/services.h"
#include "platform/ws.h"

namespace plat {

// ---------------------------------------------------------------- helpers
namespace codec {

void fail(const std::string& name, const std::string& reason) {
  throw PictureError(name + ": " + reason);
}

// Gives the reason as text, empty when the size is accepted, so a caller can word its own failure;
// checkDimensions is the form that throws. The sides are tested before the product.
std::string dimensionProblem(std::int64_t w, std::int64_t h) {
  const std::string size = std::to_string(w) + " x " + std::to_string(h);
  if (w < 1 || h < 1) return "the picture has no pixels (" + size + ")";
  if (w > kMaxPictureSide || h > kMaxPictureSide) {
    return "the picture is " + size + " pixels; sides longer than " +
           std::to_string(kMaxPictureSide) + " are refused";
  }
  if (w * h > kMaxPicturePixels) {  // both at most 2^15 here: no overflow
    return "the picture is " + size + " pixels; more than " + std::to_string(kMaxPicturePixels) +
           " pixels are refused";
  }
  return {};
}

void checkDimensions(const std::string& name, std::int64_t w, std::int64_t h) {
  const std::string problem = dimensionProblem(w, h);
  if (!problem.empty()) fail(name, problem);
}

void checkFileSize(const std::string& name, std::uint64_t bytes) {
  if (bytes > static_cast<std::uint64_t>(kMaxPictureFileBytes)) {
    fail(name, "the file is " + std::to_string(bytes) + " bytes; files over " +
                   std::to_string(kMaxPictureFileBytes >> 20) + " MiB are refused");
  }
}

namespace {
// One budget per thread: a scope opened on one thread does not limit decoding on another.
thread_local std::int64_t t_budget = kMaxDecodeBytes;
}

std::int64_t decodeBudget() { return t_budget; }

// Keeps the previous budget and puts it back on destruction, so scopes nest. The new value may
// exceed the enclosing one, up to kMaxDecodeBytes; a caller that must only narrow it takes the
// minimum itself, as decodeFitted does.
DecodeBudgetScope::DecodeBudgetScope(std::int64_t bytes) : saved_(t_budget) {
  t_budget = std::clamp<std::int64_t>(bytes, 1, kMaxDecodeBytes);
}

DecodeBudgetScope::~DecodeBudgetScope() { t_budget = saved_; }

std::string memoryProblem(std::int64_t bytes) {
  const std::int64_t budget = decodeBudget();
  if (bytes <= budget) return {};
  // The need is rounded up while the budget is rounded down, so the two numbers differ in the
  // message: one byte over a 64 MiB budget reads as 65 against 64.
  const std::int64_t mib = (bytes + (std::int64_t{1} << 20) - 1) >> 20;
  return "decoding the picture would take " + std::to_string(mib) +
         " MiB of memory; pictures needing more than " + std::to_string(budget >> 20) +
         " MiB are refused";
}

// Rearranges the pixels so that the picture needs no further turning. The orientation is set to 1
// first, even when nothing has to move, so a second call changes nothing.
void turnUpright(Image& img) {
  const int o = img.orientation;
  img.orientation = 1;
  if (o < 2 || o > 8 || img.width <= 0 || img.height <= 0) return;
  const std::int32_t w = img.width, h = img.height;
  // Orientation 3, a half turn, has both flips. 5 has neither and is a plain exchange of rows and
  // columns; 6 and 8 are the quarter turns, made of that exchange and one flip.
  const bool flipX = o == 2 || o == 3 || o == 7 || o == 8;  // read the source right to left
  const bool flipY = o == 3 || o == 4 || o == 6 || o == 7;  // bottom to top
  std::uint32_t* px = img.pixels.data();
  if (!swapsSides(o)) {
    if (flipY) {
      // Stops at half the height: going further would swap the rows back. The middle row of an odd
      // height stays where it is.
      for (std::int32_t y = 0; y < h / 2; ++y) {
        std::swap_ranges(px + static_cast<std::size_t>(y) * w,
                         px + static_cast<std::size_t>(y + 1) * w,
                         px + static_cast<std::size_t>(h - 1 - y) * w);
      }
    }
    if (flipX) {
      for (std::int32_t y = 0; y < h; ++y) {
        std::reverse(px + static_cast<std::size_t>(y) * w,
                     px + static_cast<std::size_t>(y + 1) * w);
      }
    }
    return;
  }
  // Output (x, y) comes from source (y, x), mirrored as the flips say: the
  // source's rows become the output's columns.
  std::vector<std::uint32_t> out(img.pixels.size());
  // The output is as wide as the source is high. With orientation 6 and a source 3 wide and 2
  // high, source pixel (0, 0) goes to x = 1, y = 0, which is index 1: the top row becomes the
  // right column.
  const std::int32_t ow = h;
  for (std::int32_t sy = 0; sy < h; ++sy) {
    const std::int32_t x = flipY ? h - 1 - sy : sy;
    const std::uint32_t* in = px + static_cast<std::size_t>(sy) * w;
    for (std::int32_t sx = 0; sx < w; ++sx) {
      const std::int32_t y = flipX ? w - 1 - sx : sx;
      out[static_cast<std::size_t>(y) * ow + x] = in[sx];
    }
  }
  img.pixels = std::move(out);
  img.width = h;
  img.height = w;
  // The source size is turned along with the pixels, since fitPicture takes the picture's
  // proportions from it.
  std::swap(img.sourceWidth, img.sourceHeight);
}

void checkMemory(const std::string& name, std::int64_t bytes) {
  const std::string problem = memoryProblem(bytes);
  if (!problem.empty()) fail(name, problem);
}

RowReducer::RowReducer(std::int32_t width, std::int32_t height, std::int32_t targetW,
                       std::int32_t targetH)
    : w_(std::max(width, 1)), h_(std::max(height, 1)), kx_(1), ky_(1) {
  // Picks whole-number block sizes, rounded down, so an axis longer than its target is never
  // reduced below it: width 1000 for target 300 gives blocks of 3 and 334 columns. The remaining
  // fraction is left to a later resampling. Without a target on both axes the blocks stay at 1 and
  // rows are copied as they are.
  if (targetW > 0 && targetH > 0) {
    kx_ = std::max(w_ / targetW, 1);
    ky_ = std::max(h_ / targetH, 1);
  }
  outW_ = (w_ + kx_ - 1) / kx_;
  outH_ = (h_ + ky_ - 1) / ky_;
}

// Must run before the first row: addRow and addBlankRows do nothing while there are no pixels. The
// pixels start as 0, so rows that never arrive stay black. The sums are needed only when some
// block is larger than one pixel.
void RowReducer::start() {
  out_.width = outW_;
  out_.height = outH_;
  out_.sourceWidth = w_;
  out_.sourceHeight = h_;
  out_.pixels.assign(static_cast<std::size_t>(outW_) * outH_, 0);
  if (kx_ > 1 || ky_ > 1) acc_.assign(static_cast<std::size_t>(outW_) * 3, 0);
}

// Adds one source row to the sums of its band, the group of ky_ source rows that makes one output
// row. The rows of a band must arrive together: coming back to a band after another one would
// overwrite its output with the average of the late rows alone.
void RowReducer::addRow(std::int32_t y, const std::uint32_t* row) {
  if (y < 0 || y >= h_ || out_.pixels.empty()) return;
  if (kx_ == 1 && ky_ == 1) {
    std::copy_n(row, w_, out_.pixels.data() + static_cast<std::size_t>(y) * w_);
    return;
  }
  // A row of another band closes the current one. With ky_ = 3, rows 0 to 2 are summed and row 3
  // writes them out.
  if (y / ky_ != band_) {
    flush();
    band_ = y / ky_;
  }
  std::uint64_t* a = acc_.data();
  for (std::int32_t ox = 0, x = 0; ox < outW_; ++ox, a += 3) {
    // The last block is narrower when the width is no multiple of kx_; flush divides by the same
    // shortened width.
    const std::int32_t end = std::min(x + kx_, w_);
    std::uint64_t b = 0, g = 0, r = 0;
    for (; x < end; ++x) {
      const std::uint32_t p = row[x];
      b += p & 0xFF;
      g += (p >> 8) & 0xFF;
      r += (p >> 16) & 0xFF;
    }
    a[0] += b;
    a[1] += g;
    a[2] += r;
  }
  ++bandRows_;
}

// Accounts for rows that hold no picture data without needing a buffer of zeros. With ky_ = 4,
// eight rows from row 2 add 2 rows to band 0, 4 to band 1 and 2 to band 2.
void RowReducer::addBlankRows(std::int32_t y, std::int32_t count) {
  if (out_.pixels.empty() || (kx_ == 1 && ky_ == 1)) return;  // already black
  const std::int32_t end = std::min(y + std::max(count, 0), h_);
  for (y = std::max(y, 0); y < end;) {
    if (y / ky_ != band_) {
      flush();
      band_ = y / ky_;
    }
    // Black adds nothing to the sums: only the rows are counted.
    const std::int32_t bandEnd = std::min((band_ + 1) * ky_, end);
    bandRows_ += bandEnd - y;
    y = bandEnd;
  }
}

// Turns the sums into one output row and clears them for the next band. It does nothing before the
// first band or when no row was counted, which also keeps the divisor above 0.
void RowReducer::flush() {
  if (band_ < 0 || bandRows_ == 0) return;
  std::uint32_t* out = out_.pixels.data() + static_cast<std::size_t>(band_) * outW_;
  std::uint64_t* a = acc_.data();
  for (std::int32_t ox = 0; ox < outW_; ++ox, a += 3) {
    // Width 10 with blocks of 3 leaves a single column for the fourth block.
    const std::uint64_t cols = static_cast<std::uint64_t>(std::min(kx_, w_ - ox * kx_));
    // Divides by the rows that arrived, not by ky_, so a short last band is not darkened.
    const std::uint64_t n = cols * static_cast<std::uint64_t>(bandRows_);
    // Adding half the divisor rounds to the nearest value instead of down.
    const auto avg = [n](std::uint64_t s) { return static_cast<std::uint32_t>((s + n / 2) / n); };
    out[ox] = avg(a[0]) | (avg(a[1]) << 8) | (avg(a[2]) << 16);
    a[0] = a[1] = a[2] = 0;
  }
  bandRows_ = 0;
}

// The last band has no following row to close it, so it is flushed here. The picture is moved out,
// and start has to be called again before the reducer takes more rows.
Image RowReducer::finish() {
  flush();
  band_ = -1;
  return std::move(out_);
}

}  // namespace codec

// ---------------------------------------------------------------- registry
namespace {

// The mutex guards the map. Its keys are lower case and have no leading dot; registering and
// looking up both bring the extension into that form.
struct Registry {
  std::mutex mutex;
  std::map<std::string, DecodeFn> formats;
};

Registry& registry() {
  // Built on first use, so formats can be registered during static initialisation, whatever the
  // order of the source files.
  static Registry r;
  return r;
}

std::string stripDot(const std::string& ext) {
  return (!ext.empty() && ext[0] == '.') ? ext.substr(1) : ext;
}

// The extension of the file name part of a path, without the dot; empty
// when there is none.
std::string extensionOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  // Dots in directory names must not count: "a.b/pic" has no extension. Neither has "pic.", while
  // ".png" gives "png".
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = base.find_last_of('.');
  if (dot == std::string::npos || dot + 1 == base.size()) return {};
  return base.substr(dot + 1);
}

std::filesystem::path nativePath(const std::string& utf8) { return openablePath(utf8); }

// The reason of pictureFileProblem, with the path for reading on.
std::string fileProblem(const std::string& path, std::filesystem::path& p) {
  try {
    p = nativePath(path);
  } catch (const std::exception&) {
    return "the name is not valid text";
  }
  std::error_code ec;
  // The form with an error code does not throw; a failed query, for example for lack of
  // permission, is reported like a missing file.
  const auto status = std::filesystem::status(p, ec);
  if (ec || !std::filesystem::exists(status)) return "the file does not exist";
  // Also keeps out directories, devices and named pipes; opening a pipe for reading could wait for
  // a writer.
  if (!std::filesystem::is_regular_file(status)) return "not a regular file";
  return {};
}

// " (<errno's text>)" when the failed call left one, else nothing.
std::string errnoText() {
  // Copied first, because building the text may itself change errno.
  const int e = errno;
  return e != 0 ? " (" + std::error_code(e, std::generic_category()).message() + ")"
                : std::string();
}

std::vector<std::uint8_t> readPictureFile(const std::string& path) {
  std::filesystem::path p;
  if (std::string problem = fileProblem(path, p); !problem.empty()) codec::fail(path, problem);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(p, ec);
  if (ec) codec::fail(path, "cannot read the file (" + ec.message() + ")");
  // The size is checked before the buffer of that size is allocated.
  codec::checkFileSize(path, size);

  // Cleared so that an error left by some earlier call is not given as the reason for this one.
  errno = 0;
  std::ifstream in(p, std::ios::binary);
  if (!in) codec::fail(path, "cannot open the file" + errnoText());
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  errno = 0;
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // A file that shrank after its size was taken fails here; of one that grew, only the first size
  // bytes are used.
  if (static_cast<std::uintmax_t>(in.gcount()) != size) {
    codec::fail(path, "cannot read the whole file" + errnoText());
  }
  return data;
}

}  // namespace

void registerPictureFormat(const std::string& ext, DecodeFn fn) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Registering an extension again replaces its decoder.
  r.formats[asciiLower(stripDot(ext))] = fn;
}

DecodeFn findPictureFormat(const std::string& ext) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.formats.find(asciiLower(stripDot(ext)));
  return it == r.formats.end() ? nullptr : it->second;
}

std::vector<std::string> pictureExtensions() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> out;
  for (const auto& [ext, fn] : r.formats) out.push_back(ext);
  return out;
}

// ---------------------------------------------------------------- loading
namespace {

// The common way through a decoder for files and memory. The result is checked before turnUpright,
// which indexes the pixels by width and height and would run outside them if the count did not
// match.
Image decodeChecked(DecodeFn fn, std::span<const std::uint8_t> data, const std::string& name,
                    std::int32_t targetW, std::int32_t targetH) {
  codec::checkFileSize(name, data.size());
  // No library is handed an empty file: some complain on stderr.
  if (data.empty()) codec::fail(name, "the file is empty");
  Image img = fn(data, name, std::max(targetW, 0), std::max(targetH, 0));
  codec::checkDimensions(name, img.width, img.height);
  if (img.pixels.size() != static_cast<std::size_t>(img.width) * img.height) {
    codec::fail(name, "the decoder returned an inconsistent picture");
  }
  // A decoder that names no source size is taken to have kept the full one. This comes before
  // turning, so that both pairs of sides are swapped together.
  if (img.sourceWidth <= 0 || img.sourceHeight <= 0) {
    img.sourceWidth = img.width;
    img.sourceHeight = img.height;
  }
  codec::turnUpright(img);
  return img;
}

// The name is used only in the error text.
DecodeFn decoderFor(const std::string& ext, const std::string& name) {
  const DecodeFn fn = findPictureFormat(ext);
  if (!fn) {
    codec::fail(name, ext.empty() ? "unsupported picture format (the name has no extension)"
                                  : "unsupported picture format \"." + ext + "\"");
  }
  return fn;
}

}  // namespace

std::string pictureFileProblem(const std::string& path) {
  std::filesystem::path p;
  return fileProblem(path, p);
}

void Picture::loadFromFile(const std::string& path, std::int32_t targetW, std::int32_t targetH) {
  // The decoder is looked up first, so an unknown format costs no reading. The held picture is
  // replaced only after decoding has succeeded; if anything throws, the old one stays.
  const DecodeFn fn = decoderFor(extensionOf(path), path);
  const std::vector<std::uint8_t> data = readPictureFile(path);
  image_ = decodeChecked(fn, data, path, targetW, targetH);
}

std::string pictureExtension(const std::string& path) { return extensionOf(path); }

namespace {

// Nearest integer, halves to the even neighbour.
std::int64_t roundHalfEven(double v) {
  // Rounding down first leaves a fraction from 0 to below 1 for negative values too: 2.5 gives 2,
  // 3.5 gives 4 and -1.5 gives -2.
  const double f = std::floor(v);
  const double diff = v - f;
  auto n = static_cast<std::int64_t>(f);
  if (diff > 0.5 || (diff == 0.5 && (n & 1) != 0)) ++n;
  return n;
}

// The size a picture takes inside w x h with its proportions, each side at
// least one pixel; one that fits already keeps its own.
std::pair<std::int64_t, std::int64_t> insideSize(std::int64_t pw, std::int64_t ph, std::int64_t w,
                                                 std::int64_t h) {
  if (pw <= w && ph <= h) return {pw, ph};
  // Compares the shapes by cross products, free of rounding. 400 x 300 inside 100 x 100 is limited
  // by its width: 40000 is at least 30000, and the height becomes (30000 + 200) / 400 = 75.
  if (pw * h >= ph * w) return {w, std::max<std::int64_t>(1, (ph * w + pw / 2) / pw)};
  return {std::max<std::int64_t>(1, (pw * h + ph / 2) / ph), h};
}

}  // namespace

// Centres the picture's shape in the target by taking the same margin from two opposite sides. 100
// x 200 in 300 x 200 uses 100 columns, so the margins are 100 and the rectangle runs from 100 to
// 200. A picture without a size gets the whole target.
ws::Rect proportionalRect(std::int32_t pw, std::int32_t ph, std::int32_t width,
                          std::int32_t height) {
  ws::Rect r{0, 0, width, height};
  if (pw <= 0 || ph <= 0) return r;
  const std::int64_t tall = std::int64_t{ph} * width;
  const std::int64_t wide = std::int64_t{pw} * height;
  if (tall > wide) {
    // Taller than the target's shape: margins left and right.
    const double used = static_cast<double>(std::int64_t{pw} * r.bottom) / ph;
    // Halving drops the remainder: 5 spare columns give margins of 2, and the picture is drawn one
    // pixel wider instead of off centre.
    const auto m = static_cast<std::int32_t>(roundHalfEven(r.right - used) / 2);
    r.left = m;
    r.right -= m;
  } else if (tall < wide) {
    // Wider: margins top and bottom.
    const double used = static_cast<double>(std::int64_t{ph} * r.right) / pw;
    const auto m = static_cast<std::int32_t>(roundHalfEven(r.bottom - used) / 2);
    r.top = m;
    r.bottom -= m;
  }
  return r;
}

// Brings a decoded picture to the size the request asks for. A request without a target, or an
// empty picture, passes through unchanged.
Image fitPicture(Image picture, const PictureRequest& request) {
  const std::int32_t w = request.width, h = request.height;
  if (w <= 0 || h <= 0 || picture.width <= 0 || picture.height <= 0) return picture;
  // The proportions come from the source size, because a picture reduced while decoding has
  // rounded sides. Both values are read before the picture is moved from below.
  const std::int32_t ownW = picture.sourceWidth > 0 ? picture.sourceWidth : picture.width;
  const std::int32_t ownH = picture.sourceHeight > 0 ? picture.sourceHeight : picture.height;
  // The whole target, whatever the proportions, unless one of the two fits below applies.
  std::int64_t fw = w, fh = h;
  if (request.fit == PictureFit::Proportional) {
    const ws::Rect r = proportionalRect(ownW, ownH, w, h);
    fw = std::max(r.width(), 0);
    fh = std::max(r.height(), 0);
  } else if (request.fit == PictureFit::Inside) {
    // Works on the decoded size, so this fit never enlarges what the decoder returned.
    std::tie(fw, fh) = insideSize(picture.width, picture.height, w, h);
  }
  // Already the right size: returned without resampling.
  if (fw == picture.width && fh == picture.height) return picture;
  Image out;
  out.sourceWidth = ownW;
  out.sourceHeight = ownH;
  // Very flat or narrow pictures can end here: 1000 x 1 in 10 x 10 gets margins of 5 above and
  // below, which leaves no height. The result has no pixels but keeps its source size.
  if (fw <= 0 || fh <= 0) return out;  // covers nothing: all margin
  out.width = static_cast<std::int32_t>(fw);
  out.height = static_cast<std::int32_t>(fh);
  out.pixels.assign(static_cast<std::size_t>(fw * fh), 0);
  // The surface points into the output's own pixels, so stretchDraw writes straight into the
  // result and the vector must not be resized meanwhile.
  ws::PixelSurface surface;
  surface.bits = reinterpret_cast<std::uint8_t*>(out.pixels.data());
  surface.pitch = static_cast<std::ptrdiff_t>(fw) * 4;
  surface.width = out.width;
  surface.height = out.height;
  surface.bpp = 32;
  Picture from;
  from.assign(std::move(picture));
  from.stretchDraw(surface, ws::Rect{0, 0, out.width, out.height});
  return out;
}

Image decodeFitted(std::span<const std::uint8_t> data, const PictureRequest& request) {
  if (request.fault != DecodeFault::None)
    throw PictureError(request.path + ": faults are for the decoding child");
  const std::string ext = extensionOf(request.path);
  const DecodeFn fn = decoderFor(asciiLower(ext), request.path);
  // Narrows the budget and never widens it. The scope lasts to the end of the function and so
  // covers the decoder's work.
  const codec::DecodeBudgetScope budget(std::min(request.budget, codec::decodeBudget()));
  return fitPicture(decodeChecked(fn, data, request.path, request.width, request.height), request);
}

Image decodePictureHere(const PictureRequest& request) {
  const DecodeFn fn = decoderFor(extensionOf(request.path), request.path);
  (void)fn;  // an unknown format is refused before the file is read
  const std::vector<std::uint8_t> data = readPictureFile(request.path);
  return decodeFitted(data, request);
}

Image loadPicture(const PictureRequest& request) {
  // An installed service takes over the whole request, reading the file included; without one the
  // picture is decoded in this process.
  if (const auto& service = services().decodePicture) return service(request);
  return decodePictureHere(request);
}

void Picture::loadFromMemory(std::span<const std::uint8_t> data, const std::string& ext,
                             const std::string& name, std::int32_t targetW, std::int32_t targetH) {
  // The extension chooses the decoder, with or without its dot; the name serves for messages.
  const DecodeFn fn = decoderFor(asciiLower(stripDot(ext)), name);
  image_ = decodeChecked(fn, data, name, targetW, targetH);
}

// ---------------------------------------------------------------- stretching
namespace {

// Weights are whole numbers in units of 1/4096. Together with 8-bit colours this leaves room for
// the sums of both passes in 32 bits.
constexpr int kWeightBits = 12;
constexpr std::int32_t kWeightOne = 1 << kWeightBits;

// Source taps of one output sample: taps [first, first + count) of the
// weight array, all source indices consecutive from `src`.
struct Taps {
  std::int32_t src = 0;
  std::int32_t first = 0;
  std::int32_t count = 0;
};

// How one axis is resampled. Rows and columns are planned separately, and stretchDraw combines the
// two plans.
struct AxisPlan {
  std::vector<Taps> taps;       // one per visible output sample
  std::vector<std::int32_t> w;  // fixed-point weights, each sample sums to kWeightOne
  std::int32_t srcMin = 0;      // source range used by the visible samples
  std::int32_t srcMax = -1;
};

// Plans `count` output samples starting at output index `start` (relative
// to the destination rectangle of `outLen` samples) from `srcLen` source
// samples.
AxisPlan planAxis(std::int64_t start, std::int64_t count, std::int64_t outLen,
                  std::int32_t srcLen) {
  AxisPlan plan;
  plan.taps.reserve(static_cast<std::size_t>(count));
  // Starts above any valid index, so that the first sample sets it.
  plan.srcMin = srcLen;
  // Taken from the full rectangle, not from its visible part, so a clipped drawing has the same
  // pixels as the matching part of a whole one.
  const double scale = static_cast<double>(srcLen) / static_cast<double>(outLen);
  std::vector<double> tmp;
  for (std::int64_t i = start; i < start + count; ++i) {
    std::int32_t lo, hi;  // source samples [lo, hi]
    tmp.clear();
    if (outLen < srcLen) {
      // Area averaging: the output sample covers [a, b) of the source.
      const double a = static_cast<double>(i) * scale;
      const double b = static_cast<double>(i + 1) * scale;
      // The clamps keep floating-point rounding at the edges from naming a sample outside the
      // source.
      lo = std::clamp(static_cast<std::int32_t>(std::floor(a)), 0, srcLen - 1);
      hi = std::clamp(static_cast<std::int32_t>(std::ceil(b)) - 1, lo, srcLen - 1);
      for (std::int32_t j = lo; j <= hi; ++j) {
        // The share of source sample j inside the interval. Five samples shrunk to two give a
        // scale of 2.5, and the first output covers samples 0, 1 and 2 by 1, 1 and 0.5.
        const double cover = std::min(b, j + 1.0) - std::max(a, static_cast<double>(j));
        tmp.push_back(std::max(cover, 0.0));
      }
    } else {
      // Bilinear between the two nearest source samples (centres aligned).
      const double u = (static_cast<double>(i) + 0.5) * scale - 0.5;
      const double fl = std::floor(u);
      double f = u - fl;
      lo = static_cast<std::int32_t>(fl);
      // Near the edges one neighbour is missing, so the edge sample is used alone. Enlarging 2
      // samples to 4, output 0 falls at -0.25 and takes sample 0, while output 1 falls at 0.25 and
      // mixes samples 0 and 1 by 0.75 and 0.25.
      if (lo < 0) {
        lo = 0;
        f = 0;
      }
      if (lo >= srcLen - 1) {
        lo = srcLen - 1;
        f = 0;
      }
      hi = f > 0 ? lo + 1 : lo;
      tmp.push_back(1.0 - f);
      if (hi > lo) tmp.push_back(f);
    }
    double total = 0;
    for (double t : tmp) total += t;
    // No coverage at all would mean dividing by 0 below; the first sample then gets the full
    // weight.
    if (total <= 0) {
      tmp.assign(1, 1.0);
      hi = lo;
      total = 1;
    }
    // The current length of the weight array is where this sample's weights will begin, so it is
    // taken before they are added.
    Taps t{lo, static_cast<std::int32_t>(plan.w.size()), hi - lo + 1};
    // Each weight is the step between the rounded running sums of the
    // coverage, so the rounding errors never pile up on one tap: the
    // weights sum to exactly one (flat areas stay exact) and none is
    // negative, however many taps a large shrink gives.
    double running = 0;
    std::int32_t before = 0;
    for (std::size_t k = 0; k < tmp.size(); ++k) {
      running += tmp[k];
      // Coverages 1, 1 and 0.5 give running sums of 1638, 3277 and 4096, hence weights 1638, 1639
      // and 819. The last sum is set rather than computed, which makes the total exact.
      const std::int32_t upTo =
          k + 1 == tmp.size()
              ? kWeightOne
              : static_cast<std::int32_t>(std::lround(running / total * kWeightOne));
      plan.w.push_back(upTo - before);
      before = upTo;
    }
    plan.taps.push_back(t);
    plan.srcMin = std::min(plan.srcMin, lo);
    plan.srcMax = std::max(plan.srcMax, hi);
  }
  return plan;
}

}  // namespace

void Picture::stretchDraw(ws::Bitmap& dst, const ws::Rect& r) const {
  stretchDraw(dst.surface(), r);
}

void Picture::stretchDraw(const ws::PixelSurface& dst, const ws::Rect& r) const {
  // An empty picture or a surface of another depth draws nothing and reports nothing.
  if (empty() || dst.bits == nullptr || (dst.bpp != 24 && dst.bpp != 32)) return;
  const std::int64_t rw = std::int64_t{r.right} - r.left;
  const std::int64_t rh = std::int64_t{r.bottom} - r.top;
  if (rw <= 0 || rh <= 0) return;
  // The visible part of the rectangle.
  const std::int64_t x0 = std::max<std::int64_t>(r.left, 0);
  // Clipping here bounds the writes to the surface; the plans below get their start relative to
  // the rectangle, which may begin at a negative coordinate.
  const std::int64_t y0 = std::max<std::int64_t>(r.top, 0);
  const std::int64_t x1 = std::min<std::int64_t>(r.right, dst.width);
  const std::int64_t y1 = std::min<std::int64_t>(r.bottom, dst.height);
  if (x0 >= x1 || y0 >= y1) return;

  const std::int32_t sw = image_.width;
  const std::int32_t sh = image_.height;
  const int bytes = dst.bpp / 8;
  const std::uint32_t* src = image_.pixels.data();
  if (rw == sw && rh == sh) {
    // Pixel for pixel (a picture fitted when it was decoded).
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::uint32_t* s = src + static_cast<std::size_t>(y - r.top) * sw + (x0 - r.left);
      std::uint8_t* out = dst.row(static_cast<std::int32_t>(y)) + x0 * bytes;
      if (bytes == 4) {
        for (std::int64_t x = x0; x < x1; ++x, out += 4) {
          // The top byte is cleared, as the resampling path does with its fourth byte.
          const std::uint32_t p = *s++ & 0xFFFFFFu;
          std::memcpy(out, &p, 4);
        }
      } else {
        for (std::int64_t x = x0; x < x1; ++x, out += 3) {
          const std::uint32_t p = *s++;
          out[0] = static_cast<std::uint8_t>(p);
          out[1] = static_cast<std::uint8_t>(p >> 8);
          out[2] = static_cast<std::uint8_t>(p >> 16);
        }
      }
    }
    return;
  }
  // Same-size drawing has returned by now, so at least one axis changes its length.
  const AxisPlan px = planAxis(x0 - r.left, x1 - x0, rw, sw);
  const AxisPlan py = planAxis(y0 - r.top, y1 - y0, rh, sh);

  // Vertical pass first into one row of 8.8 fixed-point samples covering
  // the source columns the visible part needs, then the horizontal pass.
  const std::int32_t cx0 = px.srcMin;
  // Columns that no visible sample uses are left out, which saves work when much of the rectangle
  // is clipped.
  const std::int32_t cols = px.srcMax - px.srcMin + 1;
  // Sixteen bits are enough: the largest value is 255 * 256 = 65280.
  std::vector<std::uint16_t> row(static_cast<std::size_t>(cols) * 3);
  std::vector<std::uint32_t> acc(static_cast<std::size_t>(cols) * 3);

  for (std::size_t oy = 0; oy < py.taps.size(); ++oy) {
    const Taps& ty = py.taps[oy];
    // The sums belong to one output row; leftovers would brighten the next.
    std::fill(acc.begin(), acc.end(), 0u);
    for (std::int32_t k = 0; k < ty.count; ++k) {
      const std::uint32_t wy = static_cast<std::uint32_t>(py.w[ty.first + k]);
      if (wy == 0) continue;
      const std::uint32_t* s = src + static_cast<std::size_t>(ty.src + k) * sw + cx0;
      std::uint32_t* a = acc.data();
      for (std::int32_t c = 0; c < cols; ++c, a += 3) {
        const std::uint32_t p = s[c];
        a[0] += (p & 0xFF) * wy;
        a[1] += ((p >> 8) & 0xFF) * wy;
        a[2] += ((p >> 16) & 0xFF) * wy;
      }
    }
    constexpr int kDown = kWeightBits - 8;
    for (std::size_t i = 0; i < acc.size(); ++i) {
      // Goes from 12 fraction bits to 8, rounding to nearest. A full channel, 255 * 4096, becomes
      // 65280.
      row[i] = static_cast<std::uint16_t>((acc[i] + (1u << (kDown - 1))) >> kDown);
    }

    std::uint8_t* out =
        dst.row(static_cast<std::int32_t>(y0 + static_cast<std::int64_t>(oy))) + x0 * bytes;
    for (std::size_t ox = 0; ox < px.taps.size(); ++ox, out += bytes) {
      const Taps& tx = px.taps[ox];
      std::uint32_t b = 0, g = 0, rr = 0;
      // The row buffer begins at source column cx0, not at 0, so the index is shifted by it.
      const std::uint16_t* s = row.data() + static_cast<std::size_t>(tx.src - cx0) * 3;
      for (std::int32_t k = 0; k < tx.count; ++k, s += 3) {
        const std::uint32_t wx = static_cast<std::uint32_t>(px.w[tx.first + k]);
        b += s[0] * wx;
        g += s[1] * wx;
        rr += s[2] * wx;
      }
      // Removes the 8 fraction bits of the row and the 12 of the weights in one step. A full
      // channel reaches 65280 * 4096, which fits in 32 bits even with the half added, and comes
      // back as 255.
      constexpr int kShift = kWeightBits + 8;
      constexpr std::uint32_t kHalf = 1u << (kShift - 1);
      out[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>((b + kHalf) >> kShift, 255));
      out[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>((g + kHalf) >> kShift, 255));
      out[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>((rr + kHalf) >> kShift, 255));
      if (bytes == 4) out[3] = 0;
    }
  }
}

}  // namespace plat
