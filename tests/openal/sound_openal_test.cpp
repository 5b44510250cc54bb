// The OpenAL sound device in a real process: sound_probe plays through
// OpenAL Soft with its wave-file output driver, and the recorded mix is
// read back. Each run is its own process, because OpenAL reads its
// configuration once per process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ProbeRun {
  int exitCode = -1;
  bool hung = false;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SoundProbe : public testing::Test {
 protected:
  fs::path mixFile() const { return dir_ / "mix.wav"; }

  // Writes an OpenAL configuration that mixes into mixFile().
  std::string waveConfig(const std::string& channels) {
    const fs::path conf = dir_ / "alsoft.conf";
    std::ofstream(conf) << "[general]\nchannels=" << channels
                        << "\nsample-type=int16\nfrequency=22050\n[wave]\nfile="
                        << mixFile().string() << "\n";
    return conf.string();
  }

  // Runs the probe with the OpenAL variables given (all others of that
  // family removed); kills it when it has not ended after 30 s.
  ProbeRun probe(const std::string& mode, const std::map<std::string, std::string>& alsoft) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "ALSOFT_", 7) != 0) env.emplace_back(*e);
    for (const auto& [k, v] : alsoft) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    const std::string out = (dir_ / "out.txt").string();
    const std::string err = (dir_ / "err.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = RP_SOUND_PROBE;
    std::vector<char*> argv{program.data(), const_cast<char*>(mode.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ProbeRun run;
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
      return run;
    }
    // Waiting for a child process: the only way to see that it ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        run.hung = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!run.hung) run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
  }

  TempDir scratch_{"rp-sound"};
  const fs::path dir_ = scratch_.path;
};

// OpenAL's recorded output: 16-bit frames, interleaved.
struct Mix {
  int channels = 0;
  std::uint32_t rate = 0;
  bool finished = false;  // the header's sizes were written at close
  std::vector<std::int16_t> samples;
};

std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

Mix readMix(const fs::path& path) {
  const std::string f = slurp(path);
  Mix mix;
  if (f.size() < 12 || f.compare(0, 4, "RIFF") != 0) return mix;
  std::size_t pos = 12;
  while (pos + 8 <= f.size()) {
    const std::string tag = f.substr(pos, 4);
    const std::uint32_t size = le32(f, pos + 4);
    const std::size_t body = pos + 8;
    if (tag == "fmt ") {
      mix.channels = static_cast<std::uint8_t>(f[body + 2]);
      mix.rate = le32(f, body + 4);
      if (static_cast<std::uint8_t>(f[body + 14]) != 16) return Mix{};
    } else if (tag == "data") {
      mix.finished = size == f.size() - body && le32(f, 4) == f.size() - 8;
      const std::size_t n = (f.size() - body) / 2;
      mix.samples.resize(n);
      for (std::size_t i = 0; i < n; ++i)
        mix.samples[i] =
            static_cast<std::int16_t>(static_cast<std::uint8_t>(f[body + 2 * i]) |
                                      (static_cast<std::uint8_t>(f[body + 2 * i + 1]) << 8));
      break;
    }
    pos = body + size + (size & 1);
  }
  return mix;
}

std::int32_t medianOf(const std::vector<std::int16_t>& x, std::size_t from, std::size_t to) {
  std::vector<std::int16_t> part(x.begin() + static_cast<std::ptrdiff_t>(from),
                                 x.begin() + static_cast<std::ptrdiff_t>(to));
  std::nth_element(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(part.size() / 2),
                   part.end());
  return part[part.size() / 2];
}

