// rainpond --snapshot: the real effect, run on the in-memory window system
// under its virtual clock, photographed after a number of render ticks.
#include "saver/snapshot.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <string_view>
#include <utility>

#include "assets/assets.h"
#include "effect/UMain.h"
#include "platform/application.h"
#include "platform/errors.h"
#include "platform/null/null.h"
#include "platform/picture_writers.h"
#include "platform/pictures.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/short_path.h"
#include "platform/startup.h"
#include "platform/ws.h"
#include "saver/SaverMode.h"
#include "saver/options.h"

namespace offscreen {
namespace {

constexpr std::uint8_t kModeRun = ModeByte(SaverMode::Run);
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 24;
constexpr const char* kClassName = "RainpondSnapshot";

// Fills `o` from the arguments; on a bad one returns the message naming it.
std::optional<std::string> parse(const std::vector<std::string>& args, const Kind& kind,
                                 Options& o) {
  const std::string option = kind.option;
  if (args.empty() || args[0] != option) return "expected " + option + " " + kind.fileHint;
  if (args.size() < 2 || args[1].empty() || args[1].starts_with("--"))
    return option + ": expects the name of the " + kind.fileKind + " file to write";
  o.file = args[1];
  o.frames = kind.defaultFrames;
  bool sized = false, laidOut = false;
  for (std::size_t i = 2; i < args.size(); i += 2) {
    const std::string& name = args[i];
    if (name != "--frames" && name != "--size" && name != "--layout")
      return "unknown argument '" + plat::shownValue(name) + "'";
    if (i + 1 >= args.size()) return name + ": a value is missing";
    const std::string& value = args[i + 1];
    if (name == "--layout") {
      std::string why;
      auto monitors = ParseLayout(value, kind.maxSide, kMaxPixels, why);
      if (!monitors) return "--layout: " + why;
      if (sized) return "--layout: the layout gives the size; --size goes without it";
      o.monitors = std::move(*monitors);
      // The screen spans them from (0, 0).
      o.width = o.height = 0;
      for (const ws::Monitor& m : o.monitors) {
        o.width = std::max(o.width, m.rect.right);
        o.height = std::max(o.height, m.rect.bottom);
      }
      laidOut = true;
    } else if (name == "--frames") {
      auto n = WholeNumber(value, 1, kind.maxFrames);
      if (!n)
        return "--frames: expects a number of render ticks from 1 to " +
               std::to_string(kind.maxFrames) + ", not '" + plat::shownValue(value) + "'";
      o.frames = *n;
    } else {
      const auto x = value.find_first_of("xX");
      std::optional<std::int32_t> w, h;
      if (x != std::string::npos) {
        w = WholeNumber(std::string_view(value).substr(0, x), 1, kind.maxSide);
        h = WholeNumber(std::string_view(value).substr(x + 1), 1, kind.maxSide);
      }
      if (!w || !h || std::int64_t{*w} * *h > kMaxPixels)
        return "--size: expects WIDTHxHEIGHT in pixels (each 1 to " + std::to_string(kind.maxSide) +
               ", at most " + std::to_string(kMaxPixels) + " pixels), not '" +
               plat::shownValue(value) + "'";
      if (laidOut) return "--size: the layout gives the size; --size goes without it";
      o.width = *w;
      o.height = *h;
      sized = true;
    }
  }
  return std::nullopt;
}

ws::LRESULT snapshotProc(ws::HWND hwnd, ws::UINT msg, ws::WPARAM wParam, ws::LPARAM lParam) {
  switch (msg) {
    case ws::WM_DESTROY:
      // The host the run keeps with the window.
      DestroyEffect(static_cast<plat::Form*>(ws::windowData(hwnd)), hwnd, kModeRun);
      return 0;
    default:
      return ws::defWindowProc(hwnd, msg, wParam, lParam);
  }
}

// Installs the in-memory window system with this platform's store and
// picture decoders but no sound, and takes it all down again.
class SnapshotPlatform {
 public:
  SnapshotPlatform(std::int32_t w, std::int32_t h) : system(w, h), saved_(plat::services()) {
    ws::install(&system);
    plat::resetComponents();
    plat::installPlatformServices();
    plat::services().openSound = nullptr;  // a silent device
    plat::Application::instance().initialize();
  }
  // The host is gone before this: its timers live in this window system.
  ~SnapshotPlatform() {
    plat::services() = saved_;
    plat::resetComponents();
    ws::install(nullptr);
  }
  SnapshotPlatform(const SnapshotPlatform&) = delete;
  SnapshotPlatform& operator=(const SnapshotPlatform&) = delete;
  nullplat::NullWindowSystem system;

