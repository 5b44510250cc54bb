// The settings table against what it drives and what is written by hand
// beside it: the record's fields and defaults, rainpond.xml and the manual
// page's option list.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "settings/Settings.h"
#include "settings/SettingsTable.h"

namespace {

using settingstable::Facts;
using settingstable::Kind;
using settingstable::kSettings;
using settingstable::OptionForm;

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
        element != "command")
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
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

}  // namespace

TEST(SettingsTable, EveryValueHasItsFieldKindAndDefault) {
  std::set<std::string_view> names;
  const TSettings defaults;
  for (const Facts& f : kSettings) {
    SCOPED_TRACE(std::string(f.name));
    EXPECT_TRUE(names.insert(f.name).second) << "named twice";
    TSettings s;
    switch (f.kind) {
      case Kind::Integer:
        ASSERT_NE(IntegerField(s, f.name), nullptr);
        EXPECT_EQ(*IntegerField(s, f.name), f.initial);
        // A value the dialog can store runs as it is.
        EXPECT_LE(f.handEdit.lo, f.range.lo);
        EXPECT_GE(f.handEdit.hi, f.range.hi);
        EXPECT_LE(f.range.lo, f.initial);
        EXPECT_GE(f.range.hi, f.initial);
        break;
      case Kind::Boolean:
        ASSERT_NE(BooleanField(s, f.name), nullptr);
        EXPECT_EQ(*BooleanField(s, f.name), f.initial != 0);
        break;
      case Kind::String:
        EXPECT_EQ(f.name, "BackPic");
        EXPECT_EQ(defaults.BackPic, "");
        break;
    }
    EXPECT_FALSE(f.label.empty());
  }
  EXPECT_EQ(names.size(), 12u);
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
        a = find("boolean", "arg-set", option);
        ASSERT_NE(a, nullptr);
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
      const std::string head = page.substr(p + 4, eol - p - 4);
      if (names(head, tag)) {
        at = p;
        break;
      }
    }
    ASSERT_NE(at, std::string::npos) << "no entry for " << f.option;
    const std::size_t next = page.find(".TP\n", at + 4);
    const std::string entry = page.substr(at, next == std::string::npos ? next : next - at);
    switch (f.form) {
      case OptionForm::Number:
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
      case OptionForm::Flag:
      case OptionForm::None:
        break;
    }
    if (f.picturesOnly) {
      EXPECT_NE(entry.find(roff("--pictures")), std::string::npos) << entry;
    }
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
