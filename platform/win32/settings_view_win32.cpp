// The settings dialog on Win32: a fixed window with a tab control whose
// pages are sets of controls shown in turn, made by walking the form's
// table (platform/dialog_layout.h). It only builds controls and passes
// events on; the dialog's logic lives in settings/UBallpara.
//
// The table's numbers are pixels at 96 DPI. The dialog takes them, and its
// font's size, times its monitor's DPI / 96, and lays itself out again when
// it is moved to a monitor of another DPI (WM_DPICHANGED).
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/application.h"
#include "platform/dialog.h"
#include "platform/dialog_layout.h"
#include "platform/win32/win32.h"
#include "settings/SettingsTable.h"

// Win32 after the seam headers: its macros would rename their names.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

namespace win32plat {
namespace {

using dlg::kClientHeight;
using dlg::kClientWidth;
using dlg::Kind;
// The up-down control's arrows: the system's width at 96 DPI.
constexpr int kUpDownWidth = 16;
constexpr UINT kBaseDpi = 96;
// Not in every SDK's headers (Windows 10 1607 and later).
constexpr UINT kGetDpiScaledSize = 0x02E4;  // WM_GETDPISCALEDSIZE
// Where the tab control puts a page's corner in the client area: at its
// left edge, below the row of tabs.
constexpr int kPageX = dlg::kPagesBox.x;
constexpr int kPageY = dlg::kPagesBox.y + 26;
// Control ids: Save and Cancel answer Enter and Escape by the dialog
// manager's ids; the others count up from here.
constexpr int kFirstControlId = 100;
// Wakes the loop for routines that other threads queued with post().
constexpr UINT kPostedMessage = WM_APP + 1;

// Looks the function up at run time, so the program still starts where user32.dll does not export
// it. The result is null there, and callers must test it. The module is already loaded, so no
// reference is taken that would have to be released.
template <typename Fn>
Fn user32(const char* name) {
  // The step through void* keeps compilers from warning about a cast between unrelated function
  // types.
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// The DPI the window is shown at: its monitor's (Windows 10 1607 and
// later), else the screen's.
UINT dpiOf(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // Looked up on the first call and kept, a null result included.
  static const auto getDpiForWindow = user32<GetDpiForWindowFn>("GetDpiForWindow");
  if (getDpiForWindow != nullptr && hwnd != nullptr) {
    // GetDpiForWindow answers 0 for an invalid window; the screen's DPI is used then.
    if (const UINT dpi = getDpiForWindow(hwnd)) return dpi;
  }
  HDC dc = GetDC(nullptr);
  const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
  if (dc != nullptr) ReleaseDC(nullptr, dc);
  // The result is never 0: without a DC or a usable answer it is 96, so scaling by it cannot
  // collapse the layout.
  return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

// The window's outer size for a client area of w x h at that DPI.
SIZE outerSize(int w, int h, DWORD style, DWORD exStyle, UINT dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = user32<AdjustForDpiFn>("AdjustWindowRectExForDpi");
  RECT r{0, 0, w, h};
  // The fallback reckons the frame without regard to the dpi argument. FALSE says the window has
  // no menu bar.
  if (adjustForDpi == nullptr || !adjustForDpi(&r, style, FALSE, exStyle, dpi))
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
  // The adjusted rectangle begins at negative coordinates, since the frame reaches left of and
  // above the client area, so the size is the difference of the edges and not right and bottom
  // alone.
  return {r.right - r.left, r.bottom - r.top};
}

// Runs an event handler; nothing may unwind through the system's frames.
void fire(const dlg::Handler& handler) {
  // An event without a handler is normal and passes silently.
  if (!handler) return;
  try {
    handler();
  } catch (const std::exception& e) {
    plat::Application::instance().showException(e);
  } catch (...) {
    plat::Application::instance().showException(plat::Error("unknown error"));
  }
}

std::wstring textOf(HWND hwnd) {
  // One character more than the reported length leaves room for the terminator. The reported
  // length may exceed the real one, so the string is then cut to the number of characters actually
  // copied.
  std::wstring s(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  s.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, s.data(), static_cast<int>(s.size()))));
  return s;
}

class WinTrackBar : public dlg::TrackBar {
 public:
  HWND hwnd = nullptr;
  std::int32_t position() const override {
    return static_cast<std::int32_t>(SendMessageW(hwnd, TBM_GETPOS, 0, 0));
  }
  // The bar clamps a position outside the range that trackRow() gave it. TRUE redraws the thumb at
  // once.
  void setPosition(std::int32_t p) override { SendMessageW(hwnd, TBM_SETPOS, TRUE, p); }
};

class WinCheckBox : public dlg::CheckBox {
 public:
  HWND hwnd = nullptr;
  bool checked() const override { return SendMessageW(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED; }
  // BM_SETCHECK sends no click, so setting the box from code raises no WM_COMMAND. Clicks by the
  // user need no code here either, as BS_AUTOCHECKBOX toggles itself.
  void setChecked(bool on) override {
    SendMessageW(hwnd, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
  }
};

class WinRadio : public dlg::RadioButton {
 public:
  HWND hwnd = nullptr;
  // Not owned: it points to one of the view's group vectors. radio() sets it, and it must be set
  // before setChecked(true), which walks the group.
  std::vector<WinRadio*>* group = nullptr;
  bool checked() const override { return SendMessageW(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED; }
  // Keeps at most one button of the group checked, which BS_RADIOBUTTON does not do by itself.
  // User clicks and calls from code both come through here, so onClick fires once per real change.
  // With play1_ checked, setChecked(true) on play2_ clears play1_, checks play2_ and fires
  // play2_'s onClick alone; a second call returns early.
  void setChecked(bool on) override {
    if (!on) {
      SendMessageW(hwnd, BM_SETCHECK, BST_UNCHECKED, 0);
      return;
    }
    if (checked()) return;
    for (WinRadio* r : *group) {
      if (r != this) SendMessageW(r->hwnd, BM_SETCHECK, BST_UNCHECKED, 0);
    }
    SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
    // Fired last, so that the handler sees the group in its final state.
    fire(onClick);
  }
};

// Needs just the window: handle() compares it with the sender of WM_COMMAND and fires onClick.
class WinButton : public dlg::Button {
 public:
  HWND hwnd = nullptr;
};

class WinListBox : public dlg::ListBox {
 public:
  HWND hwnd = nullptr;
  int count() const override { return static_cast<int>(SendMessageW(hwnd, LB_GETCOUNT, 0, 0)); }
  std::string item(int index) const override {
    const LRESULT n = SendMessageW(hwnd, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    // An index outside the list gives an empty string.
    if (n == LB_ERR) return {};
    // LB_GETTEXTLEN does not count the terminator, but LB_GETTEXT writes it, hence one character
    // more, cut off again below.
    std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
    SendMessageW(hwnd, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<std::size_t>(n));
    return narrow(s);
  }
  // The list box is made without LBS_SORT, so the text goes to the end and the items keep the
  // order in which they were added. The control stores its own copy of the string.
  void add(const std::string& text) override {
    const std::wstring w = widen(text);
    SendMessageW(hwnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(w.c_str()));
  }
  void remove(int index) override {
    SendMessageW(hwnd, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
  }
  void clear() override { SendMessageW(hwnd, LB_RESETCONTENT, 0, 0); }
  int itemIndex() const override {
    const LRESULT i = SendMessageW(hwnd, LB_GETCURSEL, 0, 0);
    return i == LB_ERR ? -1 : static_cast<int>(i);
  }
  // An index of -1 clears the selection, matching what itemIndex() returns for none. LB_SETCURSEL
  // sends no LBN_SELCHANGE, so onClick does not fire for changes made from code.
  void setItemIndex(int index) override {
    SendMessageW(hwnd, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  // A client rectangle starts at 0, so its right edge is the width. A visible vertical scroll bar
  // is already taken off.
  std::int32_t clientWidth() const override {
    RECT r{};
    GetClientRect(hwnd, &r);
    return r.right;
  }
  std::int32_t textWidth(const std::string& text) const override {
    const std::wstring w = widen(text);
    HDC dc = GetDC(hwnd);
    // A DC from GetDC starts with the system font, so the list's own font has to be selected or
    // the width would be that of other glyphs.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &size);
    // The previous font goes back before the DC is released, so the list's font is not left
    // selected in it.
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return size.cx;
  }
  // Takes real pixels, the unit textWidth() returns, not 96 DPI ones. When the extent exceeds the
  // client width, the list can be scrolled sideways; negative values count as 0.
  void setHorizontalExtent(std::int32_t pixels) override {
    SendMessageW(hwnd, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(std::max(pixels, 0)), 0);
  }
};

// An edit box with an up-down control, in its setting's range. What is
// typed is read from the box itself (the up-down control would give its
// last valid position for 100, 0 or an empty box): a number is taken to
// the nearer end of the range, an empty box keeps what it showed before,
// and the box then shows what is taken.
class WinSpin : public dlg::SpinEdit {
 public:
  explicit WinSpin(settingstable::Limits limits) : range(limits), shown_(limits.lo) {}
  HWND edit = nullptr;
  HWND updown = nullptr;
  settingstable::Limits range;
  std::int32_t value() const override {
    BOOL failed = FALSE;
    const auto pos = static_cast<std::int32_t>(
        SendMessageW(updown, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&failed)));
    // The arrows move the position and rewrite the box; typing changes
    // only the box.
    if (!failed) shown_ = range.take(pos);
    wchar_t text[32] = {};
    const int n = edit ? GetWindowTextW(edit, text, 32) : 0;
    std::string typed;
    for (int i = 0; i < n; ++i) typed += text[i] < 128 ? static_cast<char>(text[i]) : '?';
    // Longer than the buffer: a number past every range, or no number.
    if (n >= 31) typed += '9';
    const std::int32_t v = range.typed(typed, shown_);
    if (v != pos || failed) const_cast<WinSpin*>(this)->setValue(v);
    return v;
  }
  void setValue(std::int32_t v) override {
    shown_ = range.take(v);
    SendMessageW(updown, UDM_SETPOS32, 0, shown_);
  }

 private:
  mutable std::int32_t shown_;
};

// The picture preview: a window of its own class that paints the picture
// stretched over its area, or fitted with its proportions, centred.
class WinPicture : public dlg::PictureView {
 public:
  HWND hwnd = nullptr;
  // Just stores the image and marks the window as stale; the drawing happens later, when
  // pictureProc receives WM_PAINT.
  void setPicture(const plat::Picture& picture) override {
    image_ = picture.image();
    InvalidateRect(hwnd, nullptr, TRUE);
  }
  void clear() override {
    image_ = plat::Image{};
    InvalidateRect(hwnd, nullptr, TRUE);
  }
  // Either side being 0 counts as empty. paint() relies on this test before it divides by both
  // sides.
  bool empty() const override { return image_.width == 0 || image_.height == 0; }
  void setProportional(bool on) override {
    proportional_ = on;
    InvalidateRect(hwnd, nullptr, TRUE);
  }
  bool proportional() const override { return proportional_; }
  std::int32_t width() const override {
    RECT r{};
    GetClientRect(hwnd, &r);
    return r.right;
  }
  std::int32_t height() const override {
    RECT r{};
    GetClientRect(hwnd, &r);
    return r.bottom;
  }
  void paint(HDC dc) const {
    RECT area{};
    GetClientRect(hwnd, &area);
    // The whole area is filled first, because pictureProc suppresses the system's erasing;
    // otherwise the margins beside a fitted picture would keep old pixels.
    FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
    if (empty()) return;
    // Without proportions the picture fills the whole area, whatever its shape.
    int w = area.right, h = area.bottom, x = 0, y = 0;
    if (proportional_) {
      // The smaller of the two ratios lets both sides fit. An 800 x 600 picture in a 145 x 158
      // area has ratios 0.181 and 0.263; the first gives 145 x 109, placed at x = 0 and y = 24.
      const double s = std::min(static_cast<double>(area.right) / image_.width,
                                static_cast<double>(area.bottom) / image_.height);
      // Adding 0.5 rounds to the nearest pixel. A very flat or narrow picture would round to 0, so
      // each side is kept at 1 or more.
      w = std::max(1, static_cast<int>(image_.width * s + 0.5));
      h = std::max(1, static_cast<int>(image_.height * s + 0.5));
      x = (area.right - w) / 2;
      y = (area.bottom - h) / 2;
    }
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = image_.width;
    // A negative height tells GDI that the first row in memory is the top one; a positive one
    // would draw the picture upside down.
    bi.bmiHeader.biHeight = -image_.height;
    bi.bmiHeader.biPlanes = 1;
    // At 32 bits per pixel each row is a multiple of four bytes, as GDI demands, so the rows need
    // no padding.
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    // HALFTONE averages source pixels when shrinking instead of dropping them. GDI requires the
    // brush origin to be set again after choosing this mode.
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchDIBits(dc, x, y, w, h, 0, 0, image_.width, image_.height, image_.pixels.data(), &bi,
                  DIB_RGB_COLORS, SRCCOPY);
  }

 private:
  plat::Image image_;
  bool proportional_ = false;
};

LRESULT CALLBACK pictureProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null until build() has stored the pointer; messages that arrive during creation must cope with
  // that.
  auto* self = reinterpret_cast<WinPicture*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint run even without an object, because they validate the window;
    // without them WM_PAINT would come again and again.
    HDC dc = BeginPaint(hwnd, &ps);
    if (self != nullptr) self->paint(dc);
    EndPaint(hwnd, &ps);
    return 0;
  }
  // Claims the background as erased, since paint() covers the whole area itself. This avoids a
  // flash between erasing and drawing.
  if (msg == WM_ERASEBKGND) return 1;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A group box never erases its interior: it leaves that to the parent,
// which here clips its children (WS_CLIPCHILDREN), while the tab control
// beneath clips its siblings, so nothing painted inside the frame. The box
// erases it itself with the dialog's face colour; the controls inside lie
// above it and are clipped out of its DC (WS_CLIPSIBLINGS).
LRESULT CALLBACK groupBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                              DWORD_PTR) {
  if (msg == WM_ERASEBKGND) {
    RECT r;
    GetClientRect(hwnd, &r);
    FillRect(reinterpret_cast<HDC>(wParam), &r, GetSysColorBrush(COLOR_BTNFACE));
    return 1;
  }
  // WM_NCDESTROY is the last message a window gets, so the subclass is taken off here. The
  // procedure and id 0 must match those passed to SetWindowSubclass in make().
  if (msg == WM_NCDESTROY) RemoveWindowSubclass(hwnd, &groupBoxProc, 0);
  return DefSubclassProc(hwnd, msg, wParam, lParam);
}

class WinOpenDialog : public dlg::OpenPictureDialog {
 public:
  HWND owner = nullptr;
  // Returns false and leaves files untouched when the user cancels or the dialog fails; otherwise
  // the old contents are replaced by full paths.
  bool execute(std::vector<std::string>& files) override {
    std::wstring filter;
    std::wstring patterns;
    for (const std::string& ext : plat::pictureExtensions()) {
      if (!patterns.empty()) patterns += L';';
      patterns += L"*." + widen(ext);
    }
    filter += L"Pictures (" + patterns + L")";
    // The filter is a run of pairs, description then pattern, each ended by a null. With bmp and
    // jpg it reads "Pictures (*.bmp;*.jpg)", "*.bmp;*.jpg", "All files (*.*)", "*.*". The nulls
    // are pushed as characters because appending a literal would stop at its first null. The extra
    // null that ends the list is the one c_str() supplies.
    filter.push_back(L'\0');
    filter += patterns;
    filter.push_back(L'\0');
    filter += L"All files (*.*)";
    filter.push_back(L'\0');
    filter += L"*.*";
    filter.push_back(L'\0');
    // One buffer takes the folder and the names of the whole selection. A selection that does not
    // fit makes GetOpenFileNameW fail, and execute() returns false. The leading null means no file
    // name is preset.
    std::vector<wchar_t> buffer(65536, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                OFN_HIDEREADONLY | OFN_ENABLESIZING;
    if (!GetOpenFileNameW(&ofn)) return false;
    // One file: its full path. Several: the folder, then each name.
    std::vector<std::wstring> parts;
    // The results are null-terminated strings in a row, closed by an empty one. The parts
    // "C:\pics", "a.jpg" and "b.jpg" become C:\pics\a.jpg and C:\pics\b.jpg.
    for (const wchar_t* p = buffer.data(); *p != L'\0'; p += wcslen(p) + 1) parts.emplace_back(p);
    files.clear();
    if (parts.size() == 1) {
      files.push_back(narrow(parts[0]));
    } else if (parts.size() > 1) {
      std::wstring dir = parts[0];
      // A drive's root, such as C:\, already ends in a backslash.
      if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
      for (std::size_t i = 1; i < parts.size(); ++i) files.push_back(narrow(dir + parts[i]));
    }
    return !files.empty();
  }
};

// The shell's own folder picker (IFileOpenDialog asked for folders).
class WinOpenFolder : public dlg::OpenFolderDialog {
 public:
  HWND owner = nullptr;
  bool execute(std::string& folder) override {
    IFileOpenDialog* dialog = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog))))
      throw plat::Error("The folder chooser cannot be opened.");
    bool ok = false;
    DWORD options = 0;
    if (SUCCEEDED(dialog->GetOptions(&options)))
      dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetTitle(L"Select a folder of background pictures");
    if (SUCCEEDED(dialog->Show(owner))) {
      IShellItem* item = nullptr;
      if (SUCCEEDED(dialog->GetResult(&item))) {
        PWSTR path = nullptr;
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
          folder = narrow(path);
          ok = !folder.empty();
          CoTaskMemFree(path);
        }
        item->Release();
      }
    }
    dialog->Release();
    return ok;
  }
};

std::string text(const dlg::Control& c) { return std::string(dlg::textOf(c)); }

// What a picture button shows.
const char* glyphText(dlg::Glyph glyph) {
  switch (glyph) {
    case dlg::Glyph::Add:
      return "+";
    case dlg::Glyph::AddFolder:
      return "\xE2\x80\xA6";  // an ellipsis: browse for a folder
    case dlg::Glyph::Delete:
      return "-";
    case dlg::Glyph::None:
      break;
  }
  return "";
}

class Win32SettingsView : public dlg::SettingsView {
 public:
  Win32SettingsView() {
    comOwned_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_UPDOWN_CLASS |
                                              ICC_STANDARD_CLASSES | ICC_LINK_CLASS};
    InitCommonControlsEx(&icc);
    OpenPictureDialog1 = &open_;
    OpenFolderDialog1 = &openFolder_;
    build();
  }
  ~Win32SettingsView() override {
    if (tips_ != nullptr) DestroyWindow(tips_);
    if (window_ != nullptr) DestroyWindow(window_);
    if (font_ != nullptr) DeleteObject(font_);
    if (comOwned_) CoUninitialize();
  }

