// The password service of the 9x family, on the null window system with a
// fake of the platform's password pieces: platform id 1 and a library
// loader standing in for PASSWORD.CPL and MPR.DLL.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/null/fake_password.h"
#include "platform/null/null.h"
#include "platform/services.h"
#include "platform/store.h"
#include "platform/ws.h"
#include "saver/ScreenSaver.h"

namespace {

// The fake loader looks libraries up by the exact string, so these full paths are both the keys to
// install under and the names expected in its log.
const std::string kPasswordCpl = "C:\\WINDOWS\\SYSTEM\\PASSWORD.CPL";
const std::string kMprDll = "C:\\WINDOWS\\SYSTEM\\MPR.DLL";

// The exports of the fake libraries and what they saw.
struct Fake {
  // The libraries export plain function pointers with no room for a context argument, so all state
  // here is static and has to be reset for each test.
  static inline nullplat::NullWindowSystem* sys = nullptr;
  static inline std::vector<std::int32_t> answers;  // verify results, in turn
  static inline std::vector<ws::Point> verifiedAt;  // cursor at each verify
  // Both flags start true and are ANDed at each verify, so one bad call leaves them false. They
  // also stay true when verify is never called; a test relying on them needs other proof that it
  // was.
  static inline bool busyEveryTime = true;
  static inline bool belowEveryTime = true;  // out of the top-most layer
  struct Change {
    std::string provider;
    ws::HWND parent;
    std::uint32_t reserved1;
    void* reserved2;
  };
  static inline std::vector<Change> changes;
  // Not touched by `reset`; the fixture sets it, renews it along with the frame and clears it at
  // the end.
  static inline const TSaverFrame* frame = nullptr;  // the test's

  static void reset(nullplat::NullWindowSystem& ws) {
    sys = &ws;
    answers.clear();
    verifiedAt.clear();
    busyEveryTime = true;
    belowEveryTime = true;
    changes.clear();
  }

  // Stands in for the password dialog. It notes the cursor, the frame's busy flag and the window's
  // layer at the moment of the call, then gives the next prepared answer. An unknown window counts
  // as not below.
  static std::int32_t RP_WINAPI verify(ws::HWND window) {
    verifiedAt.push_back(sys->cursorPos());
    busyEveryTime = busyEveryTime && frame != nullptr && frame->DialogBusy;
    const nullplat::WindowInfo* info = sys->window(window);
    belowEveryTime = belowEveryTime && info != nullptr && !info->topMost;
    const std::size_t n = verifiedAt.size() - 1;
    // Once the answers run out the password is accepted: with {0, 1} the first call refuses, and
    // the second and later ones accept.
    return n < answers.size() ? answers[n] : 1;
  }

  static std::uint32_t RP_WINAPI change(const char* provider, ws::HWND parent,
                                        std::uint32_t reserved1, void* reserved2) {
    // The provider name is copied into a string, so it can be checked after the caller's buffer is
    // gone.
    changes.push_back({provider, parent, reserved1, reserved2});
    return 0;
  }
};

ws::LRESULT plainProc(ws::HWND h, ws::UINT m, ws::WPARAM w, ws::LPARAM l) {
  return ws::defWindowProc(h, m, w, l);
}

class PasswordTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the platform, the fake and the frame exist
  // when they are wired together.
  PasswordTest() {
    Fake::reset(p.ws);
    Fake::frame = frame.get();
    plat::services().password = system;
  }
  // The frame dies with the fixture, and the static pointer must not outlive it.
  ~PasswordTest() override { Fake::frame = nullptr; }

  // A fresh frame in place of the one before.
  void renew() {
    // The new frame is built while the old one still exists; the old one is destroyed by the
    // assignment.
    frame = std::make_unique<TSaverFrame>();
    Fake::frame = frame.get();
  }

