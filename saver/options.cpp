// The effect's options for one run, read from the settings table. Their
// ranges are the settings dialog's, so a run never shows what the dialog
// could not have stored.
#include "saver/options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/long_path.h"
#include "platform/pictures.h"
#include "platform/short_path.h"
#include "settings/SettingsTable.h"
#include "settings/library.h"

namespace {

namespace fs = std::filesystem;

using settingstable::Facts;
using settingstable::OptionForm;

// "pixel or block", "a, b or c".
std::string wordChoice(const Facts& f) {
  std::string out;
  for (std::size_t i = 0; i < f.words.size(); ++i) {
    // With three words, i = 1 gets ", " and i = 2, the last, gets " or "; a single word gets no
    // separator.
    if (i > 0) out += i + 1 == f.words.size() ? " or " : ", ";
    out += f.words[i].word;
  }
  return out;
}

// "--no-sailer" for "--sailer".
std::string negated(const Facts& f) { return "--no-" + std::string(f.option.substr(2)); }

// Going through u8string makes the path read the bytes as UTF-8; a plain std::string would be
// taken in the platform's narrow encoding, which on Windows need not be UTF-8.
fs::path nativePath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

// from_chars skips no blanks and takes no leading plus, so " 5" and "+5" are refused, and "5x" is
// too because parsing stops before the end. A number too large for 32 bits comes back as an error,
// not as a wrapped value. Both bounds are inclusive.
std::optional<std::int32_t> WholeNumber(std::string_view text, std::int32_t lo, std::int32_t hi) {
  std::int32_t v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end || v < lo || v > hi) return std::nullopt;
  return v;
}

// Returns only when a picture was found. An empty name is an OptionError, which the main routine
// answers with the usage text; the later failures are OptionTargetError, reported without it.
void CheckPictureFolder(const std::string& folder, const std::vector<std::string>& extensions) {
  if (folder.empty()) throw OptionError("--pictures: expects a folder, not ''");
  const std::string shown = plat::shortPath(folder);
  const std::string where = "--pictures: the folder '" + shown + "'";
  std::error_code ec;
  // Looked at in its long form where that matters.
  const fs::file_status status = fs::status(plat::openablePath(folder), ec);
  if (ec)
    throw OptionTargetError("--pictures: cannot open the folder '" + shown + "': " + ec.message());
  if (!fs::is_directory(status))
    throw OptionTargetError("--pictures: '" + shown + "' is not a folder");
  // The first picture found is enough: a large library is listed by the
  // run, off its main thread.
  TLibraryPicture first;
  if (FirstLibraryPicture({folder}, extensions, first)) return;
  // None found: the folder is read once more only to say why.
  std::string why;
  std::vector<plat::FolderEntry> names;
  if (!plat::readFolder(folder, names, why))
    throw OptionTargetError(where + " cannot be read: " + why);
  throw OptionTargetError(where + " holds no picture this program can show");
}

