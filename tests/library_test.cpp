// The picture library: which pictures a folder entry stands for, in which
// order, and the rotation's order over them round by round.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "effect/picture_order.h"
#include "platform/files.h"
#include "platform/null/null.h"
#include "settings/library.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;
// Lower case and without the dot. B.PNG and ok.JPG in the cases below are expected to match, so
// the case of a file's extension must not matter.
const Names kExt{"jpg", "png", "webp"};

// Goes through char8_t so that the bytes are read as UTF-8 on either system; a path made from a
// plain std::string would take them in the narrow encoding of Windows and spoil a name such as the
// accented one below.
fs::path native(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}
std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// The parents come first because an ofstream creates no folders. The temporary stream closes at
// the end of its statement, so the file is complete when the next step lists or removes it. Its
// content is no picture: these tests go by names alone.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Hidden as the system marks it: a leading dot on Linux, the attribute on
// Windows (where the name alone hides nothing).
void hide(const fs::path& p) {
#ifdef _WIN32
  // The old attributes are read and kept; setting the hidden bit alone would clear the others.
  SetFileAttributesW(p.wstring().c_str(),
                     GetFileAttributesW(p.wstring().c_str()) | FILE_ATTRIBUTE_HIDDEN);
#else
  (void)p;
#endif
}

// Tries a link whose target does not exist, which is enough to learn whether links can be made
// here. With the error code a refusal gives false where the other overload would throw.
bool canLink(const fs::path& dir) {
  std::error_code ec;
  fs::create_symlink(dir / "nowhere", dir / "probe-link", ec);
  if (ec) return false;
  // Removes the link itself, so the folder is empty again before a case builds its tree in it.
  fs::remove(dir / "probe-link");
  return true;
}

// The pictures the walk finds, relative to `root`, with "/" between names.
Names walk(const fs::path& root, const Names& entries) {
  Names out;
  WalkLibrary(entries, kExt, [&](const TLibraryPicture& p) {
    const fs::path full = native(p.path);
    std::error_code ec;
    // Compares the paths as text and resolves no links, so a picture reached as link.jpg keeps
    // that name; fs::relative would turn it into real/a.jpg.
    const fs::path rel = full.lexically_relative(root);
    // An empty result means the path could not be expressed from the root; the full path then
    // shows up in the failed comparison.
    out.push_back(rel.empty() ? p.path : rel.generic_string());
    return true;
  });
  return out;
}

struct FolderCase {
  const char* name;
  std::function<void(const fs::path&)> make;  // builds the tree in the folder
  // Compared as a whole vector, so the order counts as much as the names.
  Names want;                                 // what the folder stands for
  bool needsLinks = false;
};

