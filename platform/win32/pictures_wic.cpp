// Picture decoders of Windows: WIC for bitmaps, icons, JPEG, PNG, GIF, TIFF,
// WebP and, where the system's extensions are installed, HEIC and AVIF (the
// container is recognised from the bytes), GDI for Windows and enhanced
// metafiles. The stored orientation (System.Photo.Orientation) goes with
// the pixels; the picture holder turns them upright. Results are 32-bit B,G,R,X pixels; transparent
// parts come out as if drawn over black, which is what the effect's freshly cleared pictures show
// under them. The size limits are checked on the header's size before anything is decoded.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/exif.h"
#include "platform/common/picture_codec.h"
#include "platform/win32/win32.h"

// Win32 after the seam headers: its macros would rename their names.
#include <windows.h>
#include <propidl.h>
#include <wincodec.h>

namespace win32plat {
namespace {

namespace codec = plat::codec;

// The decoder's own scaling interface (missing from MinGW's headers).
struct IWICBitmapSourceTransform : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height,
                                               WICPixelFormatGUID* format,
                                               WICBitmapTransformOptions transform, UINT stride,
                                               UINT bufferSize, BYTE* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform,
                                                         BOOL* supported) = 0;
};
const IID kIIDSourceTransform = {
    0x3b16811b, 0x6a43, 0x4ec9, {0xb7, 0x13, 0x3d, 0x5a, 0x0c, 0x13, 0xb9, 0x40}};

