// The settings table against what it drives and what is written by hand
// beside it: the record's fields and defaults, the store's two orders, the
// run's overrides, rainpond.xml, the manual page's option list, README's
// list of the stored values and the installer's "Remove my settings".
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "settings/RunOverrides.h"
#include "settings/Settings.h"
#include "settings/SettingsTable.h"
#include "settings/library.h"

namespace {

using settingstable::Facts;
using settingstable::Kind;
using settingstable::kSettings;
using settingstable::OptionForm;

// Paths are relative to RP_SOURCE_DIR, so the test runs from any working directory. Binary mode
// keeps the bytes as stored. A file that can't be opened gives an empty string, which the callers
// notice when their first lookup fails.
std::string readSource(const std::string& path) {
  std::ifstream in(std::string(RP_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using Attributes = std::map<std::string, std::string>;

// The controls of rainpond.xml that pass options: (element, attributes).
// (Scanned by hand: GCC 12's optimiser warns wrongly inside std::regex.)
std::vector<std::pair<std::string, Attributes>> xmlControls() {
  const std::string xml = readSource("rainpond.xml");
  std::vector<std::pair<std::string, Attributes>> out;
  for (std::size_t p = xml.find('<'); p != std::string::npos; p = xml.find('<', p + 1)) {
    const std::size_t close = xml.find('>', p);
    if (close == std::string::npos) break;
    const std::string body = xml.substr(p + 1, close - p - 1);
    const std::string element = body.substr(0, body.find_first_of(" \n/"));
    if (element != "number" && element != "boolean" && element != "option" && element != "file" &&
        element != "command" && element != "select")
      continue;
    Attributes attrs;
    for (std::size_t eq = body.find("=\""); eq != std::string::npos;
         eq = body.find("=\"", eq + 1)) {
      const std::size_t nameStart = body.find_last_of(" \n", eq) + 1;
      const std::size_t valueEnd = body.find('"', eq + 2);
      attrs[body.substr(nameStart, eq - nameStart)] = body.substr(eq + 2, valueEnd - eq - 2);
      eq = valueEnd;
    }
    out.emplace_back(element, attrs);
  }
  return out;
}

// A .TP line naming `tag` as a word of its own.
bool names(const std::string& head, const std::string& tag) {
  // A rejected match doesn't end the search, since the tag may stand alone later in the line. A
  // tag of \-\-x is refused inside \-\-xy because the character after it is y.
  for (std::size_t q = head.find(tag); q != std::string::npos; q = head.find(tag, q + 1)) {
    const std::size_t e = q + tag.size();
    const bool before = q == 0 || head[q - 1] == ' ' || head[q - 1] == '"';
    const bool after = e == head.size() || head[e] == ' ' || head[e] == '"';
    if (before && after) return true;
  }
  return false;
}

std::string capitalised(std::string_view s) {
  std::string out(s);
  // Only an ASCII lower-case first letter changes: 'f' is 102 and becomes 70, 'F'. The table keeps
  // these labels in lower case where the XML capitalises them.
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

// Every name of the table, in its order.
std::vector<std::string> tableNames() {
  std::vector<std::string> out;
  for (const Facts& f : kSettings) out.emplace_back(f.name);
  return out;
}

}  // namespace

TEST(SettingsTable, EveryValueHasItsFieldKindAndDefault) {
  std::set<std::string_view> names;
  std::set<const void*> fields;
  const TSettings defaults;
  for (const Facts& f : kSettings) {
    SCOPED_TRACE(std::string(f.name));
    EXPECT_TRUE(names.insert(f.name).second) << "named twice";
    switch (f.kind()) {
      case Kind::Integer:
        EXPECT_TRUE(fields.insert(&(defaults.*f.integer)).second) << "a field of another row";
        EXPECT_EQ(defaults.*f.integer, f.initial);
        // A value the dialog can store runs as it is.
        EXPECT_LE(f.handEdit.lo, f.range.lo);
        EXPECT_GE(f.handEdit.hi, f.range.hi);
        EXPECT_LE(f.range.lo, f.initial);
        EXPECT_GE(f.range.hi, f.initial);
        break;
      case Kind::Boolean:
        EXPECT_TRUE(fields.insert(&(defaults.*f.boolean)).second) << "a field of another row";
        EXPECT_EQ(defaults.*f.boolean, f.initial != 0);
        break;
      case Kind::String:
        EXPECT_TRUE(fields.insert(&(defaults.*f.text)).second) << "a field of another row";
        EXPECT_EQ(f.name, "BackPic");
        EXPECT_EQ(defaults.*f.text, "");
        break;
    }
    EXPECT_FALSE(f.label.empty());
  }
  EXPECT_EQ(names.size(), settingstable::kCount);
}

// The values the store has always had come first in both of its orders, in
// the sequences the settings have always been read and written in; a value
// added later comes after them.
TEST(SettingsTable, TheStoresTwoOrdersKeepTheFirstTwelveFirst) {
  const std::vector<std::string_view> load = {
      "BackType",   "BackPic", "DropWeight", "DropScale",  "DropNums",     "DropDuration",
      "SndThunder", "SndBird", "EffSailer",  "RandomPlay", "BackInterval", "BackStretch"};
  const std::vector<std::string_view> save = {
      "DropNums",  "DropWeight", "DropScale", "DropDuration", "SndThunder",   "SndBird",
      "EffSailer", "BackPic",    "BackType",  "RandomPlay",   "BackInterval", "BackStretch"};
  ASSERT_GE(settingstable::kCount, load.size());
  for (std::size_t i = 0; i < settingstable::kCount; ++i) {
    ASSERT_NE(settingstable::kLoadOrder[i], nullptr);
    ASSERT_NE(settingstable::kSaveOrder[i], nullptr);
    EXPECT_EQ(settingstable::kLoadOrder[i]->loadOrder, static_cast<int>(i));
    EXPECT_EQ(settingstable::kSaveOrder[i]->saveOrder, static_cast<int>(i));
    if (i < load.size()) {
      EXPECT_EQ(settingstable::kLoadOrder[i]->name, load[i]) << "load " << i;
      EXPECT_EQ(settingstable::kSaveOrder[i]->name, save[i]) << "save " << i;
    }
  }
}

// The run's overrides reach the record's fields through the table, each
// only its own.
TEST(SettingsTable, EachOverrideSetsItsOwnFieldOnly) {
  for (const Facts& f : kSettings) {
    if (f.kind() == Kind::String) continue;
    SCOPED_TRACE(std::string(f.name));
    TRunOverrides o;
    TSettings s;
    const TSettings before;
    if (f.integer) {
      o.Set(f.integer, before.*f.integer + 7);
    } else {
      o.Set(f.boolean, !(before.*f.boolean));
    }
    std::vector<std::string> list{"kept.jpg"};
    ApplyRunOverrides(o, s, list);
    for (const Facts& g : kSettings) {
      const bool changed = g.integer   ? s.*g.integer != before.*g.integer
                           : g.boolean ? s.*g.boolean != before.*g.boolean
                                       : s.*g.text != before.*g.text;
      EXPECT_EQ(changed, &g == &f) << g.name;
    }
    EXPECT_EQ(list, std::vector<std::string>{"kept.jpg"});
  }
}

// XScreenSaver's controls pass exactly the table's options, with its
// ranges, defaults and labels.
TEST(SettingsTable, RainpondXmlPassesTheTablesOptions) {
  const auto controls = xmlControls();
  std::set<std::string> passed;  // every option a control passes
  for (const auto& [element, attrs] : controls) {
    for (const char* key : {"arg", "arg-set", "arg-unset"}) {
      if (!attrs.count(key)) continue;
      const std::string arg = attrs.at(key);
      passed.insert(arg.substr(0, arg.find(' ')));
    }
  }
  auto find = [&](const std::string& element, const std::string& key, const std::string& value) {
    for (const auto& [e, attrs] : controls)
      if (e == element && attrs.count(key) && attrs.at(key) == value) return &attrs;
    return static_cast<const Attributes*>(nullptr);
  };
  std::set<std::string> known = {"--root", "--fps"};  // not settings
  for (const Facts& f : kSettings) {
    SCOPED_TRACE(std::string(f.name));
    const std::string option(f.option);
    if (!f.inXScreenSaver) {
      // A choice XScreenSaver makes itself: no control passes it.
      EXPECT_FALSE(passed.count(option)) << option << " is passed by rainpond.xml";
      continue;
    }
    known.insert(option);
    const Attributes* a = nullptr;
    switch (f.form) {
      case OptionForm::None:
        continue;
      case OptionForm::Number:
        a = find("number", "arg", option + " %");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->at("low"), std::to_string(f.range.lo));
        EXPECT_EQ(a->at("high"), std::to_string(f.range.hi));
        EXPECT_EQ(a->at("default"), std::to_string(f.initial));
        if (!f.lowLabel.empty()) {
          EXPECT_EQ(a->at("_low-label"), capitalised(f.lowLabel));
          EXPECT_EQ(a->at("_high-label"), capitalised(f.highLabel));
        }
        break;
      case OptionForm::Words:
        for (const settingstable::Word& w : f.words) {
          const Attributes* o = find("option", "arg-set", option + " " + std::string(w.word));
          ASSERT_NE(o, nullptr) << w.word;
          EXPECT_EQ(o->at("_label"), w.xmlLabel);
        }
        continue;
      case OptionForm::Switch:
        // The box starts as the default, so it passes the other state.
        a = f.initial ? find("boolean", "arg-unset", "--no-" + option.substr(2))
                      : find("boolean", "arg-set", option);
        ASSERT_NE(a, nullptr);
        break;
      case OptionForm::Flag:
        // A check box of its own, or one choice of a select with its rival.
        a = find(f.xmlSelect.empty() ? "boolean" : "option", "arg-set", option);
        ASSERT_NE(a, nullptr);
        if (!f.xmlSelect.empty()) {
          const Attributes* select = find("select", "id", std::string(f.xmlSelect));
          ASSERT_NE(select, nullptr) << f.xmlSelect;
        }
        break;
      case OptionForm::Folder:
        a = find("file", "arg", option + " %");
        ASSERT_NE(a, nullptr);
        break;
    }
    EXPECT_EQ(a->at("_label"), f.xmlLabel);
  }
  for (const std::string& arg : passed) {
    const bool negative = arg.rfind("--no-", 0) == 0;
    EXPECT_TRUE(known.count(negative ? "--" + arg.substr(5) : arg))
        << arg << " is passed by rainpond.xml but is no option of the table";
  }
}

// The manual page lists every option of the table with its words and range.
TEST(SettingsTable, ManualPageListsTheTablesOptions) {
  const std::string page = readSource("packaging/rainpond.6.in");
  // The page's source writes a hyphen as \-, so "--x" has to be searched for as \-\-x.
  auto roff = [](std::string_view s) {
    std::string out;
    for (const char c : s) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
  };
  for (const Facts& f : kSettings) {
    if (f.form == OptionForm::None) continue;
    SCOPED_TRACE(std::string(f.option));
    // The entry: from its .TP to the next one.
    const std::string tag = roff(f.option);
    std::size_t at = std::string::npos;
    for (std::size_t p = page.find(".TP\n"); p != std::string::npos;
         p = page.find(".TP\n", p + 1)) {
      const std::size_t eol = page.find('\n', p + 4);
      // The option's heading is the line after the .TP request, whose text and newline take four
      // characters.
      const std::string head = page.substr(p + 4, eol - p - 4);
      if (names(head, tag)) {
        at = p;
        break;
      }
    }
    ASSERT_NE(at, std::string::npos) << "no entry for " << f.option;
    const std::size_t next = page.find(".TP\n", at + 4);
    // The last entry has no .TP after it and runs to the end of the page.
    const std::string entry = page.substr(at, next == std::string::npos ? next : next - at);
    switch (f.form) {
      case OptionForm::Number:
        // The leading blank makes the argument's name start a word, so it can't match in the
        // middle of another.
        EXPECT_NE(entry.find(" " + std::string(f.argument)), std::string::npos) << entry;
        EXPECT_NE(entry.find(std::to_string(f.range.lo)), std::string::npos) << entry;
        EXPECT_NE(entry.find(std::to_string(f.range.hi)), std::string::npos) << entry;
        break;
      case OptionForm::Words:
        for (const settingstable::Word& w : f.words)
          EXPECT_NE(entry.find(std::string(w.word)), std::string::npos) << entry;
        break;
      case OptionForm::Switch:
        EXPECT_NE(entry.find(roff("--no-" + std::string(f.option.substr(2)))), std::string::npos)
            << entry;
        break;
      case OptionForm::Folder:
        EXPECT_NE(entry.find(std::string(f.argument)), std::string::npos) << entry;
        break;
      // A flag has neither argument nor negative form, so finding its entry is enough. None was
      // skipped at the top of the loop.
      case OptionForm::Flag:
      case OptionForm::None:
        break;
    }
    if (f.picturesOnly) {
      EXPECT_NE(entry.find(roff("--pictures")), std::string::npos) << entry;
    }
  }
}

// The names quoted as `Name` in the paragraph of README.md that tells what
// the settings file holds, and the number written before them.
TEST(SettingsTable, ReadmeListsTheStoredValues) {
  const std::string readme = readSource("README.md");
  const std::string lead = " values of the key `software\\Lagunet`: ";
  const std::size_t at = readme.find(lead);
  ASSERT_NE(at, std::string::npos) << "README no longer says what the file holds";
  const std::size_t numberStart = readme.rfind(' ', at - 1) + 1;
  const std::string number = readme.substr(numberStart, at - numberStart);
  const char* words[] = {"",       "one",      "two",      "three",   "four",   "five",
                         "six",    "seven",    "eight",    "nine",    "ten",    "eleven",
                         "twelve", "thirteen", "fourteen", "fifteen", "sixteen"};
  ASSERT_LT(settingstable::kCount, std::size(words));
  EXPECT_EQ(number, words[settingstable::kCount]);
  const std::size_t end = readme.find('.', at + lead.size());
  const std::string list = readme.substr(at + lead.size(), end - at - lead.size());
  std::vector<std::string> listed;
  for (std::size_t q = list.find('`'); q != std::string::npos; q = list.find('`', q + 1)) {
    const std::size_t close = list.find('`', q + 1);
    ASSERT_NE(close, std::string::npos);
    listed.push_back(list.substr(q + 1, close - q - 1));
    q = close;
  }
  EXPECT_EQ(listed, tableNames());
}

// "Remove my settings" deletes exactly the table's values, then the key
// when nothing else is left in it.
TEST(SettingsTable, TheUninstallerRemovesExactlyTheStoredValues) {
  const std::string nsi = readSource("packaging/nsis/rainpond.nsi");
  const std::size_t section = nsi.find("Section /o \"un.Remove my settings\"");
  ASSERT_NE(section, std::string::npos);
  const std::size_t end = nsi.find("SectionEnd", section);
  ASSERT_NE(end, std::string::npos);
  const std::string body = nsi.substr(section, end - section);
  const std::string del = "DeleteRegValue HKCU \"${SETTINGS_KEY}\" \"";
  std::vector<std::string> removed;
  for (std::size_t p = body.find(del); p != std::string::npos; p = body.find(del, p + 1)) {
    const std::size_t nameStart = p + del.size();
    removed.push_back(body.substr(nameStart, body.find('"', nameStart) - nameStart));
  }
  EXPECT_EQ(removed, tableNames());
  // What full-screen runs keep for the next one goes too, before the key.
  const std::size_t state = body.find("DeleteRegKey HKCU \"${SETTINGS_KEY}\\State\"");
  EXPECT_NE(state, std::string::npos);
  EXPECT_LT(state, body.find("DeleteRegKey /ifempty HKCU \"${SETTINGS_KEY}\""));
  EXPECT_NE(body.find("DeleteRegKey /ifempty HKCU \"${SETTINGS_KEY}\""), std::string::npos);
  EXPECT_NE(nsi.find("!define SETTINGS_KEY \"Software\\Lagunet\""), std::string::npos);
}

// The folder names the library leaves out, as README and the manual page
// list them.
TEST(SettingsTable, ReadmeAndTheManualPageListTheSkippedFolderNames) {
  const std::string readme = readSource("README.md");
  const std::string page = readSource("packaging/rainpond.6.in");
  for (const std::string_view name : kSkippedFolderNames) {
    std::string roff;
    for (const char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(readme.find("`" + std::string(name) + "`"), std::string::npos) << name;
    EXPECT_NE(page.find("\\fB" + roff + "\\fR"), std::string::npos) << name;
  }
}

// What both dialog views save for a typed interval (shown: 12 before the
// typing).
TEST(SettingsTable, ATypedSpinValueIsTakenToTheNearerEndAndAnEmptyBoxKeepsWhatItShowed) {
  const settingstable::Limits interval = settingstable::facts("BackInterval").range;
  const struct {
    const char* typed;
    std::int32_t saved;
  } cases[] = {
      {"7", 7},
      {"5", 5},
      {"30", 30},
      {"100", 30},
      {"31", 30},
      {"4", 5},
      {"0", 5},
      {"-3", 5},
      {"+9", 9},
      {" 8 ", 8},
      {"", 12},
      {"   ", 12},
      {"-", 12},
      {"1a", 12},
      {"abc", 12},
      {"99999999999999999999999", 30},
      {"-99999999999999999999", 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interval.typed(c.typed, 12), c.saved) << "'" << c.typed << "'";
  }
  // A value shown out of range (a hand-edited store) is saved at its end.
  EXPECT_EQ(interval.typed("", 99), 30);
}
