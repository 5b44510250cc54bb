// The rules of docs/internal.md ("Who may include whom"), read from every
// #include line of the source tree: a file that breaks one fails here with
// its name, its line and the rule.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Where a file or an included header lies: its top folder, and within
// platform/ its folder ("" for the seam, platform/*.h).
struct Place {
  std::string top;
  std::string folder;
};

const std::set<std::string> kOurFolders = {"assets", "bench",    "effect", "fuzz",
                                           "saver",  "settings", "tests"};

// Paths are relative to the tree, with '/'.
std::optional<Place> placeOf(const std::string& path) {
  const auto slash = path.find('/');
  if (slash == std::string::npos) return std::nullopt;  // generated, or a system header
  const std::string top = path.substr(0, slash);
  if (top == "platform") {
    const std::string rest = path.substr(slash + 1);
    const auto next = rest.find('/');
    return Place{top, next == std::string::npos ? "" : rest.substr(0, next)};
  }
  if (kOurFolders.count(top) == 0) return std::nullopt;
  return Place{top, ""};
}

// The platform folders that may use another's headers beside the seam, the
// core and their own: those of the Linux window systems and services use
// platform/linux; the Linux services install the decoders and the GTK
// dialog.
const std::map<std::string, std::set<std::string>> kBackendUses = {
    {"x11", {"linux"}},  {"wayland", {"linux"}},         {"openal", {"linux"}},
    {"idle", {"linux"}}, {"linux", {"decoders", "gtk"}},
};

constexpr const char* kSettingsTable = "settings/SettingsTable.h";

// Why `file` may not include `header`; empty when it may.
std::string refusal(const std::string& file, const std::string& header) {
  const std::optional<Place> from = placeOf(file);
  const std::optional<Place> to = placeOf(header);
  if (!from || !to) return {};
  if (file == kSettingsTable)
    return "the settings table is plain data and includes nothing of ours";
  if (header == kSettingsTable) return {};  // anything may include it
  if (from->top == "tests") return {};      // tests include anything

  const bool toPlatform = to->top == "platform";
  const bool toSeam = toPlatform && to->folder.empty();
  if (from->top == "saver" || from->top == "settings" || from->top == "effect") {
    if (!toPlatform) {
      if (to->top == "saver" || to->top == "settings" || to->top == "effect" || to->top == "assets")
        return {};
      return "saver/, settings/ and effect/ include no " + to->top + "/ header";
    }
    if (toSeam) return {};
    if (to->folder == "null" && file == "saver/snapshot.cpp") return {};  // the off-screen run
    return "saver/, settings/ and effect/ include only the seam (platform/*.h), never platform/" +
           to->folder + "/";
  }
  if (from->top == "bench" || from->top == "fuzz") {
    if (!toPlatform) return {};  // the program's own parts, tests/support
    if (toSeam || to->folder == "null" || to->folder == "common" || to->folder == "decoders")
      return {};
    return "benchmarks and fuzz targets reach platform/" + to->folder +
           "/ through the seam (only null/, common/ and decoders/ directly)";
  }
  if (from->top == "assets") {
    return to->top == "assets" ? "" : "assets/ includes only its own headers";
  }
  // platform/
  if (!toPlatform) return "platform/ includes nothing of " + to->top + "/ (but the settings table)";
  if (toSeam) return {};
  if (from->folder.empty()) return "the seam (platform/*.h) includes only the seam";
  if (to->folder == from->folder || to->folder == "common") return {};
  if (from->folder == "common") return "platform/common/ includes the seam, never a backend";
  const auto uses = kBackendUses.find(from->folder);
  if (uses != kBackendUses.end() && uses->second.count(to->folder) != 0) return {};
  return "platform/" + from->folder + "/ does not use platform/" + to->folder + "/";
}

// The preprocessor directive of a line ("include", "ifdef" …) and what
// follows it; empty when the line is none.
std::string directive(const std::string& line, std::string& rest) {
  std::size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != '#') return {};
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos) return {};
  std::size_t end = i;
  while (end < line.size() && std::isalpha(static_cast<unsigned char>(line[end]))) ++end;
  rest = line.substr(end);
  return line.substr(i, end - i);
}

// The header of `#include "header"`, or empty.
std::string quotedInclude(const std::string& line) {
  std::string rest;
  if (directive(line, rest) != "include") return {};
  const std::size_t open = rest.find('"');
  if (open == std::string::npos) return {};
  const std::size_t close = rest.find('"', open + 1);
  if (close == std::string::npos) return {};
  return rest.substr(open + 1, close - open - 1);
}

// A preprocessor test of the platform, which saver/, settings/ and effect/
// never make.
bool testsThePlatform(const std::string& line) {
  std::string rest;
  const std::string d = directive(line, rest);
  if (d != "if" && d != "ifdef" && d != "ifndef" && d != "elif") return false;
  for (const char* name : {"_WIN32", "_WIN64", "WIN32", "__linux__", "__unix__", "__APPLE__",
                           "_MSC_VER", "__MINGW32__", "__MINGW64__"}) {
    const std::string n = name;
    for (std::size_t at = rest.find(n); at != std::string::npos; at = rest.find(n, at + 1)) {
      const auto word = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
      };
      const bool before = at > 0 && word(rest[at - 1]);
      const bool after = at + n.size() < rest.size() && word(rest[at + n.size()]);
      if (!before && !after) return true;
    }
  }
  return false;
}