  void setCaption(const std::string& caption) override {
    SetWindowTextW(window_, widen(caption).c_str());
  }
  void messageBox(const std::string& text) override {
    // The title is the window's current caption. With the dialog as owner, it takes no input until
    // the box is dismissed.
    MessageBoxW(window_, widen(text).c_str(), textOf(window_).c_str(), MB_OK | MB_ICONERROR);
  }
  void close() override {
    if (closed_) return;
    // Set before onClose fires, so a handler that calls close() again returns at once instead of
    // recursing.
    closed_ = true;
    fire(onClose);
    ShowWindow(window_, SW_HIDE);
    // An empty message that wakes GetMessageW; without it run() could stay blocked and not notice
    // closed_.
    PostMessageW(window_, WM_NULL, 0, 0);
  }
  // Returns when close() has been called or the thread's queue yields WM_QUIT or an error. The
  // window is just hidden at that point; the destructor destroys it.
  void run() override {
    ShowWindow(window_, SW_SHOWNORMAL);
    RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    SetForegroundWindow(window_);
    MSG m;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error, so the test is for more than 0, not for
    // non-zero.
    while (!closed_ && GetMessageW(&m, nullptr, 0, 0) > 0) {
      // Provides Tab, arrow keys, Enter and Escape. A message it handles has already been
      // dispatched, so it must not be dispatched a second time.
      if (IsDialogMessageW(window_, &m)) continue;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  // May be called from any thread: the routine is queued under the lock and then run by the
  // window's thread. It is queued before the message is posted, so the message cannot arrive ahead
  // of it.
  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(postedMutex_);
      posted_.push_back(std::move(fn));
    }
    PostMessageW(window_, kPostedMessage, 0, 0);
  }

