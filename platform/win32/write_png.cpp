// PNG files of a pixel surface, written with the WIC encoder to a scratch
// file that is moved into place (platform/win32/replace_file.h).
#include <optional>
#include <string>
#include <vector>

#include "platform/picture_writers.h"
#include "platform/win32/replace_file.h"
#include "platform/win32/win32.h"

// Win32 after the seam headers: its macros would rename their names.
#include <windows.h>
#include <wincodec.h>

namespace plat {
namespace {
// Encodes a 24- or 32-bit surface as a 24-bit PNG through WIC, one row at a time. The writer takes
// its target when constructed, and write sends the encoder's output to the scratch path; only a
// complete encoding reaches commit. COM objects sit in small holders that release them at the end
// of a scope, which must close before COM is shut down and the file committed.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p != nullptr) p->Release();
  }
};
}  // namespace

struct PngFileWriter::State {
  std::optional<win32plat::ReplacingFile> file;
};

PngFileWriter::PngFileWriter(const std::string& path) : state_(std::make_unique<State>()) {
  state_->file.emplace(path);
}

PngFileWriter::~PngFileWriter() = default;

std::string PngFileWriter::scratchPath() const {
  return state_->file ? state_->file->scratchPath() : std::string();
}

void PngFileWriter::write(const ws::PixelSurface& surface) {
  win32plat::ReplacingFile& file = *state_->file;
  // An empty scratch path marks a writer already used. Both checks rely on fail not returning.
  if (file.scratchPath().empty()) file.fail("it is already written");
  if (surface.bits == nullptr || surface.width <= 0 || surface.height <= 0 ||
      (surface.bpp != 24 && surface.bpp != 32)) {
    file.fail("there is no picture to write");
  }
  const std::wstring& wpath = file.scratchPathW();
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // S_FALSE, COM already initialized on this thread, is a success too and needs its
  // CoUninitialize. A failed call must not be balanced by one.
  const bool owned = SUCCEEDED(init);
  bool written = false;
  std::string error;
  {
    Com<IWICImagingFactory> factory;
    Com<IWICStream> stream;
    Com<IWICBitmapEncoder> encoder;
    Com<IWICBitmapFrameEncode> frame;
    const auto width = static_cast<UINT>(surface.width);
    const auto height = static_cast<UINT>(surface.height);
    // SetPixelFormat may replace this with the nearest format it supports, so it is compared
    // afterwards: the rows are laid out only for BGR.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&factory.p)))) {
      error = "the Windows Imaging Component is not available";
    } else if (FAILED(factory.p->CreateStream(&stream.p)) ||
               FAILED(stream.p->InitializeFromFilename(wpath.c_str(), GENERIC_WRITE))) {
      error = "cannot create the file";
    } else if (FAILED(factory.p->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder.p)) ||
               FAILED(encoder.p->Initialize(stream.p, WICBitmapEncoderNoCache)) ||
               FAILED(encoder.p->CreateNewFrame(&frame.p, nullptr)) ||
               FAILED(frame.p->Initialize(nullptr)) || FAILED(frame.p->SetSize(width, height)) ||
               FAILED(frame.p->SetPixelFormat(&format)) || format != GUID_WICPixelFormat24bppBGR) {
      error = "the PNG encoder refused the picture";
    } else {
      // Rows are padded to four bytes: width 5 gives 15 + 3 = 18, rounded down to 16.
      const UINT stride = (width * 3 + 3) & ~3u;
      std::vector<BYTE> row(stride);
      // At 32 bits the step of 4 skips the fourth byte, so it never reaches the file.
      const int step = surface.bpp / 8;
      bool ok = true;
      for (std::int32_t y = 0; y < surface.height && ok; ++y) {
        const std::uint8_t* s = surface.row(y);
        for (UINT x = 0; x < width; ++x, s += step) {
          row[x * 3] = s[0];
          row[x * 3 + 1] = s[1];
          row[x * 3 + 2] = s[2];
        }
        ok = SUCCEEDED(frame.p->WritePixels(1, stride, stride, row.data()));
      }
      // The commits go from the inside out: the frame, the encoder that holds it, then the stream.
      if (!ok || FAILED(frame.p->Commit()) || FAILED(encoder.p->Commit()) ||
          FAILED(stream.p->Commit(STGC_DEFAULT))) {
        error = "writing failed";
      } else {
        written = true;
      }
    }
  }
  if (owned) CoUninitialize();
  if (!written) file.fail(error);
  file.commit();
}

void writePng(const std::string& path, const ws::PixelSurface& surface) {
  PngFileWriter(path).write(surface);
}
}  // namespace plat
