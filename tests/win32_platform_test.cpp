// The Windows platform's own pieces, run under Wine: the registry store's
// kinds and buffered writes, DIB-section bitmaps and block copies, window
// procedures and their errors, the platform id, metafile decoding, the
// settings dialog's keys and hints, and the report file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/long_path.h"
#include "platform/pictures.h"
#include "platform/startup.h"
#include "platform/store.h"
#include "platform/win32/win32.h"
#include "platform/ws.h"
#include "tests/support/temp_dir.h"

// The seam's names, taken before Win32's macros of the same spelling
// arrive.
namespace seam {
// Once windows.h is in, the preprocessor would turn ws::WM_CREATE into ws:: followed by a number,
// which does not compile. The tests below therefore use these copies, and the block has to stay
// above that include.
constexpr ws::UINT kCreate = ws::WM_CREATE;
constexpr ws::UINT kApp = ws::WM_APP;
constexpr ws::HWND kMessageParent = ws::HWND_MESSAGE;
constexpr std::uint32_t kNt = plat::VER_PLATFORM_WIN32_NT;
}  // namespace seam

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

namespace {

using ::testing::HasSubstr;

// ------------------------------------------------------------ registry store

class RegistryStore : public ::testing::Test {
 protected:
  // The process id keeps test programs running at the same time out of each other's keys. TearDown
  // deletes the whole tree after each test, so every test starts without the key.
  const std::string key = "software\\Lagunet-test-" + std::to_string(GetCurrentProcessId());
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, win32plat::widen(key).c_str()); }
  std::unique_ptr<plat::UserStore> open() {
    // Each call gives a store of its own on the same key, creating the key if it is missing. The
    // test of buffered writes relies on having two independent stores.
    auto s = win32plat::openRegistryStore();
    EXPECT_TRUE(s->openKey(key, true));
    return s;
  }
  // Writes past the store, straight into the registry, to plant kinds and sizes that a test wants
  // the store to meet. The size is in bytes: L"40" is two characters and a zero of two bytes each,
  // so 6.
  void putRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, win32plat::widen(key).c_str(), 0, nullptr, 0,
                              KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(k);
  }
};

TEST_F(RegistryStore, ValuesKeepTheirKindsAndTextRoundTripsAsUtf8) {
  {
    // This store is closed and gone before the registry is read below, so the checks see what was
    // really stored and not what a store still holds in memory.
    auto s = open();
    s->writeInteger("DropNums", -7);
    s->writeBool("SndBird", true);
    // The text holds quotes, a semicolon, a two-byte and a three-byte UTF-8 character. It has to
    // survive the way to the registry's UTF-16 and back unchanged.
    s->writeString("BackPic", "\"C:\\Bilder\\M\xC3\xBCller \xE6\xB0\xB4.jpg\";D:\\c.png");
    s->closeKey();
  }
  HKEY k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, win32plat::widen(key).c_str(), 0, KEY_READ, &k),
            ERROR_SUCCESS);
  DWORD type = 0;
  // With no data buffer given, the call reports only the kind of the value.
  RegQueryValueExW(k, L"DropNums", nullptr, &type, nullptr, nullptr);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  RegQueryValueExW(k, L"BackPic", nullptr, &type, nullptr, nullptr);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  RegCloseKey(k);

  auto s = open();
  EXPECT_EQ(s->readInteger("DropNums"), -7);
  EXPECT_TRUE(s->readBool("SndBird"));
  EXPECT_EQ(s->readString("BackPic"), "\"C:\\Bilder\\M\xC3\xBCller \xE6\xB0\xB4.jpg\";D:\\c.png");
  // A missing string reads as empty, while a missing integer throws below; valueExists tells a
  // missing string from an empty one.
  EXPECT_EQ(s->readString("Missing"), "");
  EXPECT_FALSE(s->valueExists("Missing"));
  EXPECT_THROW(s->readInteger("Missing"), plat::RegistryError);
}

