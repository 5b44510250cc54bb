// JPEG decoding (libjpeg-turbo) of arbitrary bytes.
#include "fuzz/decode_fuzz.h"
#include "platform/decoders/decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzDecode(linuxplat::decodeJpeg, data, size, "fuzz.jpeg");
  return 0;
}