TEST_F(SoundProbe, TwoPlaysOfOneClipOverlapAtFullLevelAndRecordedRate) {
  const ProbeRun run =
      probe("overlap", {{"ALSOFT_DRIVERS", "wave"}, {"ALSOFT_CONF", waveConfig("mono")}});
  ASSERT_FALSE(run.hung) << "the process did not end";
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "available=1\n");
  EXPECT_EQ(run.err, "");

  const Mix mix = readMix(mixFile());
  ASSERT_EQ(mix.channels, 1);
  ASSERT_EQ(mix.rate, 22050u);
  EXPECT_TRUE(mix.finished) << "the device was not closed when the process ended";
  const auto& x = mix.samples;

  // The clip is a constant quarter of full scale for 0.8 s. Alone it
  // mixes to L; both copies sound together at 2L.
  constexpr std::int32_t L = 8192;
  auto firstFrom = [&](std::size_t from, auto pred) {
    std::size_t i = from;
    while (i < x.size() && !pred(x[i])) ++i;
    return i;
  };
  const std::size_t onset1 = firstFrom(0, [](std::int16_t v) { return v > L / 2; });
  const std::size_t onset2 = firstFrom(onset1, [](std::int16_t v) { return v > 3 * L / 2; });
  const std::size_t end1 = firstFrom(onset2, [](std::int16_t v) { return v < 3 * L / 2; });
  const std::size_t end2 = firstFrom(end1, [](std::int16_t v) { return v < L / 2; });
  ASSERT_LT(end2, x.size()) << "the mix does not show a first onset, a second onset "
                               "while the first copy sounds, and both ends";
  const std::size_t m = 50;  // keep clear of the resampler's edges
  ASSERT_GT(onset2, onset1 + 4 * m);
  ASSERT_GT(end1, onset2 + 4 * m);
  ASSERT_GT(end2, end1 + 4 * m);
  EXPECT_NEAR(medianOf(x, onset1 + m, onset2 - m), L, L / 20) << "one copy, full volume";
  EXPECT_NEAR(medianOf(x, onset2 + m, end1 - m), 2 * L, L / 10) << "both copies";
  EXPECT_NEAR(medianOf(x, end1 + m, end2 - m), L, L / 20) << "the second copy alone";
  if (end2 + 2 * m < x.size()) {
    EXPECT_NEAR(medianOf(x, end2 + m, x.size()), 0, 64);
  }

  // Each copy lasts 0.8 s of mix time: played once, at its recorded rate,
  // and the first was not cut by the second.
  const double len = 0.8 * 22050;
  EXPECT_NEAR(static_cast<double>(end1 - onset1), len, len / 100);
  EXPECT_NEAR(static_cast<double>(end2 - onset2), len, len / 100);
}

TEST_F(SoundProbe, ManyPlaysAtOnceAreBoundedAndLaterPlaysStillSound) {
  const ProbeRun run =
      probe("crowd", {{"ALSOFT_DRIVERS", "wave"}, {"ALSOFT_CONF", waveConfig("mono")}});
  ASSERT_FALSE(run.hung);
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  const Mix mix = readMix(mixFile());
  ASSERT_EQ(mix.channels, 1);
  const auto& x = mix.samples;
  // One copy mixes to 512. Of 40 plays at once, 32 sound together (the
  // pool's bound); the rest are dropped, none of the 32 is cut.
  constexpr std::int32_t one = 512;
  std::size_t on = 0;
  while (on < x.size() && x[on] < one / 2) ++on;
  std::size_t off = on;
  while (off < x.size() && x[off] > one / 2) ++off;
  ASSERT_LT(off + 200, x.size());
  EXPECT_NEAR(medianOf(x, on + 50, off - 50), 32 * one, one / 2);
  EXPECT_NEAR(static_cast<double>(off - on), 0.5 * 22050, 0.5 * 22050 / 100);
  // The later play finds the sources idle again.
  std::size_t again = off;
  while (again < x.size() && x[again] < one / 2) ++again;
  std::size_t end = again;
  while (end < x.size() && x[end] > one / 2) ++end;
  ASSERT_LT(end, x.size()) << "the later play did not sound";
  ASSERT_GT(end, again + 200);
  EXPECT_NEAR(medianOf(x, again + 50, end - 50), one, one / 10);
}

TEST_F(SoundProbe, PlaysCentred) {
  const ProbeRun run =
      probe("overlap", {{"ALSOFT_DRIVERS", "wave"}, {"ALSOFT_CONF", waveConfig("stereo")}});
  ASSERT_FALSE(run.hung);
  ASSERT_EQ(run.exitCode, 0);
  const Mix mix = readMix(mixFile());
  ASSERT_EQ(mix.channels, 2);
  std::int32_t loudest = 0;
  std::size_t unequal = 0;
  for (std::size_t i = 0; i + 1 < mix.samples.size(); i += 2) {
    loudest = std::max<std::int32_t>(loudest, mix.samples[i]);
    if (std::abs(mix.samples[i] - mix.samples[i + 1]) > 2) ++unequal;
  }
  EXPECT_GT(loudest, 4000);
  EXPECT_EQ(unequal, 0u) << "left and right differ";
}

TEST_F(SoundProbe, WithoutAnOutputTheProgramRunsSilently) {
  // No usable output driver: opening the device fails.
  const ProbeRun run = probe("overlap", {{"ALSOFT_DRIVERS", "none"}});
  ASSERT_FALSE(run.hung);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "available=0\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(SoundProbe, ExitsCleanlyWhileTheBuiltInClipsSound) {
  const ProbeRun run =
      probe("builtin", {{"ALSOFT_DRIVERS", "wave"}, {"ALSOFT_CONF", waveConfig("mono")}});
  ASSERT_FALSE(run.hung) << "the process did not end";
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "available=1\n");
  EXPECT_EQ(run.err, "");
  const Mix mix = readMix(mixFile());
  EXPECT_TRUE(mix.finished) << "the device was not closed when the process ended";
  std::int32_t loudest = 0;
  for (std::int16_t v : mix.samples) loudest = std::max<std::int32_t>(loudest, std::abs(v));
  EXPECT_GT(loudest, 8000);
}

}  // namespace
