// rainpond --record: the file is decoded back with libwebp's own animation
// decoder and compared with the frames the effect drew.
#include "saver/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webp/demux.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/picture_writers.h"
#include "platform/services.h"
#include "platform/startup.h"
#include "platform/ws.h"
#include "saver/snapshot.h"
#include "settings/Settings.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Reads raw bytes through stream buffer iterators, which don't skip whitespace values as formatted
// input would. A file that can't be opened gives an empty vector, which decode() then turns into
// an animation without frames.
std::vector<std::uint8_t> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Animation {
  int width = 0;
  int height = 0;
  // Starts at -1 because 0 is a real value, meaning endless play. A file that failed to decode
  // can't pass for one that loops for ever.
  int loops = -1;
  std::vector<int> durations;                   // ms
  std::vector<std::vector<std::uint8_t>> rgba;  // whole canvas per frame
};

// Any failure returns what was gathered so far, so callers check the size or the number of frames
// before they index into rgba.
Animation decode(const fs::path& file) {
  Animation a;
  const std::vector<std::uint8_t> bytes = readFile(file);
  // WebPData only points at the bytes. The vector has to stay alive and unchanged until the
  // decoder is deleted.
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return a;
  options.color_mode = MODE_RGBA;
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &options);
  if (dec == nullptr) return a;
  WebPAnimInfo info;
  if (WebPAnimDecoderGetInfo(dec, &info)) {
    a.width = static_cast<int>(info.canvas_width);
    a.height = static_cast<int>(info.canvas_height);
    a.loops = static_cast<int>(info.loop_count);
    int previous = 0;
    while (WebPAnimDecoderHasMoreFrames(dec)) {
      std::uint8_t* pixels = nullptr;
      int timestamp = 0;  // when the frame stops showing
      if (!WebPAnimDecoderGetNext(dec, &pixels, &timestamp)) break;
      // The decoder reports end times, so a duration is the step from the previous end: 100, 170,
      // 200 become 100, 70, 30.
      a.durations.push_back(timestamp - previous);
      previous = timestamp;
      // The pixels belong to the decoder, which reuses them for the next frame, so each canvas is
      // copied out.
      a.rgba.emplace_back(pixels, pixels + std::size_t{info.canvas_width} * info.canvas_height * 4);
    }
  }
  WebPAnimDecoderDelete(dec);
  return a;
}

// Mean absolute difference per colour channel.
double meanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // Pictures that can't be compared count as the largest possible difference, which makes every
  // check for a small difference fail.
  if (a.size() != b.size() || a.empty()) return 255.0;
  std::uint64_t sum = 0, n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Alpha is left out of both the sum and the count. Equal alpha values would otherwise pull the
    // mean down by a quarter.
    if (i % 4 == 3) continue;  // alpha
    sum += static_cast<std::uint64_t>(std::abs(int{a[i]} - int{b[i]}));
    ++n;
  }
  return static_cast<double>(sum) / static_cast<double>(n);
}

// Points the settings folder at a temporary one and resets the global settings and picture list
// before each test, so that neither the user's own settings nor an earlier test can change what is
// drawn.
class Record : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied at once, since the pointer from getenv may not survive the setenv below.
    // The flag tells a variable that was unset from one that was empty, so TearDown() can restore
    // either state.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) savedXdg_ = old;
    hadXdg_ = old != nullptr;
    ::setenv("XDG_CONFIG_HOME", config.path.string().c_str(), 1);
    Settings = TSettings{};
    BackPicList.clear();
    plat::registerPictureDecoders();
  }
  void TearDown() override {
    if (hadXdg_)
      ::setenv("XDG_CONFIG_HOME", savedXdg_.c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  // Stores settings where the run will read them (this test's own folder).
  void store(const TSettings& s) {
    // The real platform services are needed just for the save. Putting the old ones back lets the
    // run under test start as it would without this call.
    const plat::Services saved = plat::services();
    plat::installPlatformServices();
    SaveSettings(s, {});
    plat::services() = saved;
  }
  static int run(int (*entry)(const std::vector<std::string>&, const TRunOverrides&),
                 const std::vector<std::string>& args, std::string& err) {
    ::testing::internal::CaptureStderr();
    // The entry point is called in this process with no overrides. What it writes to stderr is
    // captured, so a test can compare the text as well as the exit code.
    const int code = entry(args, {});
    err = ::testing::internal::GetCapturedStderr();
    return code;
  }
  // Lists the names directly in the output folder, so a temporary file left behind shows up too.
  // Directory order is unspecified: compare more than one name without regard to order.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out.path))
      names.push_back(e.path().filename().string());
    return names;
  }
  // The settings have a folder of their own, so the settings file never appears among the
  // leftovers in the output folder.
  TempDir config;
  TempDir out;

 private:
  std::string savedXdg_;
  bool hadXdg_ = false;
};

