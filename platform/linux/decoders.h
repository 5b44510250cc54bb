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
}  // namespace linuxplat