// COM for the calling thread (the loader thread decodes too). A thread
// already in the single-threaded apartment (the dialog's) keeps it.
class ComScope {
 public:
  ComScope() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    owned_ = SUCCEEDED(hr);
  }
  ~ComScope() {
    if (owned_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool owned_;
};

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

template <class T>
T readLE(std::span<const std::uint8_t> d, std::size_t at) {
  T v{};
  std::memcpy(&v, d.data() + at, sizeof(T));
  return v;
}

// Clears the unused fourth byte of every pixel.
void clearX(plat::Image& img) {
  for (std::uint32_t& p : img.pixels) p &= 0x00FFFFFFu;
}

// Copies any WIC source into an Image, converting to premultiplied BGRA
// (colour over black) first.
plat::Image copyOut(IWICImagingFactory* factory, IWICBitmapSource* source,
                    const std::string& name) {
  UINT w = 0, h = 0;
  if (FAILED(source->GetSize(&w, &h))) codec::fail(name, "the picture's size cannot be read");
  codec::checkDimensions(name, w, h);
  ComPtr<IWICFormatConverter> conv;
  if (FAILED(factory->CreateFormatConverter(conv.put())) ||
      FAILED(conv->Initialize(source, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone,
                              nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
    codec::fail(name, "the picture's pixel format is not supported");
  }
  plat::Image img;
  img.width = static_cast<std::int32_t>(w);
  img.height = static_cast<std::int32_t>(h);
  img.pixels.resize(static_cast<std::size_t>(w) * h);
  const UINT stride = w * 4;
  if (FAILED(conv->CopyPixels(nullptr, stride, static_cast<UINT>(img.pixels.size() * 4),
                              reinterpret_cast<BYTE*>(img.pixels.data())))) {
    codec::fail(name, "the picture data is damaged");
  }
  clearX(img);
  return img;
}

// Decodes a frame at a reduced size through the decoder's own scaling
// (JPEG: in the DCT) when the target is at most half as large on both
// axes. Returns false when the decoder offers nothing suitable.
bool decodeScaled(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, UINT w, UINT h,
                  std::int32_t targetW, std::int32_t targetH, const std::string& name,
                  plat::Image& out) {
  if (targetW <= 0 || targetH <= 0) return false;
  const UINT k = std::min(w / static_cast<UINT>(targetW), h / static_cast<UINT>(targetH));
  if (k < 2) return false;
  ComPtr<IWICBitmapSourceTransform> transform;
  if (FAILED(
          frame->QueryInterface(kIIDSourceTransform, reinterpret_cast<void**>(transform.put())))) {
    return false;
  }
  UINT sw = (w + k - 1) / k, sh = (h + k - 1) / k;
  if (FAILED(transform->GetClosestSize(&sw, &sh))) return false;
  if (sw < static_cast<UINT>(targetW) || sh < static_cast<UINT>(targetH) || sw > w || sh > h)
    return false;
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  if (FAILED(transform->GetClosestPixelFormat(&format))) return false;
  UINT bytesPerPixel = 0;
  if (format == GUID_WICPixelFormat24bppBGR) bytesPerPixel = 3;
  if (format == GUID_WICPixelFormat32bppBGR || format == GUID_WICPixelFormat32bppBGRA)
    bytesPerPixel = 4;
  if (format == GUID_WICPixelFormat8bppGray) bytesPerPixel = 1;
  if (bytesPerPixel == 0) return false;
  const UINT stride = (sw * bytesPerPixel + 3) & ~3u;
  std::vector<BYTE> buffer(static_cast<std::size_t>(stride) * sh);
  if (FAILED(transform->CopyPixels(nullptr, sw, sh, &format, WICBitmapTransformRotate0, stride,
                                   static_cast<UINT>(buffer.size()), buffer.data()))) {
    return false;
  }
  ComPtr<IWICBitmap> bitmap;
  if (FAILED(factory->CreateBitmapFromMemory(
          sw, sh, format, stride, static_cast<UINT>(buffer.size()), buffer.data(), bitmap.put()))) {
    return false;
  }
  out = copyOut(factory, bitmap.get(), name);
  return true;
}

std::uint32_t readBE32(std::span<const std::uint8_t> d, std::size_t at) {
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
         (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}

// "HEIC", "AVIF" or "HEIF" for a file of the HEIF family (by the brands of
// its ftyp box), empty for anything else.
std::string heifKind(std::span<const std::uint8_t> d) {
  if (d.size() < 16 || std::memcmp(d.data() + 4, "ftyp", 4) != 0) return {};
  const std::size_t end = std::min<std::size_t>(readBE32(d, 0), d.size());
  bool heic = false, heif = false;
  for (std::size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {  // major, version, brands
    const std::string brand(reinterpret_cast<const char*>(d.data() + at), 4);
    if (brand == "avif" || brand == "avis") return "AVIF";
    if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx" ||
        brand == "heim" || brand == "heis")
      heic = true;
    if (brand == "mif1" || brand == "msf1") heif = true;
  }
  return heic ? "HEIC" : heif ? "HEIF" : "";
}

// The orientation the frame's metadata records (1 to 8), 1 when none.
int frameOrientation(IWICBitmapFrameDecode* frame) {
  ComPtr<IWICMetadataQueryReader> reader;
  if (FAILED(frame->GetMetadataQueryReader(reader.put()))) return 1;
  // The photo metadata policy first (JPEG, TIFF, HEIF, ...), then the
  // EXIF paths themselves for readers that know no policies.
  for (const wchar_t* query :
       {L"System.Photo.Orientation", L"/app1/ifd/{ushort=274}", L"/ifd/{ushort=274}"}) {
    PROPVARIANT v;
    PropVariantInit(&v);
    int o = 0;
    if (SUCCEEDED(reader->GetMetadataByName(query, &v))) {
      if (v.vt == VT_UI2) o = v.uiVal;
      if (v.vt == VT_UI4) o = static_cast<int>(std::min<ULONG>(v.ulVal, 9));
    }
    PropVariantClear(&v);
    if (o >= 1 && o <= 8) return o;
  }
  return 1;
}

// The size a JPEG's frame header (its first SOFn segment) announces; none
// when the markers end first or the height is left to a later segment.
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpegFrameSize(
    std::span<const std::uint8_t> d) {
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 4 <= d.size()) {
    if (d[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = d[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;  // no length
      continue;
    }
    const std::size_t length = (std::size_t{d[at + 2]} << 8) | d[at + 3];
    if (length < 2) return std::nullopt;
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 8 || at + 9 > d.size()) return std::nullopt;
      const std::uint32_t h = (std::uint32_t{d[at + 5]} << 8) | d[at + 6];
      const std::uint32_t w = (std::uint32_t{d[at + 7]} << 8) | d[at + 8];
      if (h == 0) return std::nullopt;
      return std::pair{w, h};
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan or end before a frame
    at += 2 + length;
  }
  return std::nullopt;
}

// The size a PNG, BMP, GIF or JPEG header announces, checked against the
// limits before the system's decoder sees the file (it might refuse it with
// a vaguer text, or try to allocate it: Wine's JPEG decoder takes the whole
// picture's memory at once).
void checkHeaderSize(std::span<const std::uint8_t> d, const std::string& name) {
  if (const auto jpeg = jpegFrameSize(d)) {
    codec::checkDimensions(name, jpeg->first, jpeg->second);
    return;
  }
  static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (d.size() >= 24 && std::memcmp(d.data(), kPng, 8) == 0 &&
      std::memcmp(d.data() + 12, "IHDR", 4) == 0) {
    codec::checkDimensions(name, readBE32(d, 16), readBE32(d, 20));
  } else if (d.size() >= 26 && d[0] == 'B' && d[1] == 'M') {
    const auto headerSize = readLE<std::uint32_t>(d, 14);
    if (headerSize == 12) {
      codec::checkDimensions(name, readLE<std::uint16_t>(d, 18), readLE<std::uint16_t>(d, 20));
    } else if (headerSize >= 40) {
      // Negative heights are top-down pictures.
      codec::checkDimensions(name, readLE<std::int32_t>(d, 18),
                             std::llabs(std::int64_t{readLE<std::int32_t>(d, 22)}));
    }
  } else if (d.size() >= 10 && std::memcmp(d.data(), "GIF8", 4) == 0) {
    codec::checkDimensions(name, readLE<std::uint16_t>(d, 6), readLE<std::uint16_t>(d, 8));
  }
}

plat::Image decodeWic(std::span<const std::uint8_t> data, const std::string& name,
                      std::int32_t targetW, std::int32_t targetH) {
  codec::checkFileSize(name, data.size());
  if (data.empty()) codec::fail(name, "the file is empty");
  checkHeaderSize(data, name);
  ComScope com;
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(factory.put())))) {
    codec::fail(name, "the Windows Imaging Component is not available");
  }
  ComPtr<IWICStream> stream;
  if (FAILED(factory->CreateStream(stream.put())) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data.data()),
                                          static_cast<DWORD>(data.size())))) {
    codec::fail(name, "out of memory");
  }
  // HEIC and AVIF need the system's optional extensions (HEIF, HEVC, AV1):
  // without them no decoder takes the file, and the user is told so.
  const std::string heif = heifKind(data);
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              decoder.put()))) {
    if (!heif.empty()) codec::fail(name, "this Windows has no decoder for " + heif + " pictures");
    codec::fail(name, "not a picture in a known format, or damaged");
  }
  // Only the containers of our list: a file renamed to .jpg is not handed
  // to whatever other codec the system has (camera raw and the like). A
  // file of the HEIF family goes to the decoder the system has for it.
  GUID container{};
  if (FAILED(decoder->GetContainerFormat(&container)))
    codec::fail(name, "not a picture in a known format");
  const GUID known[] = {GUID_ContainerFormatBmp, GUID_ContainerFormatIco, GUID_ContainerFormatJpeg,
                        GUID_ContainerFormatPng, GUID_ContainerFormatGif, GUID_ContainerFormatTiff,
                        GUID_ContainerFormatWebp};
  if (heif.empty() && std::find(std::begin(known), std::end(known), container) == std::end(known)) {
    codec::fail(name, "unsupported picture format (the file holds another kind of picture)");
  }
  UINT frames = 0;
  if (FAILED(decoder->GetFrameCount(&frames)) || frames == 0)
    codec::fail(name, "the file holds no picture");
  // Icons hold several sizes: take the largest. Other formats: the first.
  UINT pick = 0;
  if (container == GUID_ContainerFormatIco) {
    std::uint64_t best = 0;
    for (UINT i = 0; i < frames; ++i) {
      ComPtr<IWICBitmapFrameDecode> f;
      UINT fw = 0, fh = 0;
      if (SUCCEEDED(decoder->GetFrame(i, f.put())) && SUCCEEDED(f->GetSize(&fw, &fh)) &&
          std::uint64_t{fw} * fh > best) {
        best = std::uint64_t{fw} * fh;
        pick = i;
      }
    }
  }
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(pick, frame.put())))
    codec::fail(name, "the picture data is damaged");
  UINT w = 0, h = 0;
  if (FAILED(frame->GetSize(&w, &h))) codec::fail(name, "the picture's size cannot be read");
  codec::checkDimensions(name, w, h);
  // The frame's pixels as stored; a reduced decode aims at the target as
  // the picture will stand once turned.
  // JPEG's EXIF is read by the reader the Linux decoders use as well (not
  // every WIC has a metadata reader for it); the others through WIC.
  const int orientation = container == GUID_ContainerFormatJpeg
                              ? std::max(codec::jpegExifOrientation(data), 1)
                              : frameOrientation(frame.get());
  if (codec::swapsSides(orientation)) std::swap(targetW, targetH);
  plat::Image img;
  if (!decodeScaled(factory.get(), frame.get(), w, h, targetW, targetH, name, img)) {
    img = copyOut(factory.get(), frame.get(), name);
  }
  img.sourceWidth = static_cast<std::int32_t>(w);
  img.sourceHeight = static_cast<std::int32_t>(h);
  img.orientation = orientation;
  return img;
}