 private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null until build() stores the pointer; earlier messages take the default path.
    auto* self = reinterpret_cast<Win32SettingsView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
      LRESULT result = 0;
      if (self->handle(msg, wParam, lParam, result)) return result;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }

  bool handle(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (msg) {
      case WM_CLOSE:
        close();
        return true;
      case kPostedMessage: {
        std::vector<std::function<void()>> batch;
        {
          std::lock_guard lock(postedMutex_);
          batch.swap(posted_);
        }
        for (const auto& fn : batch) fire(fn);
        return true;
      }
      case WM_COMMAND: {
        const auto control = reinterpret_cast<HWND>(lParam);
        const int code = HIWORD(wParam);
        // Enter and Escape arrive from the dialog manager as IDOK and
        // IDCANCEL, with or without the button's window.
        if (code == BN_CLICKED && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
          WinButton* b = LOWORD(wParam) == IDOK ? defaultButton_ : cancelButton_;
          if (b != nullptr) fire(b->onClick);
          return true;
        }
        if (code == BN_CLICKED) {
          for (WinButton& b : buttons_) {
            if (b.hwnd == control) fire(b.onClick);
          }
          for (WinRadio& r : radios_) {
            if (r.hwnd == control) r.setChecked(true);
          }
        } else if (code == LBN_SELCHANGE) {
          for (WinListBox& l : lists_) {
            if (l.hwnd == control) fire(l.onClick);
          }
        }
        return true;
      }
      case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (hdr->hwndFrom == tab_ && hdr->code == TCN_SELCHANGE) {
          showPage(static_cast<int>(SendMessageW(tab_, TCM_GETCURSEL, 0, 0)));
        } else if ((hdr->code == NM_CLICK || hdr->code == NM_RETURN) &&
                   links_.count(hdr->hwndFrom) != 0) {
          // The address is our own, never the link's text.
          ShellExecuteW(window_, L"open", widen(links_[hdr->hwndFrom]).c_str(), nullptr, nullptr,
                        SW_SHOWNORMAL);
        }
        return true;
      }
      case kGetDpiScaledSize: {
        // The new size is our layout's at the new DPI, not the old size
        // scaled: the frame's parts do not all grow alike.
        const SIZE size = outerSize(MulDiv(kClientWidth, static_cast<int>(wParam), kBaseDpi),
                                    MulDiv(kClientHeight, static_cast<int>(wParam), kBaseDpi),
                                    kStyle, kExStyle, static_cast<UINT>(wParam));
        *reinterpret_cast<SIZE*>(lParam) = size;
        result = TRUE;
        return true;
      }
      case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        rescale(HIWORD(wParam));
        SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        return true;
      }
      case WM_CTLCOLORSTATIC: {
        const auto control = reinterpret_cast<HWND>(lParam);
        auto dc = reinterpret_cast<HDC>(wParam);
        SetBkMode(dc, TRANSPARENT);
        if (std::find(grey_.begin(), grey_.end(), control) != grey_.end())
          SetTextColor(dc, RGB(128, 128, 128));
        result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        return true;
      }
      default:
        return false;
    }
  }

  // Pixels at the dialog's DPI for v pixels at 96 DPI.
  int px(int v) const { return MulDiv(v, static_cast<int>(dpi_), kBaseDpi); }

  // The dialog's font at its DPI.
  HFONT makeFont() const {
    return CreateFontW(-px(dlg::kFontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH, widen(std::string(dlg::kFontFace)).c_str());
  }

  // Everything again at another DPI: the fonts, every control's place and
  // size, and the sizes the controls keep themselves.
  void rescale(UINT dpi) {
    // Nothing to do for an unchanged DPI; a DPI of 0 would shrink the layout to nothing.
    if (dpi == 0 || dpi == dpi_) return;
    dpi_ = dpi;
    HFONT old = font_;
    font_ = makeFont();
    // Places are worked out from the 96 DPI values in placed_, not from the current sizes, so
    // rounding errors do not add up over repeated moves between monitors.
    for (const Placed& c : placed_) {
      SetWindowPos(c.hwnd, nullptr, px(c.x), px(c.y), px(c.w), px(c.h),
                   SWP_NOZORDER | SWP_NOACTIVATE);
      SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    }
    scaleControls();
    // Deleted after the controls have received the new font, because they would otherwise be
    // drawing with a font that no longer exists.
    if (old != nullptr) DeleteObject(old);
  }

  void scaleControls() {
    for (WinTrackBar& bar : trackBars_)
      SendMessageW(bar.hwnd, TBM_SETTHUMBLENGTH, static_cast<WPARAM>(px(dlg::kThumbLength)), 0);
    for (WinListBox& list : lists_)
      SendMessageW(list.hwnd, LB_SETITEMHEIGHT, 0, px(dlg::kListItemHeight));
  }

  // A control at (x, y), w x h pixels at 96 DPI.
  HWND make(const wchar_t* cls, const char* text, DWORD style, int x, int y, int w, int h, int page,
            DWORD exStyle = 0, int id = 0) {
    // An id of 0 means the next free one; Save and Cancel pass IDOK and IDCANCEL instead.
    if (id == 0) id = nextId_++;
    HWND c = CreateWindowExW(exStyle, cls, widen(text).c_str(), WS_CHILD | WS_CLIPSIBLINGS | style,
                             px(x), px(y), px(w), px(h), window_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             GetModuleHandleW(nullptr), nullptr);
    // The up-down control places itself beside its buddy.
    if (w > 0 && h > 0) placed_.push_back({c, x, y, w, h});
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    // A page of -1 marks a control that belongs to the dialog itself, and showPage() leaves it
    // alone.
    if (page >= 0) pages_[page].push_back(c);
    // Windows are made without WS_VISIBLE. Page 0 and the controls outside the pages appear now;
    // those of page 1 stay hidden until showPage() turns to them.
    if (page <= 0) ShowWindow(c, SW_SHOW);
    // The kind of a button is in the low four bits of its style. The same bits mean something else
    // in other classes, so the class name is compared as well.
    if ((style & 0xF) == BS_GROUPBOX && std::wstring(cls) == L"BUTTON") {
      SetWindowSubclass(c, &groupBoxProc, 0, 0);
      groups_.push_back(c);
    }
    return c;
  }

  // A control of the form's table at its place: on its page from the
  // page's corner, below the pages from the client area's.
  HWND place(const wchar_t* cls, const std::string& text, DWORD style, const dlg::Control& c,
             const dlg::Box& box, DWORD exStyle = 0, int id = 0) {
    const int x = c.page < 0 ? box.x : kPageX + box.x;
    const int y = c.page < 0 ? box.y : kPageY + box.y;
    return make(cls, text.c_str(), style, x, y, box.w, box.h, c.page, exStyle, id);
  }

  // A track bar with its setting's range and ticks, its label and the grey
  // labels of its ends.
  void trackBar(const dlg::Control& c) {
    const settingstable::Facts& f = settingstable::facts(c.setting);
    place(L"STATIC", text(c), 0, c, dlg::besideBar(c.box, dlg::kTrackLabel));
    grey_.push_back(place(L"STATIC", std::string(f.lowLabel), SS_RIGHT, c,
                          dlg::besideBar(c.box, dlg::kTrackLowEnd)));
    WinTrackBar& bar = trackBars_.emplace_back();
    bar.hwnd = place(TRACKBAR_CLASSW, "", WS_TABSTOP | TBS_HORZ | TBS_AUTOTICKS | TBS_FIXEDLENGTH,
                     c, c.box);
    SendMessageW(bar.hwnd, TBM_SETRANGEMIN, FALSE, f.range.lo);
    SendMessageW(bar.hwnd, TBM_SETRANGEMAX, FALSE, f.range.hi);
    SendMessageW(bar.hwnd, TBM_SETTICFREQ, static_cast<WPARAM>(f.tick), 0);
    SendMessageW(bar.hwnd, TBM_SETTHUMBLENGTH, static_cast<WPARAM>(px(dlg::kThumbLength)), 0);
    SendMessageW(bar.hwnd, TBM_SETPOS, TRUE, f.range.lo);
    grey_.push_back(place(L"STATIC", std::string(f.highLabel), 0, c,
                          dlg::besideBar(c.box, dlg::kTrackHighEnd)));
    dlg::bind(*this, c, bar);
  }

  void makeControl(const dlg::Control& c) {
    switch (c.kind) {
      case Kind::Group:
        place(L"BUTTON", text(c), BS_GROUPBOX, c, c.box);
        break;
      case Kind::TrackBar:
        trackBar(c);
        break;
      case Kind::CheckBox: {
        WinCheckBox& box = checks_.emplace_back();
        box.hwnd = place(L"BUTTON", text(c), WS_TABSTOP | BS_AUTOCHECKBOX, c, c.box);
        dlg::bind(*this, c, box);
        break;
      }
      case Kind::RadioButton: {
        std::vector<WinRadio*>& group = radioGroups_[c.group];
        WinRadio& r = radios_.emplace_back();
        // The first of a group starts it for the keyboard.
        r.hwnd = place(L"BUTTON", text(c),
                       WS_TABSTOP | BS_RADIOBUTTON | (group.empty() ? WS_GROUP : 0), c, c.box);
        r.group = &group;
        group.push_back(&r);
        dlg::bind(*this, c, r);
        break;
      }
      case Kind::PictureButton:
      case Kind::PushButton: {
        WinButton& b = buttons_.emplace_back();
        // Save and Cancel answer Enter and Escape by the dialog manager's ids.
        const int id = c.isDefault ? IDOK : c.isCancel ? IDCANCEL : 0;
        const std::string shown = c.kind == Kind::PictureButton ? glyphText(c.glyph) : text(c);
        b.hwnd =
            place(L"BUTTON", shown, WS_TABSTOP | (c.isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                  c, c.box, 0, id);
        if (c.isDefault) defaultButton_ = &b;
        if (c.isCancel) cancelButton_ = &b;
        if (!c.hint.empty()) hint(b.hwnd, std::string(c.hint));
        dlg::bind(*this, c, b);
        break;
      }
      case Kind::ListBox: {
        WinListBox& list = lists_.emplace_back();
        list.hwnd = place(L"LISTBOX", "",
                          WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                          c, c.box, WS_EX_CLIENTEDGE);
        SendMessageW(list.hwnd, LB_SETITEMHEIGHT, 0, px(dlg::kListItemHeight));
        dlg::bind(*this, c, list);
        break;
      }
      case Kind::SpinEdit: {
        WinSpin& spin = spins_.emplace_back(settingstable::facts(c.setting).range);
        // The edit box and its arrows are placed as every control is, so
        // that both scale with the DPI (an up-down control that aligns
        // itself to its buddy, or is made, takes its fixed 96-DPI width).
        dlg::Box editBox = c.box, arrows = c.box;
        editBox.w = c.box.w - kUpDownWidth;
        arrows.x = c.box.x + c.box.w - kUpDownWidth;
        arrows.w = kUpDownWidth;
        spin.edit = place(L"EDIT", std::to_string(spin.range.lo), WS_TABSTOP | ES_NUMBER, c,
                          editBox, WS_EX_CLIENTEDGE);
        spin.updown = place(UPDOWN_CLASSW, "", UDS_SETBUDDYINT | UDS_ARROWKEYS, c, arrows);
        SendMessageW(spin.updown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(spin.edit), 0);
        // Made, and given its buddy, it takes its fixed width again.
        SetWindowPos(spin.updown, nullptr, 0, 0, px(kUpDownWidth), px(c.box.h),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(spin.updown, UDM_SETRANGE32, spin.range.lo, spin.range.hi);
        SendMessageW(spin.updown, UDM_SETPOS32, 0, spin.range.lo);
        dlg::bind(*this, c, spin);
        break;
      }
      case Kind::PictureView: {
        WinPicture& picture = pictures_.emplace_back();
        picture.hwnd = place(L"RainpondPicturePreview", "", 0, c, c.box);
        SetWindowLongPtrW(picture.hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&picture));
        dlg::bind(*this, c, picture);
        break;
      }
      case Kind::Label:
        place(L"STATIC", text(c), 0, c, c.box);
        break;
      case Kind::Link: {
        HWND l = place(WC_LINK, "<a>" + text(c) + "</a>", WS_TABSTOP, c, c.box);
        links_[l] = std::string(c.uri);
        break;
      }
    }
  }

  void build() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(100));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = L"RainpondSettings";
    RegisterClassExW(&wc);
    WNDCLASSEXW pc{};
    pc.cbSize = sizeof(pc);
    pc.lpfnWndProc = &pictureProc;
    pc.hInstance = wc.hInstance;
    pc.lpszClassName = L"RainpondPicturePreview";
    RegisterClassExW(&pc);

    // Made hidden first: its DPI is its monitor's, known once it exists.
    window_ = CreateWindowExW(kExStyle, wc.lpszClassName, L"Settings", kStyle, 0, 0, kClientWidth,
                              kClientHeight, nullptr, nullptr, wc.hInstance, nullptr);
    if (window_ == nullptr) throw plat::Error("Cannot create the settings window");
    // Centring may put it on a monitor of another DPI: then once more.
    for (int pass = 0; pass < 2; ++pass) {
      dpi_ = dpiOf(window_);
      const SIZE outer = outerSize(px(kClientWidth), px(kClientHeight), kStyle, kExStyle, dpi_);
      SetWindowPos(window_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - outer.cx) / 2,
                   (GetSystemMetrics(SM_CYSCREEN) - outer.cy) / 2, outer.cx, outer.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      if (dpiOf(window_) == dpi_) break;
    }
    font_ = makeFont();
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    // The hints of the picture buttons, as the other platforms show them.
    tips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                            WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, wc.hInstance, nullptr);

    const dlg::Box& pages = dlg::kPagesBox;
    tab_ = make(WC_TABCONTROLW, "", WS_TABSTOP, pages.x, pages.y, pages.w, pages.h, -1);
    ShowWindow(tab_, SW_SHOW);
    for (int p = 0; p < dlg::kPageCount; ++p) {
      std::wstring title = widen(std::string(dlg::kPageTitles[p]));
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = title.data();
      SendMessageW(tab_, TCM_INSERTITEMW, static_cast<WPARAM>(p), reinterpret_cast<LPARAM>(&item));
    }
    for (const dlg::Control& c : dlg::kControls) makeControl(c);

    // Child windows made later lie lower: the frames of the groups go under
    // their controls, and the tab control under everything.
    for (HWND g : groups_)
      SetWindowPos(g, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetWindowPos(tab_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    showPage(0);
    open_.owner = window_;
    openFolder_.owner = window_;
  }

  void hint(HWND control, const std::string& text) {
    if (tips_ == nullptr) return;
    std::wstring w = widen(text);
    TTTOOLINFOW ti{};
    // The size common controls 5 and 6 both accept.
    ti.cbSize = TTTOOLINFOW_V2_SIZE;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = window_;
    ti.uId = reinterpret_cast<UINT_PTR>(control);
    ti.lpszText = w.data();  // copied by the control
    SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }

  void showPage(int page) {
    for (int p = 0; p < dlg::kPageCount; ++p) {
      for (HWND c : pages_[p]) ShowWindow(c, p == page ? SW_SHOW : SW_HIDE);
    }
    SendMessageW(tab_, TCM_SETCURSEL, static_cast<WPARAM>(page), 0);
  }

  // Shared by CreateWindowExW and outerSize(); the frame is reckoned from the same styles the
  // window has, or the client area would come out wrong.
  static constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  static constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  // A control and its place at 96 DPI.
  struct Placed {
    HWND hwnd;
    int x, y, w, h;
  };

  bool comOwned_ = false;
  bool closed_ = false;
  HWND window_ = nullptr;
  HWND tab_ = nullptr;
  HWND tips_ = nullptr;
  HFONT font_ = nullptr;
  UINT dpi_ = kBaseDpi;
  std::vector<Placed> placed_;
  int nextId_ = kFirstControlId;
  std::mutex postedMutex_;
  std::vector<std::function<void()>> posted_;
  std::vector<HWND> pages_[dlg::kPageCount];
  std::vector<HWND> grey_;
  std::vector<HWND> groups_;
  std::map<HWND, std::string> links_;
  // The controls stay where they were made (the windows' data points at
  // the pictures).
  std::deque<WinTrackBar> trackBars_;
  std::deque<WinCheckBox> checks_;
  std::deque<WinRadio> radios_;
  std::map<std::string_view, std::vector<WinRadio*>> radioGroups_;
  std::deque<WinButton> buttons_;
  WinButton* defaultButton_ = nullptr;
  WinButton* cancelButton_ = nullptr;
  std::deque<WinListBox> lists_;
  std::deque<WinSpin> spins_;
  std::deque<WinPicture> pictures_;
  WinOpenDialog open_;
  WinOpenFolder openFolder_;
};

}  // namespace

std::unique_ptr<dlg::SettingsView> openSettingsView() {
  return std::make_unique<Win32SettingsView>();
}

}  // namespace win32plat
