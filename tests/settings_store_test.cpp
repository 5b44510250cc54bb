// LoadSettings and SaveSettings against the in-memory store of the null
// platform, and against a recording store for the order of reads and writes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/null/null.h"
#include "platform/services.h"
#include "platform/store.h"
#include "settings/Settings.h"

namespace {

using nullplat::MemoryValue;

MemoryValue integer(std::int32_t i) { return MemoryValue{MemoryValue::Integer, i, {}}; }
MemoryValue text(std::string s) { return MemoryValue{MemoryValue::String, 0, std::move(s)}; }

// Settings and BackPicList are globals that outlive a test, so SetUp puts both into a known state.
// GoogleTest builds a new fixture for each test, so the platform member and its store start afresh
// too.
class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings = TSettings{};
    // A stale entry, so that a test expecting an empty list fails if LoadSettings leaves the list
    // alone.
    BackPicList = {"left over"};
  }
  // Indexing creates the key when it is absent, so a test about a missing key must not call this
  // first. The path is in lower case here although the settings code opens "software\Lagunet",
  // because the memory store keeps its keys that way.
  std::map<std::string, MemoryValue>& stored() { return platform.store->keys["software\\lagunet"]; }
  // Counts instead of indexing, so that asking does not create the key.
  bool keyExists() const { return platform.store->keys.count("software\\lagunet") > 0; }

  nullplat::NullPlatform platform;
};

TEST_F(SettingsStore, FirstRunGivesTheDefaultsAndCreatesTheKey) {
  LoadSettings();
  EXPECT_EQ(Settings.DropNums, 40);
  EXPECT_EQ(Settings.DropWeight, 300);
  EXPECT_EQ(Settings.DropDuration, 18);
  EXPECT_EQ(Settings.DropScale, 2);
  EXPECT_TRUE(Settings.SndThunder);
  EXPECT_TRUE(Settings.SndBird);
  EXPECT_TRUE(Settings.EffSailer);
  EXPECT_EQ(Settings.BackType, 1);
  EXPECT_EQ(Settings.BackPic, "");
  EXPECT_FALSE(Settings.RandomPlay);
  EXPECT_EQ(Settings.BackInterval, 5);
  EXPECT_FALSE(Settings.BackStretch);
  EXPECT_TRUE(BackPicList.empty());
  // Nothing in this test has called stored(), so the key can only come from LoadSettings itself.
  EXPECT_TRUE(keyExists());
}

TEST_F(SettingsStore, LoadsEveryStoredValue) {
  auto& v = stored();
  v["DropNums"] = integer(150);
  v["DropWeight"] = integer(900);
  v["DropDuration"] = integer(75);
  v["DropScale"] = integer(1);
  v["SndThunder"] = integer(0);
  v["SndBird"] = integer(7);  // anything but 0 is true
  v["EffSailer"] = integer(0);
  v["BackType"] = integer(2);
  // An entry with a space stands in quotes, and a semicolon parts the entries. With BackType 2 the
  // field keeps this whole text, quotes included, while BackPicList gets the two bare paths.
  v["BackPic"] = text("\"C:\\a b.jpg\";D:\\c.png");
  v["RandomPlay"] = integer(-1);
  v["BackInterval"] = integer(30);
  v["BackStretch"] = integer(1);
  LoadSettings();
  EXPECT_EQ(Settings.DropNums, 150);
  EXPECT_EQ(Settings.DropWeight, 900);
  EXPECT_EQ(Settings.DropDuration, 75);
  EXPECT_EQ(Settings.DropScale, 1);
  EXPECT_FALSE(Settings.SndThunder);
  EXPECT_TRUE(Settings.SndBird);
  EXPECT_FALSE(Settings.EffSailer);
  EXPECT_EQ(Settings.BackType, 2);
  EXPECT_EQ(Settings.BackPic, "\"C:\\a b.jpg\";D:\\c.png");
  EXPECT_TRUE(Settings.RandomPlay);
  EXPECT_EQ(Settings.BackInterval, 30);
  EXPECT_TRUE(Settings.BackStretch);
  EXPECT_EQ(BackPicList, (std::vector<std::string>{"C:\\a b.jpg", "D:\\c.png"}));
}

