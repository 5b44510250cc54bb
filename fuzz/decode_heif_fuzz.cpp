// HEIF and AVIF decoding of arbitrary bytes.
#include "fuzz/decode_fuzz.h"
#include "platform/decoders/decoders.h"

// libdav1d 1.0 keeps 40 bytes of its own after some damaged AV1 streams;
// the leak is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdav1d.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzDecode(linuxplat::decodeHeif, data, size, "fuzz.heic");
  return 0;
}