 private:
  plat::Services saved_;
};

}  // namespace

std::optional<std::vector<ws::Monitor>> ParseLayout(const std::string& text, std::int32_t maxSide,
                                                    std::int64_t maxPixels, std::string& why) {
  why =
      "expects monitors as WxH+X+Y, comma-separated, the primary marked with *, not '" + text + "'";
  std::vector<ws::Monitor> out;
  int primaries = 0;
  std::size_t from = 0;
  std::int64_t right = 0, bottom = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    std::string_view item = std::string_view(text).substr(
        from, comma == std::string::npos ? std::string::npos : comma - from);
    ws::Monitor m;
    if (item.ends_with('*')) {
      m.primary = true;
      ++primaries;
      item.remove_suffix(1);
    }
    const std::size_t x = item.find_first_of("xX");
    const std::size_t plus = item.find('+');
    const std::size_t plus2 = plus == std::string_view::npos ? plus : item.find('+', plus + 1);
    if (x == std::string_view::npos || plus2 == std::string_view::npos || plus < x)
      return std::nullopt;
    const auto w = WholeNumber(item.substr(0, x), 1, maxSide);
    const auto h = WholeNumber(item.substr(x + 1, plus - x - 1), 1, maxSide);
    const auto left = WholeNumber(item.substr(plus + 1, plus2 - plus - 1), 0, maxSide);
    const auto top = WholeNumber(item.substr(plus2 + 1), 0, maxSide);
    if (!w || !h || !left || !top) return std::nullopt;
    m.rect = ws::Rect{*left, *top, *left + *w, *top + *h};
    right = std::max<std::int64_t>(right, m.rect.right);
    bottom = std::max<std::int64_t>(bottom, m.rect.bottom);
    out.push_back(m);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (primaries > 1) {
    why = "one monitor at most is the primary one, not " + std::to_string(primaries);
    return std::nullopt;
  }
  if (right > maxSide || bottom > maxSide || right * bottom > maxPixels) {
    why = "the monitors span " + std::to_string(right) + "x" + std::to_string(bottom) +
          ", more than the picture can hold (each side at most " + std::to_string(maxSide) +
          ", at most " + std::to_string(maxPixels) + " pixels)";
    return std::nullopt;
  }
  if (primaries == 0) out.front().primary = true;
  why.clear();
  return out;
}

void runEffect(const Options& o, FrameSink& sink) {
  SnapshotPlatform platform(o.width, o.height);
  nullplat::NullWindowSystem& system = platform.system;
  // The screen spans the monitors from (0, 0): the picture is the whole
  // virtual screen, the gaps between monitors black.
  if (!o.monitors.empty()) {
    system.setMonitors(o.monitors);
    system.setVirtualScreen(ws::Rect{0, 0, o.width, o.height});
  }

  // There is no desktop to copy here: the built-in picture stands in for
  // it, so that the desktop kind of background shows something too.
  {
    plat::Picture stand_in;
    stand_in.loadFromMemory(assets::get("pond.jpg"), "jpg", "pond.jpg", o.width, o.height);
    stand_in.stretchDraw(system.desktop(), ws::Rect{0, 0, o.width, o.height});
  }

  ws::WndClass cls;
  cls.name = kClassName;
  cls.style = ws::CS_OWNDC;
  cls.proc = snapshotProc;
  cls.blackBackground = true;
  if (!ws::registerClass(cls)) throw plat::Error("cannot register the snapshot window class");
  const ws::HWND window =
      ws::createWindowEx(ws::WS_EX_TOPMOST, kClassName, "Screen Saver",
                         ws::WS_POPUP | ws::WS_VISIBLE, 0, 0, o.width, o.height, ws::kNoWindow);
  if (window == ws::kNoWindow) throw plat::Error("cannot create the snapshot window");
  // The effect starts as the saver window's creation would start it.
  const std::unique_ptr<TFMain> host = CreateEffect(window, kModeRun, o.run);
  if (!host) throw plat::Error("cannot create the snapshot window");
  ws::setWindowData(window, static_cast<plat::Form*>(host.get()));

  // Run the clock one render interval at a time until enough frames have
  // reached the window.
  const std::uint32_t interval = host->Timer1.enabled() ? host->Timer1.interval() : 0;
  if (interval == 0) throw plat::Error("the effect did not start its render tick");
  const int firstBlit = system.blitCount();
  int seen = firstBlit;
  const std::uint64_t start = system.now();
  std::optional<std::uint64_t> first, last;
  for (std::int64_t k = 1; seen - firstBlit < o.frames && k <= 2 * std::int64_t{o.frames} + 2;
       ++k) {
    // A stopped run ends here, killed by the signal, its scratch file gone.
    if (const int sig = plat::pendingTerminationSignal()) plat::endBySignal(sig);
    const bool running = system.runUntil(start + static_cast<std::uint64_t>(k) * interval);
    if (system.blitCount() != seen) {
      seen = system.blitCount();
      if (!first) first = system.now();
      last = system.now();
      sink.frame(system.windowSurface(window), *last - *first);
    }
    if (!running) break;
  }

  for (const std::string& text : system.messageBoxes())
    std::cerr << "rainpond: the effect reported: " << text << '\n';
  if (const int sig = plat::pendingTerminationSignal()) plat::endBySignal(sig);
  sink.end(system.windowSurface(window), first ? *last - *first + interval : 0);
  ws::destroyWindow(window);
}

std::optional<Options> parseArguments(const std::vector<std::string>& args, const Kind& kind) {
  Options o;
  if (auto bad = parse(args, kind, o)) {
    std::cerr << "rainpond: " << *bad << '\n' << "usage: " << kind.usage << '\n';
    return std::nullopt;
  }
  return o;
}

}  // namespace offscreen