TEST_F(Record, EveryRenderTickIsAFrameShownForTheRenderInterval) {
  // The block texture renders every 50 ms, the pixel texture every 60 ms.
  struct Case {
    std::int32_t scale;
    int interval;
  };
  // The scale is stored as a setting and has to reach the recording through the settings file, as
  // run() passes no overrides.
  for (const Case c : {Case{2, 50}, Case{1, 60}}) {
    SCOPED_TRACE("DropScale " + std::to_string(c.scale));
    TSettings s;
    s.DropScale = c.scale;
    store(s);
    const fs::path file = out.path / ("rain" + std::to_string(c.scale) + ".webp");
    std::string err;
    ASSERT_EQ(
        run(RunRecord, {"--record", file.string(), "--frames", "9", "--size", "160x120"}, err), 0)
        << err;
    EXPECT_EQ(err, "");

    const Animation a = decode(file);
    EXPECT_EQ(a.width, 160);
    EXPECT_EQ(a.height, 120);
    EXPECT_EQ(a.loops, 0) << "plays for ever";
    // This covers the last frame as well. It has no successor to end it, so its length comes from
    // the end time given to the writer.
    EXPECT_THAT(a.durations, ::testing::Each(c.interval));
    // Nine frames asked for must give nine in the file. Two equal neighbours would be merged into
    // one longer frame and make the count fall short.
    ASSERT_EQ(a.rgba.size(), 9u);
    // The rain moves: no two neighbouring frames are the same picture.
    for (std::size_t i = 1; i < a.rgba.size(); ++i)
      EXPECT_GT(meanDifference(a.rgba[i - 1], a.rgba[i]), 0.05) << "frame " << i;
  }
  EXPECT_THAT(leftovers(), ::testing::UnorderedElementsAre("rain1.webp", "rain2.webp"));
}

TEST_F(Record, TheFileHoldsTheFramesAsDrawn) {
  // The effect's own frames, taken as they reach the window, beside what the
  // file gives back: each decoded frame is its own frame up to the lossy
  // encoding.
  class Tee : public offscreen::FrameSink {
   public:
    explicit Tee(plat::WebpAnimationWriter& w) : writer(w) {}
    // Keeps a copy of each frame, then passes the same surface on to the writer, so both sides see
    // identical pixels.
    void frame(const ws::PixelSurface& s, std::uint64_t ms) override {
      std::vector<std::uint8_t> rgba;
      for (std::int32_t y = 0; y < s.height; ++y) {
        // Each row is fetched through row(), which leaves row order and padding to the surface.
        // The step of bpp / 8 bytes takes 24 and 32 bit surfaces alike.
        const std::uint8_t* p = s.row(y);
        for (std::int32_t x = 0; x < s.width; ++x, p += s.bpp / 8)
          rgba.insert(rgba.end(), {p[2], p[1], p[0], 255});
      }
      drawn.push_back(std::move(rgba));
      writer.addFrame(s, ms);
    }
    // The end time closes the last frame, and finish() completes the file. Without it there would
    // be nothing to decode.
    void end(const ws::PixelSurface&, std::uint64_t ms) override { writer.finish(ms); }
    // Held by reference, so the writer must be declared before the Tee and outlive it.
    plat::WebpAnimationWriter& writer;
    std::vector<std::vector<std::uint8_t>> drawn;
  };

  offscreen::Options o;
  o.file = (out.path / "tee.webp").string();
  o.frames = 8;
  o.width = 200;
  o.height = 150;
  plat::WebpAnimationWriter writer(o.file, o.width, o.height);
  Tee tee(writer);
  // Runs the whole effect before it returns, so both the drawn frames and the file are complete on
  // the next line.
  offscreen::runEffect(o, tee);

  const Animation a = decode(o.file);
  // The counts are asserted before the loop, because it indexes both lists with the same i.
  ASSERT_EQ(tee.drawn.size(), 8u);
  ASSERT_EQ(a.rgba.size(), 8u);
  // Lossy coding leaves about 5 per channel on this picture; red and blue
  // swapped give about 15, a frame upside down or skewed more.
  for (std::size_t i = 0; i < a.rgba.size(); ++i)
    EXPECT_LT(meanDifference(a.rgba[i], tee.drawn[i]), 8.0) << "frame " << i;
}

