// WAVE parsing, and the built-in clips the host plays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "platform/errors.h"
#include "platform/sound.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// WAVE numbers are little-endian: 0x1234 is stored as 0x34, 0x12.
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Copies exactly four characters and no terminator, so a shorter name must be padded, as in "fmt
// ".
void putTag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// The defaults describe a valid mono 8-bit PCM clip, so a test names only the fields it changes.
// Designated initialisers must follow the order of declaration, for example rate before bits.
struct Fmt {
  std::uint16_t format = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 22050;
  std::uint16_t bits = 8;
  std::int32_t blockAlign = -1;  // -1: the right one
};

Bytes fmtBody(const Fmt& f) {
  Bytes b;
  // One mono 16-bit sample gives 1 * 16 / 8 = 2 bytes. With 4 bits the division gives 0, so that
  // case passes a block size of its own.
  const std::uint16_t block = f.blockAlign >= 0
                                  ? static_cast<std::uint16_t>(f.blockAlign)
                                  : static_cast<std::uint16_t>(f.channels * f.bits / 8);
  put16(b, f.format);
  put16(b, f.channels);
  put32(b, f.rate);
  put32(b, f.rate * block);
  put16(b, block);
  put16(b, f.bits);
  return b;
}

// A chunk as stored: tag, size (the body's unless given), body, pad byte.
Bytes chunk(const char* tag, const Bytes& body, std::int64_t size = -1, bool pad = true) {
  // The stored size leaves out the pad byte: a body of 5 bytes is stored with size 5 but takes 8 +
  // 5 + 1 = 14 bytes. Passing a size writes a false one without changing the body.
  Bytes b;
  putTag(b, tag);
  put32(b, size >= 0 ? static_cast<std::uint32_t>(size) : static_cast<std::uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (pad && body.size() % 2) b.push_back(0);
  return b;
}

Bytes riff(const std::vector<Bytes>& chunks, const char* form = "WAVE", std::int64_t size = -1) {
  Bytes inner;
  putTag(inner, form);
  for (const Bytes& c : chunks) inner.insert(inner.end(), c.begin(), c.end());
  Bytes b;
  putTag(b, "RIFF");
  // The RIFF size counts the form tag and the chunks, but not the eight bytes of the tag and size
  // before them.
  put32(b, size >= 0 ? static_cast<std::uint32_t>(size) : static_cast<std::uint32_t>(inner.size()));
  b.insert(b.end(), inner.begin(), inner.end());
  return b;
}

Bytes samples(std::size_t n) {
  Bytes b(n);
  // Gives 3, 10, 17, 24, 31 and so on, wrapping at 256. Neighbours differ, so a lost or shifted
  // byte shows when the data is compared.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

TEST(ParseWave, ReadsFormatAndSamplesWhateverTheChunkOrder) {
  const Bytes pcm = samples(5);                            // odd: the data chunk carries a pad byte
  const Bytes list = chunk("LIST", Bytes{'I', 'N', 'F'});  // odd, padded
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"fmt then data", riff({chunk("fmt ", fmtBody({})), chunk("data", pcm)})},
      {"data, odd chunk, then fmt", riff({chunk("data", pcm), list, chunk("fmt ", fmtBody({}))})},
      {"extended fmt chunk", riff({chunk("fmt ",
                                         [] {
                                           Bytes b = fmtBody({});
                                           // Lengthens the body from 16 to 18 bytes, so the parser
                                           // has to accept an fmt chunk longer than the basic one.
                                           put16(b, 0);  // cbSize
                                           return b;
                                         }()),
                                   chunk("data", pcm)})},
      {"last pad byte missing", riff({chunk("fmt ", fmtBody({})), chunk("data", pcm, -1, false)})},
      // Streamed files leave the RIFF size at its largest.
      {"RIFF size past the end",
       riff({chunk("fmt ", fmtBody({})), chunk("data", pcm)}, "WAVE", 0xFFFFFFFF)},
  };
  // The cases differ only in how the file is laid out, so the same clip is expected from each.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const plat::WaveClip clip = plat::parseWave(c.file, "test.wav");
    EXPECT_EQ(clip.sampleRate, 22050u);
    EXPECT_EQ(clip.bitsPerSample, 8);
    EXPECT_EQ(clip.channels, 1);
    // Also shows that the pad byte after the five samples isn't taken as sound.
    EXPECT_EQ(clip.data, pcm);
  }
}

