// Stand-ins for the settings dialog's controls, for tests that drive the
// form's handlers without a window system.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/dialog.h"

namespace fake_dialog {

// Each control keeps its state in public fields, so a test can set up what a form handler will
// read and afterwards inspect what it wrote. Setters store the value, clamped for the track bar
// and spin edit, and call nothing back; the exception is the radio button, whose selection runs
// its click handler. The two file dialogs return at once with an answer prepared by the test.
struct FakeTrackBar : dlg::TrackBar {
  FakeTrackBar(std::int32_t lo = std::numeric_limits<std::int32_t>::min(),
               std::int32_t hi = std::numeric_limits<std::int32_t>::max())
      : min(lo), max(hi), pos(lo) {}
  std::int32_t position() const override { return pos; }
  void setPosition(std::int32_t p) override { pos = std::clamp(p, min, max); }
  std::int32_t min, max, pos;
};

struct FakeCheckBox : dlg::CheckBox {
  bool checked() const override { return on; }
  void setChecked(bool c) override { on = c; }
  bool on = false;
};

struct FakeRadio : dlg::RadioButton {
  bool checked() const override { return on; }
  void setChecked(bool c) override {
    // Selecting the button that is already on stops here, so its click handler does not run again.
    if (c == on) return;
    on = c;
    if (!c) return;
    // `group` must be set before a button is switched on. The others are cleared through their
    // fields, and before the handler runs, so it sees one selected button.
    for (FakeRadio* other : *group) {
      if (other != this) other->on = false;
    }
    if (onClick) onClick();
  }
  bool on = false;
  std::vector<FakeRadio*>* group = nullptr;
};

struct FakeList : dlg::ListBox {
  int count() const override { return static_cast<int>(items.size()); }
  std::string item(int i) const override { return items.at(static_cast<std::size_t>(i)); }
  void add(const std::string& t) override { items.push_back(t); }
  // `index` stays as it was after a removal, and `i` must be a valid position because `erase` does
  // not check it.
  void remove(int i) override { items.erase(items.begin() + i); }
  void clear() override { items.clear(); }
  int itemIndex() const override { return index; }
  void setItemIndex(int i) override { index = i; }
  std::int32_t clientWidth() const override { return width; }
  std::int32_t textWidth(const std::string& t) const override {
    // Six pixels per byte: 50 bytes measure 300, exactly the default `width`.
    return 6 * static_cast<std::int32_t>(t.size());
  }
  void setHorizontalExtent(std::int32_t px) override { extent = px; }
  std::vector<std::string> items;
  int index = -1;
  std::int32_t width = 300;
  std::int32_t extent = 0;
};

struct FakeSpin : dlg::SpinEdit {
  std::int32_t value() const override { return v; }
  // Out-of-range values move to the nearest limit: 3 becomes 5, 40 becomes 30.
  void setValue(std::int32_t x) override { v = std::clamp(x, 5, 30); }
  std::int32_t v = 5;
};

struct FakePicture : dlg::PictureView {
  void setPicture(const plat::Picture& p) override {
    shownW = p.width();
    shownH = p.height();
    ++loads;
  }
  // `loads` is kept, so it still counts earlier pictures.
  void clear() override { shownW = shownH = 0; }
  bool empty() const override { return shownW == 0; }
  void setProportional(bool p) override { prop = p; }
  bool proportional() const override { return prop; }
  std::int32_t width() const override { return 120; }
  std::int32_t height() const override { return 90; }
  std::int32_t shownW = 0, shownH = 0;
  int loads = 0;
  bool prop = false;
};

struct FakeOpen : dlg::OpenPictureDialog {
  bool execute(std::vector<std::string>& files) override {
    ++runs;
    // A cancelled run is counted too, and leaves the caller's `files` untouched.
    if (!confirm) return false;
    files = chosen;
    return true;
  }
  bool confirm = true;
  std::vector<std::string> chosen;
  int runs = 0;
};

struct FakeOpenFolder : dlg::OpenFolderDialog {
  bool execute(std::string& folder) override {
    ++runs;
    if (!confirm) return false;
    folder = chosen;
    return true;
  }
  bool confirm = true;
  std::string chosen;
  int runs = 0;
};

}  // namespace fake_dialog
