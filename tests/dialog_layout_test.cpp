// The settings dialog's form table (platform/dialog_layout.h), which both
// views walk: where its controls stand, and that a view made from it gives
// the form every control the form's handlers use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/dialog_layout.h"
#include "settings/SettingsTable.h"
#include "settings/UBallpara.h"
#include "tests/support/fake_dialog.h"

namespace {

using dlg::Box;
using dlg::Control;
using dlg::Kind;
using namespace fake_dialog;

// Every box a row takes: a track bar's neighbours too.
std::vector<Box> boxesOf(const Control& c) {
  if (c.kind != Kind::TrackBar) return {c.box};
  return {c.box, dlg::besideBar(c.box, dlg::kTrackLabel), dlg::besideBar(c.box, dlg::kTrackLowEnd),
          dlg::besideBar(c.box, dlg::kTrackHighEnd)};
}

std::string describe(const Control& c) {
  std::string name(dlg::textOf(c));
  if (name.empty()) name = "row " + std::to_string(&c - dlg::kControls);
  const Box& b = c.box;
  return name + " at " + std::to_string(b.x) + "," + std::to_string(b.y) + " " +
         std::to_string(b.w) + "x" + std::to_string(b.h);
}

TEST(DialogLayout, EveryControlLiesOnItsPageOrBelowThePages) {
  const Box client{0, 0, dlg::kClientWidth, dlg::kClientHeight};
  ASSERT_TRUE(client.contains(dlg::kPagesBox));
  const Box belowPages{0, dlg::kPagesBox.bottom(), dlg::kClientWidth,
                       dlg::kClientHeight - dlg::kPagesBox.bottom()};
  for (const Control& c : dlg::kControls) {
    for (const Box& b : boxesOf(c)) {
      EXPECT_GT(b.w, 0) << describe(c);
      EXPECT_GT(b.h, 0) << describe(c);
      EXPECT_TRUE((c.page < 0 ? belowPages : dlg::kPageArea).contains(b)) << describe(c);
    }
  }
}

// Two controls of one page overlap only where one is a group box that
// holds the other whole; a radio button lies in its own group box.
TEST(DialogLayout, ControlsOverlapOnlyTheGroupBoxThatHoldsThem) {
  for (const Control& a : dlg::kControls) {
    if (a.kind == Kind::RadioButton) {
      EXPECT_TRUE(dlg::groupOf(a).box.contains(a.box)) << describe(a) << " outside its group";
    }
    for (const Control& b : dlg::kControls) {
      if (&b <= &a || a.page != b.page) continue;
      for (const Box& ab : boxesOf(a)) {
        for (const Box& bb : boxesOf(b)) {
          if (!ab.overlaps(bb)) continue;
          const bool held = (a.kind == Kind::Group && ab.contains(bb)) ||
                            (b.kind == Kind::Group && bb.contains(ab));
          EXPECT_TRUE(held) << describe(a) << " overlaps " << describe(b);
        }
      }
    }
  }
}

// A group box's controls come after it in the table: the views make them
// in that order, and a later window or widget lies above an earlier one.
TEST(DialogLayout, AGroupBoxComesBeforeWhatItHolds) {
  for (const Control& g : dlg::kControls) {
    if (g.kind != Kind::Group) continue;
    for (const Control& c : dlg::kControls) {
      if (&c == &g || c.page != g.page || !g.box.contains(c.box)) continue;
      EXPECT_GT(&c, &g) << describe(c) << " before its group " << describe(g);
    }
  }
}

// ---------------------------------------------------------------- a view
// made from the table, with stand-ins for the controls.
struct TableView : dlg::SettingsView {
  TableView() {
    OpenPictureDialog1 = &open;
    OpenFolderDialog1 = &openFolder;
    for (const Control& c : dlg::kControls) {
      switch (c.kind) {
        case Kind::TrackBar:
          dlg::bind(*this, c, tracks.emplace_back());
          break;
        case Kind::CheckBox:
          dlg::bind(*this, c, checks.emplace_back());
          break;
        case Kind::RadioButton: {
          FakeRadio& r = radios.emplace_back();
          r.group = &groups[std::string(c.group)];
          r.group->push_back(&r);
          dlg::bind(*this, c, r);
          break;
        }
        case Kind::PictureButton:
        case Kind::PushButton:
          dlg::bind(*this, c, buttons.emplace_back());
          break;
        case Kind::ListBox:
          dlg::bind(*this, c, lists.emplace_back());
          break;
        case Kind::SpinEdit:
          dlg::bind(*this, c, spins.emplace_back());
          break;
        case Kind::PictureView:
          dlg::bind(*this, c, pictures.emplace_back());
          break;
        case Kind::Group:
        case Kind::Label:
        case Kind::Link:
          break;
      }
    }
  }
  void setCaption(const std::string&) override {}
  void messageBox(const std::string&) override {}
  void close() override {}
  void run() override {}
  void post(std::function<void()>) override {}

  std::deque<FakeTrackBar> tracks;
  std::deque<FakeCheckBox> checks;
  std::deque<FakeRadio> radios;
  std::map<std::string, std::vector<FakeRadio*>> groups;
  std::deque<dlg::Button> buttons;
  std::deque<FakeList> lists;
  std::deque<FakeSpin> spins;
  std::deque<FakePicture> pictures;
  FakeOpen open;
  FakeOpenFolder openFolder;
};

TEST(DialogLayout, AViewMadeFromTheTableHasEveryControlTheFormUses) {
  TableView view;
  // The form refuses a view that lacks a control its handlers use.
  EXPECT_NO_THROW({ TFBallPara form(view); });
}

TEST(DialogLayout, RadioButtonsOfOneGroupBoxAreOneChoice) {
  TableView view;
  TFBallPara form(view);
  view.rbDesk->setChecked(true);
  EXPECT_FALSE(view.rbDefault->checked());
  EXPECT_FALSE(view.rbUser->checked());
  // Another group keeps its own choice.
  view.rbBackStretch->setChecked(true);
  EXPECT_TRUE(view.rbDesk->checked());
  EXPECT_TRUE(view.rbBackPlay1->checked());
  view.rbBackPlay2->setChecked(true);
  EXPECT_FALSE(view.rbBackPlay1->checked());
  EXPECT_TRUE(view.rbBackStretch->checked());
}

}  // namespace
