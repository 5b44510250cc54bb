// Every fact about the twelve settings, in one table: the stored name and
// kind, the default, the dialog's control (range, ticks, labels), the
// limits a hand-edited value is taken into, the command-line option that
// overrides it for one run, and its label in XScreenSaver's rainpond.xml.
//
// The options parser, the effect's hand-edit limits, both dialog views and
// the checks of rainpond.xml and the manual page read it from here. Plain
// data with no dependencies, so any part of the program may include it.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

namespace settingstable {

enum class Kind { Integer, Boolean, String };

struct Limits {
  std::int32_t lo, hi;
  constexpr std::int32_t take(std::int32_t v) const { return v < lo ? lo : v > hi ? hi : v; }
  // What a spin box holds once the user has typed `text` into it: a whole
  // number (spaces around it, a sign before it) taken to the nearer end of
  // the range, however many digits it has; an empty box, or one that holds
  // anything else, keeps `shown`, the value it showed before the typing.
  constexpr std::int32_t typed(std::string_view text, std::int32_t shown) const {
    auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
      negative = text.front() == '-';
      text.remove_prefix(1);
    }
    if (text.empty()) return take(shown);
    std::int64_t v = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return take(shown);
      if (v <= std::int64_t{1} << 40) v = v * 10 + (c - '0');  // beyond every range
    }
    if (negative) v = -v;
    return v < lo ? lo : v > hi ? hi : static_cast<std::int32_t>(v);
  }
};

// Any value of 32 bits.
inline constexpr Limits kAsWritten{std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max()};

// A "BackInterval" in seconds whose milliseconds still fit 32 bits unsigned
// (the timers' interval).
inline constexpr std::int32_t kLongestInterval = 4'294'967;

// How a command-line option sets its setting.
enum class OptionForm {
  None,    // no option
  Number,  // --drops N: a whole number in the dialog's range
  Words,   // --texture pixel|block: each word stands for a value
  Switch,  // --sailer / --no-sailer
  Flag,    // --random: sets it to true
  Folder,  // --pictures FOLDER: the folder's pictures as "BackPic", "BackType" 3
};

struct Word {
  std::string_view word;
  std::int32_t value;
  std::string_view xmlLabel;  // the choice's label in rainpond.xml
};

struct Facts {
  std::string_view name;  // the stored value's name
  Kind kind;
  std::int32_t initial;  // the default; booleans 0 or 1; the string's is empty

  // The dialog's control: its range (none for check boxes and strings), its
  // tick spacing, its label or text, and the labels of its two ends.
  Limits range;
  std::int32_t tick;
  std::string_view label;
  std::string_view lowLabel, highLabel;

  // What the effect takes a stored value into; beyond the dialog's range
  // only where the effect needs a bound (kAsWritten elsewhere).
  Limits handEdit;

  // The command line: the option, how it sets the value, its words, the
  // name of its argument in the usage, the usage's words for it, and
  // whether it only goes with --pictures.
  std::string_view option;
  OptionForm form;
  std::span<const Word> words;
  std::string_view argument;
  std::string_view help;
  bool picturesOnly;

  // The control's label in rainpond.xml.
  std::string_view xmlLabel;
};

inline constexpr Word kTextureWords[] = {
    {"pixel", 1, "Pixel texture"},
    {"block", 2, "Block texture"},
};

inline constexpr Word kBackgroundWords[] = {
    {"builtin", 1, "Built-in pond"},
    {"desktop", 2, "Copy of the desktop"},
};

