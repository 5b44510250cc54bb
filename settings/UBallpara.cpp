#include "settings/UBallpara.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/pictures.h"
#include "platform/screenshot.h"
#include "platform/services.h"
#include "settings/Settings.h"
#include "settings/library.h"

namespace {

std::atomic<int> g_previewThreads{0};
std::atomic<int> g_askThreads{0};

struct PreviewRequest {
  std::uint64_t serial = 0;
  std::string path;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// What decoding a preview gave: the picture, or the text of its error.
struct PreviewResult {
  plat::Picture picture;
  std::string error;
};

PreviewResult decodePreview(const PreviewRequest& request) {
  PreviewResult out;
  try {
    // Reduced to fit inside the view with its proportions, each side at
    // least one pixel; one that fits already is kept as it is. The preview
    // is a few hundred pixels at most, and a view then never has to hold a
    // picture larger than it can draw (a 32768 x 1 strip, say).
    plat::PictureRequest picture;
    picture.path = request.path;
    // A folder entry shows the first picture the rotation would find in it.
    if (const std::optional<plat::FileStatus> st = plat::fileStatus(request.path);
        st && st->kind == plat::FileKind::Folder) {
      TLibraryPicture first;
      if (!FirstLibraryPicture({request.path}, plat::pictureExtensions(), first))
        throw plat::PictureError(request.path +
                                 ": the folder holds no picture this program can show");
      picture.path = first.path;
    }
    picture.width = request.width;
    picture.height = request.height;
    picture.fit = plat::PictureFit::Inside;
    out.picture.assign(plat::loadPicture(picture));
  } catch (const std::bad_alloc&) {
    out.error = request.path + ": not enough memory to show the picture";
  } catch (const std::exception& e) {
    out.error = e.what();
  } catch (...) {
    out.error = request.path + ": the picture cannot be shown";
  }
  return out;
}

template <class T>
T& control(T* c, const char* name) {
  if (!c) throw plat::Error(std::string("The settings dialog has no control ") + name + ".");
  return *c;
}
#define RP_CONTROL(name) name(control(view.name, #name))
}  // namespace

// The preview's state, shared by the form and its decoding thread. One
// thread at a time decodes the newest request; a request made meanwhile
// waits and replaces any older waiting one, and an answer that arrives for
// anything but the newest request is dropped. The form never waits for the
// thread: going away, it only tells it so.
struct TFBallPara::Preview {
  std::mutex mutex;
  TFBallPara* form = nullptr;  // null once the form is gone
  std::uint64_t serial = 0;    // the newest request (written by the dialog's thread)
  std::uint64_t shown = 0;     // the newest request answered (dialog's thread only)
  std::optional<PreviewRequest> next;
  bool working = false;  // a decoding thread runs

  static void run(std::shared_ptr<Preview> self) {
    for (;;) {
      PreviewRequest request;
      {
        std::lock_guard lock(self->mutex);
        if (!self->next || self->form == nullptr) {
          self->working = false;
          break;
        }
        request = std::move(*self->next);
        self->next.reset();
      }
      auto result = std::make_shared<PreviewResult>(decodePreview(request));
      std::lock_guard lock(self->mutex);
      if (self->form == nullptr || request.serial != self->serial) continue;
      // The view lives as long as the form, which cannot go while we hold
      // the lock.
      try {
        self->form->view.post(
            [self, serial = request.serial, result] { self->deliver(serial, *result); });
      } catch (...) {
        // Out of memory for the message: this preview stays unshown.
      }
    }
    self.reset();
    --g_previewThreads;
  }

  // On the dialog's thread.
  void deliver(std::uint64_t answered, const PreviewResult& result) {
    TFBallPara* f = nullptr;
    {
      std::lock_guard lock(mutex);
      if (form == nullptr || answered != serial) return;
      f = form;
    }
    shown = answered;
    f->guard([&] {
      if (!result.error.empty()) throw plat::PictureError(result.error);
      f->Image1.setPicture(result.picture);
    });
  }
};

// The screenshot asked for when "desktop as background" is chosen: one at a
// time; its answer reaches the form through the view's post, or is dropped
// when the form has gone.
struct TFBallPara::DesktopAsk {
  std::mutex mutex;
  TFBallPara* form = nullptr;  // null once the form is gone
  bool working = false;        // an asking thread runs