TEST_F(RegistryStore, TheWrongKindIsARegistryError) {
  putRaw(L"DropNums", REG_SZ, L"40", 6);
  const DWORD one = 1;
  putRaw(L"BackPic", REG_DWORD, &one, 4);
  const unsigned char four[4] = {1, 0, 0, 0};
  putRaw(L"DropScale", REG_BINARY, four, 4);
  auto s = open();
  EXPECT_THROW(s->readInteger("DropNums"), plat::RegistryError);
  EXPECT_THROW(s->readString("BackPic"), plat::RegistryError);
  EXPECT_THROW(s->readInteger("DropScale"), plat::RegistryError);
  // Reads the same value again to look at the message, which has to name the value at fault.
  try {
    s->readInteger("DropNums");
  } catch (const plat::RegistryError& e) {
    EXPECT_THAT(e.what(), HasSubstr("DropNums"));
  }
}

TEST_F(RegistryStore, AFourByteNumberIsADwordOrFourBytesOfBinary) {
  const DWORD dword = 1;
  // The bytes are little-endian: the 0x80 in the last place of high makes 0x80000000, the lowest
  // 32-bit signed number, and shows that the top bit is kept.
  const unsigned char one[4] = {1, 0, 0, 0}, zero[4] = {0, 0, 0, 0}, high[4] = {0, 0, 0, 0x80};
  const unsigned char three[3] = {1, 0, 0}, five[5] = {1, 0, 0, 0, 0};
  putRaw(L"Dword", REG_DWORD, &dword, 4);
  putRaw(L"One", REG_BINARY, one, 4);
  putRaw(L"Zero", REG_BINARY, zero, 4);
  putRaw(L"High", REG_BINARY, high, 4);
  putRaw(L"Three", REG_BINARY, three, 3);
  putRaw(L"Five", REG_BINARY, five, 5);
  // One character and its zero also take exactly 4 bytes, so this value shows that the size alone
  // is not enough: the kind counts too.
  putRaw(L"Text", REG_SZ, L"1", 4);
  auto s = open();
  struct Case {
    const char* name;
    std::int32_t value;  // 0x7fffffff: refused
  };
  for (const Case& c :
       {Case{"Dword", 1}, Case{"One", 1}, Case{"Zero", 0},
        Case{"High", static_cast<std::int32_t>(0x80000000u)}, Case{"Three", 0x7fffffff},
        Case{"Five", 0x7fffffff}, Case{"Text", 0x7fffffff}, Case{"Missing", 0x7fffffff}}) {
    // 0x7fffffff can mark a refusal because no case expects it as a real value.
    if (c.value == 0x7fffffff) {
      EXPECT_THROW(s->readFourByteNumber(c.name), plat::RegistryError) << c.name;
    } else {
      EXPECT_EQ(s->readFourByteNumber(c.name), c.value) << c.name;
    }
  }
  // The saver's own settings still take binary data as the wrong kind.
  EXPECT_THROW(s->readInteger("One"), plat::RegistryError);
}

TEST_F(RegistryStore, StringsWithoutTheirZeroAndExpandableOnesRead) {
  putRaw(L"A", REG_SZ, L"abc", 6);  // no terminating zero stored
  // Eight characters and the terminating zero, two bytes each, make 18.
  putRaw(L"B", REG_EXPAND_SZ, L"%TEMP%\\x", 18);
  auto s = open();
  EXPECT_EQ(s->readString("A"), "abc");
  EXPECT_EQ(s->readString("B"), "%TEMP%\\x");  // as stored, not expanded
}

TEST_F(RegistryStore, WritesReachTheRegistryAtCloseKey) {
  auto writer = open();
  writer->writeInteger("BackType", 3);
  EXPECT_EQ(writer->readInteger("BackType"), 3);  // the writer sees its own write
  // A second store on the same key sees only what has reached the registry, so the write still
  // held by the first is invisible to it.
  auto reader = open();
  EXPECT_FALSE(reader->valueExists("BackType"));
  writer->closeKey();
  // The reader was opened before the write arrived and is not reopened: it looks in the registry
  // at each read instead of keeping a snapshot from openKey.
  EXPECT_EQ(reader->readInteger("BackType"), 3);
}

TEST_F(RegistryStore, AMissingKeyIsCreatedOnlyWhenAsked) {
  auto s = win32plat::openRegistryStore();
  // This must come before the creating call, which would make the key exist. It also shows that a
  // refused open leaves nothing behind that would count as the key.
  EXPECT_FALSE(s->openKey(key + "\\absent", false));
  EXPECT_TRUE(s->openKey(key + "\\absent", true));
  s->closeKey();
}