TEST(ParseWave, SecondsCountWholeSamples) {
  // 22050 bytes at two bytes a sample make 11025 samples, one second at that rate. Counting bytes
  // as samples would give 2.0.
  const Bytes pcm16 = samples(2 * 11025);
  const plat::WaveClip clip = plat::parseWave(
      riff({chunk("fmt ", fmtBody({.rate = 11025, .bits = 16})), chunk("data", pcm16)}), "x");
  EXPECT_EQ(clip.bitsPerSample, 16);
  EXPECT_DOUBLE_EQ(clip.seconds(), 1.0);
  // A clip with no data or format has length 0, not the result of a division by zero.
  EXPECT_DOUBLE_EQ(plat::WaveClip{}.seconds(), 0.0);
}

TEST(ParseWave, RejectsMalformedFilesNamingTheClipAndTheReason) {
  const Bytes pcm = samples(8);
  const Bytes fmt = chunk("fmt ", fmtBody({}));
  // A whole fmt chunk takes 24 bytes, so the case with RIFF size 4 + fmt.size() stores 28: the
  // form tag and fmt are inside, and this chunk follows in the file but outside the RIFF.
  const Bytes data = chunk("data", pcm);
  Bytes shortFmt = fmtBody({});
  // Cuts the last two bytes, which hold the bits per sample.
  shortFmt.resize(14);
  // Values that could trip a second check are kept consistent, so the message names the intended
  // reason. The 24-bit case has 9 bytes, three whole samples, and the 4-bit case has a block size
  // that isn't 0.
  struct Case {
    const char* what;
    Bytes file;
    const char* reason;  // a word the message must carry
  } cases[] = {
      {"empty", {}, "too short"},
      {"header only", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0}, "too short"},
      {"not RIFF",
       [&] {
         Bytes b = riff({fmt, data});
         b[3] = 'X';
         return b;
       }(),
       "not a RIFF"},
      {"RIFF of another form", riff({fmt, data}, "AVI "), "WAVE"},
      {"no fmt", riff({data}), "no \"fmt \""},
      {"no data", riff({fmt}), "no \"data\""},
      {"data outside the RIFF size", riff({fmt, data}, "WAVE", 4 + fmt.size()), "no \"data\""},
      {"fmt too short", riff({chunk("fmt ", shortFmt), data}), "too short"},
      {"two fmt chunks", riff({fmt, fmt, data}), "more than one"},
      {"two data chunks", riff({fmt, data, data}), "more than one"},
      {"float samples", riff({chunk("fmt ", fmtBody({.format = 3, .bits = 32})), data}), "PCM"},
      {"extensible format", riff({chunk("fmt ", fmtBody({.format = 0xFFFE})), data}), "PCM"},
      {"stereo", riff({chunk("fmt ", fmtBody({.channels = 2})), data}), "mono"},
      {"24-bit", riff({chunk("fmt ", fmtBody({.bits = 24})), chunk("data", samples(9))}), "bits"},
      {"4-bit", riff({chunk("fmt ", fmtBody({.bits = 4, .blockAlign = 1})), data}), "bits"},
      {"rate 0", riff({chunk("fmt ", fmtBody({.rate = 0})), data}), "sample rate"},
      {"block size wrong", riff({chunk("fmt ", fmtBody({.blockAlign = 2})), data}), "block"},
      {"16-bit data ends mid-sample",
       riff({chunk("fmt ", fmtBody({.bits = 16})), chunk("data", samples(7))}), "inside a sample"},
      {"empty data", riff({fmt, chunk("data", {})}), "empty"},
      // Hostile sizes: a chunk that claims more than the file holds.
      {"data size 4 GiB", riff({fmt, chunk("data", pcm, 0xFFFFFFFF)}), "past the end"},
      {"fmt size 4 GiB", riff({chunk("fmt ", fmtBody({}), 0xFFFFFFF0), data}), "past the end"},
      {"data truncated",
       [&] {
         Bytes b = riff({fmt, data});
         // Leaves 5 of the 8 sample bytes, while the data chunk still claims 8.
         b.resize(b.size() - 3);
         return b;
       }(),
       "past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      plat::parseWave(c.file, "rain.wav");
      // Reached only if parsing returns. An exception of another type isn't caught here and fails
      // the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const plat::SoundError& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr("\"rain.wav\""));
      EXPECT_THAT(e.what(), testing::HasSubstr(c.reason));
    }
  }
}

