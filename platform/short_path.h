// A path or a value as messages show it: one longer than kShortPathLimit
// bytes keeps its start and its end (where the folder and the file's name
// are) with "…" between, cut only between UTF-8 characters; and no control
// character reaches the terminal as it is (a newline shows as "\n", an
// escape as "\x1b").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

inline constexpr std::size_t kShortPathLimit = 200;

// The text with its control characters written out: \n, \r, \t, and \xHH
// for the other C0 controls, DEL and the C1 controls (U+0080 … U+009F,
// each of their two UTF-8 bytes). Everything else stays as it is.
inline std::string escapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto hex = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      hex(c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      hex(c);
      hex(static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

// Whether the byte at `i` continues a UTF-8 character (10xxxxxx), so that
// a cut there would split it.
inline bool continuesUtf8(std::string_view text, std::size_t i) {
  return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

// The nearest cut at or before `at` that falls between characters.
inline std::size_t utf8CutBefore(std::string_view text, std::size_t at) {
  while (at > 0 && continuesUtf8(text, at)) --at;
  return at;
}

inline std::string shortPath(std::string_view path) {
  if (path.size() <= kShortPathLimit) return escapeControls(path);
  const std::size_t keep = (kShortPathLimit - 3) / 2;  // "…" is three bytes
  const std::size_t head = utf8CutBefore(path, keep);
  std::size_t tail = path.size() - keep;
  while (continuesUtf8(path, tail)) ++tail;
  return escapeControls(path.substr(0, head)) + "\xE2\x80\xA6" + escapeControls(path.substr(tail));
}

// A value the user gave (an option's argument), shown as a path is.
inline std::string shownValue(std::string_view value) { return shortPath(value); }

}  // namespace plat