// ------------------------------------------------------------ window system

class Win32Backend : public ::testing::Test {
 protected:
  // Opens the real backend and installs it for the ws:: functions, which the tests call without
  // naming a backend. If none opens, the failed assertion keeps the test body from running and
  // prints the reason.
  void SetUp() override {
    std::string why;
    backend = plat::openWindowSystem({}, why);
    ASSERT_TRUE(backend) << why;
    ws::install(backend.get());
  }
  // Runs before the fixture's members are destroyed, so ws:: is not left pointing at a backend
  // that is gone.
  void TearDown() override { ws::install(nullptr); }
  std::unique_ptr<ws::WindowSystem> backend;
};

TEST_F(Win32Backend, BitmapsRunBottomUpAndBlockCopiesConvertBetweenDepths) {
  auto b32 = ws::createBitmap(5, 3, 32);
  auto b24 = ws::createBitmap(5, 3, 24);
  const ws::PixelSurface s = b32->surface();
  ASSERT_EQ(s.width, 5);
  // Five pixels of 4 bytes make 20 bytes a row; the sign says that the next row down the picture
  // lies at a lower address.
  EXPECT_EQ(s.pitch, -20);  // rows run bottom-up in memory
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      // Each pixel carries its own x and y in its first two bytes, so a copy that lands in the
      // wrong place shows. The 99 in the fourth byte is there to be lost on the way through 24
      // bits.
      std::uint8_t* p = s.row(y) + x * 4;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 200;
      p[3] = 99;
    }
  // The copy starts at column 1 of the target, so target column n holds source column n - 1:
  // column 4 below is expected to hold x 3.
  ASSERT_TRUE(ws::bitBlt(b24->dc(), 1, 0, 4, 3, b32->dc(), 0, 0));  // clipped to 4 columns
  const ws::PixelSurface d = b24->surface();
  EXPECT_EQ(d.pitch, -16);  // 15 bytes, aligned to 4
  EXPECT_EQ(d.row(2)[3 * 1 + 0], 0);
  EXPECT_EQ(d.row(2)[3 * 1 + 1], 2);
  EXPECT_EQ(d.row(2)[3 * 4 + 0], 3);
  // The source has 200 in this byte everywhere, so a 0 shows that the copy did not reach left of
  // its target rectangle.
  EXPECT_EQ(d.row(0)[0 + 2], 0);  // column 0 untouched
  // And back: the fourth byte comes out as 0.
  ASSERT_TRUE(ws::bitBlt(b32->dc(), 0, 0, 5, 3, b24->dc(), 0, 0));
  EXPECT_EQ(b32->surface().row(1)[4 * 2 + 3], 0);
  // Column 2 came from column 2 of the 24-bit bitmap, which had received source column 1; hence x
  // 1.
  EXPECT_EQ(b32->surface().row(1)[4 * 2 + 0], 1);
}

// The display monitors as EnumDisplayMonitors tells them: one primary at
// (0, 0), every one inside the virtual screen (Wine's one monitor here).
TEST_F(Win32Backend, MonitorsLieInTheVirtualScreenWithOnePrimaryAtTheOrigin) {
  const std::vector<ws::Monitor> monitors = ws::monitors();
  ASSERT_FALSE(monitors.empty());
  const ws::Rect all = ws::virtualScreen();
  int primaries = 0;
  for (const ws::Monitor& m : monitors) {
    EXPECT_GT(m.rect.width(), 0);
    EXPECT_GT(m.rect.height(), 0);
    // The bounds are those of the virtual screen and not 0, since a monitor left of or above the
    // primary has negative coordinates.
    EXPECT_GE(m.rect.left, all.left);
    EXPECT_GE(m.rect.top, all.top);
    EXPECT_LE(m.rect.right, all.right);
    EXPECT_LE(m.rect.bottom, all.bottom);
    if (m.primary) {
      ++primaries;
      EXPECT_EQ(m.rect.left, 0);
      EXPECT_EQ(m.rect.top, 0);
      // ws::screenSize() is the size of the primary monitor alone, not of the virtual screen.
      EXPECT_EQ(m.rect.width(), ws::screenSize().x);
      EXPECT_EQ(m.rect.height(), ws::screenSize().y);
    }
  }
  EXPECT_EQ(primaries, 1);
}

