// The settings file's bytes on any input: decoding either refuses them with
// a reason or gives text, which is lossless for UTF-16 (written again as
// UTF-16 it is the same bytes); parsing keeps what it can and never fails,
// and what it kept is written as text that reads back as the same keys and
// values and is written again byte for byte the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/common/settings_file.h"

namespace {
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "settings file: %s\n", what);
    std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace text = plat::settingsfile;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string why;
  const std::string decoded = text::decode(bytes, why);
  if (!why.empty()) {
    check(decoded.empty(), "refused bytes gave text");
    return 0;
  }
  const bool utf16 =
      size >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF");
  if (utf16) {
    check(text::encodeUtf16(decoded, bytes[0] == '\xFE') == bytes,
          "UTF-16 did not decode losslessly");
  }
  const auto keys = text::parse(decoded);
  const std::string written = text::format(keys);
  const auto reread = text::parse(written);
  check(reread == keys, "the written text reads back differently");
  check(text::format(reread) == written, "the text read back is written differently");
  if (utf16) {
    // Text from UTF-16 is UTF-8, and so is what is written from it: as
    // regedit would write it, it reads as the same keys.
    std::string again;
    const auto viaUtf16 = text::parse(text::decode(text::encodeUtf16(written, false), again));
    check(again.empty() && viaUtf16 == keys, "the text as UTF-16 reads back differently");
  }
  return 0;
}