namespace {

// The last frame is the picture. The file is looked at and its scratch file
// made before the first frame is drawn.
class PngSink : public offscreen::FrameSink {
 public:
  // A signal that stops the run removes the scratch file.
  explicit PngSink(const std::string& file) : writer_(file) {
    plat::setScratchFile(writer_.scratchPath());
  }
  ~PngSink() override { plat::setScratchFile({}); }
  void frame(const ws::PixelSurface&, std::uint64_t) override {}
  void end(const ws::PixelSurface& window, std::uint64_t) override {
    writer_.write(window);
    plat::setScratchFile({});
  }

 private:
  plat::PngFileWriter writer_;
};

constexpr offscreen::Kind kSnapshot{
    .option = "--snapshot",
    .fileKind = "PNG",
    .fileHint = "FILE.png",
    .usage = "rainpond --snapshot FILE.png [--frames N] [--size WxH | --layout MONITORS]",
    .defaultFrames = 40,
    .maxFrames = 100000,
    .maxSide = 16384,
};

}  // namespace

int RunSnapshot(const std::vector<std::string>& args, const TRunOverrides& run) {
  plat::setOffScreenRun();
  std::optional<offscreen::Options> o = offscreen::parseArguments(args, kSnapshot);
  if (!o) return 1;
  o->run = run;
  try {
    PngSink sink(o->file);
    offscreen::runEffect(*o, sink);
  } catch (const std::exception& e) {
    std::cerr << "rainpond: " << e.what() << '\n';
    // A write the signal broke (SIGXFSZ's EFBIG) still ends by the signal.
    if (const int sig = plat::pendingTerminationSignal()) plat::endBySignal(sig);
    return 1;
  }
  return 0;
}