  static void run(std::shared_ptr<DesktopAsk> self,
                  std::shared_ptr<plat::ScreenshotService> shots) {
    std::string why;
    bool allowed = false;
    try {
      allowed = shots->askOnce(why);
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
      why = "the desktop could not be asked";
    }
    shots.reset();
    {
      std::lock_guard lock(self->mutex);
      self->working = false;
      if (self->form != nullptr && !allowed) {
        try {
          self->form->view.post([self, why] { self->refused(why); });
        } catch (...) {
          // Out of memory for the message: the refusal goes unsaid.
        }
      }
    }
    self.reset();
    --g_askThreads;
  }

  // On the dialog's thread.
  void refused(const std::string& why) {
    TFBallPara* f = nullptr;
    {
      std::lock_guard lock(mutex);
      f = form;
    }
    if (f != nullptr) f->view.messageBox(DesktopRefusedText(why));
  }
};

namespace {
// The separator the system joins names with.
char pathSeparator() { return plat::joinPath("a", "b")[1]; }
}  // namespace

std::string ListTextOf(const std::string& entry) {
  const std::optional<plat::FileStatus> st = plat::fileStatus(entry);
  if (!st || st->kind != plat::FileKind::Folder) return entry;
  return plat::joinPath(entry, "");
}

std::string EntryOfListText(const std::string& text) {
  // A root ("/", "C:\") keeps its separator: without it, it names no folder.
  if (text.size() < 2 || text.back() != pathSeparator()) return text;
  const char before = text[text.size() - 2];
  if (before == pathSeparator() || before == ':' || before == '/') return text;
  return text.substr(0, text.size() - 1);
}

std::string DesktopRefusedText(const std::string& why) {
  return "Rainpond cannot show the desktop as background here: " + why +
         ". The saver will show the default background instead.";
}

TFBallPara::TFBallPara(dlg::SettingsView& v)
    : view(v),
      RP_CONTROL(tbDropNum),
      RP_CONTROL(tbDropDur),
      RP_CONTROL(tbDropWeight),
      RP_CONTROL(tbDropScale),
      RP_CONTROL(cbThunder),
      RP_CONTROL(cbBird),
      RP_CONTROL(cbSailer),
      RP_CONTROL(rbDefault),
      RP_CONTROL(rbDesk),
      RP_CONTROL(rbUser),
      RP_CONTROL(btnBack),
      RP_CONTROL(btnBackFolder),
      RP_CONTROL(btnDeleteBack),
      RP_CONTROL(edtBack),
      RP_CONTROL(rbBackPlay1),
      RP_CONTROL(rbBackPlay2),
      RP_CONTROL(rbBackPlay3),
      RP_CONTROL(backInt),
      RP_CONTROL(Image1),
      RP_CONTROL(rbBackScale),
      RP_CONTROL(rbBackStretch),
      RP_CONTROL(rbBackFill),
      RP_CONTROL(rbMonitorsSpan),
      RP_CONTROL(rbMonitorsEach),
      RP_CONTROL(rbMonitorsMain),
      RP_CONTROL(btnOk),
      RP_CONTROL(btnCancel),
      RP_CONTROL(OpenPictureDialog1),
      RP_CONTROL(OpenFolderDialog1),
      preview_(std::make_shared<Preview>()),
      ask_(std::make_shared<DesktopAsk>()) {
  preview_->form = this;
  ask_->form = this;
  // Checked in the form's definition, before any handler is attached.
  rbDefault.setChecked(true);
  rbBackPlay1.setChecked(true);
  rbMonitorsSpan.setChecked(true);

  btnOk.onClick = [this] { guard([this] { btnOkClick(); }); };
  btnCancel.onClick = [this] { guard([this] { btnCancelClick(); }); };
  btnBack.onClick = [this] { guard([this] { btnBackClick(); }); };
  btnBackFolder.onClick = [this] { guard([this] { btnBackFolderClick(); }); };
  btnDeleteBack.onClick = [this] { guard([this] { btnDeleteBackClick(); }); };
  edtBack.onClick = [this] { guard([this] { edtBackClick(); }); };
  rbBackScale.onClick = [this] { guard([this] { rbBackScaleClick(); }); };
  rbBackStretch.onClick = [this] { guard([this] { rbBackScaleClick(); }); };
  rbBackFill.onClick = [this] { guard([this] { rbBackScaleClick(); }); };
  rbDesk.onClick = [this] { guard([this] { rbDeskClick(); }); };
  view.onClose = [this] { guard([this] { FormClose(); }); };
}
#undef RP_CONTROL

TFBallPara::~TFBallPara() {
  {
    std::lock_guard lock(ask_->mutex);
    ask_->form = nullptr;
  }
  std::lock_guard lock(preview_->mutex);
  preview_->form = nullptr;
  preview_->next.reset();
}

bool TFBallPara::previewPending() const {
  std::lock_guard lock(preview_->mutex);
  return preview_->serial != preview_->shown;
}

int TFBallPara::previewThreads() { return g_previewThreads.load(); }

bool TFBallPara::askPending() const {
  std::lock_guard lock(ask_->mutex);
  return ask_->working;
}

int TFBallPara::askThreads() { return g_askThreads.load(); }

void TFBallPara::guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    view.messageBox(e.what());
  }
}

