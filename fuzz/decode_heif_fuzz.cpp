// HEIF and AVIF decoding of arbitrary bytes.
#include "fuzz/decode_fuzz.h"
#include "platform/linux/decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzDecode(linuxplat::decodeHeif, data, size, "fuzz.heic");
  return 0;
}
