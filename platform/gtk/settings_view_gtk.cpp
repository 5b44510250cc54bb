// The settings dialog's window on GTK 3: the controls of platform/dialog.h
// at the fixed places the form's table (platform/dialog_layout.h) gives.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/application.h"
#include "platform/dialog.h"
#include "platform/dialog_layout.h"
#include "platform/gtk/gtk_view.h"
#include "settings/SettingsTable.h"

namespace {

// The largest side of a cairo image surface.
constexpr int kMaxCairoSide = 32767;

// Set while the window is being torn down: widgets then raise no events.
bool g_closing = false;

// Runs an event handler; nothing may unwind through GTK's C frames.
void fire(const dlg::Handler& handler) {
  // A handler that was not set is skipped, and so is an event raised while the window's widgets
  // are being destroyed.
  if (!handler || g_closing) return;
  try {
    handler();
  } catch (const std::exception& e) {
    // The error ends here as a logged warning, and the dialog goes on running.
    g_warning("settings dialog: %s", e.what());
  } catch (...) {
    g_warning("settings dialog: unknown error");
  }
}

// The font comes from the form's table; these are GTK's own sizes.
const char* const kCss =
    ".endlabel { color: #808080; }\n"
    "notebook tab { min-height: 18px; padding: 2px 10px; }\n"
    "button.compact { min-height: 17px; min-width: 17px; padding: 2px 6px; }\n"
    "button.glyph { min-height: 16px; min-width: 16px; padding: 2px 3px; }\n"
    "spinbutton { min-height: 18px; }\n"
    "spinbutton button { min-width: 12px; min-height: 16px; padding: 0 3px; }\n"
    "spinbutton entry { min-width: 16px; min-height: 18px; padding: 0 2px 0 4px; }\n";

// ---------------------------------------------------------------- controls
class GtkTrackBar : public dlg::TrackBar {
 public:
  // `tick` is both the page step and the distance between marks. It must be above 0, or the loop
  // below would not end.
  GtkTrackBar(int min, int max, int tick) {
    widget = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, min, max, 1);
    gtk_scale_set_draw_value(GTK_SCALE(widget), FALSE);
    gtk_scale_set_digits(GTK_SCALE(widget), 0);
    gtk_range_set_round_digits(GTK_RANGE(widget), 0);
    gtk_range_set_increments(GTK_RANGE(widget), 1, tick);
    for (int v = min; v <= max; v += tick) {
      gtk_scale_add_mark(GTK_SCALE(widget), v, GTK_POS_BOTTOM, nullptr);
    }
    // The high end gets its mark even when the ticks miss it: 0 to 10 by 3 marks 0, 3, 6 and 9,
    // then 10 here. By 5 the loop has already marked 10, and nothing is added.
    if ((max - min) % tick != 0)
      gtk_scale_add_mark(GTK_SCALE(widget), max, GTK_POS_BOTTOM, nullptr);
  }
  // GTK keeps the position as a double, so it is rounded to the nearest whole number and not cut:
  // 6.9999 reads as 7.
  std::int32_t position() const override {
    return static_cast<std::int32_t>(std::lround(gtk_range_get_value(GTK_RANGE(widget))));
  }
  void setPosition(std::int32_t p) override { gtk_range_set_value(GTK_RANGE(widget), p); }
  GtkWidget* widget;
};

// No signal is connected here; the widget itself holds the state, and checked() reads it from
// there.
class GtkCheck : public dlg::CheckBox {
 public:
  explicit GtkCheck(const char* label) : widget(gtk_check_button_new_with_label(label)) {}
  bool checked() const override { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)); }
  void setChecked(bool c) override { gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), c); }
  GtkWidget* widget;
};

// A group of radio buttons that may have none checked: GTK keeps one of a
// group active, so each group has a hidden member that holds the check
// when no visible one does.
class GtkRadioGroup {
 public:
  // The first button of a new GTK group starts active, so a group begins with its check on this
  // hidden member and no visible choice made.
  GtkRadioGroup() : none(gtk_radio_button_new(nullptr)) {}
  GtkWidget* none;
};

