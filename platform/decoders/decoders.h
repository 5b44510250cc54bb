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

// Each as plat::DecodeFunction describes.
plat::DecodeFunction decodeJpeg;
// Transparent pixels are composited over black.
plat::DecodeFunction decodePng;
// Through gdk-pixbuf's BMP and icon loaders, behind our header checks.
plat::DecodeFunction decodeBmp;
plat::DecodeFunction decodeIco;
// The first image of a GIF, on its logical screen; transparency is black.
plat::DecodeFunction decodeGif;
// The first directory of a TIFF.
plat::DecodeFunction decodeTiff;
// The first frame of a WebP; transparency is black.
plat::DecodeFunction decodeWebp;
// The primary picture of a HEIF file (HEIC, AVIF), turned by libheif as the
// file says; transparency is black.
plat::DecodeFunction decodeHeif;
}  // namespace linuxplat
