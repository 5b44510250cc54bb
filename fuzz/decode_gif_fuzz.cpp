// GIF decoding of arbitrary bytes.
#include "fuzz/decode_fuzz.h"
#include "platform/decoders/decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzDecode(linuxplat::decodeGif, data, size, "fuzz.gif");
  return 0;
}