void TFBallPara::FormCreate() {
  switch (Settings.BackType) {
    case kBackBuiltIn:
      rbDefault.setChecked(true);
      break;
    case kBackDesktop:
      rbDesk.setChecked(true);
      break;
    case kBackPictures:
      rbUser.setChecked(true);
      break;
    default:
      break;  // rbDefault keeps its check from the definition
  }

  for (const std::string& path : BackPicList) edtBack.add(ListTextOf(path));
  fitScrollRange();

  cbThunder.setChecked(Settings.SndThunder);
  cbBird.setChecked(Settings.SndBird);
  cbSailer.setChecked(Settings.EffSailer);

  tbDropNum.setPosition(Settings.DropNums);
  tbDropDur.setPosition(Settings.DropDuration);
  tbDropWeight.setPosition(Settings.DropWeight);
  tbDropScale.setPosition(Settings.DropScale);
  backInt.setValue(Settings.BackInterval);

  // The stretch wins over the blurred fill, the shuffle over the random
  // order, as the saver reads them.
  if (Settings.BackStretch) {
    rbBackStretch.setChecked(true);
  } else if (Settings.BackFill) {
    rbBackFill.setChecked(true);
  } else {
    rbBackScale.setChecked(true);
  }
  if (Settings.ShufflePlay) {
    rbBackPlay3.setChecked(true);
  } else if (Settings.RandomPlay) {
    rbBackPlay1.setChecked(true);
  } else {
    rbBackPlay2.setChecked(true);
  }
  // A hand-edited number beyond the three shows as the nearer one.
  if (Settings.MonitorMode >= kMonitorsMain)
    rbMonitorsMain.setChecked(true);
  else if (Settings.MonitorMode == kMonitorsEach)
    rbMonitorsEach.setChecked(true);
  else
    rbMonitorsSpan.setChecked(true);

  view.setCaption(kSettingsCaption);
  created_ = true;
}

void TFBallPara::fitScrollRange() {
  std::int32_t widest = 0;
  for (int i = 0; i < edtBack.count(); ++i) {
    widest = std::max(widest, edtBack.textWidth(edtBack.item(i)));
  }
  if (edtBack.clientWidth() < widest) edtBack.setHorizontalExtent(widest + 50);
}

void TFBallPara::btnBackClick() {
  std::vector<std::string> files;
  if (!OpenPictureDialog1.execute(files)) return;
  addEntries(files);
}

void TFBallPara::btnBackFolderClick() {
  std::string folder;
  if (!OpenFolderDialog1.execute(folder) || folder.empty()) return;
  addEntries({folder});
}

void TFBallPara::addEntries(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  for (const std::string& p : paths) edtBack.add(ListTextOf(p));
  fitScrollRange();
  edtBack.setItemIndex(edtBack.count() - 1);
  edtBackClick();
}