// Loading does no clamping: 0, -5 and 9 reach the record unchanged, so code that uses Settings
// after a load cannot count on the dialog's ranges.
TEST_F(SettingsStore, ValuesOutsideTheDialogRangesAreTakenAsTheyAre) {
  stored()["DropScale"] = integer(0);
  stored()["DropNums"] = integer(-5);
  stored()["BackType"] = integer(9);
  LoadSettings();
  EXPECT_EQ(Settings.DropScale, 0);
  EXPECT_EQ(Settings.DropNums, -5);
  EXPECT_EQ(Settings.BackType, 9);
}

TEST_F(SettingsStore, UserPicturesTakeTheFirstEntryOrFallBackToTheBuiltInPicture) {
  struct Case {
    std::string backPic;
    std::int32_t type;
    std::string first;
  };
  // With BackType 3, empty or blank text falls back to type 1. "b.png;a.jpg" stays at 3 and leaves
  // b.png, the first as written and not the first by name. A quoted empty entry still counts as an
  // entry, so the type stays 3 with an empty picture.
  for (const Case& c : {Case{"", 1, ""}, Case{"   ", 1, "   "}, Case{"b.png;a.jpg", 3, "b.png"},
                        Case{"\"\"", 3, ""}}) {
    // The load in the round before may have changed the type and the picture, so each case starts
    // from the defaults.
    Settings = TSettings{};
    stored()["BackType"] = integer(3);
    stored()["BackPic"] = text(c.backPic);
    LoadSettings();
    EXPECT_EQ(Settings.BackType, c.type) << "BackPic \"" << c.backPic << "\"";
    if (c.type == 3) {
      EXPECT_EQ(Settings.BackPic, c.first);
    }
  }
}

// A missing BackPic is not treated like one of the wrong kind: here the old text is dropped,
// whereas a value of the wrong kind leaves it in place.
TEST_F(SettingsStore, AMissingBackPicEmptiesTheFieldAndTheList) {
  Settings.BackPic = "old.jpg";
  LoadSettings();
  EXPECT_EQ(Settings.BackPic, "");
  EXPECT_TRUE(BackPicList.empty());
}

// A value of the wrong kind keeps that field and loading goes on with the
// others.
TEST_F(SettingsStore, AValueOfTheWrongKindKeepsItsFieldAndLoadingGoesOn) {
  const char* integers[] = {"DropNums",  "DropWeight",   "DropDuration", "DropScale",
                            "BackType",  "BackInterval", "SndThunder",   "SndBird",
                            "EffSailer", "RandomPlay",   "BackStretch"};
  for (const char* bad : integers) {
    platform.store->keys.clear();
    auto& v = stored();
    // Each value planted here differs from the field's default, for example 11 against 40 for
    // DropNums. That way a field that was loaded can be told from one that kept its default.
    v["DropNums"] = integer(11);
    v["DropWeight"] = integer(111);
    v["DropDuration"] = integer(6);
    v["DropScale"] = integer(1);
    v["BackType"] = integer(2);
    v["BackInterval"] = integer(29);
    v["SndThunder"] = integer(0);
    v["SndBird"] = integer(0);
    v["EffSailer"] = integer(0);
    v["RandomPlay"] = integer(1);
    v["BackStretch"] = integer(1);
    v["BackPic"] = text("a.jpg");
    // Replaces one good value by text that looks like a number. Were it converted, DropNums would
    // come out as 12 and not as its default 40.
    v[bad] = text("12");
    Settings = TSettings{};
    ASSERT_NO_THROW(LoadSettings()) << bad;
    const TSettings d;
    const std::string b = bad;
    EXPECT_EQ(Settings.DropNums, b == "DropNums" ? d.DropNums : 11) << b;
    EXPECT_EQ(Settings.DropWeight, b == "DropWeight" ? d.DropWeight : 111) << b;
    EXPECT_EQ(Settings.DropDuration, b == "DropDuration" ? d.DropDuration : 6) << b;
    EXPECT_EQ(Settings.DropScale, b == "DropScale" ? d.DropScale : 1) << b;
    EXPECT_EQ(Settings.BackType, b == "BackType" ? d.BackType : 2) << b;
    EXPECT_EQ(Settings.BackInterval, b == "BackInterval" ? d.BackInterval : 29) << b;
    // The sounds and EffSailer default to true and are stored as 0, so they are true only in the
    // round where their own value is bad. RandomPlay and BackStretch are the other way round:
    // false by default, stored as 1.
    EXPECT_EQ(Settings.SndThunder, b == "SndThunder") << b;
    EXPECT_EQ(Settings.SndBird, b == "SndBird") << b;
    EXPECT_EQ(Settings.EffSailer, b == "EffSailer") << b;
    EXPECT_EQ(Settings.RandomPlay, b != "RandomPlay") << b;
    EXPECT_EQ(Settings.BackStretch, b != "BackStretch") << b;
    // BackPic is good in every round, so the list must always arrive, even when BackType, which is
    // read just before it, is the bad value.
    EXPECT_EQ(BackPicList, std::vector<std::string>{"a.jpg"}) << b;
  }
}

