// The program's main routine: installs the platform and runs the saver frame
// once with the effect host's callbacks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "effect/UMain.h"
#include "platform/application.h"
#include "platform/ascii.h"
#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/startup.h"
#include "platform/thread.h"
#include "platform/ws.h"
#include "saver/ScreenSaver.h"
#include "saver/options.h"
#include "saver/record.h"
#include "saver/snapshot.h"
#include "settings/UBallpara.h"

namespace {

constexpr const char* kProgram = "rainpond";

std::string usage() {
  std::string text =
      "Usage: rainpond [SWITCH [WINDOW]]\n"
      "  (none), /c, /c:WINDOW  open the settings\n"
      "  /s                     run full screen (ends on a key, a mouse button or a\n"
      "                         mouse movement)\n"
      "  /p WINDOW              preview inside the window with that handle\n"
      "  /a                     exit at once (changing the password is for Windows\n"
      "                         95/98/Me, which this program does not run on)\n";
  text += plat::platformOptionsUsage();
  text +=
      "  --snapshot FILE.png [--frames N] [--size WxH | --layout MONITORS]\n"
      "                         write a frame of the effect without a display\n"
      "  --record FILE.webp [--frames N] [--size WxH | --layout MONITORS]\n"
      "                         write the effect as an animated WebP (default 60 frames)\n"
      "  --probe-display        exit with 0 when a display can be opened, else 1\n"
      "  --help                 show this text\n";
  text += EffectOptionsUsage();
  return text;
}

void fail(const std::string& text) { std::cerr << kProgram << ": " << text << "\n"; }

// A message box where the window system has none: its text on stderr, the
// way command-line programs report, after the caption as a program name
// ("rainpond: …" from "Rainpond").
void printMessage(const std::string& text, const std::string& caption) {
  std::cerr << plat::asciiLower(caption) << ": " << text << std::endl;
}

// Opens the window system and installs it for the rest of the process: the
// effect's components live until the process ends and may still talk to it
// while they are torn down, so it is never destroyed.
bool installWindowSystem(const plat::WindowSystemOptions& options) {
  std::string why;
  std::unique_ptr<ws::WindowSystem> backend = plat::openWindowSystem(options, why);
  if (!backend) {
    fail("cannot open the display: " + (why.empty() ? std::string("no reason given") : why));
    return false;
  }
  ws::install(backend.release());
  return true;
}

void noTimerWork(ws::HWND, std::uint8_t) {}

// Ends the process without the static destructors, which a worker still
// decoding might meet: only what the process wrote is flushed.
[[noreturn]] void endNow(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

int run(const std::vector<std::string>& allArgs) {
  // The effect's options go with every mode; what is left is the mode's.
  // They reach the effect as values and are never saved.
  std::vector<std::string> args;
  std::vector<std::string> effectArgs;  // the effect's options as taken
  TRunOverrides overrides;
  try {
    plat::registerPictureDecoders();  // --pictures keeps the files it can show
    args = TakeEffectOptions(allArgs, overrides, &effectArgs);
  } catch (const OptionTargetError& e) {
    fail(e.what());  // the command line is well-formed: no usage
    return 1;
  } catch (const OptionError& e) {
    fail(e.what());
    std::cerr << usage();
    return 1;
  }

  const std::string first = args.size() > 1 ? args[1] : std::string();

  if (first == "--snapshot") {
    return RunSnapshot(std::vector<std::string>(args.begin() + 1, args.end()), overrides);
  }
  if (first == "--record") {
    return RunRecord(std::vector<std::string>(args.begin() + 1, args.end()), overrides);
  }
  if (first == "--help" || first == "-help" || first == "-h") {
    std::cout << usage();
    return 0;
  }
  if (const auto code = plat::runPlatformMode(args, effectArgs)) return *code;
  if (first == "--probe-display") {
    std::string why;
    if (plat::openWindowSystem({}, why)) return 0;
    fail("cannot open the display: " + why);
    return 1;
  }

  plat::PlatformOptions platform;
  try {
    platform = plat::applyPlatformOptions(args);
  } catch (const plat::UsageError& e) {
    fail(e.what());
    std::cerr << usage();
    return 1;
  } catch (const plat::Error& e) {
    fail(e.what());
    return 1;
  }
  platform.windowSystem.showText = &printMessage;
  // What is left of the command line is the frame's: the switch and the
  // window handle.
  const plat::CommandLine frameArgs(platform.frameArgs);

  plat::installPlatformServices(platform.windowSystem);
  if (!installWindowSystem(platform.windowSystem)) return 1;
  // Unlike a parent window that has gone, which ends a preview quietly, a
  // preview the window system cannot show at all is a request refused.
  if (SaverModeFromCommandLine(frameArgs) == SaverMode::Preview) {
    if (const std::string why = ws::previewRefusal(); !why.empty()) {
      fail(why);
      return 1;
    }
  }
  plat::Application::instance().initialize();

  TRunStyle style;
  style.Windowed = platform.windowed;
  style.Hosted = platform.hosted;
  style.OnResize = &ResizeEffect;
  style.OnDisplayPower = &DisplayPowerEffect;
  style.OnDisplayChange = &DisplayChangeEffect;
  // A run in a window of its own is no full-screen run (a preview or the
  // dialog is none either, which CreateEffect tells by the mode).
  TRunOverrides run = overrides;
  run.FullScreen = !platform.windowed;
  // A window of its own, or another program's: one pond in it.
  run.OnePond = platform.windowed || platform.hosted;
  const auto create = [&run](ws::HWND window, std::uint8_t mode) -> std::unique_ptr<plat::Form> {
    return CreateEffect(window, mode, run);
  };
  // The frame ends the host once its loop is over, while the services its
  // timers rely on are all still there. A picture still being decoded, or
  // the desktop still asked by the dialog for a screenshot, is not waited
  // for: its worker is left to the end of the process.
  RunScreenSaver(create, &noTimerWork, &DestroyEffect, &ConfigureSaver, 40, frameArgs,
                 std::move(style));
  if (plat::Thread::abandoned() > 0 || TFBallPara::askThreads() > 0) endNow(0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The program started as its own helper (a picture's decoding child).
  if (const auto code = plat::runHelperMode(argc, argv)) return *code;
  plat::hardenProcess();
  plat::takeTerminationSignals();
  try {
    return run(plat::programArguments(argc, argv));
  } catch (const std::exception& e) {
    // The handler for errors nobody else handled: say what it was and end.
    // With a window system, say it the way it shows errors (a message box on
    // Windows, where a screen saver has no console).
    if (ws::installed()) {
      ws::messageBox(e.what(), plat::Application::instance().title);
    } else {
      fail(e.what());
    }
    return 1;
  }
}