const FolderCase kFolderCases[] = {
    {"Empty", [](const fs::path&) {}, {}},
    {"FilesInByteOrderThenSubfoldersDepthFirst",
     [](const fs::path& d) {
       // Capitals sort before small letters by byte: B, Z, a, b, c. A folder's own files come
       // before its subfolders: c.jpg precedes 2018/z.jpg although "2" is the smaller byte, and
       // 2019/a.jpg precedes 2019/autumn.
       for (const char* f : {"b.jpg", "B.PNG", "a.png", "Z.webp", "2019/summer/x.jpg", "2019/a.jpg",
                             "2019/autumn/y.jpg", "2018/z.jpg", "c.jpg"})
         touch(d / f);
     },
     {"B.PNG", "Z.webp", "a.png", "b.jpg", "c.jpg", "2018/z.jpg", "2019/a.jpg", "2019/autumn/y.jpg",
      "2019/summer/x.jpg"}},
    {"OnlyPicturesByTheirExtension",
     [](const fs::path& d) {
       // "jpg" alone has no extension, and x.jpg.bak ends in the wrong one.
       for (const char* f :
            {"notes.txt", "jpg", "noext", "x.jpg.bak", "ok.JPG", "\xc3\xa9t\xc3\xa9.png"})
         touch(d / native(f));
       // A folder with a picture's extension must not be taken for a picture.
       fs::create_directories(d / "folder.png");
     },
     {"ok.JPG", "\xc3\xa9t\xc3\xa9.png"}},
    {"SkippedFolderNames",
     [](const fs::path& d) {
       // Each folder gets a picture, so one that was not skipped would add a name to the result.
       // a/@eaDir checks the rule below the top level, and a/kept.jpg that the parent stays in.
       for (const char* f : {"@eaDir", "#recycle", "#snapshot", ".thumbnails", "$RECYCLE.BIN",
                             "$Recycle.Bin", "System Volume Information", ".Trash-1000", ".Trash",
                             "@Recycle", "#RECYCLE", "a/@eaDir"})
         touch(d / f / "pic.jpg");
       touch(d / "a" / "kept.jpg");
       touch(d / ".Trash-" / "pic.jpg");  // no prefix alone: hidden on Linux only
       // Windows would list this folder without the attribute, since the bare prefix is no skipped
       // name.
       hide(d / ".Trash-");
     },
     {"a/kept.jpg"}},
    {"HiddenFilesAndFolders",
     [](const fs::path& d) {
       touch(d / ".hidden.jpg");
       touch(d / ".secret" / "a.jpg");
       touch(d / "shown.jpg");
       // Has to follow touch, because the attribute can be set on an existing file or folder only.
       hide(d / ".hidden.jpg");
       hide(d / ".secret");
     },
     {"shown.jpg"}},
    {"NoMediaLeavesOutTheFolderAndItsSubfolders",
     [](const fs::path& d) {
       touch(d / "DCIM" / "Camera" / "a.jpg");
       touch(d / "WhatsApp" / ".nomedia");
       touch(d / "WhatsApp" / "b.jpg");
       // Sent has no marker of its own; it must be left out because of the one in its parent.
       touch(d / "WhatsApp" / "Sent" / "c.jpg");
     },
     {"DCIM/Camera/a.jpg"}},
    {"LinksFollowedAndALoopListedOnce",
     [](const fs::path& d) {
       touch(d / "real" / "a.jpg");
       touch(d / "elsewhere" / "b.jpg");
       // A linked file is listed beside its target, so link.jpg and real/a.jpg both appear.
       fs::create_symlink(d / "real" / "a.jpg", d / "link.jpg");
       fs::create_symlink(d / "nothing.jpg", d / "dangling.jpg");
       fs::create_directory_symlink(d, d / "real" / "up");  // a loop
       // "elsewhere" sorts before "real" and has been listed by the time this link is met, so
       // b.jpg appears once, under its own folder.
       fs::create_directory_symlink(d / "elsewhere", d / "real" / "there");
     },
     {"link.jpg", "elsewhere/b.jpg", "real/a.jpg"},
     true},
};

