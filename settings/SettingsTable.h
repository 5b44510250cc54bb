// Every fact about the settings, in one table: the record's field, the
// stored name and kind (the field's type), the default, where the value
// comes when the store loads and when it saves, the dialog's control
// (range, ticks, labels), the limits a hand-edited value is taken into, the
// command-line option that overrides it for one run, and its label in
// XScreenSaver's rainpond.xml.
//
// The record's defaults, the store's loading and saving, the run's
// overrides, the options parser, the effect's hand-edit limits, both dialog
// views and the checks of rainpond.xml, the manual page, README and the
// installer read it from here. Plain data with no dependencies, so any part
// of the program may include it. A new setting is one row here, one field
// of TSettings, and its use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

// The user's choices: one field per stored value, named after it. A new
// record holds the table's defaults.
struct TSettings {
  TSettings();
  std::int32_t DropNums = 0;
  std::int32_t DropWeight = 0;
  std::int32_t DropDuration = 0;
  std::int32_t DropScale = 0;
  bool SndThunder = false;
  bool SndBird = false;
  bool EffSailer = false;
  std::int32_t BackType = 0;
  std::string BackPic;
  bool RandomPlay = false;
  std::int32_t BackInterval = 0;
  bool BackStretch = false;
  std::int32_t MonitorMode = 0;
  bool ShufflePlay = false;
  bool BackFill = false;
};

// The monitors of a full-screen run (stored numbers, which never change).
inline constexpr std::int32_t kMonitorsSpan = 0;  // one pond across all
inline constexpr std::int32_t kMonitorsEach = 1;  // a pond on each monitor
inline constexpr std::int32_t kMonitorsMain = 2;  // the primary monitor only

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
  Flag,    // --random: sets it to true (and the row it clears to false)
  Folder,  // --pictures FOLDER: the folder's pictures as "BackPic", "BackType" 3
};

struct Word {
  std::string_view word;
  std::int32_t value;
  std::string_view xmlLabel;  // the choice's label in rainpond.xml
};

struct Facts {
  std::string_view name = {};  // the stored value's name

  // The record's field, which gives the kind: exactly one is set.
  std::int32_t TSettings::*integer = nullptr;
  bool TSettings::*boolean = nullptr;
  std::string TSettings::*text = nullptr;

  std::int32_t initial = 0;  // the default; booleans 0 or 1; the string's is empty

  // The value's place when the store loads (0 first) and when it saves.
  // The two sequences differ; a setting added later comes after the
  // others in both.
  int loadOrder = -1;
  int saveOrder = -1;

  // The dialog's control: its range (none for check boxes and strings), its
  // tick spacing, its label or text, and the labels of its two ends.
  Limits range{0, 0};
  std::int32_t tick = 0;
  std::string_view label = {};
  std::string_view lowLabel = {}, highLabel = {};

  // What the effect takes a stored value into; beyond the dialog's range
  // only where the effect needs a bound (kAsWritten elsewhere).
  Limits handEdit = kAsWritten;

  // The command line: the option, how it sets the value, its words, the
  // name of its argument in the usage, the usage's words for it, and
  // whether it only goes with --pictures.
  std::string_view option = {};
  OptionForm form = OptionForm::None;
  std::span<const Word> words = {};
  std::string_view argument = {};
  std::string_view help = {};
  bool picturesOnly = false;
  // A flag's rival: the stored boolean it sets to false, so that of two
  // rival options the later one wins.
  std::string_view clears = {};

  // The control's label in rainpond.xml; `xmlSelect`: a flag is one choice
  // of that select there (the select's id), not a check box of its own.
  std::string_view xmlLabel = {};
  std::string_view xmlSelect = {};
  // False for a choice rainpond.xml does not offer: XScreenSaver makes it
  // itself.
  bool inXScreenSaver = true;

  constexpr Kind kind() const {
    return integer ? Kind::Integer : boolean ? Kind::Boolean : Kind::String;
  }
};

inline constexpr Word kTextureWords[] = {
    {"pixel", 1, "Pixel texture"},
    {"block", 2, "Block texture"},
};

inline constexpr Word kBackgroundWords[] = {
    {"builtin", 1, "Built-in pond"},
    {"desktop", 2, "Copy of the desktop"},
};

inline constexpr Word kMonitorWords[] = {
    {"span", kMonitorsSpan, ""},
    {"each", kMonitorsEach, ""},
    {"main", kMonitorsMain, ""},
};