void TFBallPara::btnDeleteBackClick() {
  int i = edtBack.itemIndex();
  if (i < 0) return;
  edtBack.remove(i);
  if (i > edtBack.count() - 1) i = edtBack.count() - 1;
  edtBack.setItemIndex(i);
  fitScrollRange();
  edtBackClick();
}

void TFBallPara::edtBackClick() {
  const int i = edtBack.itemIndex();
  PreviewRequest request;
  if (i >= 0)
    request = PreviewRequest{0, EntryOfListText(edtBack.item(i)), Image1.width(), Image1.height()};
  Preview& p = *preview_;
  std::unique_lock lock(p.mutex);
  request.serial = ++p.serial;
  if (i < 0) {
    p.next.reset();
    p.shown = request.serial;
    lock.unlock();
    Image1.clear();
    return;
  }
  // Decoded off this thread: whatever the picture does, the dialog goes on
  // answering, and closing it never waits for the decode.
  p.next = std::move(request);
  if (p.working) return;
  p.working = true;
  ++g_previewThreads;
  try {
    std::thread(&Preview::run, preview_).detach();
  } catch (...) {
    p.working = false;
    p.next.reset();
    p.shown = p.serial;
    --g_previewThreads;
    throw;
  }
}

void TFBallPara::rbBackScaleClick() { Image1.setProportional(!rbBackStretch.checked()); }

void TFBallPara::rbDeskClick() {
  // The stored choice shown at creation asks nothing: only the user's own.
  if (!created_ || ws::desktopCopyRefusal().empty()) return;
  std::shared_ptr<plat::ScreenshotService> shots = plat::services().screenshots;
  if (!shots) {
    view.messageBox(
        DesktopRefusedText("this window system copies no screen, and the desktop "
                           "offers no screenshots"));
    return;
  }
  std::lock_guard lock(ask_->mutex);
  if (ask_->working) return;  // the desktop is being asked already
  ask_->working = true;
  ++g_askThreads;
  try {
    std::thread(&DesktopAsk::run, ask_, std::move(shots)).detach();
  } catch (...) {
    ask_->working = false;
    --g_askThreads;
    throw;
  }
}

void TFBallPara::btnOkClick() {
  TSettings values;
  values.DropNums = tbDropNum.position();
  values.DropWeight = tbDropWeight.position();
  values.DropScale = tbDropScale.position();
  values.DropDuration = tbDropDur.position();
  values.SndThunder = cbThunder.checked();
  values.SndBird = cbBird.checked();
  values.EffSailer = cbSailer.checked();

  std::vector<std::string> list;
  bool anyText = false;
  for (int i = 0; i < edtBack.count(); ++i) {
    list.push_back(EntryOfListText(edtBack.item(i)));
    anyText = anyText || HasVisibleText(list.back());
  }
  if (rbDefault.checked()) {
    values.BackType = kBackBuiltIn;
  } else if (rbDesk.checked()) {
    values.BackType = kBackDesktop;
  } else {
    values.BackType = anyText ? kBackPictures : kBackBuiltIn;
  }

  // A shuffle is stored with "RandomPlay" on: an older version reading the
  // settings then plays at random.
  values.ShufflePlay = rbBackPlay3.checked();
  values.RandomPlay = rbBackPlay1.checked() || values.ShufflePlay;
  values.BackInterval = backInt.value();
  values.BackStretch = rbBackStretch.checked();
  values.BackFill = rbBackFill.checked();
  values.MonitorMode = rbMonitorsEach.checked()   ? kMonitorsEach
                       : rbMonitorsMain.checked() ? kMonitorsMain
                                                  : kMonitorsSpan;

  SaveSettings(values, list);
  view.close();
}

void TFBallPara::btnCancelClick() { view.close(); }

void TFBallPara::FormClose() { closed_ = true; }

void ConfigureSaver(ws::HWND) {
  LoadSettings();
  const auto& open = plat::services().openSettingsView;
  if (!open) throw plat::Error("There is no settings dialog on this platform.");
  std::unique_ptr<dlg::SettingsView> view = open();
  TFBallPara form(*view);
  form.guard([&] { form.FormCreate(); });
  view->run();
}
