// The picture-list reader on any text, and the writer/reader round trip on
// any list. The first byte chooses: even, the rest is a stored text to read
// (whatever it reads as must survive writing and reading again); odd, the
// rest is a list whose entries are separated by NUL bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "settings/Settings.h"

namespace {
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "picture list: %s\n", what);
    std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> list;
  if (data[0] % 2 == 0) {
    list = ReadPicList(rest);
  } else if (!rest.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t nul = rest.find('\0', start);
      list.emplace_back(rest.substr(start, nul == std::string_view::npos ? nul : nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
  }
  for (const std::string& entry : list) {
    check(entry.find('\0') == std::string::npos, "an entry holds a NUL");
  }
  const std::string text = WritePicList(list);
  check(ReadPicList(text) == list, "the written list reads back differently");
  return 0;
}
