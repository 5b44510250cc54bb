// Parsing and formatting the settings file's text.
#include "platform/common/settings_file.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "platform/ascii.h"

namespace plat::settingsfile {

namespace {

// Turns settings text into keys with their values and back, in the layout of a registry export.
// Raw bytes go through decode first, which yields UTF-8 or a reason for refusing them; parse then
// splits that text into lines and files the values under the latest accepted key header. Lines
// that don't parse are skipped, not reported. Lookups of keys and values fold ASCII case through
// an index kept beside the ordered list, so format writes entries in the order they first
// appeared. encodeUtf16 is the way back to UTF-16 for text that is to be stored so.
constexpr std::string_view kRoot = "HKEY_CURRENT_USER\\";

// Writes the escapes that unquote reads back. Other control bytes become two hex digits, so 0x1b
// comes out as \x1b, while bytes from 0x80 up pass unchanged and keep UTF-8 intact.
std::string quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    // As a signed char, a UTF-8 byte would be negative, pass the control test below and index hex
    // out of bounds.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Reads a quoted string starting at s[p] == '"'. On success p is just past
// the closing quote.
std::optional<std::string> unquote(std::string_view s, std::size_t& p) {
  if (p >= s.size() || s[p] != '"') return std::nullopt;
  std::string out;
  for (++p; p < s.size(); ++p) {
    const char c = s[p];
    if (c == '"') {
      ++p;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++p >= s.size()) return std::nullopt;
    switch (s[p]) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        // Both digits must lie inside the text. For \x41 they are 4 and 1, giving 4 * 16 + 1 = 65,
        // the letter A.
        if (p + 2 >= s.size()) return std::nullopt;
        const int hi = plat::hexDigitValue(s[p + 1]);
        const int lo = plat::hexDigitValue(s[p + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        p += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  // The text ran out before a closing quote.
  return std::nullopt;
}

// A carriage return is dropped at the back, which lets parse split at line feeds alone and still
// read CRLF files.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Parses one value line; nothing when it does not parse.
std::optional<Value> parseValue(std::string_view line) {
  std::size_t p = 0;
  auto name = unquote(line, p);
  if (!name) return std::nullopt;
  std::string_view rest = trim(line.substr(p));
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  rest = trim(rest.substr(1));
  Value v;
  v.name = std::move(*name);
  if (!rest.empty() && rest.front() == '"') {
    std::size_t q = 0;
    auto text = unquote(rest, q);
    // Only blanks may follow the closing quote; any other trailing text rejects the whole line.
    if (!text || !trim(rest.substr(q)).empty()) return std::nullopt;
    v.kind = Value::String;
    v.s = std::move(*text);
    return v;
  }
  constexpr std::string_view kDword = "dword:";
  // The size must exceed the prefix, so a bare "dword:" without digits falls through and is kept
  // as Value::Other.
  if (rest.size() > kDword.size() &&
      plat::sameIgnoringAsciiCase(rest.substr(0, kDword.size()), kDword)) {
    const std::string_view digits = rest.substr(kDword.size());
    // Eight hex digits fill 32 bits exactly, so the loop below can't overflow u.
    if (digits.size() > 8) return std::nullopt;
    std::uint32_t u = 0;
    for (char c : digits) {
      const int d = plat::hexDigitValue(c);
      if (d < 0) return std::nullopt;
      u = u * 16 + static_cast<std::uint32_t>(d);
    }
    v.kind = Value::Integer;
    // The bit pattern is kept: ffffffff becomes -1, and format casts back to unsigned to write
    // ffffffff again.
    v.i = static_cast<std::int32_t>(u);
    return v;
  }
  // Another registry kind (hex:..., hex(2):...): kept as it stands.
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  // Just the part before the colon is checked; what follows is stored unexamined, and format
  // writes it back without quoting.
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = rest[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '(' || c == ')')) {
      return std::nullopt;
    }
  }
  v.kind = Value::Other;
  v.s.assign(rest);
  return v;
}

// Splits the code point into six-bit groups from the top: U+20AC becomes E2 82 AC. Surrogates and
// values above U+10FFFF are not checked here, so the caller must have ruled them out, as decode
// does.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The next code point of UTF-8 text at s[p], advancing p; U+FFFD for a
// byte that does not start a well-formed sequence (which it then skips).
std::uint32_t nextCodePoint(std::string_view s, std::size_t& p) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b = at(p);
  int more = 0;
  std::uint32_t cp = 0, least = 0;
  if (b < 0x80) {
    ++p;
    // Leads C0 and C1 could only start overlong forms, and F5 upward would pass U+10FFFF, so both
    // fall to the last branch.
    return b;
  } else if (b >= 0xC2 && b <= 0xDF) {
    more = 1, cp = b & 0x1F, least = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    more = 2, cp = b & 0x0F, least = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    more = 3, cp = b & 0x07, least = 0x10000;
  } else {
    ++p;
    return 0xFFFD;
  }
  // The last continuation byte sits at p + more and must exist. Failures step over one byte only,
  // so the next is judged by itself: E2 41 gives U+FFFD and then A.
  if (p + static_cast<std::size_t>(more) >= s.size()) {
    ++p;
    return 0xFFFD;
  }
  for (int i = 1; i <= more; ++i) {
    const unsigned char c = at(p + static_cast<std::size_t>(i));
    if ((c & 0xC0) != 0x80) {
      ++p;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Catches what the byte patterns allow: overlong forms such as E0 80 80 (0, below 0x800),
  // surrogates, and values past the Unicode range.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++p;
    return 0xFFFD;
  }
  p += static_cast<std::size_t>(more) + 1;
  return cp;
}

}  // namespace

// The byte order mark picks the encoding; without one, or with the UTF-8 mark, the bytes are
// passed on unvalidated. An empty result can also come from an empty file, so callers must look at
// why to tell failure.
std::string decode(std::string_view bytes, std::string& why) {
  why.clear();
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
    return std::string(bytes.substr(3));
  }
  const bool little = bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE;
  const bool big = bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF;
  if (!little && !big) return std::string(bytes);
  if (bytes.size() % 2 != 0) {
    why = "it is UTF-16 with an odd number of bytes (" + std::to_string(bytes.size()) + ")";
    return {};
  }
  const auto unit = [&](std::size_t i) -> std::uint32_t {
    return little ? at(i) | (std::uint32_t{at(i + 1)} << 8)
                  : (std::uint32_t{at(i)} << 8) | at(i + 1);
  };
  std::string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 2; i < bytes.size(); i += 2) {
    std::uint32_t cp = unit(i);
    // A high surrogate needs two more bytes for its partner. D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      const std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // A joined pair is at least 0x10000 by now, so this catches a high half without its partner or
    // a low half standing first.
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(cp));
      why = std::string("it is UTF-16 with a lone surrogate (U+") + hex + ") at byte " +
            std::to_string(i);
      return {};
    }
    appendUtf8(out, cp);
  }
  return out;
}