struct Violation {
  std::string where;
  std::string what;
};

std::vector<Violation> check(const fs::path& root) {
  std::vector<Violation> out;
  for (const char* top : {"assets", "bench", "effect", "fuzz", "platform", "saver", "settings"}) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c")) continue;
      const std::string file = fs::relative(entry.path(), root).generic_string();
      const bool portable = file.rfind("saver/", 0) == 0 || file.rfind("settings/", 0) == 0 ||
                            file.rfind("effect/", 0) == 0;
      std::ifstream in(entry.path());
      std::string line;
      for (int n = 1; std::getline(in, line); ++n) {
        const std::string where = file + ":" + std::to_string(n);
        if (const std::string header = quotedInclude(line); !header.empty()) {
          const std::string why = refusal(file, header);
          if (!why.empty()) out.push_back({where, "includes \"" + header + "\": " + why});
        } else if (portable && testsThePlatform(line)) {
          out.push_back({where, "tests the platform: " + line});
        }
      }
    }
  }
  return out;
}

fs::path treeRoot() {
  // Another tree to check may be named (the same rules over an older one).
  if (const char* other = std::getenv("RP_INCLUDE_RULES_TREE")) return other;
  return RP_SOURCE_DIR;
}

TEST(IncludeRules, EveryIncludeLineKeepsTheRules) {
  const fs::path root = treeRoot();
  if (!fs::is_directory(root / "platform")) GTEST_SKIP() << "no source tree at " << root;
  const std::vector<Violation> found = check(root);
  for (const Violation& v : found) ADD_FAILURE() << v.where << " " << v.what;
  EXPECT_TRUE(found.empty()) << found.size() << " include lines break the rules";
}

// The rules themselves, on lines that break them and lines that keep them.
TEST(IncludeRules, TheRulesRefuseWhatTheyShould) {
  struct Case {
    const char* file;
    const char* header;
    bool allowed;
  };
  const Case cases[] = {
      {"effect/UMain.cpp", "platform/ws.h", true},
      {"effect/UMain.cpp", "saver/SaverMode.h", true},
      {"effect/UMain.cpp", "platform/common/window_core.h", false},
      {"settings/Settings.cpp", "platform/linux/linux.h", false},
      {"saver/snapshot.cpp", "platform/null/null.h", true},
      {"saver/main.cpp", "platform/null/null.h", false},
      {"fuzz/decode_png_fuzz.cpp", "platform/decoders/decoders.h", true},
      {"fuzz/settings_file_fuzz.cpp", "platform/linux/settings_file.h", false},
      {"bench/sandbox_bench.cpp", "platform/linux/decode_child.h", false},
      {"bench/ripple_bench.cpp", "tests/support/ripple_reference.h", true},
      {"platform/x11/x11_ws.cpp", "platform/linux/poll_core.h", true},
      {"platform/x11/x11_ws.cpp", "platform/wayland/wl_native.h", false},
      {"platform/common/picture.cpp", "platform/linux/linux.h", false},
      {"platform/decoders/decode_png.cpp", "platform/linux/linux.h", false},
      {"platform/gtk/settings_view_gtk.cpp", "settings/SettingsTable.h", true},
      {"platform/gtk/settings_view_gtk.cpp", "settings/UBallpara.h", false},
      {"platform/dialog_layout.h", "settings/SettingsTable.h", true},
      {"platform/ws.h", "platform/common/window_core.h", false},
      {"settings/SettingsTable.h", "platform/ws.h", false},
      {"tests/ripple_test.cpp", "platform/linux/linux.h", true},
      {"platform/wayland/wl_ws.cpp", "xdg-shell-client-protocol.h", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(c.file, c.header).empty(), c.allowed) << c.file << " -> " << c.header;
  }
}

TEST(IncludeRules, TheLinesAreReadAsThePreprocessorReadsThem) {
  EXPECT_EQ(quotedInclude("#include \"platform/ws.h\""), "platform/ws.h");
  EXPECT_EQ(quotedInclude("  #  include   \"effect/UMain.h\"  // the host"), "effect/UMain.h");
  EXPECT_EQ(quotedInclude("#include <windows.h>"), "");
  EXPECT_EQ(quotedInclude("// #include \"platform/linux/linux.h\""), "");
  EXPECT_TRUE(testsThePlatform("#ifdef _WIN32"));
  EXPECT_TRUE(testsThePlatform("# if defined(__linux__) && X"));
  EXPECT_TRUE(testsThePlatform("#elif _MSC_VER >= 1900"));
  EXPECT_FALSE(testsThePlatform("#if RP_WIN32_EXTRA"));
  EXPECT_FALSE(testsThePlatform("#define _WIN32_WINNT 0x0A00"));
  EXPECT_FALSE(testsThePlatform("#ifndef NDEBUG"));
}

}  // namespace
