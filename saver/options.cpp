// The effect's options for one run. Their ranges are the settings dialog's,
// so a run never shows what the dialog could not have stored.
#include "saver/options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/ascii.h"
#include "platform/pictures.h"
#include "platform/short_path.h"

namespace {

namespace fs = std::filesystem;

struct Range {
  const char* option;
  std::int32_t lo, hi;
  std::optional<std::int32_t> TRunOverrides::*field;
};

constexpr Range kNumbers[] = {
    {"--drops", 10, 200, &TRunOverrides::DropNums},
    {"--weight", 100, 1000, &TRunOverrides::DropWeight},
    {"--duration", 5, 95, &TRunOverrides::DropDuration},
    {"--interval", 5, 30, &TRunOverrides::BackInterval},
};

struct Switch {
  const char* name;  // without "--" or "--no-"
  std::optional<bool> TRunOverrides::*field;
};

constexpr Switch kSwitches[] = {
    {"sailer", &TRunOverrides::EffSailer},
    {"thunder", &TRunOverrides::SndThunder},
    {"birds", &TRunOverrides::SndBird},
};

fs::path nativePath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

std::optional<std::int32_t> WholeNumber(std::string_view text, std::int32_t lo, std::int32_t hi) {
  std::int32_t v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end || v < lo || v > hi) return std::nullopt;
  return v;
}

std::vector<std::string> ListPictureFolder(const std::string& folder,
                                           const std::vector<std::string>& extensions) {
  if (folder.empty()) throw OptionError("--pictures: expects a folder, not ''");
  const std::string shown = plat::shortPath(folder);
  const std::string where = "--pictures: the folder '" + shown + "'";
  std::error_code ec;
  const fs::path dir = nativePath(folder);
  const fs::file_status status = fs::status(dir, ec);
  if (ec)
    throw OptionTargetError("--pictures: cannot open the folder '" + shown + "': " + ec.message());
  if (!fs::is_directory(status))
    throw OptionTargetError("--pictures: '" + shown + "' is not a folder");
  fs::directory_iterator it(dir, ec);
  if (ec) throw OptionTargetError(where + " cannot be read: " + ec.message());
  std::vector<std::string> names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const std::string name = utf8Of(it->path().filename());
    if (name.empty() || name[0] == '.') continue;
    std::error_code fileEc;
    // Links to regular files count: they are how a user gathers pictures.
    if (!fs::is_regular_file(it->path(), fileEc)) continue;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string ext = plat::asciiLower(name.substr(dot + 1));
    if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) continue;
    names.push_back(name);
  }
  if (ec) throw OptionTargetError(where + " cannot be read: " + ec.message());
  if (names.empty()) throw OptionTargetError(where + " holds no picture this program can show");
  std::sort(names.begin(), names.end());  // std::string compares as bytes
  std::vector<std::string> files;
  files.reserve(names.size());
  for (const std::string& name : names) files.push_back(utf8Of(dir / nativePath(name)));
  return files;
}

std::vector<std::string> TakeEffectOptions(const std::vector<std::string>& args,
                                           TRunOverrides& out) {
  out = TRunOverrides{};
  std::vector<std::string> rest;
  if (!args.empty()) rest.push_back(args[0]);
  std::optional<std::string> folder;
  const char* backgroundGiven = nullptr;
  const char* pictureOnly = nullptr;  // an option that needs --pictures

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw OptionError(arg + ": a value is missing");
      return args[++i];
    };

    bool taken = false;
    for (const Range& r : kNumbers) {
      if (arg != r.option) continue;
      const std::string& v = value();
      const auto n = WholeNumber(v, r.lo, r.hi);
      if (!n)
        throw OptionError(arg + ": expects a number from " + std::to_string(r.lo) + " to " +
                          std::to_string(r.hi) + ", not '" + v + "'");
      out.*r.field = *n;
      if (r.field == &TRunOverrides::BackInterval) pictureOnly = r.option;
      taken = true;
    }
    for (const Switch& s : kSwitches) {
      if (arg == std::string("--") + s.name) {
        out.*s.field = true;
        taken = true;
      } else if (arg == std::string("--no-") + s.name) {
        out.*s.field = false;
        taken = true;
      }
    }
    if (taken) continue;

    if (arg == "--texture") {
      const std::string& v = value();
      if (v == "pixel")
        out.DropScale = 1;
      else if (v == "block")
        out.DropScale = 2;
      else
        throw OptionError(arg + ": expects pixel or block, not '" + v + "'");
    } else if (arg == "--background") {
      const std::string& v = value();
      if (v == "builtin")
        out.BackType = kBackBuiltIn;
      else if (v == "desktop")
        out.BackType = kBackDesktop;
      else
        throw OptionError(arg + ": expects builtin or desktop, not '" + v + "'");
      backgroundGiven = "--background";
    } else if (arg == "--pictures") {
      folder = value();
    } else if (arg == "--random") {
      out.RandomPlay = true;
      pictureOnly = "--random";
    } else if (arg == "--stretch") {
      out.BackStretch = true;
      pictureOnly = "--stretch";
    } else if (arg == "--fps") {
      out.ShowFps = true;
    } else {
      rest.push_back(arg);
    }
  }

  if (folder && backgroundGiven)
    throw OptionError("--background and --pictures both choose the background: give one");
  if (!folder && pictureOnly)
    throw OptionError(std::string(pictureOnly) + ": only goes with --pictures");
  if (folder) out.Pictures = ListPictureFolder(*folder, plat::pictureExtensions());
  return rest;
}

std::string EffectOptionsUsage() {
  return "Options for one run (they override the stored settings and are never saved;\n"
         "the settings dialog ignores them), anywhere on the command line:\n"
         "  --drops N              drops per rain tick, 10 to 200\n"
         "  --weight N             strength of the drops, 100 to 1000\n"
         "  --duration N           how long the waves last, 5 (short) to 95 (long)\n"
         "  --texture pixel|block  the texture of the water\n"
         "  --sailer, --no-sailer  the sailer ploughing through the pond\n"
         "  --thunder, --no-thunder\n"
         "                         the thunder\n"
         "  --birds, --no-birds    the birds\n"
         "  --background builtin|desktop\n"
         "                         the built-in pond picture or a copy of the desktop\n"
         "  --pictures FOLDER      the pictures in that folder (not its subfolders), in\n"
         "                         the order of their names\n"
         "  --random               with --pictures: in random order\n"
         "  --interval S           with --pictures: seconds per picture, 5 to 30\n"
         "  --stretch              with --pictures: stretched to the screen, not with\n"
         "                         their proportions kept\n"
         "  --fps                  report frames per second and CPU time per frame on\n"
         "                         stderr once a second, and a summary at the end\n";
}
