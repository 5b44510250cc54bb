#include "settings/UBallpara.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "settings/Settings.h"

namespace {
template <class T>
T& control(T* c, const char* name) {
  if (!c) throw plat::Error(std::string("The settings dialog has no control ") + name + ".");
  return *c;
}
#define RP_CONTROL(name) name(control(view.name, #name))
}  // namespace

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
      RP_CONTROL(btnDeleteBack),
      RP_CONTROL(edtBack),
      RP_CONTROL(rbBackPlay1),
      RP_CONTROL(rbBackPlay2),
      RP_CONTROL(backInt),
      RP_CONTROL(Image1),
      RP_CONTROL(rbBackScale),
      RP_CONTROL(rbBackStretch),
      RP_CONTROL(btnOk),
      RP_CONTROL(btnCancel),
      RP_CONTROL(OpenPictureDialog1) {
  // Checked in the form's definition, before any handler is attached.
  rbDefault.setChecked(true);
  rbBackPlay1.setChecked(true);

  btnOk.onClick = [this] { guard([this] { btnOkClick(); }); };
  btnCancel.onClick = [this] { guard([this] { btnCancelClick(); }); };
  btnBack.onClick = [this] { guard([this] { btnBackClick(); }); };
  btnDeleteBack.onClick = [this] { guard([this] { btnDeleteBackClick(); }); };
  edtBack.onClick = [this] { guard([this] { edtBackClick(); }); };
  rbBackScale.onClick = [this] { guard([this] { rbBackScaleClick(); }); };
  rbBackStretch.onClick = [this] { guard([this] { rbBackScaleClick(); }); };
  view.onClose = [this] { guard([this] { FormClose(); }); };
}
#undef RP_CONTROL

void TFBallPara::guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    view.messageBox(e.what());
  }
}

void TFBallPara::FormCreate() {
  switch (Settings.BackType) {
    case 1:
      rbDefault.setChecked(true);
      break;
    case 2:
      rbDesk.setChecked(true);
      break;
    case 3:
      rbUser.setChecked(true);
      break;
    default:
      break;  // rbDefault keeps its check from the definition
  }

  for (const std::string& path : BackPicList) edtBack.add(path);
  fitScrollRange();

  cbThunder.setChecked(Settings.SndThunder);
  cbBird.setChecked(Settings.SndBird);
  cbSailer.setChecked(Settings.EffSailer);

  tbDropNum.setPosition(Settings.DropNums);
  tbDropDur.setPosition(Settings.DropDuration);
  tbDropWeight.setPosition(Settings.DropWeight);
  tbDropScale.setPosition(Settings.DropScale);
  backInt.setValue(Settings.BackInterval);

  if (Settings.BackStretch) {
    rbBackStretch.setChecked(true);
  } else {
    rbBackScale.setChecked(true);
  }
  if (Settings.RandomPlay) {
    rbBackPlay1.setChecked(true);
  } else {
    rbBackPlay2.setChecked(true);
  }

  view.setCaption(kSettingsCaption);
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
  for (const std::string& f : files) edtBack.add(f);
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
  if (i < 0) {
    Image1.clear();
    return;
  }
  plat::Picture picture;
  picture.loadFromFile(edtBack.item(i), Image1.width(), Image1.height());
  Image1.setPicture(picture);
}

void TFBallPara::rbBackScaleClick() { Image1.setProportional(rbBackScale.checked()); }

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
  bool anyText = false;  // the list's text, trimmed of codes 0 .. 32
  for (int i = 0; i < edtBack.count(); ++i) {
    list.push_back(edtBack.item(i));
    for (unsigned char c : list.back()) anyText = anyText || c > 32;
  }
  if (rbDefault.checked()) {
    values.BackType = 1;
  } else if (rbDesk.checked()) {
    values.BackType = 2;
  } else {
    values.BackType = anyText ? 3 : 1;
  }

  values.RandomPlay = rbBackPlay1.checked();
  values.BackInterval = backInt.value();
  values.BackStretch = rbBackStretch.checked();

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