  void usePassword(std::optional<nullplat::MemoryValue> value) {
    // Indexing creates the key even when no value is given. "Value absent" therefore means a key
    // without the value, unlike a test that never calls this and has no key at all.
    auto& key = p.store->keys["control panel\\desktop"];
    key.erase("ScreenSaveUsePassword");
    if (value) key["ScreenSaveUsePassword"] = *value;
  }
  static nullplat::MemoryValue number(std::int32_t i) {
    return nullplat::MemoryValue{nullplat::MemoryValue::Integer, i, {}};
  }
  void installPasswordCpl(bool withExport = true) {
    // Assigning an empty table drops earlier exports, so `withExport = false` gives a library that
    // loads but lacks the routine.
    system->libraries[kPasswordCpl] = {};
    if (withExport) {
      system->libraries[kPasswordCpl]["VerifyScreenSavePwd"] =
          reinterpret_cast<void*>(&Fake::verify);
    }
  }
  void installMpr(bool withExport = true) {
    system->libraries[kMprDll] = {};
    if (withExport) {
      system->libraries[kMprDll]["PwdChangePasswordA"] = reinterpret_cast<void*>(&Fake::change);
    }
  }
  void commandLine(std::vector<std::string> args) {
    // The program name takes the first place, as in a real argument list, so tests pass just the
    // switches.
    args.insert(args.begin(), "rainpond");
    frame->Args = plat::CommandLine(std::move(args));
  }
  // The drawing callback does nothing: these tests watch the window, the messages and the password
  // calls, not the picture.
  SaverMode runFrame() {
    return frame->RunScreenSaver(
        nullptr, [](ws::HWND, std::uint8_t) {}, nullptr, nullptr, 40);
  }

  nullplat::NullPlatform p;
  std::shared_ptr<nullplat::FakePasswordPlatform> system =
      std::make_shared<nullplat::FakePasswordPlatform>(plat::VER_PLATFORM_WIN32_WINDOWS);
  // After the platform: it goes first.
  std::unique_ptr<TSaverFrame> frame = std::make_unique<TSaverFrame>();
};

using Names = std::vector<std::string>;

// The conditions are tried one at a time: the value is present, an integer and not 0, then the
// library loads, then the export is found. `asked` shows how far the loading got, and `freed` is
// what was released before `LoadPasswordService` returned.
TEST_F(PasswordTest, ServiceStartsOnlyWhenEverythingIsThere) {
  struct Case {
    const char* name;
    std::optional<nullplat::MemoryValue> value;
    bool library;
    bool exported;
    Names asked;
    Names freed;
    bool running;
  };
  const Case cases[] = {
      {"value absent", std::nullopt, true, true, {}, {}, false},
      {"value 0", number(0), true, true, {}, {}, false},
      {"value of the wrong kind",
       nullplat::MemoryValue{nullplat::MemoryValue::String, 0, "1"},
       true,
       true,
       {},
       {},
       false},
      {"library missing", number(1), false, false, {kPasswordCpl}, {}, false},
      {"export missing", number(1), true, false, {kPasswordCpl}, {kPasswordCpl}, false},
      {"complete", number(1), true, true, {kPasswordCpl}, {}, true},
      {"any value but 0", number(-1), true, true, {kPasswordCpl}, {}, true},
  };
  for (const Case& c : cases) {
    renew();
    // The frame is new for each row but the fake platform is shared, so its libraries, logs and
    // running flag are cleared by hand.
    system->libraries.clear();
    system->loadedLibraries.clear();
    system->freedLibraries.clear();
    system->screenSaverRunning = false;
    usePassword(c.value);
    if (c.library) installPasswordCpl(c.exported);

    frame->LoadPasswordService();
    EXPECT_EQ(system->loadedLibraries, c.asked) << c.name;
    EXPECT_EQ(system->freedLibraries, c.freed) << c.name;
    EXPECT_EQ(system->screenSaverRunning, c.running) << c.name;
    // The handle and the routine are set together or not at all. A library without the export is
    // freed again and leaves no handle behind.
    EXPECT_EQ(frame->PasswordLib != 0, c.running) << c.name;
    EXPECT_EQ(frame->VerifyRoutine != nullptr, c.running) << c.name;
    // With no service running, closing is allowed.
    if (!c.running) {
      // -1 is the answer when there is nobody to ask; no window is needed for it.
      EXPECT_EQ(frame->VerifyPassword(0), -1) << c.name;
    }

    // Called for the rows that never started as well, so unloading with nothing loaded must do no
    // harm.
    frame->UnloadPasswordService();
    EXPECT_FALSE(system->screenSaverRunning) << c.name;
    EXPECT_EQ(frame->PasswordLib, 0u) << c.name;
    if (c.running) {
      // One entry in total: loading freed nothing, and unloading freed the library once.
      EXPECT_EQ(system->freedLibraries, Names{kPasswordCpl}) << c.name;
    }
  }
}