std::string encodeUtf16(std::string_view text, bool bigEndian) {
  std::string out;
  // Enough for the whole result: one input byte yields at most two output bytes, and a four-byte
  // sequence yields four.
  out.reserve(2 + 2 * text.size());
  const auto put = [&](std::uint32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  };
  // The mark lets decode recognise the byte order: FF FE for little endian, FE FF for big.
  put(0xFEFF);
  for (std::size_t p = 0; p < text.size();) {
    const std::uint32_t cp = nextCodePoint(text, p);
    if (cp < 0x10000) {
      put(cp);
    } else {
      // Reverses the joining in decode: 0x1F600 less 0x10000 is 0xF600, whose upper bits give D83D
      // and lower ten DE00.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// Null when the name is absent. Treat the pointer as good only until slot next adds a value.
Value* Key::find(std::string_view valueName) {
  const auto it = index.find(plat::asciiLower(valueName));
  return it == index.end() ? nullptr : &values[it->second];
}

Value& Key::slot(std::string_view valueName) {
  // values.size() is the position the new entry will take, so the push must follow directly. If
  // the folded name exists, nothing is added and the old position is used.
  const auto [it, added] = index.try_emplace(plat::asciiLower(valueName), values.size());
  if (added) values.push_back(Value{Value::Other, std::string(valueName), 0, {}});
  return values[it->second];
}

std::vector<Key> parse(std::string_view text) {
  std::vector<Key> keys;
  std::unordered_map<std::string, std::size_t> keyIndex;  // folded name -> keys
  std::size_t current = 0;
  bool inKey = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // Cleared before the header is judged, so values under a malformed or foreign header are
      // dropped and not credited to the previous key.
      inKey = false;
      if (line.back() != ']') continue;
      const std::string_view full = line.substr(1, line.size() - 2);
      if (full.size() <= kRoot.size() ||
          !plat::sameIgnoringAsciiCase(full.substr(0, kRoot.size()), kRoot)) {
        continue;  // another root: not ours
      }
      const std::string_view name = full.substr(kRoot.size());
      // A key that appears twice is merged into its first entry, which keeps its spelling.
      // Positions are stored because keys may move its elements as it grows.
      const auto [it, added] = keyIndex.try_emplace(plat::asciiLower(name), keys.size());
      if (added) keys.push_back(Key{std::string(name), {}, {}});
      current = it->second;
      inKey = true;
      continue;
    }
    if (!inKey) continue;
    auto value = parseValue(line);
    if (!value) continue;
    Key& key = keys[current];
    Value& v = key.slot(value->name);
    // The new name folds to the same text as the old one, so the key's index stays right and the
    // value keeps its first place.
    v = std::move(*value);  // the later line wins, name and all
  }
  return keys;
}

// parse skips the heading line because no key is open yet, so this output can be read back.
std::string format(const std::vector<Key>& keys) {
  std::string out = "REGEDIT4\n";
  for (const Key& k : keys) {
    out += "\n[";
    out += kRoot;
    out += k.name;
    out += "]\n";
    for (const Value& v : k.values) {
      out += quote(v.name);
      out += '=';
      switch (v.kind) {
        case Value::Integer: {
          char buf[16];
          std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<std::uint32_t>(v.i));
          out += buf;
          break;
        }
        case Value::String:
          out += quote(v.s);
          break;
        case Value::Other:
          out += v.s;
          break;
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace plat::settingsfile