// Counts the creation messages seen by throwingProc, so that the test can tell that the error came
// from there and that creation was tried once.
int g_created = 0;
ws::LRESULT throwingProc(ws::HWND h, ws::UINT m, ws::WPARAM w, ws::LPARAM l) {
  if (m == seam::kCreate) {
    ++g_created;
    throw plat::Error("no window today");
  }
  if (m == seam::kApp) throw plat::Error("bad message");
  return ws::defWindowProc(h, m, w, l);
}
// Lets the creation succeed and throws only for the posted message, so that the path through
// dispatchMessage can be tested on a living window.
ws::LRESULT plainProc(ws::HWND h, ws::UINT m, ws::WPARAM w, ws::LPARAM l) {
  if (m == seam::kApp) throw plat::Error("bad message");
  return ws::defWindowProc(h, m, w, l);
}

// What a window procedure throws has to come out of the ws:: call that made it run: first
// createWindowEx, then dispatchMessage. Both parts use one class name, with the procedure
// exchanged in between.
TEST_F(Win32Backend, AnErrorInAWindowProcedureReachesTheCaller) {
  ws::WndClass cls;
  cls.name = "RainpondThrowingClass";
  cls.proc = &throwingProc;
  ASSERT_TRUE(ws::registerClass(cls));
  try {
    ws::createWindowEx(0, cls.name, "", 0, 0, 0, 10, 10, seam::kMessageParent);
    // Reached only if creation returned normally instead of throwing.
    FAIL() << "the creation error was lost";
  } catch (const plat::Error& e) {
    EXPECT_STREQ(e.what(), "no window today");
  }
  EXPECT_EQ(g_created, 1);
  EXPECT_EQ(ws::findWindow(cls.name, ""), 0u);

  // Registering again replaces the procedure.
  cls.proc = &plainProc;
  ASSERT_TRUE(ws::registerClass(cls));
  // A message-only parent keeps the window off the screen and away from broadcast messages.
  const ws::HWND h = ws::createWindowEx(0, cls.name, "t", 0, 0, 0, 10, 10, seam::kMessageParent);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(ws::postMessage(h, seam::kApp, 0, 0));
  ws::Msg m;
  // Both ends of the filter are the one message, so nothing else waiting for the window can be
  // taken instead. The last argument removes it from the queue before it is dispatched; an error
  // in the procedure therefore does not bring it back.
  ASSERT_TRUE(ws::peekMessage(m, h, seam::kApp, seam::kApp, true));
  EXPECT_THROW(ws::dispatchMessage(m), plat::Error);
  EXPECT_FALSE(ws::peekMessage(m, h, seam::kApp, seam::kApp, true));  // removed
  EXPECT_TRUE(ws::destroyWindow(h));
}

TEST(Win32Password, SystemFacts) {
  const std::shared_ptr<plat::PasswordPlatform> system = win32plat::openPasswordPlatform();
  ASSERT_TRUE(system);
  EXPECT_EQ(system->platformId(), seam::kNt);
  char dir[260];
  const std::size_t n = system->systemDirectory(dir, sizeof dir);
  // The result is the length without the terminating zero, which is why the path is built from dir
  // and n.
  ASSERT_GT(n, 0u);
  std::string path(dir, n);
  // Lowered first because the spelling of the directory may differ in case between systems.
  for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_THAT(path, ::testing::EndsWith("\\system32"));
  char tiny[4];
  // A buffer that is too small gives 0, not a shortened path that a caller could take for a real
  // one.
  EXPECT_EQ(system->systemDirectory(tiny, sizeof tiny), 0u);  // does not fit: nothing
  const std::uintptr_t k = system->loadLibrary(std::string(dir, n) + "\\kernel32.dll");
  ASSERT_NE(k, 0u);
  EXPECT_NE(system->getProcAddress(k, "GetTickCount"), nullptr);
  EXPECT_EQ(system->getProcAddress(k, "NoSuchExport"), nullptr);
  system->freeLibrary(k);
  EXPECT_EQ(system->loadLibrary("rainpond-no-such-library.dll"), 0u);
}

// ------------------------------------------------------------ platform id

