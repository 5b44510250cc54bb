// The picture library at the size photo users keep it: 100,000 pictures in
// 100 folders. What listing it costs (time, and the memory the rotation's
// list takes beside a list of 10), and a --snapshot of the tree against one
// of a single picture: the run shows the first picture found and lists the
// rest meanwhile, so the two should take about as long.
//
// The snapshot decodes in the program's child, which is this program
// started again: its main runs the helper first.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "effect/picture_order.h"
#include "platform/pictures.h"
#include "platform/process.h"
#include "platform/startup.h"
#include "saver/snapshot.h"
#include "settings/RunOverrides.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 100;
constexpr int kPerFolder = 1000;

// The tree, made once and kept in the temporary folder between runs: 100
// folders of 1000 pictures (and one more).
const fs::path& tree() {
  static const fs::path root = [] {
    const fs::path r = fs::temp_directory_path() / "rainpond-library-bench";
    const fs::path sample = fs::path(RP_SOURCE_DIR) / "tests" / "fixtures" / "jpeg_baseline.jpg";
    if (!fs::exists(r / "2099-99" / "IMG_00999.jpg")) {
      fs::remove_all(r);
      // Hard links to a hidden copy per folder (a file takes some tens of
      // thousands of links at most): a hundred thousand files of the size
      // of a hundred.
      fs::create_directories(r / ".source");
      for (int f = 0; f < kFolders; ++f) {
        const fs::path source = r / ".source" / (std::to_string(f) + ".jpg");
        fs::copy_file(sample, source);
        const fs::path dir =
            r / (std::to_string(2000 + f / 12) + "-" + std::to_string(f % 12 + 10));
        fs::create_directories(dir);
        for (int i = 0; i < kPerFolder; ++i) {
          char name[32];
          std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
          fs::create_hard_link(source, dir / name);
        }
      }
      fs::create_directories(r / "2099-99");
      fs::copy_file(sample, r / "2099-99" / "IMG_00999.jpg");
    }
    return r;
  }();
  return root;
}

const fs::path& small() {
  static const fs::path root = [] {
    const fs::path r = fs::temp_directory_path() / "rainpond-library-bench-10";
    const fs::path sample = fs::path(RP_SOURCE_DIR) / "tests" / "fixtures" / "jpeg_baseline.jpg";
    fs::remove_all(r);
    fs::create_directories(r);
    for (int i = 0; i < 10; ++i) fs::copy_file(sample, r / ("IMG_" + std::to_string(i) + ".jpg"));
    return r;
  }();
  return root;
}

std::size_t heapInUse() { return mallinfo2().uordblks; }

// Lists the library as the rotation does at a round's start; reports the
// pictures and the heap the listed order holds.
void listing(benchmark::State& state, const fs::path& root) {
  const std::vector<std::string> exts = plat::pictureExtensions();
  std::size_t bytes = 0;
  std::int32_t count = 0;
  for (auto _ : state) {
    const std::size_t before = heapInUse();
    TPictureOrder order({root.string()}, TPlayOrder::Shuffle, exts, 1);
    order.List();
    count = order.Count();
    bytes = heapInUse() - before;
    benchmark::DoNotOptimize(order.Position());
  }
  state.counters["pictures"] = count;
  state.counters["list_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ListLibrary100k(benchmark::State& state) { listing(state, tree()); }
void BM_ListLibrary10(benchmark::State& state) { listing(state, small()); }

// --snapshot of one frame: of the whole tree, and of a folder of ten.
void snapshot(benchmark::State& state, const fs::path& root) {
  const std::string out = (fs::temp_directory_path() / "rainpond-library-bench.png").string();
  TRunOverrides run;
  run.Pictures = std::vector<std::string>{root.string()};
  for (auto _ : state) {
    if (RunSnapshot({"--snapshot", out, "--frames", "1", "--size", "1920x1080"}, run) != 0)
      state.SkipWithError("the snapshot failed");
  }
  fs::remove(out);
}

void BM_SnapshotOfTheTree(benchmark::State& state) { snapshot(state, tree()); }
void BM_SnapshotOfTen(benchmark::State& state) { snapshot(state, small()); }

}  // namespace

BENCHMARK(BM_ListLibrary10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListLibrary100k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SnapshotOfTen)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SnapshotOfTheTree)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  if (const auto code = plat::runHelperMode(argc, argv)) return *code;
  plat::registerPictureDecoders();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
