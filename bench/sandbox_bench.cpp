// What decoding in a child costs: the extra time per picture (starting the
// child and carrying the fitted pixels back) at 1920 x 1080 and 3840 x 2160,
// against the same decode in this process; the main thread's copy at each
// hand-over; and the saver's own peak memory while a 24-megapixel JPEG
// decodes, in the child and in the process. Run it on two cores as the
// target machines have them: taskset -c 0,1 build/release/bench/sandbox_bench
//
// The child is this program started again (its main runs the helper first).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/photo_jpeg.h"
#include "platform/null/null.h"
#include "platform/pictures.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/startup.h"
#include "platform/ws.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kPhotoW = 6000;
constexpr std::int32_t kPhotoH = 4000;

// A photo-like 6000 x 4000 JPEG, written once to the temporary folder.
std::string photoFile() {
  static const std::string path = [] {
    const std::string p = (fs::temp_directory_path() / "rainpond-sandbox-bench.jpg").string();
    const std::vector<std::uint8_t> bytes = bench::makePhotoJpeg(kPhotoW, kPhotoH);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
  }();
  return path;
}

// A small picture: its decode costs next to nothing, so the difference
// between the two ways is the child's start and the pixels' way back.
std::string smallFile() {
  static const std::string path = [] {
    const std::string p = (fs::temp_directory_path() / "rainpond-sandbox-bench.png").string();
    fs::copy_file(RP_SOURCE_DIR "/tests/fixtures/png_quadrants.png", p,
                  fs::copy_options::overwrite_existing);
    return p;
  }();
  return path;
}

// Decoded in a child: the platform's decoding service, which main
// installs.
plat::Image inChild(const plat::PictureRequest& r) { return plat::services().decodePicture(r); }

plat::PictureRequest requestFor(const std::string& file, std::int32_t w, std::int32_t h) {
  plat::PictureRequest r;
  r.path = file;
  r.width = w;
  r.height = h;
  return r;
}

// The same for the benchmark's target size (its two arguments).
plat::PictureRequest requestFor(const std::string& file, const benchmark::State& state) {
  return requestFor(file, static_cast<std::int32_t>(state.range(0)),
                    static_cast<std::int32_t>(state.range(1)));
}

void sides(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}

// The same with a target of 16 x 16 as well: the child's start alone.
void startAndSides(benchmark::internal::Benchmark* b) {
  b->Args({16, 16});
  sides(b);
}

void BM_SmallPictureHere(benchmark::State& state) {
  const auto r = requestFor(smallFile(), state);
  for (auto _ : state) benchmark::DoNotOptimize(plat::decodePictureHere(r));
}
BENCHMARK(BM_SmallPictureHere)->Apply(startAndSides);

void BM_SmallPictureInChild(benchmark::State& state) {
  const auto r = requestFor(smallFile(), state);
  for (auto _ : state) benchmark::DoNotOptimize(inChild(r));
}
BENCHMARK(BM_SmallPictureInChild)->Apply(startAndSides)->UseRealTime();

void BM_PhotoHere(benchmark::State& state) {
  const auto r = requestFor(photoFile(), state);
  for (auto _ : state) benchmark::DoNotOptimize(plat::decodePictureHere(r));
}
BENCHMARK(BM_PhotoHere)->Apply(sides);

void BM_PhotoInChild(benchmark::State& state) {
  const auto r = requestFor(photoFile(), state);
  for (auto _ : state) benchmark::DoNotOptimize(inChild(r));
}
BENCHMARK(BM_PhotoInChild)->Apply(sides)->UseRealTime();

// The hand-over: the loader's 24-bit display into the host's 32-bit
// background, on the main thread, as OnPictureReady copies it.
void BM_HandOverCopy(benchmark::State& state) {
  const auto w = static_cast<std::int32_t>(state.range(0));
  const auto h = static_cast<std::int32_t>(state.range(1));
  nullplat::NullWindowSystem system(w, h);
  ws::install(&system);
  auto display = ws::createBitmap(w, h, 24);
  auto back = ws::createBitmap(w, h, 32);
  for (auto _ : state) ws::bitBlt(back->dc(), 0, 0, w, h, display->dc(), 0, 0);
  ws::install(nullptr);
}
BENCHMARK(BM_HandOverCopy)->Apply(sides);

// The saver's own peak memory (a process started for it, which decodes the
// photo for 3840 x 2160 once, in a child or in itself).
void BM_SaverPeakWhileAPhotoDecodes(benchmark::State& state) {
  const bool child = state.range(0) == 1;
  double peakMb = 0;
  for (auto _ : state) {
    std::string photo = photoFile();
    std::string mode = child ? "child" : "here";
    std::string report = (fs::temp_directory_path() / "rainpond-sandbox-bench.peak").string();
    std::string me = "/proc/self/exe", flag = "--peak-probe";
    char* argv[] = {me.data(), flag.data(), mode.data(), photo.data(), report.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start the probe");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(report);
    long kb = 0;
    in >> kb;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || kb <= 0) {
      state.SkipWithError("the probe failed");
      return;
    }
    peakMb = static_cast<double>(kb) / 1024.0;
  }
  state.counters["saver_peak_MB"] = peakMb;
}
BENCHMARK(BM_SaverPeakWhileAPhotoDecodes)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("in_child")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The probe's own peak (its children's are not counted), into `report`.
int peakProbe(const std::string& mode, const std::string& photo, const std::string& report) {
  plat::registerPictureDecoders();
  const auto r = requestFor(photo, 3840, 2160);
  try {
    const plat::Image img = mode == "child" ? inChild(r) : plat::decodePictureHere(r);
    if (img.width != 3840) return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  // VmHWM, not getrusage's ru_maxrss: a process keeps its parent's peak
  // through exec, so after a large benchmark in the parent ru_maxrss would
  // tell the parent's.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      std::ofstream(report) << std::strtoll(line.c_str() + 6, nullptr, 10) << '\n';
      return 0;
    }
  }
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto code = plat::runHelperMode(argc, argv)) return *code;
  // The decoders, and the decoding in a child.
  plat::installPlatformServices();
  if (argc == 5 && std::strcmp(argv[1], "--peak-probe") == 0)
    return peakProbe(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