bool answers9x(std::uint32_t& id) {
  // 1 is the platform id of the Windows 9x line and 2 that of NT; the two differ so that the test
  // can see which source answered.
  id = 1;
  return true;
}
bool answersNt(std::uint32_t& id) {
  id = 2;
  return true;
}
// Reports failure and leaves id untouched, so the result has to come from elsewhere.
bool fails(std::uint32_t&) { return false; }

TEST(Win32PlatformId, GetVersionExAnswersWhereRtlGetVersionIsMissing) {
  struct Case {
    win32plat::VersionSource rtl, versionEx;
    std::uint32_t id;
  };
  // The first case shows the order: both sources answer, and the first one's 2 wins over the
  // second's 1. A source that is null or fails passes the question on, and when neither answers
  // the result is 2, NT.
  for (const Case& c :
       {Case{&answersNt, &answers9x, 2}, Case{nullptr, &answers9x, 1}, Case{&fails, &answers9x, 1},
        Case{nullptr, &fails, 2}, Case{nullptr, nullptr, 2}}) {
    EXPECT_EQ(win32plat::platformIdFrom(c.rtl, c.versionEx), c.id);
  }
  // This system's own answer, both ways.
  EXPECT_EQ(win32plat::platformIdFrom(nullptr,
                                      [](std::uint32_t& id) {
                                        OSVERSIONINFOW info{};
                                        // GetVersionExW fails unless the structure states its own
                                        // size first.
                                        info.dwOSVersionInfoSize = sizeof(info);
                                        if (!GetVersionExW(&info)) return false;
                                        id = info.dwPlatformId;
                                        return true;
                                      }),
            seam::kNt);
}

// ------------------------------------------------------------ settings dialog

dlg::SettingsView* g_dialog = nullptr;
// Set by giveUp and cleared before each dialog runs; it tells a dialog closed by the timer from
// one closed by its key.
bool g_gaveUp = false;
// Ends a dialog that did not answer its key, so that the test fails
// instead of waiting for ever.
void CALLBACK giveUp(HWND, UINT, UINT_PTR, DWORD) {
  // A timer callback gets no pointer of the caller's, so it finds the dialog through g_dialog,
  // which the test sets only while the dialog runs.
  g_gaveUp = true;
  if (g_dialog != nullptr) g_dialog->close();
}

TEST(Win32Dialog, EnterSavesAndEscapeCancels) {
  struct Case {
    WPARAM key;
    const char* answer;
  };
  for (const Case& c : {Case{VK_RETURN, "save"}, Case{VK_ESCAPE, "cancel"}}) {
    // Each key gets a new dialog, since the handlers close the view. They also record which button
    // was reached, which is how the test knows what the key did.
    auto view = win32plat::openSettingsView();
    std::string answered;
    view->btnOk->onClick = [&] {
      answered = "save";
      view->close();
    };
    view->btnCancel->onClick = [&] {
      answered = "cancel";
      view->close();
    };
    // Work handed over by another thread runs on the dialog's loop.
    bool ran = false;
    // The thread has ended before run() starts, so the work is already waiting by then and post()
    // cannot rely on a running loop. That ran is true at the end shows that run() took it up.
    std::thread([&] { view->post([&] { ran = true; }); }).join();

    HWND dialog = FindWindowW(L"RainpondSettings", nullptr);
    ASSERT_NE(dialog, nullptr);
    HWND list = FindWindowExW(dialog, nullptr, L"LISTBOX", nullptr);
    ASSERT_NE(list, nullptr);
    // The key goes to the list box, not to a button or the dialog itself: Enter and Escape have to
    // work while a child control is being used. Being posted, it waits in the queue until run()
    // fetches it.
    PostMessageW(list, WM_KEYDOWN, c.key, 0);
    g_dialog = view.get();
    g_gaveUp = false;
    // Without a window the system picks the timer's id, which KillTimer needs. The callback is
    // called from the message loop inside run(), after 10 seconds if the dialog is still open.
    const UINT_PTR timer = SetTimer(nullptr, 0, 10000, &giveUp);
    view->run();
    KillTimer(nullptr, timer);
    g_dialog = nullptr;
    EXPECT_FALSE(g_gaveUp) << c.answer;
    EXPECT_EQ(answered, c.answer);
    EXPECT_TRUE(ran);
  }
}

// Passed through EnumThreadWindows to findTips: owner goes in, and tips comes out, staying null
// when nothing matches.
struct FoundTips {
  HWND owner = nullptr;
  HWND tips = nullptr;
};

