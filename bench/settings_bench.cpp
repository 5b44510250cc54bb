// Reading the Linux settings file: hand-edited or hostile files with many
// distinct value names or key headers, up to the size limit (8 MiB), and a
// 50 MiB file, which is refused. Loading the settings happens before the
// saver's window exists, so all of it is time with nothing on the screen.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/services.h"
#include "platform/startup.h"
#include "tests/support/temp_dir.h"

namespace {

enum Shape { kValues = 0, kKeys = 1 };

// A settings file of `bytes` bytes: one key with many distinct value names,
// or many distinct key headers with one value each.
std::string settingsText(Shape shape, std::size_t bytes) {
  std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\software\\Lagunet]\n";
  char line[96];
  for (unsigned n = 0; text.size() < bytes; ++n) {
    if (shape == kValues) {
      std::snprintf(line, sizeof line, "\"Value%08u\"=dword:%08x\n", n, n);
    } else {
      std::snprintf(line, sizeof line, "[HKEY_CURRENT_USER\\software\\Key%08u]\n\"V\"=dword:1\n",
                    n);
    }
    text += line;
  }
  text.resize(bytes - 1);
  text += '\n';
  return text;
}

void BM_LoadSettingsFile(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const auto bytes = static_cast<std::size_t>(state.range(1)) << 10;
  TempDir dir("rainpond-bench");
  std::filesystem::create_directories(dir.path / "rainpond");
  std::ofstream(dir.path / "rainpond" / "settings.reg", std::ios::binary)
      << settingsText(shape, bytes);
  ::setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
  // The platform's store: the settings file.
  plat::installPlatformServices();
  bool refused = false;
  for (auto _ : state) {
    auto store = plat::openUserStore();
    try {
      benchmark::DoNotOptimize(store->openKey("software\\Lagunet", false));
    } catch (const plat::RegistryError&) {
      refused = true;
    }
  }
  state.SetLabel(refused ? "refused" : "loaded");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}

// Sizes in KiB: 1, 2 and 4 MiB, just under the 8 MiB limit, and 50 MiB.
BENCHMARK(BM_LoadSettingsFile)
    ->ArgNames({"shape", "KiB"})
    ->ArgsProduct({{kValues, kKeys}, {1024, 2048, 4096, 8191, 51200}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
