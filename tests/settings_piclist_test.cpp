// The stored picture-list format: reader cases, writer cases, and the
// writer/reader round trip over random lists.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "settings/Settings.h"

namespace {

using List = std::vector<std::string>;

// Holds one reader case. The text is a std::string and not a plain literal pointer because two
// cases carry a NUL in the middle, which only a string with its own length can hold.
struct ReadCase {
  const char* what;
  std::string text;
  List expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// ReadCase. Without it, a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class ReadPicListCase : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadPicListCase, ReadsTheEntries) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(ReadPicList(c.text), c.expected) << c.what;
}

// Hex escapes take every hex digit that follows, so the control character case splits its literal:
// joined, \x01b would become one escape. The NUL cases pass an explicit length (7 for a;b\0c;d)
// because the constructor from a bare literal would stop at the NUL and the reader would never
// meet it. Note the pair x.jpg; and x.jpg; with a blank: only a delimiter that ends the text
// exactly adds an empty entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadPicListCase,
    ::testing::Values(
        ReadCase{"two files, the first quoted",
                 "\"C:\\a b.jpg\";D:\\c.png",
                 {"C:\\a b.jpg", "D:\\c.png"}},
        ReadCase{"trailing delimiter adds an empty entry", "x.jpg;", {"x.jpg", ""}},
        ReadCase{"blanks after a trailing delimiter add nothing", "x.jpg; ", {"x.jpg"}},
        ReadCase{"unterminated quote keeps the rest, last character included",
                 "a.png;\"C:\\my pics\\b.jpg",
                 {"a.png", "C:\\my pics\\b.jpg"}},
        ReadCase{"unterminated quote of one character", "\"x", {"x"}},
        ReadCase{"a lone quote is one empty entry", "\"", {""}},
        ReadCase{"empty text is an empty list", "", {}},
        ReadCase{"only blanks is an empty list", " \t\r\n ", {}},
        ReadCase{"two quotes are one empty entry", "\"\"", {""}},
        ReadCase{"a lone delimiter is two empty entries", ";", {"", ""}},
        ReadCase{"empty entries between delimiters", "a;;b", {"a", "", "b"}},
        ReadCase{"doubled quotes stand for one", "\"say \"\"hi\"\".jpg\"", {"say \"hi\".jpg"}},
        ReadCase{"quoted delimiter stays in the entry", "\"a;b\";c", {"a;b", "c"}},
        ReadCase{"a bare space splits an entry", "C:\\a b.jpg", {"C:\\a", "b.jpg"}},
        ReadCase{"a control character splits an entry",
                 "a\x01"
                 "b",
                 {"a", "b"}},
        ReadCase{"control characters inside quotes are kept", "\"a\tb\x1f\"", {"a\tb\x1f"}},
        ReadCase{
            "leading and trailing blanks are skipped", "  \t a.jpg ;  b.jpg  ", {"a.jpg", "b.jpg"}},
        ReadCase{"text after a closing quote is another entry", "\"a\"b", {"a", "b"}},
        ReadCase{"UTF-8 passes unchanged",
                 "/home/u/\xE5\xAE\x8B.jpg;\"/tmp/\xC3\xA9 x.png\"",
                 {"/home/u/\xE5\xAE\x8B.jpg", "/tmp/\xC3\xA9 x.png"}},
        ReadCase{"bytes above 0x7f are never blanks", "\xA0\xFF;\x80", {"\xA0\xFF", "\x80"}},
        ReadCase{"the text ends at a NUL", std::string("a;b\0c;d", 7), {"a", "b"}},
        ReadCase{"a NUL right after a delimiter", std::string("a;\0b", 4), {"a", ""}}));

struct WriteCase {
  const char* what;
  List list;
  std::string expected;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.what; }

// A fixture of its own is needed because the parameter type belongs to the fixture; it also lets
// both suites use the prefix Cases.
class WritePicListCase : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WritePicListCase, WritesTheText) {
  const WriteCase& c = GetParam();
  EXPECT_EQ(WritePicList(c.list), c.expected) << c.what;
}

// A single empty entry is written as two quotes because empty text reads back as an empty list.
// Among other entries the delimiters are enough: "", a, "" becomes ;a; and reads back as three
// entries. Blanks, quotes, delimiters and control characters force quoting, while DEL and bytes
// above it do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, WritePicListCase,
    ::testing::Values(
        WriteCase{"the two files", {"C:\\a b.jpg", "D:\\c.png"}, "\"C:\\a b.jpg\";D:\\c.png"},
        WriteCase{"empty list", {}, ""}, WriteCase{"one empty entry", {""}, "\"\""},
        WriteCase{"empty entries among others are bare", {"", "a", ""}, ";a;"},
        WriteCase{"doubled quote", {"a\"b"}, "\"a\"\"b\""},
        WriteCase{"delimiter inside", {"a;b"}, "\"a;b\""},
        WriteCase{"control character", {"a\x01"}, "\"a\x01\""},
        WriteCase{"leading and trailing blanks", {" a ", "b"}, "\" a \";b"},
        WriteCase{"DEL and UTF-8 stay bare", {"a\x7f", "\xC3\xA9"}, "a\x7f;\xC3\xA9"}));

// Any list of entries without NUL written by the writer reads back as the
// same list. Entries are drawn mostly from the characters that matter to
// the format, so quoting, doubling and empty entries all come up often.
TEST(PicListRoundTrip, RandomListsReadBackUnchanged) {
  // The fixed seed makes a failing list come up again on the next run with the same standard
  // library.
  std::mt19937 rng(20261215);
  // Holds no NUL, so building it from a literal keeps every character, and size() gives the right
  // upper bound for the picks below.
  const std::string special = " \t\r\n\x01\x1f\";\\:/.ab\x7f\x80\xE5\xFF";
  std::uniform_int_distribution<int> listSize(0, 6);
  std::uniform_int_distribution<int> entrySize(0, 8);
  std::uniform_int_distribution<int> pickSpecial(0, static_cast<int>(special.size()) - 1);
  // Starts at 1 because the reader stops at a NUL, so an entry with one could not read back. The
  // type is int because the distribution is not defined for char.
  std::uniform_int_distribution<int> anyByte(1, 255);
  std::bernoulli_distribution useSpecial(0.7);
  for (int round = 0; round < 20000; ++round) {
    // Parentheses matter here: they make that many empty strings, which the loop then fills. An
    // entry that draws size 0 stays empty.
    List list(static_cast<std::size_t>(listSize(rng)));
    for (std::string& entry : list) {
      const int n = entrySize(rng);
      for (int i = 0; i < n; ++i) {
        entry += useSpecial(rng) ? special[static_cast<std::size_t>(pickSpecial(rng))]
                                 : static_cast<char>(anyByte(rng));
      }
    }
    const std::string text = WritePicList(list);
    // ASSERT ends the test at the first mismatch, so a broken format reports one text and not
    // thousands.
    ASSERT_EQ(ReadPicList(text), list) << "text: " << text;
  }
}

}  // namespace