// ---------------------------------------------------------------- metafiles

plat::Image decodeMetafile(std::span<const std::uint8_t> data, const std::string& name,
                           std::int32_t targetW, std::int32_t targetH) {
  codec::checkFileSize(name, data.size());
  HENHMETAFILE emf = nullptr;
  std::int64_t w = 0, h = 0;
  const std::size_t size = data.size();
  if (size >= 22 + 18 && readLE<std::uint32_t>(data, 0) == 0x9AC6CDD7u) {
    // Placeable Windows metafile: a header with the bounds and units per inch.
    const auto left = readLE<std::int16_t>(data, 6), top = readLE<std::int16_t>(data, 8);
    const auto right = readLE<std::int16_t>(data, 10), bottom = readLE<std::int16_t>(data, 12);
    const auto inch = readLE<std::uint16_t>(data, 14);
    if (inch == 0) codec::fail(name, "the metafile header is damaged");
    w = std::llabs(std::int64_t{right} - left) * 96 / inch;
    h = std::llabs(std::int64_t{bottom} - top) * 96 / inch;
    METAFILEPICT mfp{};
    mfp.mm = MM_ANISOTROPIC;
    mfp.xExt = static_cast<LONG>(std::llabs(std::int64_t{right} - left) * 2540 / inch);
    mfp.yExt = static_cast<LONG>(std::llabs(std::int64_t{bottom} - top) * 2540 / inch);
    emf = SetWinMetaFileBits(static_cast<UINT>(size - 22), data.data() + 22, nullptr, &mfp);
  } else if (size >= 88 && readLE<std::uint32_t>(data, 0) == 1 /* EMR_HEADER */ &&
             readLE<std::uint32_t>(data, 40) == 0x464D4520u /* " EMF" */) {
    emf = SetEnhMetaFileBits(static_cast<UINT>(size), data.data());
  } else if (size >= 18 &&
             (readLE<std::uint16_t>(data, 0) == 1 || readLE<std::uint16_t>(data, 0) == 2) &&
             readLE<std::uint16_t>(data, 2) == 9) {
    emf = SetWinMetaFileBits(static_cast<UINT>(size), data.data(), nullptr, nullptr);
  } else {
    codec::fail(name, "not a Windows or enhanced metafile");
  }
  if (emf == nullptr) codec::fail(name, "the metafile is damaged");
  struct Holder {
    HENHMETAFILE h;
    ~Holder() { DeleteEnhMetaFile(h); }
  } holder{emf};
  if (w == 0 || h == 0) {
    ENHMETAHEADER header{};
    if (GetEnhMetaFileHeader(emf, sizeof(header), &header) == 0)
      codec::fail(name, "the metafile is damaged");
    // The frame is in 0.01 mm; at 96 pixels per inch.
    w = std::llabs(std::int64_t{header.rclFrame.right} - header.rclFrame.left) * 96 / 2540;
    h = std::llabs(std::int64_t{header.rclFrame.bottom} - header.rclFrame.top) * 96 / 2540;
    if (w == 0 || h == 0) {
      w = std::int64_t{header.rclBounds.right} - header.rclBounds.left + 1;
      h = std::int64_t{header.rclBounds.bottom} - header.rclBounds.top + 1;
    }
  }
  codec::checkDimensions(name, w, h);
  const std::int64_t ownW = w, ownH = h;  // the fit goes by these
  // A drawing: render it at the size it will be shown, when that is larger.
  if (targetW > 0 && targetH > 0) {
    const double s = std::max(static_cast<double>(targetW) / static_cast<double>(w),
                              static_cast<double>(targetH) / static_cast<double>(h));
    if (s > 1.0) {
      const auto sw = static_cast<std::int64_t>(std::ceil(static_cast<double>(w) * s));
      const auto sh = static_cast<std::int64_t>(std::ceil(static_cast<double>(h) * s));
      if (codec::dimensionProblem(sw, sh).empty()) {
        w = sw;
        h = sh;
      }
    }
  }
  // Drawn into a DIB section of our own: decoders run on the loader thread
  // too, and the installed window system may be another one in tests.
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = static_cast<LONG>(w);
  bi.bmiHeader.biHeight = -static_cast<LONG>(h);  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP section = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dc == nullptr || section == nullptr || bits == nullptr) {
    if (section != nullptr) DeleteObject(section);
    if (dc != nullptr) DeleteDC(dc);
    codec::fail(name, "out of memory");
  }
  HGDIOBJ old = SelectObject(dc, section);
  std::memset(bits, 0, static_cast<std::size_t>(w * h * 4));
  const RECT r{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
  const BOOL played = PlayEnhMetaFile(dc, emf, &r);
  GdiFlush();
  plat::Image img;
  if (played) {
    img.width = static_cast<std::int32_t>(w);
    img.height = static_cast<std::int32_t>(h);
    img.sourceWidth = static_cast<std::int32_t>(ownW);
    img.sourceHeight = static_cast<std::int32_t>(ownH);
    img.pixels.assign(static_cast<const std::uint32_t*>(bits),
                      static_cast<const std::uint32_t*>(bits) + w * h);
    clearX(img);
  }
  SelectObject(dc, old);
  DeleteObject(section);
  DeleteDC(dc);
  if (!played) codec::fail(name, "the metafile cannot be drawn");
  return img;
}

}  // namespace

void registerDecoders() {
  // Exactly these: the dialog's file filter is made from this list, and no
  // other codec installed on the system (vector or camera formats) is used.
  for (const char* ext : {"bmp", "dib", "ico", "jpg", "jpeg", "jpe", "jfif", "png", "gif", "tif",
                          "tiff", "webp", "heic", "heif", "avif"}) {
    plat::registerPictureFormat(ext, &decodeWic);
  }
  for (const char* ext : {"wmf", "emf"}) plat::registerPictureFormat(ext, &decodeMetafile);
}

}  // namespace win32plat