// In the order of the values in the store's key.
inline constexpr Facts kSettings[] = {
    {.name = "DropNums",
     .integer = &TSettings::DropNums,
     .initial = 40,
     .loadOrder = 4,
     .saveOrder = 0,
     .range = {10, 200},
     .tick = 10,
     .label = "drop num",
     .lowLabel = "few",
     .highLabel = "many",
     // A rain tick makes DropNums drops: more than the dialog's most would
     // make one tick outlast the run.
     .handEdit = {kAsWritten.lo, 200},
     .option = "--drops",
     .form = OptionForm::Number,
     .argument = "N",
     .help = "drops per rain tick",
     .xmlLabel = "Drops"},
    {.name = "DropWeight",
     .integer = &TSettings::DropWeight,
     .initial = 300,
     .loadOrder = 2,
     .saveOrder = 1,
     .range = {100, 1000},
     .tick = 100,
     .label = "drop weight",
     .lowLabel = "light",
     .highLabel = "heavy",
     .option = "--weight",
     .form = OptionForm::Number,
     .argument = "N",
     .help = "strength of the drops",
     .xmlLabel = "Drop strength"},
    {.name = "DropDuration",
     .integer = &TSettings::DropDuration,
     .initial = 18,
     .loadOrder = 5,
     .saveOrder = 3,
     .range = {5, 95},
     .tick = 10,
     .label = "drop duration",
     .lowLabel = "short",
     .highLabel = "long",
     // The damping is defined on the dialog's range; below 5 it overshoots.
     .handEdit = {5, 95},
     .option = "--duration",
     .form = OptionForm::Number,
     .argument = "N",
     .help = "how long the waves last",
     .xmlLabel = "Drop duration"},
    {.name = "DropScale",
     .integer = &TSettings::DropScale,
     .initial = 2,
     .loadOrder = 3,
     .saveOrder = 2,
     .range = {1, 2},
     .tick = 1,
     .label = "ripple texture",
     .lowLabel = "pixel",
     .highLabel = "block",
     .option = "--texture",
     .form = OptionForm::Words,
     .words = kTextureWords,
     .argument = "pixel|block",
     .help = "the texture of the water"},
    {.name = "SndThunder",
     .boolean = &TSettings::SndThunder,
     .initial = 1,
     .loadOrder = 6,
     .saveOrder = 4,
     .label = "Thunder sound",
     .option = "--thunder",
     .form = OptionForm::Switch,
     .help = "the thunder",
     .xmlLabel = "Thunder"},
    {.name = "SndBird",
     .boolean = &TSettings::SndBird,
     .initial = 1,
     .loadOrder = 7,
     .saveOrder = 5,
     .label = "Bird sound",
     .option = "--birds",
     .form = OptionForm::Switch,
     .help = "the birds",
     .xmlLabel = "Birds"},
    {.name = "EffSailer",
     .boolean = &TSettings::EffSailer,
     .initial = 1,
     .loadOrder = 8,
     .saveOrder = 6,
     .label = "Sailer",
     .option = "--sailer",
     .form = OptionForm::Switch,
     .help = "the sailer ploughing through the pond",
     .xmlLabel = "Sailer"},
    {.name = "BackType",
     .integer = &TSettings::BackType,
     .initial = 1,
     // Before "BackPic": an empty list then makes the kind of the
     // background the built-in picture.
     .loadOrder = 0,
     .saveOrder = 8,
     .range = {1, 3},
     .label = "Background Options",
     .option = "--background",
     .form = OptionForm::Words,
     .words = kBackgroundWords,
     .argument = "builtin|desktop",
     .help = "the built-in pond picture or a copy of the desktop"},
    {.name = "BackPic",
     .text = &TSettings::BackPic,
     .loadOrder = 1,
     .saveOrder = 7,
     .label = "Select background pictures",
     .option = "--pictures",
     .form = OptionForm::Folder,
     .argument = "FOLDER",
     .help = "the pictures in that folder (not its subfolders), in the order of their names",
     .xmlLabel = "Pictures folder"},
    {.name = "RandomPlay",
     .boolean = &TSettings::RandomPlay,
     .initial = 0,
     .loadOrder = 9,
     .saveOrder = 9,
     .label = "Random Display",
     .option = "--random",
     .form = OptionForm::Flag,
     .help = "in random order (the same picture may come again)",
     .picturesOnly = true,
     .clears = "ShufflePlay",
     .xmlLabel = "Random order",
     .xmlSelect = "order"},
    {.name = "BackInterval",
     .integer = &TSettings::BackInterval,
     .initial = 5,
     .loadOrder = 10,
     .saveOrder = 10,
     .range = {5, 30},
     .label = "Interval(Seconds)",
     // At least a second between pictures; the milliseconds fit the timer.
     .handEdit = {1, kLongestInterval},
     .option = "--interval",
     .form = OptionForm::Number,
     .argument = "S",
     .help = "seconds per picture",
     .picturesOnly = true,
     .xmlLabel = "Seconds per picture"},
    {.name = "BackStretch",
     .boolean = &TSettings::BackStretch,
     .initial = 0,
     .loadOrder = 11,
     .saveOrder = 11,
     .label = "Stretch",
     .option = "--stretch",
     .form = OptionForm::Flag,
     .help = "stretched to the screen, not with their proportions kept",
     .picturesOnly = true,
     .xmlLabel = "Stretched",
     .xmlSelect = "fit"},
    // Added later: they come after the first twelve in both orders, in the
    // order they came.
    {.name = "ShufflePlay",
     .boolean = &TSettings::ShufflePlay,
     .initial = 0,
     .loadOrder = 12,
     .saveOrder = 12,
     .label = "Shuffle",
     .option = "--shuffle",
     .form = OptionForm::Flag,
     .help = "shuffled: each picture once a round, a full-screen run going on where the last "
             "one stopped",
     .picturesOnly = true,
     .xmlLabel = "Shuffled",
     .xmlSelect = "order"},
    {.name = "BackFill",
     .boolean = &TSettings::BackFill,
     .initial = 0,
     .loadOrder = 13,
     .saveOrder = 13,
     .label = "Proportional, blurred edges",
     .option = "--fill",
     .form = OptionForm::Flag,
     .help = "with their proportions kept, the margins filled with the picture itself, "
             "blurred and darkened",
     .picturesOnly = true,
     .clears = "BackStretch",
     .xmlLabel = "Proportional, blurred edges",
     .xmlSelect = "fit"},
    {.name = "MonitorMode",
     .integer = &TSettings::MonitorMode,
     .initial = kMonitorsSpan,
     .loadOrder = 14,
     .saveOrder = 14,
     .range = {kMonitorsSpan, kMonitorsMain},
     .label = "Monitors",
     // A hand-edited number beyond the three is taken as the nearer one.
     .handEdit = {kMonitorsSpan, kMonitorsMain},
     .option = "--monitors",
     .form = OptionForm::Words,
     .words = kMonitorWords,
     .argument = "span|each|main",
     .help = "one pond across all monitors, a pond on each, or the main monitor only",
     // XScreenSaver starts one hack per monitor itself.
     .inXScreenSaver = false},
};

