// The picture decoders of the Linux platform (registered by
// linuxplat::registerDecoders).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/components.h"

namespace linuxplat {
plat::Image decodeJpeg(std::span<const std::uint8_t> data, const std::string& name,
                       std::int32_t targetW, std::int32_t targetH);
// Transparent pixels are composited over black.
plat::Image decodePng(std::span<const std::uint8_t> data, const std::string& name,
                      std::int32_t targetW, std::int32_t targetH);
// Through gdk-pixbuf.
plat::Image decodeBmp(std::span<const std::uint8_t> data, const std::string& name,
                      std::int32_t targetW, std::int32_t targetH);
plat::Image decodeIco(std::span<const std::uint8_t> data, const std::string& name,
                      std::int32_t targetW, std::int32_t targetH);
// Windows and enhanced metafiles: always an "unsupported format" error.
[[noreturn]] plat::Image decodeMetafile(std::span<const std::uint8_t> data,
                                        const std::string& name, std::int32_t targetW,
                                        std::int32_t targetH);
// Registers every installed gdk-pixbuf format we know by its extensions
// (those already registered are left alone).
void registerPixbufFormats();
}  // namespace linuxplat