// A tooltip control is a top-level window owned by the dialog and not its child, so it is looked
// for among the thread's windows by class and owner. Returning FALSE ends the enumeration at the
// first match.
BOOL CALLBACK findTips(HWND hwnd, LPARAM param) {
  auto* found = reinterpret_cast<FoundTips*>(param);
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  if (std::wstring(cls) == TOOLTIPS_CLASSW && GetWindow(hwnd, GW_OWNER) == found->owner) {
    found->tips = hwnd;
    return FALSE;
  }
  return TRUE;
}

TEST(Win32Dialog, ThePictureButtonsShowTheirHints) {
  auto view = win32plat::openSettingsView();
  FoundTips found;
  found.owner = FindWindowW(L"RainpondSettings", nullptr);
  ASSERT_NE(found.owner, nullptr);
  EnumThreadWindows(GetCurrentThreadId(), &findTips, reinterpret_cast<LPARAM>(&found));
  ASSERT_NE(found.tips, nullptr) << "the dialog has no hints";
  // Button caption -> hint.
  std::map<std::wstring, std::wstring> hints;
  const auto n = static_cast<int>(SendMessageW(found.tips, TTM_GETTOOLCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    wchar_t text[256] = {};
    TTTOOLINFOW ti{};
    // The size without the structure's last field, which common controls before version 6 also
    // accept; they refuse the full size.
    ti.cbSize = TTTOOLINFOW_V2_SIZE;
    // The control copies the hint into this buffer, so it has to be set before each request.
    ti.lpszText = text;
    ASSERT_TRUE(SendMessageW(found.tips, TTM_ENUMTOOLSW, static_cast<WPARAM>(i),
                             reinterpret_cast<LPARAM>(&ti)));
    wchar_t caption[16] = {};
    // The tool's id is read as the handle of its button, whose caption then serves as the key in
    // the map.
    GetWindowTextW(reinterpret_cast<HWND>(ti.uId), caption, 16);
    hints[caption] = text;
  }
  const std::map<std::wstring, std::wstring> expected = {
      {L"+", win32plat::widen(dlg::kHintAddPictures)},
      {L"\x2026", win32plat::widen(dlg::kHintAddFolder)},
      {L"-", win32plat::widen(dlg::kHintDeletePicture)}};
  // Comparing whole maps also fails on a hint too many or one given to the wrong button.
  EXPECT_EQ(hints, expected);
}

// ------------------------------------------------------------ metafiles

TEST(Win32Pictures, ExactlyTheKnownFormatsAreRegistered) {
  // Each picture test registers the decoders itself, so that it can run alone. The comparison
  // below ignores order but not repeats: an extension listed twice would fail.
  plat::registerPictureDecoders();
  EXPECT_THAT(plat::pictureExtensions(),
              ::testing::UnorderedElementsAre("bmp", "dib", "ico", "jpg", "jpeg", "jpe", "jfif",
                                              "png", "gif", "tif", "tiff", "webp", "heic", "heif",
                                              "avif", "wmf", "emf"));
}

TEST(Win32Pictures, EnhancedMetafilesAreDrawnOverBlack) {
  plat::registerPictureDecoders();
  // 20 x 10 mm, a red rectangle over the left half.
  const RECT frame{0, 0, 2000, 1000};
  HDC ref = GetDC(nullptr);
  HDC meta = CreateEnhMetaFileW(ref, nullptr, &frame, nullptr);
  ReleaseDC(nullptr, ref);
  ASSERT_NE(meta, nullptr);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // The same unit as the frame, but with y growing upwards; the rectangle therefore reaches down
  // to -1000.
  SetMapMode(meta, MM_HIMETRIC);
  const RECT left{0, 0, 1000, -1000};
  FillRect(meta, &left, red);
  DeleteObject(red);
  HENHMETAFILE emf = CloseEnhMetaFile(meta);
  // The first call, without a buffer, returns the size needed; the second fills the vector.
  std::vector<std::uint8_t> bytes(GetEnhMetaFileBits(emf, 0, nullptr));
  GetEnhMetaFileBits(emf, static_cast<UINT>(bytes.size()), bytes.data());
  DeleteEnhMetaFile(emf);

  plat::Picture pic;
  pic.loadFromMemory(bytes, "emf", "drawing.emf");
  // 20 mm at 96 pixels per inch.
  EXPECT_NEAR(pic.width(), 76, 2);
  EXPECT_NEAR(pic.height(), 38, 2);
  // Pixels lie row after row from the top, one 0x00RRGGBB number each. The two checks look at the
  // middle row, 5 pixels in from either side: red on the left, the black ground on the right.
  const auto& px = pic.image().pixels;
  EXPECT_EQ(px[static_cast<std::size_t>(pic.height() / 2) * pic.width() + 5], 0x00FF0000u);
  EXPECT_EQ(px[static_cast<std::size_t>(pic.height() / 2) * pic.width() + pic.width() - 5],
            0x00000000u);

  // Drawn at the size it is shown when that is larger.
  const std::int32_t ownW = pic.width(), ownH = pic.height();
  // Asked for 400 x 100, the 2:1 drawing has to be at least 400 wide and so about 200 high: it
  // covers the box and keeps its proportions.
  pic.loadFromMemory(bytes, "emf", "drawing.emf", 400, 100);
  EXPECT_GE(pic.width(), 400);
  EXPECT_NEAR(pic.width(), pic.height() * 2, 4);
  // The fit still goes by the drawing's own size.
  EXPECT_EQ(pic.sourceWidth(), ownW);
  EXPECT_EQ(pic.sourceHeight(), ownH);

  const std::vector<std::uint8_t> junk = {'n', 'o', 'p', 'e', 0, 0, 0, 0, 0, 0,
                                          0,   0,   0,   0,   0, 0, 0, 0, 0, 0};
  try {
    // The message has to name the file, which the decoder knows only from the last argument.
    pic.loadFromMemory(junk, "wmf", "junk.wmf");
    FAIL() << "junk was accepted";
  } catch (const plat::PictureError& e) {
    EXPECT_THAT(e.what(), HasSubstr("junk.wmf"));
  }
}

// ------------------------------------------------------------ report file

std::string contentsOf(const std::filesystem::path& file) {
  // Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an
  // empty string.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two writers (two processes' saver runs, or two threads of one) share the
// file: what was there stays, and every line arrives whole.
TEST(Win32ReportFile, WritersAppendWholeLines) {
  TempDir dir;
  const std::filesystem::path file = dir.path / "report.log";
  // The temporary stream closes at the end of this statement, before the two report streams open
  // the file.
  std::ofstream(file, std::ios::binary) << "earlier run\n";
  auto a = win32plat::openReportFile(file.wstring());
  auto b = win32plat::openReportFile(file.wstring());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  constexpr int kLines = 200;
  const auto write = [&](std::ostream& out, const char* who) {
    // A line is put together from several pieces and is complete only at std::endl, whose flush
    // sends it off. A stream passing the pieces on one by one would let the other writer in
    // between them.
    for (int i = 0; i < kLines; ++i) out << who << ' ' << i << " of " << kLines << std::endl;
  };
  // std::ref is needed because a thread copies its arguments and streams cannot be copied.
  std::thread ta(write, std::ref(*a), "a");
  std::thread tb(write, std::ref(*b), "b");
  ta.join();
  tb.join();
  *a << "unfinished";
  a.reset();  // the rest goes when the stream does

  const std::string text = contentsOf(file);
  ASSERT_TRUE(text.starts_with("earlier run\n"));
  // The number each writer's next line must carry. The writers may alternate in any way, but each
  // one's own lines have to arrive in order, without gaps or repeats.
  std::map<std::string, int> next{{"a", 0}, {"b", 0}};
  std::size_t at = std::string("earlier run\n").size();
  std::string last;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    last = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    // Only the piece after the last line end has none of its own; it stays in last for the check
    // at the end and is not counted as a line.
    if (end == std::string::npos) break;
    const std::string who = last.substr(0, 1);
    ASSERT_EQ(last, who + ' ' + std::to_string(next[who]) + " of " + std::to_string(kLines))
        << "a line was split or mixed";
    ++next[who];
  }
  EXPECT_EQ(next["a"], kLines);
  EXPECT_EQ(next["b"], kLines);
  EXPECT_EQ(last, "unfinished");
}

TEST(Win32ReportFile, APlaceThatCannotBeWrittenGivesNoStream) {
  TempDir dir;
  EXPECT_EQ(win32plat::openReportFile(dir.path.wstring()), nullptr);  // a folder
  EXPECT_EQ(win32plat::openReportFile((dir.path / "no such folder" / "r.log").wstring()), nullptr);
}

// ------------------------------------------------------------ long paths

// A 2 x 2 24-bit BMP, blue at the top left.
std::vector<std::uint8_t> smallBmp() {
  // The 54 bytes of headers and two rows of 8 make the 70 given as the file's size.
  std::vector<std::uint8_t> b = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0,  0,
                                 2,   0,   0,  0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0,  0, 16, 0,
                                 0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0,  0};
  // Bottom row first, each padded to 4 bytes: white, white; blue, white.
  for (const std::uint8_t v : {255, 255, 255, 255, 255, 255, 0, 0}) b.push_back(v);
  // A pixel is stored blue, green, red, so 255, 0, 0 is blue.
  for (const std::uint8_t v : {255, 0, 0, 255, 255, 255, 0, 0}) b.push_back(v);
  return b;
}