inline constexpr std::size_t kCount = std::size(kSettings);

// The row's place in kSettings.
constexpr std::size_t indexOf(const Facts& f) { return static_cast<std::size_t>(&f - kSettings); }

namespace detail {
// The rows by one of the order columns, which must number them 0 .. n-1
// (else the table does not compile).
template <int Facts::*Order>
consteval std::array<const Facts*, kCount> ordered() {
  std::array<const Facts*, kCount> out{};
  for (const Facts& f : kSettings) {
    const int at = f.*Order;
    if (at < 0 || static_cast<std::size_t>(at) >= kCount || out[static_cast<std::size_t>(at)])
      throw "an order column must number the rows 0 .. n-1";
    out[static_cast<std::size_t>(at)] = &f;
  }
  return out;
}

consteval bool wellFormed() {
  int strings = 0;
  for (const Facts& f : kSettings) {
    const int fields = (f.integer != nullptr) + (f.boolean != nullptr) + (f.text != nullptr);
    if (fields != 1) return false;  // one field per row
    if (f.kind() == Kind::Boolean && f.initial != 0 && f.initial != 1) return false;
    if (f.kind() == Kind::String) ++strings;
  }
  return strings == 1;  // the one string is the picture list
}
}  // namespace detail

// The order in which the store reads the values, and the one in which it
// writes them.
inline constexpr std::array<const Facts*, kCount> kLoadOrder = detail::ordered<&Facts::loadOrder>();
inline constexpr std::array<const Facts*, kCount> kSaveOrder = detail::ordered<&Facts::saveOrder>();
static_assert(detail::wellFormed(), "each row names one field; the one string is the picture list");

// The facts of the value stored under `name` (exact spelling).
constexpr const Facts& facts(std::string_view name) {
  for (const Facts& f : kSettings)
    if (f.name == name) return f;
  throw "no such setting";  // a compile-time error where used in a constant
}

}  // namespace settingstable

inline TSettings::TSettings() {
  for (const settingstable::Facts& f : settingstable::kSettings) {
    if (f.integer) this->*f.integer = f.initial;
    if (f.boolean) this->*f.boolean = f.initial != 0;
  }
}