// How the registry shows a 4-byte REG_BINARY value, as the 9x control
// panel may store "ScreenSaveUsePassword": no integer, but a 4-byte number.
class BinaryValueStore : public plat::UserStore {
 public:
  explicit BinaryValueStore(std::int32_t value) : value_(value) {}
  // Compares the exact spelling, unlike the in-memory store, whose key is written in lower case
  // above.
  bool openKey(const std::string& key, bool) override { return key == "Control Panel\\Desktop"; }
  void closeKey() override {}
  bool valueExists(const std::string& name) override { return name == "ScreenSaveUsePassword"; }
  // Reading the value as an integer or as a string fails as a wrong type does, so the number can
  // be had through `readFourByteNumber` alone.
  std::int32_t readInteger(const std::string& name) override {
    throw plat::RegistryError("Invalid data type for '" + name + "'");
  }
  std::string readString(const std::string& name) override {
    throw plat::RegistryError("Invalid data type for '" + name + "'");
  }
  std::int32_t readFourByteNumber(const std::string& name) override {
    if (name != "ScreenSaveUsePassword") throw plat::RegistryError("no value");
    return value_;
  }
  void writeInteger(const std::string&, std::int32_t) override {}
  void writeString(const std::string&, const std::string&) override {}

 private:
  std::int32_t value_;
};

TEST_F(PasswordTest, ABinaryUsePasswordValueIsReadAsANumber) {
  struct Case {
    std::int32_t value;
    bool running;
  };
  // 0x100 has a lowest byte of 0, so code that looked at one byte would take it for off; all four
  // bytes have to count.
  for (const Case& c : {Case{1, true}, Case{0, false}, Case{0x100, true}}) {
    renew();
    system->loadedLibraries.clear();
    system->screenSaverRunning = false;
    installPasswordCpl();
    // Replaces the platform's store. Each call builds a new object, and the value is captured by
    // copy, so the function does not depend on the loop variable.
    plat::services().openStore = [v = c.value] { return std::make_unique<BinaryValueStore>(v); };
    frame->LoadPasswordService();
    EXPECT_EQ(system->screenSaverRunning, c.running) << c.value;
    EXPECT_EQ(frame->VerifyRoutine != nullptr, c.running) << c.value;
    frame->UnloadPasswordService();
  }
}

// The library is installed but the registry key was never made, so the service must stop before it
// asks for the library.
TEST_F(PasswordTest, MissingKeyLeavesTheServiceOff) {
  installPasswordCpl();
  frame->LoadPasswordService();
  EXPECT_TRUE(system->loadedLibraries.empty());
  EXPECT_EQ(frame->VerifyPassword(0), -1);
}

TEST_F(PasswordTest, LibrariesAreLoadedOnlyFromTheSystemDirectory) {
  struct Case {
    std::string systemDir;
    Names asked;
  };
  // The trailing backslash must not be doubled, or the path would not equal the expected one. The
  // last directory is 303 characters long, and nothing is asked for there either.
  const Case cases[] = {
      {"C:\\WINDOWS\\SYSTEM", {kPasswordCpl, kMprDll}},
      {"C:\\WINDOWS\\SYSTEM\\", {kPasswordCpl, kMprDll}},
      // No system directory: nothing is loaded by its bare name either.
      {"", {}},
      {"C:\\" + std::string(300, 'x'), {}},
  };
  usePassword(number(1));
  for (const Case& c : cases) {
    system->loadedLibraries.clear();
    system->systemDir = c.systemDir;
    // A library planted under the bare name must never be asked for.
    system->libraries["PASSWORD.CPL"]["VerifyScreenSavePwd"] =
        reinterpret_cast<void*>(&Fake::verify);
    // Nothing is installed under the full paths, so both requests fail. The log still shows which
    // names were asked for, PASSWORD.CPL by the first call and MPR.DLL by the password change.
    frame->LoadPasswordService();
    frame->UnloadPasswordService();
    frame->ChangeSaverPassword("0");
    EXPECT_EQ(system->loadedLibraries, c.asked) << "\"" << c.systemDir << "\"";
  }
}

TEST_F(PasswordTest, LoadingAgainStopsTheRunningServiceFirst) {
  usePassword(number(1));
  installPasswordCpl();
  frame->LoadPasswordService();
  frame->LoadPasswordService();
  // Two loads against one free leave one library held and the service running, so repeated loading
  // does not pile up handles.
  EXPECT_EQ(system->loadedLibraries, (Names{kPasswordCpl, kPasswordCpl}));
  EXPECT_EQ(system->freedLibraries, Names{kPasswordCpl});
  EXPECT_TRUE(system->screenSaverRunning);
}