// A picture, an output and the report file under a path of over 300
// characters, given as a user would give it (no \\?\ prefix). Wine itself
// may not enforce MAX_PATH: what it does with the path as given is printed,
// not asserted.
TEST(Win32LongPaths, PicturesOutputsAndTheReportFileOpenAtAnyLength) {
  plat::registerPictureDecoders();
  TempDir dir;
  std::filesystem::path deep = dir.path;
  std::vector<std::filesystem::path> levels;
  // Each level adds a separator and 60 characters, and CreateDirectoryW makes only one level at a
  // time. The loop ends at 300 or more, so the file name takes the path past 300.
  while (deep.native().size() < 300) {
    deep /= std::wstring(60, L'd');
    levels.push_back(deep);
    ASSERT_TRUE(CreateDirectoryW(plat::openablePath(deep).c_str(), nullptr))
        << deep.native().size() << " characters: error " << GetLastError();
  }
  const std::filesystem::path picture = deep / L"pond.bmp";
  ASSERT_GT(picture.native().size(), 300u);
  {
    // The block closes the file, so that its contents are on disk before the picture is loaded.
    const std::vector<std::uint8_t> bytes = smallBmp();
    std::ofstream out(plat::openablePath(picture), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
  }
  const HANDLE plain = CreateFileW(picture.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  std::cout << "Wine opens a " << picture.native().size() << "-character path without the prefix: "
            << (plain != INVALID_HANDLE_VALUE ? "yes (it does not enforce MAX_PATH)" : "no")
            << "\n";
  if (plain != INVALID_HANDLE_VALUE) CloseHandle(plain);

  // The loader takes UTF-8 and gets the path without a prefix, so it has to make the path openable
  // itself.
  const std::string utf8 = win32plat::narrow(picture.native());
  plat::Picture pic;
  ASSERT_NO_THROW(pic.loadFromFile(utf8, 0, 0));
  ASSERT_EQ(pic.width(), 2);
  ASSERT_EQ(pic.height(), 2);
  // The mask leaves the top byte out of the comparison. Blue first also shows that the rows were
  // turned over: the row stored first is all white.
  EXPECT_EQ(pic.image().pixels[0] & 0xFFFFFFu, 0x0000FFu);

  const std::filesystem::path report = deep / L"report.log";
  auto stream = win32plat::openReportFile(report.native());
  ASSERT_NE(stream, nullptr);
  *stream << "a line\n" << std::flush;
  stream.reset();
  EXPECT_EQ(contentsOf(plat::openablePath(report)), "a line\n");
  // rfind with position 0 looks only at the start, so 0 means that the path begins with the
  // prefix.
  EXPECT_EQ(plat::openablePath(report).native().rfind(L"\\\\?\\", 0), 0u);
  // Short paths are left as they are.
  EXPECT_EQ(plat::openablePath(dir.path / L"a.bmp"), dir.path / L"a.bmp");
  DeleteFileW(plat::openablePath(picture).c_str());
  DeleteFileW(plat::openablePath(report).c_str());
  // Deepest first, because RemoveDirectoryW removes only empty directories.
  for (auto level = levels.rbegin(); level != levels.rend(); ++level)
    RemoveDirectoryW(plat::openablePath(*level).c_str());
}

}  // namespace