// The button joins the hidden member's group and keeps a reference to it, so the group must
// outlive the button and stay at its address. The signal keeps `this`, so the button must not move
// either.
class GtkRadio : public dlg::RadioButton {
 public:
  GtkRadio(GtkRadioGroup& group, const char* label) : group_(group) {
    widget = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(group.none), label);
    g_signal_connect(widget, "toggled", G_CALLBACK(&GtkRadio::toggled), this);
  }
  bool checked() const override { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)); }
  // Checking a button that was off raises "toggled" and so runs onClick, just as a user's click
  // does; checking one that is already on raises nothing.
  void setChecked(bool c) override {
    if (c) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), TRUE);
    } else if (checked()) {
      // GTK does not let an active radio button simply be switched off, so the check moves to the
      // hidden member. The test of checked() matters: without it, unchecking a button that is
      // already off would take the check from its neighbour.
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(group_.none), TRUE);
    }
  }
  GtkWidget* widget;

 private:
  static void toggled(GtkToggleButton* b, gpointer self) {
    // GTK raises "toggled" both on the button that loses the check and on the one that gains it.
    // Acting on the gain alone gives one click per change.
    if (gtk_toggle_button_get_active(b)) fire(static_cast<GtkRadio*>(self)->onClick);
  }
  GtkRadioGroup& group_;
};

// Wraps a button made by the caller, so picture buttons and push buttons share it. The signal
// keeps `this`, so the object must not move while the widget lives.
class GtkButtonControl : public dlg::Button {
 public:
  explicit GtkButtonControl(GtkWidget* w) : widget(w) {
    g_signal_connect(widget, "clicked", G_CALLBACK(&GtkButtonControl::clicked), this);
  }
  GtkWidget* widget;

 private:
  static void clicked(GtkButton*, gpointer self) {
    fire(static_cast<GtkButtonControl*>(self)->onClick);
  }
};

// A list of one column on a GTK list store inside a scrolled window. Selection changes reach
// onClick through changed(), unless a Quiet is alive at that moment.
class GtkList : public dlg::ListBox {
 public:
  explicit GtkList(int width, int height) : designWidth_(width) {
    // Column 0 keeps the path as given, column 1 shows it as text.
    store_ = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
    view_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_));
    // The view holds its own reference to the store, so `store_` stays valid as long as the view
    // does and needs no release here.
    g_object_unref(store_);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view_), FALSE);
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    g_object_set(cell, "ypad", 0, nullptr);
    column_ = gtk_tree_view_column_new_with_attributes("", cell, "text", 1, nullptr);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view_), column_);
    selection_ = gtk_tree_view_get_selection(GTK_TREE_VIEW(view_));
    gtk_tree_selection_set_mode(selection_, GTK_SELECTION_SINGLE);
    g_signal_connect(selection_, "changed", G_CALLBACK(&GtkList::changed), this);
    widget = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(widget), GTK_SHADOW_IN);
    gtk_widget_set_size_request(widget, width, height);
    gtk_container_add(GTK_CONTAINER(widget), view_);
  }
  // A null parent counts the top-level rows, and a list store has no others.
  int count() const override {
    return gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store_), nullptr);
  }
  // Returns the path as it was added (column 0), not the converted text on screen. An index past
  // the end gives an empty string.
  std::string item(int index) const override {
    GtkTreeIter it;
    if (!gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &it, nullptr, index)) return {};
    gchar* text = nullptr;
    // GTK hands back a copy of the string, which is freed below once it is in `out`.
    gtk_tree_model_get(GTK_TREE_MODEL(store_), &it, 0, &text, -1);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }
  void add(const std::string& text) override {
    // A path that is not UTF-8 is shown converted and kept as it was.
    gchar* shown = g_filename_display_name(text.c_str());
    GtkTreeIter it;
    gtk_list_store_append(store_, &it);
    gtk_list_store_set(store_, &it, 0, text.c_str(), 1, shown, -1);
    g_free(shown);
  }
  void remove(int index) override {
    GtkTreeIter it;
    // Removing the selected row changes the selection, which would otherwise run onClick in the
    // middle of the removal.
    Quiet q(*this);
    if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &it, nullptr, index)) {
      gtk_list_store_remove(store_, &it);
    }
  }
  void clear() override {
    Quiet q(*this);
    gtk_list_store_clear(store_);
  }
  // Gives -1 when nothing is selected. The list is flat, so the row's path has a single number,
  // and that is its index.
  int itemIndex() const override {
    GtkTreeIter it;
    GtkTreeModel* model = nullptr;
    if (!gtk_tree_selection_get_selected(selection_, &model, &it)) return -1;
    GtkTreePath* path = gtk_tree_model_get_path(model, &it);
    const int i = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return i;
  }
  void setItemIndex(int index) override {
    Quiet q(*this);
    // An index outside the list, such as -1, clears the selection.
    if (index < 0 || index >= count()) {
      gtk_tree_selection_unselect_all(selection_);
      return;
    }
    GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
    gtk_tree_selection_select_path(selection_, path);
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view_), path, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(path);
  }
  // A widget that has not been laid out yet reports a width of 1, so until then the width from the
  // form's table stands in.
  std::int32_t clientWidth() const override {
    const int w = gtk_widget_get_allocated_width(widget);
    return w > 1 ? w : designWidth_;
  }
  // Measures the text as the list shows it, after conversion to UTF-8 and in the view's own font,
  // so the result fits what is drawn.
  std::int32_t textWidth(const std::string& text) const override {
    gchar* shown = g_filename_display_name(text.c_str());
    PangoLayout* layout = gtk_widget_create_pango_layout(view_, shown);
    g_free(shown);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    return w;
  }
  void setHorizontalExtent(std::int32_t pixels) override {
    // A column wider than the list brings up the horizontal scroll bar, since its policy is
    // automatic. Negative widths are taken as 0.
    gtk_tree_view_column_set_min_width(column_, std::max(0, pixels));
  }
  GtkWidget* widget;

 private:
  // Changes made in code raise no click.
  struct Quiet {
    // A count and not a flag, so that when one Quiet lies inside another, clicks stay off until
    // the outer one ends.
    explicit Quiet(GtkList& l) : list(l) { ++list.quiet_; }
    ~Quiet() { --list.quiet_; }
    GtkList& list;
  };
  static void changed(GtkTreeSelection*, gpointer self) {
    auto* l = static_cast<GtkList*>(self);
    if (l->quiet_ == 0) fire(l->onClick);
  }
  GtkListStore* store_;
  GtkWidget* view_;
  GtkTreeViewColumn* column_;
  GtkTreeSelection* selection_;
  int designWidth_;
  int quiet_ = 0;
};