TEST_F(Record, BadArgumentsAreNamedAndLeaveNoFile) {
  const std::string f = (out.path / "x.webp").string();
  struct Case {
    std::vector<std::string> args;
    const char* named;
  };
  // The cases cover a missing value, a value that is another option, text that is no number,
  // values outside the range, a size without its second half and an unknown option.
  const Case cases[] = {
      {{"--record"}, "--record: expects the name of the WebP file"},
      {{"--record", "--frames", "3"}, "--record"},
      {{"--record", f, "--frames"}, "--frames"},
      {{"--record", f, "--frames", "0"}, "--frames"},
      {{"--record", f, "--frames", "abc"}, "--frames"},
      {{"--record", f, "--frames", "-2"}, "--frames"},
      {{"--record", f, "--frames", "6001"}, "--frames"},
      {{"--record", f, "--size", "0x5"}, "--size"},
      {{"--record", f, "--size", "99999x2"}, "--size"},
      {{"--record", f, "--size", "16384x2"}, "--size"},  // past WebP's largest side
      {{"--record", f, "--size", "800"}, "--size"},
      {{"--record", f, "--colour", "red"}, "unknown argument '--colour'"},
  };
  // Every refusal gives exit code 1, names the argument at fault and adds the usage line, so the
  // user sees both what was wrong and what is expected.
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(run(RunRecord, c.args, err), 1) << ::testing::PrintToString(c.args);
    EXPECT_THAT(err, HasSubstr(c.named)) << ::testing::PrintToString(c.args);
    EXPECT_THAT(err, HasSubstr("usage: rainpond --record FILE.webp"));
  }
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(Record, UnwritableFileIsAClearErrorAndLeavesNothing) {
  // A folder that does not exist, and a folder standing where the file
  // should go, both fail before the first frame.
  fs::create_directory(out.path / "taken.webp");
  struct Case {
    fs::path file;
    std::string message;
  };
  // The first message speaks of a temporary file because the recording is written beside its
  // target under another name. The second is raised for the target itself, which exists but is a
  // folder.
  const Case cases[] = {
      {out.path / "no-such-folder" / "rain.webp",
       "rainpond: cannot write " + (out.path / "no-such-folder" / "rain.webp").string() +
           ": cannot create a temporary file in " + (out.path / "no-such-folder").string() +
           ": No such file or directory\n"},
      {out.path / "taken.webp",
       "rainpond: " + (out.path / "taken.webp").string() + ": not a regular file\n"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(
        run(RunRecord, {"--record", c.file.string(), "--frames", "3", "--size", "64x48"}, err), 1);
    // The text is compared whole, so a failed write must not print the usage line as a bad
    // argument does.
    EXPECT_EQ(err, c.message);
  }
  EXPECT_THAT(leftovers(), ::testing::ElementsAre("taken.webp"));
  // The folder in the way is neither replaced nor written into.
  EXPECT_TRUE(fs::is_empty(out.path / "taken.webp"));
}

// A frame the same as the one before lengthens it (as libwebp's animation
// encoder does); frames keep the times they were given, and the file is a
// WebP file libwebp's demuxer takes whole.
TEST_F(Record, RepeatedFramesLengthenTheFrameBefore) {
  std::vector<std::uint8_t> a(48 * 32 * 4, 0x40), b(48 * 32 * 4, 0xC0);
  // The surface only points into the vector it is given, so the vector has to outlive each
  // addFrame() call that uses it.
  auto surface = [](std::vector<std::uint8_t>& px) {
    ws::PixelSurface s;
    s.bits = px.data();
    s.width = 48;
    s.height = 32;
    s.bpp = 32;
    s.pitch = 48 * 4;
    return s;
  };
  const fs::path file = out.path / "repeat.webp";
  {
    plat::WebpAnimationWriter w(file.string(), 48, 32);
    // The scratch file stands in the target's own folder and starts with the target's name, so the
    // check on leftovers at the end would find it.
    EXPECT_THAT(w.scratchPath(), ::testing::StartsWith(file.string() + "."));
    EXPECT_TRUE(fs::exists(w.scratchPath()));
    w.addFrame(surface(a), 0);
    w.addFrame(surface(a), 50);
    w.addFrame(surface(b), 100);
    // Only the frame directly before counts as a repeat. This picture equals the first one, but
    // another lies between them, so it becomes a frame of its own.
    w.addFrame(surface(a), 170);
    w.finish(200);
    // An empty path means that no scratch file is left: the recording now stands under its final
    // name.
    EXPECT_EQ(w.scratchPath(), "");
  }
  const Animation anim = decode(file);
  EXPECT_EQ(anim.width, 48);
  EXPECT_EQ(anim.height, 32);
  EXPECT_EQ(anim.loops, 0);
  // The frame at 50 melts into the one at 0, which then lasts until 100. The next runs from 100 to
  // 170, and the last from 170 to the end time of 200.
  EXPECT_THAT(anim.durations, ::testing::ElementsAre(100, 70, 30));
  ASSERT_EQ(anim.rgba.size(), 3u);
  // The first byte of the canvas is enough, as each picture has a single colour. The margin of 3
  // allows for the lossy encoding.
  EXPECT_NEAR(anim.rgba[0][0], 0x40, 3);
  EXPECT_NEAR(anim.rgba[1][0], 0xC0, 3);
  EXPECT_NEAR(anim.rgba[2][0], 0x40, 3);

  const std::vector<std::uint8_t> bytes = readFile(file);
  WebPData data{bytes.data(), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  ASSERT_NE(demux, nullptr) << "not a whole WebP file";
  EXPECT_EQ(WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT), 3u);
  // The background is opaque black: full alpha in the top byte and no colour below it.
  EXPECT_EQ(WebPDemuxGetI(demux, WEBP_FF_BACKGROUND_COLOR), 0xFF000000u);
  WebPDemuxDelete(demux);
  EXPECT_THAT(leftovers(), ::testing::ElementsAre("repeat.webp"));
}

}  // namespace
