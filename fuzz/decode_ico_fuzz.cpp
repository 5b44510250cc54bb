// Icon decoding (own directory checks, then libpng or gdk-pixbuf) of arbitrary bytes.
#include "fuzz/decode_fuzz.h"
#include "platform/decoders/decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzDecode(linuxplat::decodeIco, data, size, "fuzz.ico");
  return 0;
}