// What is typed is read by the dialog's one rule (settingstable::Limits::
// typed): a number to the nearer end of the range, an empty box as what it
// showed before; GTK's own reading would make an empty box or 0 the low end.
class GtkSpin : public dlg::SpinEdit {
 public:
  GtkSpin(int min, int max)
      : widget(gtk_spin_button_new_with_range(min, max, 1)), limits_{min, max} {
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(widget), TRUE);
    gtk_entry_set_width_chars(GTK_ENTRY(widget), 2);
    g_signal_connect(widget, "input", G_CALLBACK(&GtkSpin::onInput), this);
  }
  std::int32_t value() const override {
    // Text still being typed has not reached the value yet. The update sends it through onInput
    // first, so the caller gets what the box shows.
    gtk_spin_button_update(GTK_SPIN_BUTTON(widget));
    return gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(widget));
  }
  void setValue(std::int32_t v) override { gtk_spin_button_set_value(GTK_SPIN_BUTTON(widget), v); }
  GtkWidget* widget;

 private:
  // The box's text to its value; the adjustment still holds the value
  // shown before the typing.
  static gint onInput(GtkSpinButton* spin, gdouble* value, gpointer self) {
    const auto& limits = static_cast<GtkSpin*>(self)->limits_;
    const char* text = gtk_entry_get_text(GTK_ENTRY(spin));
    const auto shown = static_cast<std::int32_t>(gtk_spin_button_get_value(spin));
    *value = limits.typed(text ? text : "", shown);
    // TRUE tells GTK that the text has been converted; with FALSE it would go on to its own
    // reading.
    return TRUE;
  }
  settingstable::Limits limits_;
};

