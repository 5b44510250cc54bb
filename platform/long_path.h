// A path as the file functions are given it. Where paths are Windows' (the
// separator is a backslash), one that reaches the old limit of MAX_PATH
// (260 UTF-16 units; 248 for a folder) is made absolute and given the
// prefix "\\?\" ("\\?\UNC\" for a share), which every Windows version opens
// at any length; the program's manifest also declares it long-path aware, which
// Windows 10 1607 and later honour where the system's policy allows. Shorter
// paths, and every path elsewhere, are used as they are.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace plat {

inline constexpr std::size_t kShortestLongPath = 248;

inline std::filesystem::path openablePath(std::filesystem::path p) {
  using path = std::filesystem::path;
  if constexpr (path::preferred_separator == '\\') {
    p.make_preferred();
    const path::string_type& s = p.native();
    auto starts = [&](const path::string_type& with) {
      return s.compare(0, with.size(), with) == 0;
    };
    const path::string_type bs(2, path::value_type('\\'));
    // Already in the long form, or a device (\\.\).
    if (s.size() < kShortestLongPath || starts(bs + path::value_type('?')) ||
        starts(bs + path::value_type('.'))) {
      return p;
    }
    std::error_code ec;
    // Relative parts, "." and ".." resolved: the long form takes none.
    const path full = std::filesystem::absolute(p, ec);
    if (ec) return p;
    const path::string_type& f = full.native();
    path::string_type out = bs + path::value_type('?') + path::value_type('\\');
    if (f.compare(0, 2, bs) == 0) {
      for (const char c : std::string("UNC\\")) out += path::value_type(c);
      out += f.substr(2);
    } else if (f.size() >= 3 && f[1] == path::value_type(':') && f[2] == path::value_type('\\')) {
      out += f;
    } else {
      return p;
    }
    return path(out);
  } else {
    return p;
  }
}

// The same for a path in UTF-8.
inline std::filesystem::path openablePath(const std::string& utf8) {
  return openablePath(std::filesystem::path(std::u8string(utf8.begin(), utf8.end())));
}

}  // namespace plat