// Splits the command line in one pass: the effect's options go into `out` and, as typed, into
// `kept`; args[0] and everything unrecognised go into the returned list in their old order. Rules
// between options are checked after the loop, so their order on the command line does not matter.
// On a throw `out` may be half filled, while `*taken` is still untouched.
std::vector<std::string> TakeEffectOptions(const std::vector<std::string>& args, TRunOverrides& out,
                                           std::vector<std::string>* taken) {
  out = TRunOverrides{};
  std::vector<std::string> kept;
  std::size_t folderAt = 0;  // where the folder's value stands in `kept`
  std::vector<std::string> rest;
  if (!args.empty()) rest.push_back(args[0]);
  std::optional<std::string> folder;
  const Facts* backgroundGiven = nullptr;
  const Facts* pictureOnly = nullptr;  // an option that needs --pictures
  const std::string pictures(settingstable::facts("BackPic").option);

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument whatever it looks like, so "--pictures --fps" names a folder
    // "--fps". It advances i, but `arg` still refers to the option itself, which the error
    // messages rely on.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw OptionError(arg + ": a value is missing");
      return args[++i];
    };

    // Keeps the option's own position, since value() may move i on to its value.
    const std::size_t at = i;
    // Hides the parameter of the same name inside the loop: here it is the table row that matched,
    // or null.
    const Facts* taken = nullptr;
    for (const Facts& f : settingstable::kSettings) {
      const bool named = arg == f.option;
      switch (f.form) {
        case OptionForm::None:
          break;
        case OptionForm::Number:
          if (named) {
            const std::string& v = value();
            const auto n = WholeNumber(v, f.range.lo, f.range.hi);
            if (!n)
              throw OptionError(arg + ": expects a number from " + std::to_string(f.range.lo) +
                                " to " + std::to_string(f.range.hi) + ", not '" +
                                plat::shownValue(v) + "'");
            out.Values[settingstable::indexOf(f)] = *n;
            taken = &f;
          }
          break;
        case OptionForm::Words:
          if (named) {
            const std::string& v = value();
            const auto w = std::find_if(f.words.begin(), f.words.end(),
                                        [&](const settingstable::Word& w) { return w.word == v; });
            if (w == f.words.end())
              throw OptionError(arg + ": expects " + wordChoice(f) + ", not '" +
                                plat::shownValue(v) + "'");
            out.Values[settingstable::indexOf(f)] = w->value;
            taken = &f;
          }
          break;
        case OptionForm::Switch:
          if (named || arg == negated(f)) {
            out.Values[settingstable::indexOf(f)] = named ? 1 : 0;
            taken = &f;
          }
          break;
        case OptionForm::Flag:
          if (named) {
            // The rival is set to 0 explicitly rather than left unset, so an earlier 1 from the
            // same command line is undone.
            out.Values[settingstable::indexOf(f)] = 1;
            // Of two rival options the later wins.
            if (!f.clears.empty())
              out.Values[settingstable::indexOf(settingstable::facts(f.clears))] = 0;
            taken = &f;
          }
          break;
        case OptionForm::Folder:
          if (named) {
            folder = value();
            // The option itself will be appended at kept.size() and its value right after it: with
            // two entries kept so far, the option lands at 2 and the folder at 3. This must be
            // computed before the insert below.
            folderAt = kept.size() + 1;
            taken = &f;
          }
          break;
      }
      if (taken) break;
    }
    if (taken) {
      // Copies the range from `at` to i inclusive: one argument for a switch or flag, two for an
      // option with a value.
      kept.insert(kept.end(), args.begin() + static_cast<std::ptrdiff_t>(at),
                  args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      if (taken->picturesOnly) pictureOnly = taken;
      // Another option that sets the background besides the folder.
      if (taken->form != OptionForm::Folder && taken->name == "BackType") backgroundGiven = taken;
      continue;
    }

    if (arg == "--fps") {
      out.ShowFps = true;
      kept.push_back(arg);
    } else {
      rest.push_back(arg);
    }
  }

  // `folder` is an optional, so an empty value still counts as given here and is refused later by
  // CheckPictureFolder.
  if (folder && backgroundGiven)
    throw OptionError(std::string(backgroundGiven->option) + " and " + pictures +
                      " both choose the background: give one");
  if (!folder && pictureOnly)
    throw OptionError(std::string(pictureOnly->option) + ": only goes with " + pictures);
  if (folder) {
    // The disk is looked at only after the whole command line has parsed, so a malformed option is
    // reported before a bad folder.
    CheckPictureFolder(*folder, plat::pictureExtensions());
    // The folder stands for its pictures, as a folder in the stored list.
    out.Pictures = std::vector<std::string>{*folder};
    std::error_code ec;
    const fs::path whole = fs::absolute(nativePath(*folder), ec);
    // The kept copy gets the absolute path, so it still names the same folder when used from
    // another working directory. If that path cannot be formed, the folder stays as typed.
    if (!ec) kept[folderAt] = utf8Of(whole);
  }
  if (taken) *taken = std::move(kept);
  return rest;
}

namespace {

// One option of the usage: its names from column 3, its text from column 26
// (on a line of its own when the names reach it), wrapped before column 80.
void addUsage(std::string& out, const std::string& names, const std::string& text) {
  constexpr std::size_t kIndent = 25, kWidth = 79;
  out += "  " + names;
  std::size_t column = 2 + names.size();
  // At least one space must separate names and text: names of 22 characters end at column 24 and
  // still fit, 23 characters push the text to the next line.
  if (column + 1 > kIndent) {
    out += '\n';
    column = 0;
  }
  out.append(kIndent - column, ' ');
  column = kIndent;
  std::size_t p = 0;
  bool first = true;
  while (p < text.size()) {
    std::size_t end = text.find(' ', p);
    if (end == std::string::npos) end = text.size();
    const std::size_t word = end - p;
    // The 1 is the space before the word: at column 70 a word of 8 ends exactly at 79 and stays,
    // one of 9 wraps. The first word never wraps, and a word wider than the line is written whole.
    if (!first && column + 1 + word > kWidth) {
      out += '\n' + std::string(kIndent, ' ');
      column = kIndent;
    } else if (!first) {
      out += ' ';
      ++column;
    }
    out.append(text, p, word);
    column += word;
    first = false;
    p = end + 1;
  }
  out += '\n';
}

}  // namespace

std::string EffectOptionsUsage() {
  std::string out =
      "Options for one run (they override the stored settings and are never saved;\n"
      "the settings dialog ignores them), anywhere on the command line:\n";
  const std::string pictures(settingstable::facts("BackPic").option);
  for (const Facts& f : settingstable::kSettings) {
    std::string names(f.option), text(f.help);
    switch (f.form) {
      case OptionForm::None:
        // Continues the outer loop, not just the switch, so a setting without an option gets no
        // usage entry.
        continue;
      case OptionForm::Number: {
        // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about
        // a literal + std::string chain here.
        const auto end = [&text](std::int32_t v, std::string_view label) {
          text.append(std::to_string(v));
          if (!label.empty()) text.append(" (").append(label).append(")");
        };
        names.append(" ").append(f.argument);
        text.append(", ");
        end(f.range.lo, f.lowLabel);
        text.append(" to ");
        end(f.range.hi, f.highLabel);
        break;
      }
      case OptionForm::Words:
      case OptionForm::Folder:
        names.append(" ").append(f.argument);
        break;
      case OptionForm::Switch:
        names.append(", ").append(negated(f));
        break;
      case OptionForm::Flag:
        break;
    }
    // Done after the switch so that the prefix stands before the help text and any range added to
    // it.
    if (f.picturesOnly) text.insert(0, std::string("with ").append(pictures).append(": "));
    addUsage(out, names, text);
  }
  addUsage(out, "--fps",
           "report frames per second and CPU time per frame on stderr once a second, and a "
           "summary at the end");
  return out;
}
