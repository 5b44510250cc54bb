// PNG decoding (libpng) of arbitrary bytes.
#include "fuzz/decode_fuzz.h"
#include "platform/decoders/decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzDecode(linuxplat::decodePng, data, size, "fuzz.png");
  return 0;
}