// Draws its own copy of the picture's pixels, held in `surface_`, so the picture given to
// setPicture need not outlive the call. A null surface means an empty preview.
class GtkPicture : public dlg::PictureView {
 public:
  GtkPicture(int width, int height) : designW_(width), designH_(height) {
    widget = gtk_drawing_area_new();
    gtk_widget_set_size_request(widget, width, height);
    g_signal_connect(widget, "draw", G_CALLBACK(&GtkPicture::draw), this);
  }
  ~GtkPicture() override { drop(); }
  void setPicture(const plat::Picture& picture) override {
    // The old picture goes first and a redraw is queued, so each early return below leaves an
    // empty preview and not a stale one.
    drop();
    gtk_widget_queue_draw(widget);
    const plat::Image& img = picture.image();
    if (img.width <= 0 || img.height <= 0) return;
    // Cairo refuses sides over 32767 and may find no memory: the preview
    // then stays empty.
    if (img.width > kMaxCairoSide || img.height > kMaxCairoSide) return;
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, img.width, img.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      return;
    }
    cairo_surface_flush(surface);
    unsigned char* dst = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    if (dst == nullptr || stride < img.width * 4) {
      cairo_surface_destroy(surface);
      return;
    }
    // Both keep a pixel as one native 32-bit word 0xXXRRGGBB.
    for (int y = 0; y < img.height; ++y) {
      // Rows are copied one by one because cairo's stride may be wider than the picture. With a
      // width of 100 and a stride of 400, row 3 starts at pixel 300 in the source and byte 1200 in
      // the surface. The widening casts are needed: at the largest size the last row starts about
      // 4.29 billion bytes in, more than a 32-bit int holds.
      std::copy_n(img.pixels.data() + static_cast<std::size_t>(y) * img.width, img.width,
                  reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * stride));
    }
    // Cairo must be told that the pixels were changed outside its own drawing. Only a fully filled
    // surface is kept in `surface_`.
    cairo_surface_mark_dirty(surface);
    surface_ = surface;
  }
  void clear() override {
    drop();
    gtk_widget_queue_draw(widget);
  }
  bool empty() const override { return surface_ == nullptr; }
  void setProportional(bool p) override {
    proportional_ = p;
    gtk_widget_queue_draw(widget);
  }
  bool proportional() const override { return proportional_; }
  std::int32_t width() const override {
    const int w = gtk_widget_get_allocated_width(widget);
    return w > 1 ? w : designW_;
  }
  std::int32_t height() const override {
    const int h = gtk_widget_get_allocated_height(widget);
    return h > 1 ? h : designH_;
  }
  GtkWidget* widget;

 private:
  // Clearing the pointer makes a second call harmless and is what empty() and draw() test.
  void drop() {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = nullptr;
  }
  static gboolean draw(GtkWidget* w, cairo_t* cr, gpointer self) {
    auto* p = static_cast<GtkPicture*>(self);
    if (!p->surface_) return FALSE;
    const double aw = gtk_widget_get_allocated_width(w);
    const double ah = gtk_widget_get_allocated_height(w);
    const double iw = cairo_image_surface_get_width(p->surface_);
    const double ih = cairo_image_surface_get_height(p->surface_);
    double sx = aw / iw, sy = ah / ih;
    // The smaller factor fits the whole picture in. For 400x200 in an area of 179x134, sx is
    // 0.4475 and sy is 0.67; with 0.4475 for both it is drawn 179x89.5 and moved down 22.25 to the
    // middle. When not proportional each side keeps its factor, and the area is filled with no
    // offset.
    if (p->proportional_) sx = sy = std::min(sx, sy);
    // The move comes before the scaling, so the offset counts in the widget's pixels and not in
    // the picture's.
    cairo_translate(cr, (aw - iw * sx) / 2, (ah - ih * sy) / 2);
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, p->surface_, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    return FALSE;
  }
  cairo_surface_t* surface_ = nullptr;
  bool proportional_ = false;
  int designW_, designH_;
};

// Case-insensitive glob for an extension: "jpg" -> "*.[jJ][pP][gG]".
std::string extensionPattern(const std::string& ext) {
  std::string out = "*.";
  for (char c : ext) {
    const char lo = g_ascii_tolower(c), up = g_ascii_toupper(c);
    // A character without two cases stands as it is: "jp2" becomes "*.[jJ][pP]2". The ASCII
    // functions keep the result independent of the user's locale.
    if (lo == up) {
      out += c;
    } else {
      out += '[';
      out += lo;
      out += up;
      out += ']';
    }
  }
  return out;
}