// The value and both libraries are in place, so the platform id is all that can hold the service
// back. `/a` still reports its mode, though no provider is called.
TEST_F(PasswordTest, NothingIsTouchedOutsideThe9xFamily) {
  system->id = plat::VER_PLATFORM_WIN32_NT;
  usePassword(number(1));
  installPasswordCpl();
  installMpr();
  frame->LoadPasswordService();
  frame->ChangeSaverPassword("1234");
  SetSaverRunning(true);
  commandLine({"/a", "1234"});
  EXPECT_EQ(runFrame(), SaverMode::ChangePassword);
  EXPECT_TRUE(system->loadedLibraries.empty());
  EXPECT_TRUE(Fake::changes.empty());
  EXPECT_FALSE(system->screenSaverRunning);
  EXPECT_EQ(frame->VerifyPassword(0), -1);
}

TEST_F(PasswordTest, WithoutThePlatformsPasswordPiecesClosingIsAllowed) {
  // X11, and the null platform unless a test brings a fake: no password to
  // ask for, whatever the stored setting says.
  plat::services().password = nullptr;
  // The fake is still held by `system` but no longer registered, so its logs can prove that
  // nothing reached it.
  usePassword(number(1));
  installPasswordCpl();
  installMpr();
  commandLine({"/s"});
  p.ws.setCursor({100, 100});
  ws::HWND saver = 0;
  // The window does not exist until `runFrame` is under way, so it is looked up by title from a
  // scheduled step. Later steps share the handle by reference.
  p.ws.schedule(10, [&] {
    saver = p.ws.windowByTitle("Screen Saver");
    ws::postMessage(saver, ws::WM_ACTIVATE, ws::WA_ACTIVE, 0);
  });
  p.ws.schedule(100, [&] {
    p.ws.setCursor({150, 100});
    ws::postMessage(saver, ws::WM_MOUSEMOVE, 0, 0);
  });
  // Ends the run if nothing closes the saver, so a failure shows as a wrong time instead of a
  // hang.
  p.ws.setTimeLimit(10'000);

  EXPECT_EQ(runFrame(), SaverMode::Run);
  EXPECT_NE(saver, 0u);
  EXPECT_EQ(p.ws.now(), 100u) << "the first movement closed it";
  EXPECT_TRUE(Fake::verifiedAt.empty());
  EXPECT_EQ(frame->VerifyPassword(0), -1);
  commandLine({"/a", "1234"});
  EXPECT_EQ(runFrame(), SaverMode::ChangePassword);
  EXPECT_TRUE(Fake::changes.empty());
  EXPECT_TRUE(system->loadedLibraries.empty());
}

// The steps run on the null system's clock: activation at 10, a large movement at 100 that is
// refused, a small one at 200 and a key at 300 that is accepted.
TEST_F(PasswordTest, RefusedPasswordKeepsTheSaverAndMovesTheStartPoint) {
  usePassword(number(1));
  installPasswordCpl();
  Fake::answers = {0, 1};  // wrong the first time, right the second
  commandLine({"/s"});
  p.ws.setCursor({100, 100});
  ws::HWND saver = 0;
  bool runningDuringRun = false;
  bool aliveAfterRefusal = false;
  p.ws.schedule(10, [&] {
    saver = p.ws.windowByTitle("Screen Saver");
    // Sampled during the run, because the service has stopped by the time `runFrame` returns.
    runningDuringRun = system->screenSaverRunning;
    ws::postMessage(saver, ws::WM_ACTIVATE, ws::WA_ACTIVE, 0);
  });
  p.ws.schedule(100, [&] {
    p.ws.setCursor({150, 100});  // far enough to ask for the password
    ws::postMessage(saver, ws::WM_MOUSEMOVE, 0, 0);
  });
  p.ws.schedule(200, [&] {
    aliveAfterRefusal = ws::isWindow(saver);
    // 4 pixels each way from the refused position, but 54 across from where the run began. Had the
    // start point stayed at (100, 100), this would ask for the password again.
    p.ws.setCursor({154, 104});  // a small movement right after the dialog
    ws::postMessage(saver, ws::WM_MOUSEMOVE, 0, 0);
  });
  p.ws.schedule(300, [&] { ws::postMessage(saver, ws::WM_KEYDOWN, 'A', 0); });
  p.ws.setTimeLimit(10'000);

  EXPECT_EQ(runFrame(), SaverMode::Run);
  EXPECT_TRUE(runningDuringRun);
  EXPECT_TRUE(aliveAfterRefusal);
  EXPECT_EQ(p.ws.now(), 300u) << "the key (and only the key) closed it";
  // Two calls: the refused one at (150, 100), and the key's at (154, 104), where the cursor was
  // left. The small movement made none.
  EXPECT_EQ(Fake::verifiedAt, (std::vector<ws::Point>{{150, 100}, {154, 104}}));
  // The refusal moved the start point; neither the small movement nor the key changed it.
  EXPECT_EQ(frame->StartPoint, (ws::Point{150, 100}));
  EXPECT_TRUE(Fake::busyEveryTime);
  EXPECT_TRUE(Fake::belowEveryTime);
  EXPECT_FALSE(frame->DialogBusy);
  EXPECT_FALSE(system->screenSaverRunning);
  EXPECT_EQ(system->freedLibraries, Names{kPasswordCpl});
}

TEST_F(PasswordTest, VerifyPutsTheWindowBackOnTop) {
  installPasswordCpl();
  usePassword(number(1));
  frame->LoadPasswordService();
  frame->Mode = SaverMode::Run;
  const ws::HWND w = frame->CreateSaverWindow(0);
  ASSERT_NE(w, 0u);
  // 7 is neither of the usual answers, so it shows that the routine's result is passed on
  // unchanged. The window must be below the top layer during the call and back in it afterwards.
  Fake::answers = {7};
  EXPECT_EQ(frame->VerifyPassword(w), 7);
  EXPECT_TRUE(p.ws.window(w)->topMost);
  EXPECT_TRUE(Fake::belowEveryTime);
}

TEST_F(PasswordTest, SecondFullScreenRunStillStartsAndStopsTheService) {
  usePassword(number(1));
  installPasswordCpl();
  ws::WndClass cls;
  cls.name = "WindowsScreenSaverClass";
  cls.proc = &plainProc;
  ws::registerClass(cls);
  // Stands in for a saver that is already up: same class and title, with a procedure that does
  // nothing special. The class has to be registered before the window can be made.
  ASSERT_NE(ws::createWindowEx(0, cls.name, "Screen Saver", ws::WS_POPUP, 0, 0, 10, 10, 0), 0u);
  system->screenSaverRunning = true;  // the first saver's

  commandLine({"/s"});
  p.ws.setTimeLimit(1000);
  EXPECT_EQ(runFrame(), SaverMode::Run);
  EXPECT_EQ(system->loadedLibraries, Names{kPasswordCpl});
  EXPECT_EQ(system->freedLibraries, Names{kPasswordCpl});
  EXPECT_FALSE(system->screenSaverRunning);
}

TEST_F(PasswordTest, PreviewStopsTheServiceBeforeABadHandleEndsIt) {
  usePassword(number(1));
  installPasswordCpl();
  // "12x" is not a number, so converting the handle throws out of `runFrame`. The checks after it
  // show that the library had been released by then.
  commandLine({"/p", "12x"});
  EXPECT_THROW(runFrame(), plat::ConvertError);
  EXPECT_EQ(system->freedLibraries, Names{kPasswordCpl});
  EXPECT_FALSE(system->screenSaverRunning);
  EXPECT_EQ(frame->PasswordLib, 0u);
}

TEST_F(PasswordTest, ChangePasswordCallsTheProviderWithTheParentWindow) {
  installMpr();
  commandLine({"/a", "1234"});
  EXPECT_EQ(runFrame(), SaverMode::ChangePassword);
  ASSERT_EQ(Fake::changes.size(), 1u);
  EXPECT_EQ(Fake::changes[0].provider, "SCRSAVE");
  // The text "1234" after `/a` is read as a decimal window handle.
  EXPECT_EQ(Fake::changes[0].parent, 1234u);
  EXPECT_EQ(Fake::changes[0].reserved1, 0u);
  EXPECT_EQ(Fake::changes[0].reserved2, nullptr);
  EXPECT_EQ(system->loadedLibraries, Names{kMprDll});
  EXPECT_EQ(system->freedLibraries, Names{kMprDll});
  // No saver window is found and the clock has not moved: changing the password neither opens the
  // saver nor waits for messages.
  EXPECT_EQ(p.ws.findWindow("WindowsScreenSaverClass", ""), 0u);
  EXPECT_EQ(p.ws.now(), 0u);
}

TEST_F(PasswordTest, ChangePasswordConvertsTheHandleOnlyOnceTheRoutineIsFound) {
  // The library loads but lacks the routine, so "abc" is never converted and nothing throws; the
  // library is still freed.
  installMpr(false);
  commandLine({"/a", "abc"});
  EXPECT_NO_THROW(runFrame());
  EXPECT_EQ(system->freedLibraries, Names{kMprDll});

  installMpr(true);
  // The same arguments are used again. With the routine found the handle is converted, and the
  // exception comes before the provider can be called.
  EXPECT_THROW(runFrame(), plat::ConvertError);
  EXPECT_TRUE(Fake::changes.empty());
}

}  // namespace