TEST(BuiltInSounds, HaveTheListedFormatsRatesAndLengths) {
  // The lengths are those the HostSounds test expects, so replacing a clip means updating both
  // lists.
  struct Case {
    const char* name;
    std::uint32_t rate;
    int bits;
    double seconds;
  } cases[] = {
      {"thunder1.wav", 22050, 8, 8.10}, {"thunder2.wav", 22050, 8, 8.20},
      {"bird1.wav", 22050, 8, 1.85},    {"bird2.wav", 11025, 8, 1.48},
      {"bird3.wav", 11025, 8, 3.33},    {"bird4.wav", 22050, 16, 1.69},
      {"bird5.wav", 22050, 8, 2.23},    {"bird6.wav", 11025, 8, 3.84},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = assets::get(c.name);
    ASSERT_FALSE(bytes.empty());
    const plat::WaveClip clip = plat::parseWave(bytes, c.name);
    EXPECT_EQ(clip.channels, 1);
    EXPECT_EQ(clip.sampleRate, c.rate);
    EXPECT_EQ(clip.bitsPerSample, c.bits);
    EXPECT_NEAR(clip.seconds(), c.seconds, 0.005);
  }
}

// Peak level of a clip, as a fraction of full scale.
double peak(const plat::WaveClip& clip) {
  double top = 0;
  // Steps by whole samples, one byte or two. An empty clip skips the loop and has peak 0.
  for (std::size_t i = 0; i < clip.data.size(); i += clip.bitsPerSample / 8u) {
    double v;
    if (clip.bitsPerSample == 8) {
      // 8-bit WAVE samples are unsigned with silence at 128: 0 gives -1 and 255 gives about 0.99.
      v = (clip.data[i] - 128) / 128.0;
    } else {
      // The low byte comes first. The cast restores the sign: bytes 0x00, 0x80 form 0x8000, which
      // becomes -32768 and so -1.
      v = static_cast<std::int16_t>(clip.data[i] | (clip.data[i + 1] << 8)) / 32768.0;
    }
    top = std::max(top, v < 0 ? -v : v);
  }
  return top;
}

TEST(BuiltInSounds, ThunderCracksFirstThenRumblesAway) {
  // A loud start, then a tail that is quieter in the last second than in
  // the second after the crack, and silent right at the end.
  for (const char* name : {"thunder1.wav", "thunder2.wav"}) {
    SCOPED_TRACE(name);
    const plat::WaveClip clip = plat::parseWave(assets::get(name), name);
    auto window = [&](double from, double to) {
      // The copy keeps the format, so peak() decodes the slice just as it would the whole clip.
      plat::WaveClip part = clip;
      // Seconds times the rate is a sample number, and serves as a byte offset because both
      // thunder clips are 8-bit. At 22050 Hz the window from 6 to 7 s covers bytes 132300 to
      // 154350.
      part.data.assign(clip.data.begin() + static_cast<std::ptrdiff_t>(from * clip.sampleRate),
                       clip.data.begin() + static_cast<std::ptrdiff_t>(to * clip.sampleRate));
      return peak(part);
    };
    EXPECT_GT(window(0.0, 0.2), 0.8);
    EXPECT_GT(window(1.0, 3.0), 4 * window(6.0, 7.0));
    // Below 0.02 an 8-bit sample may be at most 2 steps from 128, since 2 / 128 is about 0.016 and
    // 3 / 128 about 0.023. A clip that ended louder could click.
    EXPECT_LT(window(clip.seconds() - 0.05, clip.seconds()), 0.02);
  }
}

}  // namespace
