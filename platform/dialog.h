// The controls of the settings dialog, as its handlers see them.
//
// The dialog's logic (settings/UBallpara) is written once against these
// small interfaces; each platform supplies a view that builds the real
// window and its controls (GTK on Linux, Win32 on Windows) and plugs it in
// through plat::services().openSettingsView. Where each control stands and
// what it shows is the form's table, platform/dialog_layout.h, which both
// views walk. Tests use fakes.
//
// Events: a view runs a control's `onClick` when the user clicks it. For
// radio buttons, checking one in code (setChecked(true) on an unchecked
// button) behaves like a click: the others of its group are unchecked and
// its onClick runs. Nothing else raises events from code.
//
// Threads: everything here belongs to the dialog's thread, except
// SettingsView::post, which other threads use to hand work back to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/pictures.h"

namespace dlg {

using Handler = std::function<void()>;

// The credit lines at the foot of the dialog. The links open these fixed
// addresses with the desktop's default handler.
inline constexpr const char* kCreditAuthor =
    "Rainpond 4.02: rain on a pond, by the Rainpond authors";
inline constexpr const char* kCreditMailText = "rainpond@example.org";
inline constexpr const char* kCreditMailUri = "mailto:rainpond@example.org";
inline constexpr const char* kCreditHomeText = "https://example.org/rainpond";
inline constexpr const char* kCreditHomeUri = "https://example.org/rainpond";

// The hints of the picture buttons, shown when the pointer rests on them.
inline constexpr const char* kHintAddPictures = "Add pictures";
inline constexpr const char* kHintAddFolder = "Add a folder";
inline constexpr const char* kHintDeletePicture = "Delete the selected picture";

class Button {
 public:
  virtual ~Button() = default;
  Handler onClick;
};

class TrackBar {
 public:
  virtual ~TrackBar() = default;
  virtual std::int32_t position() const = 0;
  // Clamped to the bar's range, as the control does.
  virtual void setPosition(std::int32_t position) = 0;
};

class CheckBox {
 public:
  virtual ~CheckBox() = default;
  virtual bool checked() const = 0;
  virtual void setChecked(bool checked) = 0;
};

class RadioButton {
 public:
  virtual ~RadioButton() = default;
  virtual bool checked() const = 0;
  // Checking an unchecked button unchecks its group and runs onClick.
  virtual void setChecked(bool checked) = 0;
  Handler onClick;
};

// A list of text lines with one selected line or none.
class ListBox {
 public:
  virtual ~ListBox() = default;
  virtual int count() const = 0;
  virtual std::string item(int index) const = 0;
  virtual void add(const std::string& text) = 0;
  virtual void remove(int index) = 0;
  virtual void clear() = 0;
  // -1 when nothing is selected.
  virtual int itemIndex() const = 0;
  virtual void setItemIndex(int index) = 0;
  // Width of the visible text area, and of a text in the list's font, in
  // pixels.
  virtual std::int32_t clientWidth() const = 0;
  virtual std::int32_t textWidth(const std::string& text) const = 0;
  // How far the list scrolls sideways, in pixels.
  virtual void setHorizontalExtent(std::int32_t pixels) = 0;
  Handler onClick;
};

class SpinEdit {
 public:
  virtual ~SpinEdit() = default;
  virtual std::int32_t value() const = 0;
  virtual void setValue(std::int32_t value) = 0;
};

// Shows one picture, stretched to fill its area, or keeping the picture's
// proportions when `proportional` is set; always centred.
class PictureView {
 public:
  virtual ~PictureView() = default;
  virtual void setPicture(const plat::Picture& picture) = 0;
  virtual void clear() = 0;
  virtual bool empty() const = 0;
  virtual void setProportional(bool proportional) = 0;
  virtual bool proportional() const = 0;
  // The area's size in pixels (a hint for decoding large pictures).
  virtual std::int32_t width() const = 0;
  virtual std::int32_t height() const = 0;
};

// Asks the user for picture files (several at once).
class OpenPictureDialog {
 public:
  virtual ~OpenPictureDialog() = default;
  // True and the chosen files in the dialog's order when confirmed.
  virtual bool execute(std::vector<std::string>& files) = 0;
};

// Asks the user for one folder.
class OpenFolderDialog {
 public:
  virtual ~OpenFolderDialog() = default;
  // True and the chosen folder when confirmed.
  virtual bool execute(std::string& folder) = 0;
};

// The dialog window with its controls, named as the form's handlers know
// them. The controls live as long as the view.
class SettingsView {
 public:
  virtual ~SettingsView() = default;

  // Page "general settings".
  TrackBar* tbDropNum = nullptr;
  TrackBar* tbDropDur = nullptr;
  TrackBar* tbDropWeight = nullptr;
  TrackBar* tbDropScale = nullptr;
  CheckBox* cbThunder = nullptr;
  CheckBox* cbBird = nullptr;
  CheckBox* cbSailer = nullptr;
  RadioButton* rbDefault = nullptr;
  RadioButton* rbDesk = nullptr;
  RadioButton* rbUser = nullptr;
  // Page "Background Pics".
  Button* btnBack = nullptr;
  Button* btnBackFolder = nullptr;
  Button* btnDeleteBack = nullptr;
  ListBox* edtBack = nullptr;
  RadioButton* rbBackPlay1 = nullptr;
  RadioButton* rbBackPlay2 = nullptr;
  RadioButton* rbBackPlay3 = nullptr;  // shuffle
  SpinEdit* backInt = nullptr;
  PictureView* Image1 = nullptr;
  RadioButton* rbBackScale = nullptr;
  RadioButton* rbBackStretch = nullptr;
  RadioButton* rbBackFill = nullptr;  // proportional, blurred edges
  // Page "Monitors".
  RadioButton* rbMonitorsSpan = nullptr;
  RadioButton* rbMonitorsEach = nullptr;
  RadioButton* rbMonitorsMain = nullptr;
  // Below the pages.
  Button* btnOk = nullptr;
  Button* btnCancel = nullptr;
  OpenPictureDialog* OpenPictureDialog1 = nullptr;
  OpenFolderDialog* OpenFolderDialog1 = nullptr;

  virtual void setCaption(const std::string& caption) = 0;
  // Shows text in a modal message box.
  virtual void messageBox(const std::string& text) = 0;
  // Closes the window: onClose runs and run() returns.
  virtual void close() = 0;
  // Shows the window and runs the toolkit's loop until the window is closed
  // (by close() or by the window's close box).
  virtual void run() = 0;
  // Has the dialog's thread run fn from its loop soon. Any thread may call
  // it while the view exists, and it never waits for the loop; what is
  // still queued when the loop has ended may never run.
  virtual void post(std::function<void()> fn) = 0;
  Handler onClose;
};

}  // namespace dlg