class FolderRules : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderRules, AFolderStandsForThePicturesTheRulesLeaveIn) {
  TempDir scratch("rp-lib");
  const fs::path root = scratch.path;
  if (GetParam().needsLinks && !canLink(root)) GTEST_SKIP() << "no links on this file system";
  GetParam().make(root);
  EXPECT_EQ(walk(root, {utf8(root)}), GetParam().want);
  TLibraryPicture first;
  // The search for the first picture must agree with the full walk: it succeeds exactly when the
  // walk finds something, and with the same picture.
  EXPECT_EQ(FirstLibraryPicture({utf8(root)}, kExt, first), !GetParam().want.empty());
  if (!GetParam().want.empty()) {
    EXPECT_EQ(utf8(native(first.path).lexically_relative(root).generic_string()),
              GetParam().want.front());
    EXPECT_TRUE(first.listed);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderRules, ::testing::ValuesIn(kFolderCases),
                         [](const ::testing::TestParamInfo<FolderCase>& info) {
                           // Becomes part of the test's name, so a case's name must be unique and
                           // made of letters, digits or underscores.
                           return std::string(info.param.name);
                         });

// Entries that are no folder stand for themselves, whatever is there; a
// folder named by the user is listed even when hidden or of a skipped name.
TEST(Library, EntriesThatAreNoFolderStandForThemselvesAndANamedFolderIsListed) {
  TempDir scratch("rp-lib");
  const fs::path d = scratch.path;
  touch(d / "one.txt");
  touch(d / "@eaDir" / "thumb.jpg");
  touch(d / "sub" / "b.jpg");
  // sub/b.jpg is reached through its folder and named by itself as well. Both stay in the result:
  // duplicates are not merged.
  const Names entries{utf8(d / "one.txt"), utf8(d / "missing.jpg"),  utf8(d / "@eaDir"), "",
                      utf8(d / "sub"),     utf8(d / "sub" / "b.jpg")};
  Names got;
  std::vector<bool> folders;
  WalkLibrary(
      entries, kExt,
      [&](const TLibraryPicture& p) {
        // Folds the flag into the text, so one comparison checks path, order and flag together.
        got.push_back(p.path + (p.listed ? " (listed)" : ""));
        return true;
      },
      {}, &folders);
  // One flag for each entry in entry order, the empty and the missing one included; true marks the
  // two folders.
  EXPECT_EQ(folders, (std::vector<bool>{false, false, true, false, true, false}));
  EXPECT_EQ(got, (Names{utf8(d / "one.txt"), utf8(d / "missing.jpg"),
                        utf8(d / "@eaDir" / "thumb.jpg") + " (listed)", "",
                        utf8(d / "sub" / "b.jpg") + " (listed)", utf8(d / "sub" / "b.jpg")}));
}

// A folder entry that is gone stands for nothing, not for a missing file;
// a file entry that is gone still stands for itself.
TEST(Library, AFolderEntryThatIsGoneStandsForNothing) {
  TempDir scratch("rp-lib");
  const fs::path d = scratch.path;
  touch(d / "lib" / "a.jpg");
  touch(d / "one.jpg");
  const Names entries{utf8(d / "lib"), utf8(d / "one.jpg")};
  // Declared outside the lambda so that the flags of one walk reach the next. After the first walk
  // they are true for lib and false for one.jpg, which is what tells the two apart once both are
  // gone.
  std::vector<bool> folders;
  const auto listed = [&] {
    Names got;
    WalkLibrary(
        entries, kExt,
        [&](const TLibraryPicture& p) {
          got.push_back(p.path);
          return true;
        },
        {}, &folders);
    return got;
  };
  EXPECT_EQ(listed(), (Names{utf8(d / "lib" / "a.jpg"), utf8(d / "one.jpg")}));
  fs::remove_all(d / "lib");
  fs::remove(d / "one.jpg");
  EXPECT_EQ(listed(), (Names{utf8(d / "one.jpg")}));
  touch(d / "lib" / "b.jpg");
  // The folder is listed again as soon as it is back, with its new content.
  EXPECT_EQ(listed(), (Names{utf8(d / "lib" / "b.jpg"), utf8(d / "one.jpg")}));
}

TEST(Library, SkippedNamesIgnoreCaseAndTheTrashPrefixNeedsMore) {
  // One character after the trash prefix is enough, as in .trash-0.
  for (const char* yes : {"@eaDir", "@EADIR", "$recycle.bin", "System Volume Information",
                          ".Trash-1000", ".trash-0", "#snapshot"})
    EXPECT_TRUE(IsSkippedFolderName(yes)) << yes;
  // Names are compared whole: "recycle" lacks its sign and "Snapshots" is merely similar.
  for (const char* no : {".Trash-", "eaDir", "recycle", "Snapshots", "System", "2019"})
    EXPECT_FALSE(IsSkippedFolderName(no)) << no;
}

// ------------------------------------------------------------ the order

// A library of `n` pictures in one folder.
struct Library {
  explicit Library(int n) {
    for (int i = 0; i < n; ++i) add(i);
  }
  // Adding 1000 keeps the numbers four digits wide, so byte order is number order; plain numbers
  // would put 10.jpg before 2.jpg.
  void add(int i) { touch(dir() / (std::to_string(1000 + i) + ".jpg")); }
  void remove(int i) { fs::remove(dir() / (std::to_string(1000 + i) + ".jpg")); }
  fs::path dir() const { return scratch.path / "pics"; }
  std::string name(int i) const { return utf8(dir() / (std::to_string(1000 + i) + ".jpg")); }
  // Initialised before the constructor's body runs, so add() can already use the folder there.
  TempDir scratch{"rp-order"};
};

TEST(PictureOrder, InOrderIsTheListRoundAfterRoundAndEachRoundListsAgain) {
  Library lib(3);
  TPictureOrder order({utf8(lib.dir())}, TPlayOrder::InOrder, kExt, 1);
  const auto first = order.First();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path, lib.name(0));
  EXPECT_EQ(order.Count(), -1);  // found without listing the rest
  EXPECT_TRUE(order.MayRotate());
  Names got;
  for (int i = 0; i < 2; ++i) got.push_back(order.Next()->path);
  EXPECT_EQ(got, (Names{lib.name(1), lib.name(2)}));
  // Changes during a round show from the next one on.
  lib.add(3);
  lib.remove(1);
  got.clear();
  // Three picks make the second round, without 1 and with 3; the fourth opens the third round at 0
  // again.
  for (int i = 0; i < 4; ++i) got.push_back(order.Next()->path);
  EXPECT_EQ(got, (Names{lib.name(0), lib.name(2), lib.name(3), lib.name(0)}));
  EXPECT_EQ(order.Count(), 3);
}