// Holds a reference to the view's window pointer, not a copy of it. The pointer is still null when
// this object is made, and execute() reads it when the dialog opens.
class GtkOpenPictures : public dlg::OpenPictureDialog {
 public:
  explicit GtkOpenPictures(GtkWindow*& parent) : parent_(parent) {}
  // Blocks until the user answers. The chosen files are appended to `files`, whose earlier content
  // stays; on a cancel it is left alone and the result is false.
  bool execute(std::vector<std::string>& files) override {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "Select background pictures", parent_, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, TRUE);
    gtk_file_chooser_set_local_only(fc, TRUE);
    GtkFileFilter* pictures = gtk_file_filter_new();
    std::string name = "Pictures (";
    const std::vector<std::string> exts = plat::pictureExtensions();
    for (std::size_t i = 0; i < exts.size(); ++i) {
      gtk_file_filter_add_pattern(pictures, extensionPattern(exts[i]).c_str());
      // Builds the filter's visible name along with its patterns: the extensions jpg and png would
      // give "Pictures (*.jpg, *.png)".
      name += (i ? ", *." : "*.") + exts[i];
    }
    name += ")";
    gtk_file_filter_set_name(pictures, name.c_str());
    // The chooser takes over the new filter, so neither filter is released here.
    gtk_file_chooser_add_filter(fc, pictures);
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_filter_set_name(all, "All files");
    gtk_file_chooser_add_filter(fc, all);
    gtk_file_chooser_set_filter(fc, pictures);

    const bool ok = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT;
    if (ok) {
      GSList* names = gtk_file_chooser_get_filenames(fc);
      for (GSList* n = names; n; n = n->next) {
        // These names are in the file system's encoding, which need not be UTF-8.
        files.emplace_back(static_cast<const char*>(n->data));
      }
      // Both the list and the names in it belong to the caller, so both are freed.
      g_slist_free_full(names, g_free);
    }
    // A native chooser is a plain object and not a widget, so it is released by its reference and
    // not destroyed like the message box.
    g_object_unref(chooser);
    return ok;
  }

 private:
  GtkWindow*& parent_;
};

// Like the picture dialog, follows the view's window pointer through a reference.
class GtkOpenFolder : public dlg::OpenFolderDialog {
 public:
  explicit GtkOpenFolder(GtkWindow*& parent) : parent_(parent) {}
  bool execute(std::string& folder) override {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("Select a folder of background pictures", parent_,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_local_only(fc, TRUE);
    bool ok = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT;
    if (ok) {
      gchar* name = gtk_file_chooser_get_filename(fc);
      // An accepted choice that has no local file name counts as a cancel, and `folder` keeps what
      // it held.
      ok = name != nullptr;
      if (name) folder = name;
      g_free(name);
    }
    g_object_unref(chooser);
    return ok;
  }

 private:
  GtkWindow*& parent_;
};

// ---------------------------------------------------------------- the view
using dlg::Kind;

// The icon of a picture button.
const char* iconOf(dlg::Glyph glyph) {
  switch (glyph) {
    case dlg::Glyph::Add:
      return "list-add";
    case dlg::Glyph::AddFolder:
      return "folder";
    case dlg::Glyph::Delete:
      return "list-remove";
    // A row without a glyph would give a null icon name, but the form's compile-time check refuses
    // a picture button that has none.
    case dlg::Glyph::None:
      break;
  }
  return nullptr;
}

// GTK wants zero-terminated strings, which a string_view does not promise, hence the copy. It may
// be a temporary in the calls below, because GTK keeps its own copy of label text.
std::string text(const dlg::Control& c) { return std::string(dlg::textOf(c)); }

// The window and its controls, made by walking the form's table
// (platform/dialog_layout.h): each row's control at its place, in a fixed
// container for its page or for the client area.
class GtkSettingsView : public dlg::SettingsView {
 public:
  // The file dialogs are tied to `window_` itself, which is null until build() sets it.
  GtkSettingsView() : open_(window_), openFolder_(window_) {
    OpenPictureDialog1 = &open_;
    OpenFolderDialog1 = &openFolder_;
    build();
  }

