// The settings dialog's form: every control, where it stands and what it
// shows, in one table that both views (platform/gtk, platform/win32) walk.
//
// The numbers are pixels at 96 DPI. A control on a page is placed from the
// page's corner (where the toolkit's tab control puts its pages); one below
// the pages from the client area's. A view takes each row, makes its own
// control of that kind there, gives it the row's text, and hands it to the
// dialog's logic through the SettingsView field the row names; what is
// native (widgets, styles, messages, how a view scales) stays in the view.
//
// A new control is one row here (and, when the form's handlers use it, one
// field of dlg::SettingsView). A radio button joins the group box it
// names; the controls of a group lie inside its box, after it in the table.
// Plain data: the checks below run when it compiles, and
// tests/dialog_layout_test.cpp checks the places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "platform/dialog.h"
#include "settings/SettingsTable.h"

namespace dlg {

// ---------------------------------------------------------------- the form
inline constexpr std::int32_t kClientWidth = 398;
inline constexpr std::int32_t kClientHeight = 403;
// The font of every control: "宋体" (SimSun), 12 pixels high.
inline constexpr std::string_view kFontFace = "\xE5\xAE\x8B\xE4\xBD\x93";
inline constexpr std::int32_t kFontHeight = 12;
// The track bars' thumbs, and the list's lines.
inline constexpr std::int32_t kThumbLength = 15;
inline constexpr std::int32_t kListItemHeight = 12;

struct Box {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  constexpr std::int32_t right() const { return x + w; }
  constexpr std::int32_t bottom() const { return y + h; }
  constexpr bool contains(const Box& b) const {
    return b.x >= x && b.y >= y && b.right() <= right() && b.bottom() <= bottom();
  }
  constexpr bool overlaps(const Box& b) const {
    return b.x < right() && x < b.right() && b.y < bottom() && y < b.bottom();
  }
};

// The tab control that holds the pages, in the client area, and the part
// of a page its controls may use (from the page's corner).
inline constexpr Box kPagesBox{6, 6, 385, 321};
inline constexpr Box kPageArea{0, 0, 381, 289};

inline constexpr int kBelowPages = -1;
inline constexpr std::string_view kPageTitles[] = {"general settings", "Background Pics",
                                                   "Monitors"};
inline constexpr int kPageCount = static_cast<int>(std::size(kPageTitles));

enum class Kind {
  Group,          // a group box with its text
  TrackBar,       // with its setting's label and the grey labels of its ends beside it
  CheckBox,       //
  RadioButton,    // in the group box `group` names
  PictureButton,  // a small button showing a glyph, with a hint
  ListBox,        //
  SpinEdit,       // the setting's range
  PictureView,    //
  Label,          //
  Link,           // opens `uri`, never its text
  PushButton,     //
};

// What a picture button shows; each view draws it its own way.
enum class Glyph { None, Add, AddFolder, Delete };

struct Control {
  Kind kind = Kind::Label;
  int page = kBelowPages;  // 0, 1 … (kPageTitles), or below the pages
  Box box{};

  // Its text: the label of the setting it edits, or its own.
  std::string_view setting = {};
  std::string_view text = {};

  std::string_view name = {};   // a group box's, for its radio buttons
  std::string_view group = {};  // a radio button's group box
  Glyph glyph = Glyph::None;
  std::string_view hint = {};  // shown when the pointer rests on it
  std::string_view uri = {};   // a link's address
  bool isDefault = false;      // the default button (Enter, where the toolkit has one)
  bool isCancel = false;       // the cancel button (Escape, likewise)