TEST(PictureOrder, AnEmptyLibraryDealsNothingUntilAPictureComes) {
  Library lib(0);
  // Library(0) touches no file, so nothing has created the folder yet.
  fs::create_directories(lib.dir());
  TPictureOrder order({utf8(lib.dir())}, TPlayOrder::Shuffle, kExt, 1);
  EXPECT_FALSE(order.First());
  EXPECT_FALSE(order.Next());
  lib.add(0);
  // An empty answer is not final: the next call has to look into the folder again.
  ASSERT_TRUE(order.Next());
  EXPECT_EQ(order.Count(), 1);
}

TEST(PictureOrder, RandomDrawsStayInTheList) {
  Library lib(5);
  TPictureOrder order({utf8(lib.dir())}, TPlayOrder::Random, kExt, 7);
  std::set<std::string> seen;
  // With even draws, 60 picks miss a given one of five pictures with a chance of 0.8 to the 60th,
  // about 1.5 in a million. The seed is fixed.
  for (int i = 0; i < 60; ++i) {
    const auto d = order.Next();
    ASSERT_TRUE(d);
    ASSERT_GE(d->index, 0);
    ASSERT_LT(d->index, 5);
    EXPECT_EQ(d->path, lib.name(d->index));
    seen.insert(d->path);
  }
  EXPECT_EQ(seen.size(), 5u);
}

// Every picture once a round; the last of a round never first in the next;
// rounds differ.
TEST(PictureOrder, ShuffleShowsEachOnceARoundAndNeverTheSameTwiceInARow) {
  for (const int n : {2, 3, 7, 50}) {
    SCOPED_TRACE(n);
    Library lib(n);
    TPictureOrder order({utf8(lib.dir())}, TPlayOrder::Shuffle, kExt, 12345u + n);
    std::string last;
    std::set<Names> rounds;
    for (int round = 0; round < 40; ++round) {
      Names dealt;
      for (int i = 0; i < n; ++i) {
        // First() deals the first pick of the first round, so that round needs n - 1 calls of
        // Next().
        const auto d = (round == 0 && i == 0) ? order.First() : order.Next();
        ASSERT_TRUE(d);
        // `last` lives outside the loop over rounds, so this also checks the seam between two
        // rounds. It is empty before the very first pick alone.
        if (!last.empty()) {
          ASSERT_NE(d->path, last) << "round " << round << " pick " << i;
        }
        last = d->path;
        dealt.push_back(d->path);
      }
      // Sorts a copy, because `rounds` below needs the order as dealt.
      Names sorted = dealt;
      std::sort(sorted.begin(), sorted.end());
      Names all;
      for (int i = 0; i < n; ++i) all.push_back(lib.name(i));
      ASSERT_EQ(sorted, all) << "round " << round;
      rounds.insert(dealt);
      const auto at = order.Position();
      ASSERT_TRUE(at);
      // A finished round still reports all n as shown; the count does not fall back to 0 until the
      // next pick.
      EXPECT_EQ(at->shown, n);
      EXPECT_EQ(at->size, n);
    }
    // Two pictures have one possible order: after A, B the next round may not begin with B, so it
    // is A, B again. Three have six orders, and more than 5 asks for all of them within the 40
    // rounds.
    EXPECT_GT(rounds.size(), n == 2 ? 0u : 5u);
  }
}