TEST_F(SettingsStore, ABackPicOfTheWrongKindKeepsTheCurrentField) {
  Settings.BackPic = "kept.jpg;other.png";
  stored()["BackPic"] = integer(5);
  stored()["DropNums"] = integer(77);
  LoadSettings();
  EXPECT_EQ(Settings.BackPic, "kept.jpg;other.png");
  // The list is rebuilt from the text that was kept, which also pushes out the entry planted by
  // SetUp.
  EXPECT_EQ(BackPicList, (std::vector<std::string>{"kept.jpg", "other.png"}));
  EXPECT_EQ(Settings.DropNums, 77);
}

// The twelve values the store has always had, and the three added after them.
TEST_F(SettingsStore, SaveWritesEveryValueWithItsKind) {
  TSettings s;
  s.DropNums = 120;
  s.DropWeight = 700;
  s.DropScale = 1;
  s.DropDuration = 55;
  s.SndThunder = false;
  s.SndBird = true;
  s.EffSailer = false;
  s.BackType = 3;
  s.RandomPlay = true;
  s.BackInterval = 17;
  s.BackStretch = true;
  s.ShufflePlay = true;
  s.MonitorMode = kMonitorsMain;
  // The pictures are passed apart from the record, whose BackPic is left empty here. The stored
  // text is made from the list, with quotes around the path that has a space.
  SaveSettings(s, {"C:\\a b.jpg", "D:\\c.png"});
  auto& v = stored();
  // Fourteen integers and BackPic.
  ASSERT_EQ(v.size(), 15u);
  const std::map<std::string, std::int32_t> ints = {
      {"DropNums", 120}, {"DropWeight", 700},  {"DropScale", 1},   {"DropDuration", 55},
      {"SndThunder", 0}, {"SndBird", 1},       {"EffSailer", 0},   {"BackType", 3},
      {"RandomPlay", 1}, {"BackInterval", 17}, {"BackStretch", 1}, {"ShufflePlay", 1},
      {"BackFill", 0},   {"MonitorMode", 2}};
  for (const auto& [name, value] : ints) {
    // Must come before the lookups below, since v[name] would insert a missing value and hide that
    // it was never written.
    ASSERT_EQ(v.count(name), 1u) << name;
    EXPECT_EQ(v[name].kind, MemoryValue::Integer) << name;
    EXPECT_EQ(v[name].i, value) << name;
  }
  EXPECT_EQ(v["BackPic"].kind, MemoryValue::String);
  EXPECT_EQ(v["BackPic"].s, "\"C:\\a b.jpg\";D:\\c.png");

  // And loading gives it all back, the list included.
  Settings = TSettings{};
  LoadSettings();
  EXPECT_EQ(Settings.DropNums, 120);
  EXPECT_EQ(Settings.DropWeight, 700);
  EXPECT_EQ(Settings.DropScale, 1);
  EXPECT_EQ(Settings.DropDuration, 55);
  EXPECT_FALSE(Settings.SndThunder);
  EXPECT_TRUE(Settings.SndBird);
  EXPECT_FALSE(Settings.EffSailer);
  EXPECT_EQ(Settings.BackType, 3);
  // BackType 3 cuts the field down to the first entry on loading, so the full selection is found
  // only in BackPicList.
  EXPECT_EQ(Settings.BackPic, "C:\\a b.jpg");
  EXPECT_TRUE(Settings.RandomPlay);
  EXPECT_EQ(Settings.BackInterval, 17);
  EXPECT_TRUE(Settings.BackStretch);
  EXPECT_TRUE(Settings.ShufflePlay);
  EXPECT_FALSE(Settings.BackFill);
  EXPECT_EQ(BackPicList, (std::vector<std::string>{"C:\\a b.jpg", "D:\\c.png"}));
}