// In the store's order of the values. Columns: name, kind, default; the
// dialog's range, ticks, label and end labels; the hand-edit limits; the
// option, its form, words, argument, usage and --pictures-only; rainpond.xml.
inline constexpr Facts kSettings[] = {
    {"DropNums",
     Kind::Integer,
     40,
     {10, 200},
     10,
     "drop num",
     "few",
     "many",
     // A rain tick makes DropNums drops: more than the dialog's most would
     // make one tick outlast the run.
     {kAsWritten.lo, 200},
     "--drops",
     OptionForm::Number,
     {},
     "N",
     "drops per rain tick",
     false,
     "Drops"},
    {"DropWeight",
     Kind::Integer,
     300,
     {100, 1000},
     100,
     "drop weight",
     "light",
     "heavy",
     kAsWritten,
     "--weight",
     OptionForm::Number,
     {},
     "N",
     "strength of the drops",
     false,
     "Drop strength"},
    {"DropDuration",
     Kind::Integer,
     18,
     {5, 95},
     10,
     "drop duration",
     "short",
     "long",
     // The damping is defined on the dialog's range; below 5 it overshoots.
     {5, 95},
     "--duration",
     OptionForm::Number,
     {},
     "N",
     "how long the waves last",
     false,
     "Drop duration"},
    {"DropScale",
     Kind::Integer,
     2,
     {1, 2},
     1,
     "ripple texture",
     "pixel",
     "block",
     kAsWritten,
     "--texture",
     OptionForm::Words,
     kTextureWords,
     "pixel|block",
     "the texture of the water",
     false,
     ""},
    {"SndThunder",
     Kind::Boolean,
     1,
     {0, 0},
     0,
     "Thunder sound",
     "",
     "",
     kAsWritten,
     "--thunder",
     OptionForm::Switch,
     {},
     "",
     "the thunder",
     false,
     "Thunder"},
    {"SndBird",
     Kind::Boolean,
     1,
     {0, 0},
     0,
     "Bird sound",
     "",
     "",
     kAsWritten,
     "--birds",
     OptionForm::Switch,
     {},
     "",
     "the birds",
     false,
     "Birds"},
    {"EffSailer",
     Kind::Boolean,
     1,
     {0, 0},
     0,
     "Sailer",
     "",
     "",
     kAsWritten,
     "--sailer",
     OptionForm::Switch,
     {},
     "",
     "the sailer ploughing through the pond",
     false,
     "Sailer"},
    {"BackType",
     Kind::Integer,
     1,
     {1, 3},
     0,
     "Background Options",
     "",
     "",
     kAsWritten,
     "--background",
     OptionForm::Words,
     kBackgroundWords,
     "builtin|desktop",
     "the built-in pond picture or a copy of the desktop",
     false,
     ""},
    {"BackPic",
     Kind::String,
     0,
     {0, 0},
     0,
     "Select background pictures",
     "",
     "",
     kAsWritten,
     "--pictures",
     OptionForm::Folder,
     {},
     "FOLDER",
     "the pictures in that folder (not its subfolders), in the order of their names",
     false,
     "Pictures folder"},
    {"RandomPlay",
     Kind::Boolean,
     0,
     {0, 0},
     0,
     "Random Display",
     "",
     "",
     kAsWritten,
     "--random",
     OptionForm::Flag,
     {},
     "",
     "in random order",
     true,
     "Pictures in random order"},
    {"BackInterval",
     Kind::Integer,
     5,
     {5, 30},
     0,
     "Interval(Seconds)",
     "",
     "",
     // At least a second between pictures; the milliseconds fit the timer.
     {1, kLongestInterval},
     "--interval",
     OptionForm::Number,
     {},
     "S",
     "seconds per picture",
     true,
     "Seconds per picture"},
    {"BackStretch",
     Kind::Boolean,
     0,
     {0, 0},
     0,
     "Stretch",
     "",
     "",
     kAsWritten,
     "--stretch",
     OptionForm::Flag,
     {},
     "",
     "stretched to the screen, not with their proportions kept",
     true,
     "Stretch the pictures"},
};

// The facts of the value stored under `name` (exact spelling).
constexpr const Facts& facts(std::string_view name) {
  for (const Facts& f : kSettings)
    if (f.name == name) return f;
  throw "no such setting";  // a compile-time error where used in a constant
}

}  // namespace settingstable
