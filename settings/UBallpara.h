// Unit UBallpara: the settings dialog. Two pages of controls for the rain,
// the texture, the sounds, the sailer and the background, a managed list of
// background pictures with a preview, "Save" and "Cancel".
//
// The handlers work on the controls of a dlg::SettingsView (platform/
// dialog.h), which the platform builds; they hold no toolkit code.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/form.h"
#include "platform/ws.h"

inline constexpr const char* kSettingsCaption = "Settings  Ver4.02";

class TFBallPara : public plat::Form {
 public:
  // Wires the view's events to the handlers below.
  explicit TFBallPara(dlg::SettingsView& view);
  // Never waits for a preview still being decoded: that is abandoned.
  ~TFBallPara() override;
  TFBallPara(const TFBallPara&) = delete;
  TFBallPara& operator=(const TFBallPara&) = delete;

  void FormCreate() override;
  void btnOkClick();
  void btnCancelClick();
  void FormClose();
  void btnBackClick();
  // Adds a folder: the pictures in it and in its subfolders.
  void btnBackFolderClick();
  void btnDeleteBackClick();
  void edtBackClick();
  void rbBackScaleClick();
  // "desktop as background" chosen by the user, where the window system
  // lets no program copy the screen: one screenshot through the desktop's
  // service, so that a desktop that asks its user first (GNOME) asks now,
  // while someone is there to answer, and not when the saver starts. A
  // refusal is said in a message box.
  void rbDeskClick();

  // Runs a handler the way the dialog's loop does: an error is shown in a
  // message box with its text and the dialog goes on.
  void guard(const std::function<void()>& handler);
  // True once the form has been closed (it is then released).
  bool closed() const { return closed_; }
  // True while the selected entry's preview is still being decoded.
  bool previewPending() const;
  // Threads decoding a preview right now, of every form (abandoned ones
  // included): they end by themselves once their decode returns.
  static int previewThreads();
  // True while the desktop is being asked for its screenshot.
  bool askPending() const;
  // Threads asking the desktop right now, of every form (abandoned ones
  // included): they end once the desktop answers or their time runs out.
  static int askThreads();

  dlg::SettingsView& view;
  dlg::TrackBar& tbDropNum;
  dlg::TrackBar& tbDropDur;
  dlg::TrackBar& tbDropWeight;
  dlg::TrackBar& tbDropScale;
  dlg::CheckBox& cbThunder;
  dlg::CheckBox& cbBird;
  dlg::CheckBox& cbSailer;
  dlg::RadioButton& rbDefault;
  dlg::RadioButton& rbDesk;
  dlg::RadioButton& rbUser;
  dlg::Button& btnBack;
  dlg::Button& btnBackFolder;
  dlg::Button& btnDeleteBack;
  dlg::ListBox& edtBack;
  dlg::RadioButton& rbBackPlay1;
  dlg::RadioButton& rbBackPlay2;
  dlg::RadioButton& rbBackPlay3;
  dlg::SpinEdit& backInt;
  dlg::PictureView& Image1;
  dlg::RadioButton& rbBackScale;
  dlg::RadioButton& rbBackStretch;
  dlg::RadioButton& rbBackFill;
  dlg::RadioButton& rbMonitorsSpan;
  dlg::RadioButton& rbMonitorsEach;
  dlg::RadioButton& rbMonitorsMain;
  dlg::Button& btnOk;
  dlg::Button& btnCancel;
  dlg::OpenPictureDialog& OpenPictureDialog1;
  dlg::OpenFolderDialog& OpenFolderDialog1;

 private:
  // Adds an entry to the list as it is shown there, selects and previews it.
  void addEntries(const std::vector<std::string>& paths);
  // Lets the list scroll sideways far enough for its widest entry.
  void fitScrollRange();
  bool closed_ = false;
  bool created_ = false;  // FormCreate has run: a check is the user's own

  // The preview is decoded on a thread of its own, so that a slow picture
  // never holds up the dialog; its state is shared with that thread and
  // outlives the form when a decode is abandoned.
  struct Preview;
  std::shared_ptr<Preview> preview_;

  // The ask runs on a thread of its own, the dialog going on meanwhile; its
  // state is shared with that thread and outlives the form.
  struct DesktopAsk;
  std::shared_ptr<DesktopAsk> ask_;
};

// How the list shows an entry: a folder with the system's separator after
// its name, anything else as it is; and the entry a line of the list stands
// for (a file's name never ends in the separator, so it is taken off).
std::string ListTextOf(const std::string& entry);
std::string EntryOfListText(const std::string& text);

// What the dialog says when the desktop refused its screenshot (`why`).
std::string DesktopRefusedText(const std::string& why);

// The configure callback of the saver frame: loads the settings and runs the
// dialog until it is closed. The window argument is not used.
void ConfigureSaver(ws::HWND window);
