// The picture decoders of the Linux platform: the image libraries behind
// our own checks. Portable code, also fuzzed and measured on its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/pictures.h"

namespace linuxplat {
// Registers the decoders with the picture classes, each for the extensions
// it reads (idempotent).
void registerDecoders();

// Loads now whatever decoding a file of that extension (lower case, no dot)
// would load on first use (gdk-pixbuf's loader modules, libheif's set-up),
// for a process that may open no files once it decodes.
void prepareDecoder(const std::string& ext);

plat::Image decodeJpeg(std::span<const std::uint8_t> data, const std::string& name,
                       std::int32_t targetW, std::int32_t targetH);
// Transparent pixels are composited over black.
plat::Image decodePng(std::span<const std::uint8_t> data, const std::string& name,
                      std::int32_t targetW, std::int32_t targetH);
// Through gdk-pixbuf's BMP and icon loaders, behind our header checks.
plat::Image decodeBmp(std::span<const std::uint8_t> data, const std::string& name,
                      std::int32_t targetW, std::int32_t targetH);
plat::Image decodeIco(std::span<const std::uint8_t> data, const std::string& name,
                      std::int32_t targetW, std::int32_t targetH);
// The first image of a GIF, on its logical screen; transparency is black.
plat::Image decodeGif(std::span<const std::uint8_t> data, const std::string& name,
                      std::int32_t targetW, std::int32_t targetH);
// The first directory of a TIFF.
plat::Image decodeTiff(std::span<const std::uint8_t> data, const std::string& name,
                       std::int32_t targetW, std::int32_t targetH);
// The first frame of a WebP; transparency is black.
plat::Image decodeWebp(std::span<const std::uint8_t> data, const std::string& name,
                       std::int32_t targetW, std::int32_t targetH);
// The primary picture of a HEIF file (HEIC, AVIF), turned by libheif as the
// file says; transparency is black.
plat::Image decodeHeif(std::span<const std::uint8_t> data, const std::string& name,
                       std::int32_t targetW, std::int32_t targetH);
}  // namespace linuxplat