  ~GtkSettingsView() override {
    // Reached with a window when close() was never called; onClose is then not run. The window
    // must go in this body, before the members are destroyed, because its widgets' signals point
    // at the control objects.
    if (window_) {
      g_signal_handlers_disconnect_by_data(window_, this);
      g_closing = true;
      gtk_widget_destroy(GTK_WIDGET(window_));
      g_closing = false;
    }
    // Gives back the references radioGroup() took. The hidden members are in no container, so
    // destroying the window does not release them.
    for (auto& [name, group] : groups_) g_object_unref(group.none);
  }

  void setCaption(const std::string& caption) override {
    gtk_window_set_title(window_, caption.c_str());
  }

  void messageBox(const std::string& text) override {
    // The text goes in through "%s", so a percent sign in it is shown and not read as a format.
    GtkWidget* box = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), plat::Application::instance().title.c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  }

  // The order matters: onClose runs while the controls still exist and can be read, then `window_`
  // is cleared so that a later close() or run() returns at once, and then the widgets are
  // destroyed with events off.
  void close() override {
    if (!window_) return;
    fire(onClose);
    GtkWindow* w = window_;
    window_ = nullptr;
    g_signal_handlers_disconnect_by_data(w, this);
    g_closing = true;
    gtk_widget_destroy(GTK_WIDGET(w));
    g_closing = false;
    // Ends the loop that run() started; when the window is closed before run(), there is none to
    // end.
    if (running_) gtk_main_quit();
  }

  // Shows the window and blocks until close() ends the loop. After a close() it returns at once.
  void run() override {
    if (!window_) return;
    gtk_widget_show_all(GTK_WIDGET(window_));
    running_ = true;
    gtk_main();
    running_ = false;
  }