TEST_F(SettingsStore, AFailedSaveThrowsAndChangesNothing) {
  stored()["DropNums"] = integer(33);
  platform.store->failWrites = true;
  TSettings s;
  s.DropNums = 99;
  EXPECT_THROW(SaveSettings(s, {"a.jpg"}), plat::RegistryError);
  platform.store->failWrites = false;
  // The size shows that no other value was added before the failure, and the next line that the
  // old 33 was not overwritten by 99.
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()["DropNums"].i, 33);
}

// Unlike saving, loading swallows the failure. DropNums keeps the 12 set beforehand and is not put
// back to its default of 40.
TEST_F(SettingsStore, LoadingGoesOnWhenTheKeyCannotBeCreated) {
  platform.store->failWrites = true;
  Settings.DropNums = 12;
  EXPECT_NO_THROW(LoadSettings());
  EXPECT_EQ(Settings.DropNums, 12);
  EXPECT_EQ(Settings.BackType, 1);
}

// ---------------------------------------------------------------- order
// A store that logs every call, over the null platform's memory store.
struct CallLog {
  std::vector<std::string> calls;
};

class LoggingStore : public plat::UserStore {
 public:
  // Takes ownership of the inner store but only refers to the log, which must therefore outlive
  // this object.
  LoggingStore(std::unique_ptr<plat::UserStore> inner, CallLog& log)
      : inner_(std::move(inner)), log_(log) {}
  bool openKey(const std::string& key, bool canCreate) override {
    // Each entry is logged before the call is passed on, so a call that throws still shows up.
    log_.calls.push_back("open " + key + (canCreate ? " create" : ""));
    return inner_->openKey(key, canCreate);
  }
  void closeKey() override {
    log_.calls.push_back("close");
    inner_->closeKey();
  }
  // Not logged, so the expected sequences hold only opens, reads, writes and closes.
  bool valueExists(const std::string& name) override { return inner_->valueExists(name); }
  std::int32_t readInteger(const std::string& name) override {
    // Both kinds of read log the same word, so the log shows the order of reads but not their
    // kind. Writes are told apart as "int" and "string".
    log_.calls.push_back("read " + name);
    return inner_->readInteger(name);
  }
  std::string readString(const std::string& name) override {
    log_.calls.push_back("read " + name);
    return inner_->readString(name);
  }
  void writeInteger(const std::string& name, std::int32_t value) override {
    log_.calls.push_back("int " + name);
    inner_->writeInteger(name, value);
  }
  void writeString(const std::string& name, const std::string& value) override {
    log_.calls.push_back("string " + name);
    inner_->writeString(name, value);
  }

 private:
  std::unique_ptr<plat::UserStore> inner_;
  CallLog& log_;
};

TEST_F(SettingsStore, ReadsAndWritesInTheirOrder) {
  CallLog log;
  auto data = platform.store;
  // Each call makes a new store over the same shared data, so the load below finds what the save
  // wrote.
  plat::services().openStore = [&log, data] {
    return std::make_unique<LoggingStore>(nullplat::makeMemoryStore(data), log);
  };
  SaveSettings(TSettings{}, {"a.jpg"});
  EXPECT_EQ(log.calls,
            (std::vector<std::string>{
                "open software\\Lagunet create", "int DropNums", "int DropWeight", "int DropScale",
                "int DropDuration", "int SndThunder", "int SndBird", "int EffSailer",
                "string BackPic", "int BackType", "int RandomPlay", "int BackInterval",
                "int BackStretch", "int ShufflePlay", "int BackFill", "int MonitorMode", "close"}));
  log.calls.clear();
  LoadSettings();
  // Loading has an order of its own: BackType and BackPic come first, while saving puts them after
  // EffSailer with BackPic ahead. The key is opened with the right to create it here too, which is
  // how a first run gets its key.
  EXPECT_EQ(log.calls, (std::vector<std::string>{
                           "open software\\Lagunet create", "read BackType", "read BackPic",
                           "read DropWeight", "read DropScale", "read DropNums",
                           "read DropDuration", "read SndThunder", "read SndBird", "read EffSailer",
                           "read RandomPlay", "read BackInterval", "read BackStretch",
                           "read ShufflePlay", "read BackFill", "read MonitorMode", "close"}));
}

}  // namespace