  // The SettingsView field it is handed to: the one of its kind, or none.
  TrackBar* SettingsView::*trackBar = nullptr;
  CheckBox* SettingsView::*checkBox = nullptr;
  RadioButton* SettingsView::*radio = nullptr;
  Button* SettingsView::*button = nullptr;
  ListBox* SettingsView::*list = nullptr;
  SpinEdit* SettingsView::*spin = nullptr;
  PictureView* SettingsView::*picture = nullptr;
};

// A track bar's neighbours, placed from the bar's box: the setting's label
// and the grey labels of the low and the high end (the low one aligned to
// the right, against the bar).
inline constexpr Box kTrackLabel{-130, 8, 88, 14};
inline constexpr Box kTrackLowEnd{-42, 8, 40, 14};
inline constexpr Box kTrackHighEnd{188, 8, 44, 14};
constexpr Box besideBar(const Box& bar, const Box& part) {
  return {bar.x + part.x, bar.y + part.y, part.w, part.h};
}

inline constexpr int kGeneral = 0;
inline constexpr int kPictures = 1;
inline constexpr int kMonitorsPage = 2;

// In the order the controls are made (the keyboard's order, and the one
// they are drawn in: a group box before what it holds).
inline constexpr Control kControls[] = {
    // Page "general settings".
    {.kind = Kind::TrackBar,
     .page = kGeneral,
     .box = {138, 6, 184, 30},
     .setting = "DropNums",
     .trackBar = &SettingsView::tbDropNum},
    {.kind = Kind::TrackBar,
     .page = kGeneral,
     .box = {138, 40, 184, 30},
     .setting = "DropDuration",
     .trackBar = &SettingsView::tbDropDur},
    {.kind = Kind::TrackBar,
     .page = kGeneral,
     .box = {138, 74, 184, 30},
     .setting = "DropWeight",
     .trackBar = &SettingsView::tbDropWeight},
    {.kind = Kind::TrackBar,
     .page = kGeneral,
     .box = {138, 108, 184, 30},
     .setting = "DropScale",
     .trackBar = &SettingsView::tbDropScale},
    {.kind = Kind::Group, .page = kGeneral, .box = {4, 146, 365, 46}, .text = "Effect"},
    {.kind = Kind::CheckBox,
     .page = kGeneral,
     .box = {14, 166, 110, 16},
     .setting = "SndThunder",
     .checkBox = &SettingsView::cbThunder},
    {.kind = Kind::CheckBox,
     .page = kGeneral,
     .box = {134, 166, 100, 16},
     .setting = "SndBird",
     .checkBox = &SettingsView::cbBird},
    {.kind = Kind::CheckBox,
     .page = kGeneral,
     .box = {244, 166, 100, 16},
     .setting = "EffSailer",
     .checkBox = &SettingsView::cbSailer},
    {.kind = Kind::Group,
     .page = kGeneral,
     .box = {4, 198, 365, 86},
     .setting = "BackType",
     .name = "gbBackType"},
    {.kind = Kind::RadioButton,
     .page = kGeneral,
     .box = {14, 216, 300, 16},
     .text = "default background",
     .group = "gbBackType",
     .radio = &SettingsView::rbDefault},
    {.kind = Kind::RadioButton,
     .page = kGeneral,
     .box = {14, 238, 300, 16},
     .text = "desktop as background",
     .group = "gbBackType",
     .radio = &SettingsView::rbDesk},
    {.kind = Kind::RadioButton,
     .page = kGeneral,
     .box = {14, 260, 340, 16},
     .text = "select pictures as changeable backgound",
     .group = "gbBackType",
     .radio = &SettingsView::rbUser},

    // Page "Background Pics": the list and the preview above; below, the
    // order with the interval under its choices, and the fit, wide enough
    // for its longest choice in any toolkit's font.
    //
    //  +- Select background pictures --+ +- Preview ------------------------+
    //  | [+] [folder] [-]              | |                                  |
    //  | +---------------------------+ | |                                  |
    //  | | list                      | | |             picture              |
    //  | +---------------------------+ | |                                  |
    //  +-------------------------------+ +----------------------------------+
    //  +- Options ---------------+ +- Pics fit screen by -------------------+
    //  | o Random Display        | | o Proportional                         |
    //  | o Display in Order      | | o Stretch                              |
    //  | o Shuffle               | | o Proportional, blurred edges          |
    //  | Interval(Seconds)       | |                                        |
    //  | [  5 ^v]                | |                                        |
    //  +-------------------------+ +----------------------------------------+
    {.kind = Kind::Group, .page = kPictures, .box = {0, 0, 180, 160}, .setting = "BackPic"},
    {.kind = Kind::PictureButton,
     .page = kPictures,
     .box = {10, 18, 24, 22},
     .glyph = Glyph::Add,
     .hint = kHintAddPictures,
     .button = &SettingsView::btnBack},
    {.kind = Kind::PictureButton,
     .page = kPictures,
     .box = {38, 18, 24, 22},
     .glyph = Glyph::AddFolder,
     .hint = kHintAddFolder,
     .button = &SettingsView::btnBackFolder},
    {.kind = Kind::PictureButton,
     .page = kPictures,
     .box = {66, 18, 24, 22},
     .glyph = Glyph::Delete,
     .hint = kHintDeletePicture,
     .button = &SettingsView::btnDeleteBack},
    {.kind = Kind::ListBox,
     .page = kPictures,
     .box = {10, 44, 160, 108},
     .list = &SettingsView::edtBack},
    {.kind = Kind::Group,
     .page = kPictures,
     .box = {0, 164, 150, 125},
     .text = "Options",
     .name = "gbOptions"},
    {.kind = Kind::RadioButton,
     .page = kPictures,
     .box = {10, 182, 130, 16},
     .setting = "RandomPlay",
     .group = "gbOptions",
     .radio = &SettingsView::rbBackPlay1},
    {.kind = Kind::RadioButton,
     .page = kPictures,
     .box = {10, 202, 130, 16},
     .text = "Display in Order",
     .group = "gbOptions",
     .radio = &SettingsView::rbBackPlay2},
    {.kind = Kind::RadioButton,
     .page = kPictures,
     .box = {10, 222, 130, 16},
     .setting = "ShufflePlay",
     .group = "gbOptions",
     .radio = &SettingsView::rbBackPlay3},
    {.kind = Kind::Label, .page = kPictures, .box = {10, 244, 130, 14}, .setting = "BackInterval"},
    {.kind = Kind::SpinEdit,
     .page = kPictures,
     .box = {10, 262, 50, 20},
     .setting = "BackInterval",
     .spin = &SettingsView::backInt},
    {.kind = Kind::Group, .page = kPictures, .box = {186, 0, 195, 160}, .text = "Preview"},
    {.kind = Kind::PictureView,
     .page = kPictures,
     .box = {194, 18, 179, 134},
     .picture = &SettingsView::Image1},
    {.kind = Kind::Group,
     .page = kPictures,
     .box = {156, 164, 225, 125},
     .text = "Pics fit screen by",
     .name = "gbFit"},
    {.kind = Kind::RadioButton,
     .page = kPictures,
     .box = {166, 182, 205, 16},
     .text = "Proportional",
     .group = "gbFit",
     .radio = &SettingsView::rbBackScale},
    {.kind = Kind::RadioButton,
     .page = kPictures,
     .box = {166, 202, 205, 16},
     .setting = "BackStretch",
     .group = "gbFit",
     .radio = &SettingsView::rbBackStretch},
    {.kind = Kind::RadioButton,
     .page = kPictures,
     .box = {166, 222, 205, 16},
     .setting = "BackFill",
     .group = "gbFit",
     .radio = &SettingsView::rbBackFill},

    // Page "Monitors" (the general page is full): a full-screen run's
    // monitors.
    {.kind = Kind::Group,
     .page = kMonitorsPage,
     .box = {4, 6, 365, 86},
     .setting = "MonitorMode",
     .name = "gbMonitors"},
    {.kind = Kind::RadioButton,
     .page = kMonitorsPage,
     .box = {14, 24, 340, 16},
     .text = "One pond across all monitors",
     .group = "gbMonitors",
     .radio = &SettingsView::rbMonitorsSpan},
    {.kind = Kind::RadioButton,
     .page = kMonitorsPage,
     .box = {14, 46, 340, 16},
     .text = "A pond on each monitor",
     .group = "gbMonitors",
     .radio = &SettingsView::rbMonitorsEach},
    {.kind = Kind::RadioButton,
     .page = kMonitorsPage,
     .box = {14, 68, 340, 16},
     .text = "The main monitor only",
     .group = "gbMonitors",
     .radio = &SettingsView::rbMonitorsMain},

    // Below the pages: the credit lines and the buttons.
    {.kind = Kind::Label, .box = {10, 334, 380, 14}, .text = kCreditAuthor},
    {.kind = Kind::Link, .box = {10, 352, 220, 16}, .text = kCreditMailText, .uri = kCreditMailUri},
    {.kind = Kind::Link, .box = {10, 370, 220, 16}, .text = kCreditHomeText, .uri = kCreditHomeUri},
    {.kind = Kind::PushButton,
     .box = {234, 368, 75, 25},
     .text = "Save",
     .isDefault = true,
     .button = &SettingsView::btnOk},
    {.kind = Kind::PushButton,
     .box = {316, 368, 75, 25},
     .text = "Cancel",
     .isCancel = true,
     .button = &SettingsView::btnCancel},
};

// ---------------------------------------------------------------- reading it
// The text a control shows.
constexpr std::string_view textOf(const Control& c) {
  return c.setting.empty() ? c.text : settingstable::facts(c.setting).label;
}

// The group box a radio button belongs to.
constexpr const Control& groupOf(const Control& c) {
  for (const Control& g : kControls)
    if (g.kind == Kind::Group && !g.name.empty() && g.name == c.group) return g;
  throw "a radio button names no group box";  // a compile-time error where used in a constant
}

// Hands a view's control to the field its row names.
inline void bind(SettingsView& v, const Control& c, TrackBar& t) { v.*c.trackBar = &t; }
inline void bind(SettingsView& v, const Control& c, CheckBox& t) { v.*c.checkBox = &t; }
inline void bind(SettingsView& v, const Control& c, RadioButton& t) { v.*c.radio = &t; }
inline void bind(SettingsView& v, const Control& c, Button& t) {
  if (c.button) v.*c.button = &t;
}
inline void bind(SettingsView& v, const Control& c, ListBox& t) { v.*c.list = &t; }
inline void bind(SettingsView& v, const Control& c, SpinEdit& t) { v.*c.spin = &t; }
inline void bind(SettingsView& v, const Control& c, PictureView& t) { v.*c.picture = &t; }

namespace detail {
// Each row names the field of its kind (buttons may have none; group
// boxes, labels and links have none), a setting that exists, and its text
// one way; a radio button names a group box on its page, after it; no two
// rows share a field; one button answers Enter and one Escape.
consteval bool wellFormed() {
  int defaults = 0, cancels = 0;
  for (std::size_t i = 0; i < std::size(kControls); ++i) {
    const Control& c = kControls[i];
    const int fields = (c.trackBar != nullptr) + (c.checkBox != nullptr) + (c.radio != nullptr) +
                       (c.button != nullptr) + (c.list != nullptr) + (c.spin != nullptr) +
                       (c.picture != nullptr);
    bool ok = false;
    switch (c.kind) {
      case Kind::Group:
      case Kind::Label:
      case Kind::Link:
        ok = fields == 0;
        break;
      case Kind::TrackBar:
        ok = fields == 1 && c.trackBar && !c.setting.empty();
        break;
      case Kind::CheckBox:
        ok = fields == 1 && c.checkBox;
        break;
      case Kind::RadioButton:
        ok = fields == 1 && c.radio && !c.group.empty();
        break;
      case Kind::PictureButton:
        ok = fields == (c.button ? 1 : 0) && c.glyph != Glyph::None;
        break;
      case Kind::PushButton:
        ok = fields == (c.button ? 1 : 0);
        break;
      case Kind::ListBox:
        ok = fields == 1 && c.list;
        break;
      case Kind::SpinEdit:
        ok = fields == 1 && c.spin && !c.setting.empty();
        break;
      case Kind::PictureView:
        ok = fields == 1 && c.picture;
        break;
    }
    if (!ok) return false;
    if (!c.setting.empty() && !c.text.empty()) return false;
    if (!c.setting.empty()) (void)settingstable::facts(c.setting);  // throws for a wrong name
    if (c.page < kBelowPages || c.page >= kPageCount) return false;
    if ((c.kind == Kind::Link) != !c.uri.empty()) return false;
    if (c.kind == Kind::RadioButton) {
      const Control& g = groupOf(c);
      if (g.page != c.page || &g > &c) return false;
    }
    defaults += c.isDefault;
    cancels += c.isCancel;
    for (std::size_t j = 0; j < i; ++j) {
      const Control& d = kControls[j];
      if ((c.trackBar && c.trackBar == d.trackBar) || (c.checkBox && c.checkBox == d.checkBox) ||
          (c.radio && c.radio == d.radio) || (c.button && c.button == d.button) ||
          (c.list && c.list == d.list) || (c.spin && c.spin == d.spin) ||
          (c.picture && c.picture == d.picture))
        return false;
      if (c.kind == Kind::Group && d.kind == Kind::Group && !c.name.empty() && c.name == d.name)
        return false;
    }
  }
  return defaults == 1 && cancels == 1;
}
}  // namespace detail
static_assert(detail::wellFormed(), "a row of the dialog's form is malformed");

}  // namespace dlg