  // Runs `fn` once from the main loop, after the current handler has returned. The function is
  // moved to the heap, because GTK carries it as a bare pointer, and freePosted deletes it when
  // the idle source goes.
  void post(std::function<void()> fn) override {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &GtkSettingsView::runPosted,
                    new std::function<void()>(std::move(fn)), &GtkSettingsView::freePosted);
  }

 private:
  static gboolean runPosted(gpointer data) {
    // Goes through fire(), so an exception from posted work is logged like one from an event, and
    // work that comes up during the teardown is dropped.
    fire(*static_cast<std::function<void()>*>(data));
    return G_SOURCE_REMOVE;
  }
  static void freePosted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

  static void styleClass(GtkWidget* w, const char* name) {
    gtk_style_context_add_class(gtk_widget_get_style_context(w), name);
  }
  static GtkWidget* label(const std::string& text, bool grey = false) {
    GtkWidget* l = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    if (grey) styleClass(l, "endlabel");
    return l;
  }
  static void put(GtkWidget* fixed, GtkWidget* w, const dlg::Box& box) {
    // The size is a minimum: a widget whose font or theme needs more room grows beyond its box.
    gtk_widget_set_size_request(w, box.w, box.h);
    gtk_fixed_put(GTK_FIXED(fixed), w, box.x, box.y);
  }

  // A track bar with its setting's range and ticks, its label and the grey
  // labels of its ends.
  void trackBar(GtkWidget* fixed, const dlg::Control& c) {
    const settingstable::Facts& f = settingstable::facts(c.setting);
    GtkTrackBar& bar = trackBars_.emplace_back(f.range.lo, f.range.hi, f.tick);
    // The labels' boxes are offsets from the bar's. For a bar at 138, 6 the label lands at 8, 14,
    // the low end at 96, 14 (ending at 136, two pixels before the bar) and the high end at 326,
    // 14.
    put(fixed, label(text(c)), dlg::besideBar(c.box, dlg::kTrackLabel));
    GtkWidget* lo = label(std::string(f.lowLabel), true);
    gtk_label_set_xalign(GTK_LABEL(lo), 1);
    put(fixed, lo, dlg::besideBar(c.box, dlg::kTrackLowEnd));
    put(fixed, bar.widget, c.box);
    put(fixed, label(std::string(f.highLabel), true), dlg::besideBar(c.box, dlg::kTrackHighEnd));
    dlg::bind(*this, c, bar);
  }

  // The group of radio buttons a group box holds.
  GtkRadioGroup& radioGroup(std::string_view name) {
    // The first radio button that names a group makes it, and later ones get the same one back. A
    // map does not move its entries, so the references the buttons keep stay valid as more groups
    // are added. The keys view the form's constant table, which lives as long as the program.
    auto [at, made] = groups_.try_emplace(name);
    // The hidden member is never packed: keep it alive.
    if (made) g_object_ref_sink(at->second.none);
    return at->second;
  }

  // Turns one row into widgets: makes the control object, puts its widget at the row's box and
  // binds the object to the SettingsView field the row names. Groups, labels and links have no
  // field and are placed without a control object.
  void make(GtkWidget* fixed, const dlg::Control& c) {
    switch (c.kind) {
      case Kind::Group:
        // The frame stays empty: the controls that appear inside it are its siblings in the same
        // fixed container, so their places count from the page's corner and not from the frame's.
        put(fixed, gtk_frame_new(text(c).c_str()), c.box);
        break;
      case Kind::TrackBar:
        trackBar(fixed, c);
        break;
      case Kind::CheckBox: {
        GtkCheck& box = checks_.emplace_back(text(c).c_str());
        put(fixed, box.widget, c.box);
        dlg::bind(*this, c, box);
        break;
      }
      case Kind::RadioButton: {
        GtkRadio& radio = radios_.emplace_back(radioGroup(c.group), text(c).c_str());
        put(fixed, radio.widget, c.box);
        dlg::bind(*this, c, radio);
        break;
      }
      case Kind::PictureButton: {
        GtkWidget* w = gtk_button_new_from_icon_name(iconOf(c.glyph), GTK_ICON_SIZE_BUTTON);
        // The glyph at the button's own size, not the theme's button icons.
        gtk_image_set_pixel_size(GTK_IMAGE(gtk_button_get_image(GTK_BUTTON(w))), 16);
        if (!c.hint.empty()) gtk_widget_set_tooltip_text(w, std::string(c.hint).c_str());
        styleClass(w, "glyph");
        GtkButtonControl& button = buttons_.emplace_back(w);
        put(fixed, w, c.box);
        // A button row may name no field; bind() then leaves the view's fields as they are.
        dlg::bind(*this, c, button);
        break;
      }
      case Kind::PushButton: {
        GtkWidget* w = gtk_button_new_with_label(text(c).c_str());
        styleClass(w, "compact");
        GtkButtonControl& button = buttons_.emplace_back(w);
        put(fixed, w, c.box);
        dlg::bind(*this, c, button);
        break;
      }
      case Kind::ListBox: {
        GtkList& list = lists_.emplace_back(c.box.w, c.box.h);
        put(fixed, list.widget, c.box);
        dlg::bind(*this, c, list);
        break;
      }
      case Kind::SpinEdit: {
        const settingstable::Limits range = settingstable::facts(c.setting).range;
        GtkSpin& spin = spins_.emplace_back(range.lo, range.hi);
        put(fixed, spin.widget, c.box);
        dlg::bind(*this, c, spin);
        break;
      }
      case Kind::PictureView: {
        GtkPicture& picture = pictures_.emplace_back(c.box.w, c.box.h);
        put(fixed, picture.widget, c.box);
        dlg::bind(*this, c, picture);
        break;
      }
      case Kind::Label:
        put(fixed, label(text(c)), c.box);
        break;
      case Kind::Link: {
        GtkWidget* l = link(text(c), std::string(c.uri));
        gtk_label_set_xalign(GTK_LABEL(l), 0);
        put(fixed, l, c.box);
        break;
      }
    }
  }

  void build() {
    const std::string css =
        "* { font-family: \"" + std::string(dlg::kFontFace) +
        "\"; font-size: " + std::to_string(dlg::kFontHeight) + "px; }\n" +
        "scale slider { min-width: 11px; min-height: " + std::to_string(dlg::kThumbLength) +
        "px; }\n" + kCss;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    // Needs an open display, which openSettingsView makes sure of before it creates the view. The
    // style applies to the whole screen of this program, so message boxes get the same font.
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen keeps its own reference to the provider.
    g_object_unref(provider);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, "Settings");
    gtk_window_set_resizable(window_, FALSE);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_DIALOG);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkSettingsView::deleted), this);

    GtkWidget* client = gtk_fixed_new();
    gtk_widget_set_size_request(client, dlg::kClientWidth, dlg::kClientHeight);
    gtk_container_add(GTK_CONTAINER(window_), client);

    GtkWidget* notebook = gtk_notebook_new();
    put(client, notebook, dlg::kPagesBox);
    GtkWidget* pages[dlg::kPageCount];
    for (int p = 0; p < dlg::kPageCount; ++p) {
      pages[p] = gtk_fixed_new();
      const std::string title(dlg::kPageTitles[p]);
      gtk_notebook_append_page(GTK_NOTEBOOK(notebook), pages[p], gtk_label_new(title.c_str()));
    }
    // A negative page means the client area; the form's compile-time check keeps the others within
    // `pages`. Walking the table in order puts each group box behind the controls drawn over it.
    for (const dlg::Control& c : dlg::kControls) make(c.page < 0 ? client : pages[c.page], c);
  }

  // A link label: the hand cursor over it, and a click opens `uri` (fixed,
  // never taken from the label) with the desktop's default handler.
  GtkWidget* link(const std::string& text, const std::string& uri) {
    GtkWidget* l = gtk_label_new(nullptr);
    // The escaping matters: an "&" or "<" in the address or the text would otherwise break the
    // markup.
    gchar* markup = g_markup_printf_escaped("<a href=\"%s\">%s</a>", uri.c_str(), text.c_str());
    gtk_label_set_markup(GTK_LABEL(l), markup);
    g_free(markup);
    // The label owns this copy of the address and frees it when it is destroyed; openLink reads it
    // from there.
    g_object_set_data_full(G_OBJECT(l), "rainpond-uri", g_strdup(uri.c_str()), g_free);
    g_signal_connect(l, "activate-link", G_CALLBACK(&GtkSettingsView::openLink), this);
    return l;
  }

  static gboolean openLink(GtkLabel* l, gchar*, gpointer self) {
    const auto* uri = static_cast<const char*>(g_object_get_data(G_OBJECT(l), "rainpond-uri"));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
      const std::string text =
          std::string("Cannot open ") + uri + ": " + (error ? error->message : "no handler");
      if (error) g_error_free(error);
      static_cast<GtkSettingsView*>(self)->messageBox(text);
    }
    // TRUE marks the click as handled even after a failure; otherwise GTK would go on to open the
    // link itself.
    return TRUE;
  }

  static gboolean deleted(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkSettingsView*>(self)->close();
    // close() has already destroyed the window, so GTK's own answer to the event, destroying it,
    // must not follow.
    return TRUE;
  }

  // Null before build() and again after close(); the destructor, close() and run() test it.
  GtkWindow* window_ = nullptr;
  bool running_ = false;
  // The controls stay where they were made (their signals hold them).
  std::map<std::string_view, GtkRadioGroup> groups_;
  // A deque and not a vector, since adding at its end leaves the earlier elements in place. The
  // pointers that bind() stores in the view's fields depend on this too.
  std::deque<GtkTrackBar> trackBars_;
  std::deque<GtkCheck> checks_;
  std::deque<GtkRadio> radios_;
  std::deque<GtkButtonControl> buttons_;
  std::deque<GtkList> lists_;
  std::deque<GtkSpin> spins_;
  std::deque<GtkPicture> pictures_;
  GtkOpenPictures open_;
  GtkOpenFolder openFolder_;
};

}  // namespace

std::unique_ptr<dlg::SettingsView> gtkplat::openSettingsView(const std::string& display) {
  // GTK takes a display other than $DISPLAY from its command line. It may
  // keep pointers into it, so the words live on.
  static std::string words[] = {"rainpond", "--display", ""};
  static char* argvWords[] = {words[0].data(), words[1].data(), nullptr, nullptr};
  words[2] = display;
  // Taken anew on each call, because the assignment above may have moved the string's buffer.
  argvWords[2] = words[2].data();
  // With no display named, GTK sees the program's name alone and falls back to $DISPLAY.
  int argc = display.empty() ? 1 : 3;
  char** argv = argvWords;
  // Unlike gtk_init, this reports a failure instead of ending the program, so the caller gets an
  // exception with a text to show.
  if (!gtk_init_check(&argc, &argv)) {
    const char* env = g_getenv("DISPLAY");
    const std::string shown = !display.empty() ? display : env != nullptr ? env : "unset";
    throw plat::Error("Cannot show the settings: GTK cannot open the display (DISPLAY=" + shown +
                      ").");
  }
  return std::make_unique<GtkSettingsView>();
}
