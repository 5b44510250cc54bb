// The settings file's text on any input: parsing keeps what it can and never
// fails, and what it kept is written as text that reads back as the same
// keys and values and is written again byte for byte the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/settings_file.h"

namespace {
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "settings file: %s\n", what);
    std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace text = linuxplat::settingsfile;
  const auto keys = text::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string written = text::format(keys);
  const auto reread = text::parse(written);
  check(reread == keys, "the written text reads back differently");
  check(text::format(reread) == written, "the text read back is written differently");
  return 0;
}
