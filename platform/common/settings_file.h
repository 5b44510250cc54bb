// The text of the Linux settings file, apart from reading and writing it
// (platform/linux/file_store.cpp does that): portable, so it lives here,
// where its fuzz target reaches it. A REGEDIT4-like export of registry keys under
// HKEY_CURRENT_USER,
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\software\Lagunet]
//   "DropNums"=dword:00000028
//   "BackPic"="\"C:\\a b.jpg\";D:\\c.png"
//
// Integers are dwords in hex (two's complement for negative numbers);
// strings are in double quotes with \\ \" \n \r \t and \xHH for the other
// control bytes; bytes >= 0x80 (UTF-8) are stored as they are. Key and value
// names compare without regard to ASCII case, like the registry's.
//
// The file may also be a regedit export as Windows writes it ("Windows
// Registry Editor Version 5.00", UTF-16LE with a byte-order mark, CRLF):
// decode() turns any of the encodings into the UTF-8 text parse() reads.
// format() always writes this program's own UTF-8 text.
//
// Parsing keeps whatever parses: a line that is not a key header, a string
// value or a dword (a hand-edit gone wrong) is skipped, and values of other
// registry kinds ("x"=hex:...) are kept as they stand, so they read as the
// wrong kind and survive a save. format(parse(text)) reads back as the same
// keys and values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plat::settingsfile {

struct Value {
  enum Kind { Integer, String, Other } kind = Other;
  std::string name;
  std::int32_t i = 0;
  std::string s;  // the string, or the raw text after '=' for Other
  bool operator==(const Value&) const = default;
};

struct Key {
  std::string name;  // without the root
  std::vector<Value> values;
  std::unordered_map<std::string, std::size_t> index;  // folded name -> values

  // The value of that name, or null.
  Value* find(std::string_view valueName);
  // The value of that name, added with no kind when missing.
  Value& slot(std::string_view valueName);
  bool operator==(const Key& other) const { return name == other.name && values == other.values; }
};

// Linear in the size of the text: keys and values are found through their
// folded names, never by walking the ones read so far. A key or value named
// twice (in any case) keeps its first place; the later value line wins,
// name and all.
std::vector<Key> parse(std::string_view text);
std::string format(const std::vector<Key>& keys);

// The file's bytes as UTF-8 text: UTF-16LE or UTF-16BE with a byte-order
// mark are converted, a UTF-8 byte-order mark is dropped, anything else is
// taken as it is. UTF-16 that does not convert whole (an odd number of
// bytes, a lone surrogate) gives no text and sets `why` to what is wrong,
// so that such a file is never read in part and then replaced by a save;
// `why` is left empty otherwise.
std::string decode(std::string_view bytes, std::string& why);
// UTF-8 text as UTF-16 with a byte-order mark, as regedit writes it.
// Bytes that are not UTF-8 become U+FFFD.
std::string encodeUtf16(std::string_view text, bool bigEndian);

}  // namespace plat::settingsfile