TEST(PictureOrder, AShuffledRoundIsTheSameForItsSeedEverywhere) {
  // Fixed: a position kept by one version or platform resumes on another.
  EXPECT_EQ(ShuffledRound(1, 8), (std::vector<std::uint32_t>{0, 3, 7, 1, 2, 6, 5, 4}));
  EXPECT_EQ(ShuffledRound(1, 8), ShuffledRound(1, 8));
  EXPECT_NE(ShuffledRound(1, 8), ShuffledRound(2, 8));
  EXPECT_TRUE(ShuffledRound(9, 0).empty());
}

// A run resumes at the kept seed and count when the list has the kept
// size; a list of another size starts a new round.
TEST(PictureOrder, ShuffleResumesWhereItStoodUnlessTheListChangedSize) {
  Library lib(6);
  Names firstRun;
  TShufflePosition kept;
  {
    TPictureOrder order({utf8(lib.dir())}, TPlayOrder::Shuffle, kExt, 99);
    for (int i = 0; i < 6; ++i) firstRun.push_back(((i == 0) ? order.First() : order.Next())->path);
    // Stopped after two of a fresh second round.
    order.Next();
    order.Next();
    kept = *order.Position();
    EXPECT_EQ(kept.shown, 2);
  }
  // The seed alone rebuilds the round. With 2 shown, places 0 and 1 are used up and the run has to
  // go on at place 2.
  const std::vector<std::uint32_t> round = ShuffledRound(kept.seed, 6);
  {
    // Another seed than the first run's 99, so a matching order can come from the kept position
    // alone.
    TPictureOrder order({utf8(lib.dir())}, TPlayOrder::Shuffle, kExt, 5);
    // Comes before First(), which then deals the round's third picture and not its first.
    order.Resume(kept);
    for (int i = 2; i < 6; ++i) {
      const auto d = (i == 2) ? order.First() : order.Next();
      ASSERT_TRUE(d);
      EXPECT_EQ(d->path, lib.name(static_cast<int>(round[static_cast<std::size_t>(i)])));
    }
    EXPECT_EQ(order.Position()->shown, 6);
  }
  lib.add(6);
  {
    TPictureOrder order({utf8(lib.dir())}, TPlayOrder::Shuffle, kExt, 5);
    order.Resume(kept);
    order.First();
    // Seven pictures no longer fit the kept size of 6, so the position is dropped: a new seed,
    // with one shown.
    EXPECT_EQ(order.Position()->size, 7);
    EXPECT_EQ(order.Position()->shown, 1);
    EXPECT_NE(order.Position()->seed, kept.seed);
  }
}

TEST(PictureOrder, TheKeptPositionGoesThroughTheStateStore) {
  nullplat::NullPlatform p;
  EXPECT_FALSE(LoadShufflePosition());
  SaveShufflePosition(TShufflePosition{0xFEEDBEEFu, 3, 10});
  EXPECT_EQ(LoadShufflePosition(), (TShufflePosition{0xFEEDBEEFu, 3, 10}));
  // Apart from the settings.
  EXPECT_TRUE(p.store->keys.count("software\\lagunet\\state"));
  // Looks for the exact key, which the state key beneath it does not satisfy.
  EXPECT_FALSE(p.store->keys.count("software\\lagunet"));
}

}  // namespace
