// The settings dialog's window on GTK 3: the controls of platform/dialog.h
// laid out at fixed places in a 398x403 window, as the form defines them.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/application.h"
#include "platform/dialog.h"
#include "platform/gtk/gtk_view.h"
#include "settings/SettingsTable.h"

namespace {

constexpr int kClientW = 398;
constexpr int kClientH = 403;
// The largest side of a cairo image surface.
constexpr int kMaxCairoSide = 32767;

// Set while the window is being torn down: widgets then raise no events.
bool g_closing = false;

// Runs an event handler; nothing may unwind through GTK's C frames.
void fire(const dlg::Handler& handler) {
  if (!handler || g_closing) return;
  try {
    handler();
  } catch (const std::exception& e) {
    g_warning("settings dialog: %s", e.what());
  } catch (...) {
    g_warning("settings dialog: unknown error");
  }
}

const char* const kCss =
    "* { font-family: \"\xE5\xAE\x8B\xE4\xBD\x93\"; font-size: 12px; }\n"
    ".endlabel { color: #808080; }\n"
    "notebook tab { min-height: 18px; padding: 2px 10px; }\n"
    "scale slider { min-width: 11px; min-height: 15px; }\n"
    "button.compact { min-height: 17px; min-width: 17px; padding: 2px 6px; }\n"
    "spinbutton button { min-width: 12px; min-height: 12px; padding: 0 3px; }\n"
    "spinbutton entry { min-width: 16px; padding-left: 4px; padding-right: 2px; }\n";

// ---------------------------------------------------------------- controls
class GtkTrackBar : public dlg::TrackBar {
 public:
  GtkTrackBar(int min, int max, int tick) {
    widget = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, min, max, 1);
    gtk_scale_set_draw_value(GTK_SCALE(widget), FALSE);
    gtk_scale_set_digits(GTK_SCALE(widget), 0);
    gtk_range_set_round_digits(GTK_RANGE(widget), 0);
    gtk_range_set_increments(GTK_RANGE(widget), 1, tick);
    for (int v = min; v <= max; v += tick) {
      gtk_scale_add_mark(GTK_SCALE(widget), v, GTK_POS_BOTTOM, nullptr);
    }
    if ((max - min) % tick != 0)
      gtk_scale_add_mark(GTK_SCALE(widget), max, GTK_POS_BOTTOM, nullptr);
  }
  std::int32_t position() const override {
    return static_cast<std::int32_t>(std::lround(gtk_range_get_value(GTK_RANGE(widget))));
  }
  void setPosition(std::int32_t p) override { gtk_range_set_value(GTK_RANGE(widget), p); }
  GtkWidget* widget;
};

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
  GtkRadioGroup() : none(gtk_radio_button_new(nullptr)) {}
  GtkWidget* none;
};

class GtkRadio : public dlg::RadioButton {
 public:
  GtkRadio(GtkRadioGroup& group, const char* label) : group_(group) {
    widget = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(group.none), label);
    g_signal_connect(widget, "toggled", G_CALLBACK(&GtkRadio::toggled), this);
  }
  bool checked() const override { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)); }
  void setChecked(bool c) override {
    if (c) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), TRUE);
    } else if (checked()) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(group_.none), TRUE);
    }
  }
  GtkWidget* widget;

 private:
  static void toggled(GtkToggleButton* b, gpointer self) {
    if (gtk_toggle_button_get_active(b)) fire(static_cast<GtkRadio*>(self)->onClick);
  }
  GtkRadioGroup& group_;
};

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

class GtkList : public dlg::ListBox {
 public:
  explicit GtkList(int width, int height) : designWidth_(width) {
    // Column 0 keeps the path as given, column 1 shows it as text.
    store_ = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
    view_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_));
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
  int count() const override {
    return gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store_), nullptr);
  }
  std::string item(int index) const override {
    GtkTreeIter it;
    if (!gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &it, nullptr, index)) return {};
    gchar* text = nullptr;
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
    Quiet q(*this);
    if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &it, nullptr, index)) {
      gtk_list_store_remove(store_, &it);
    }
  }
  void clear() override {
    Quiet q(*this);
    gtk_list_store_clear(store_);
  }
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
    if (index < 0 || index >= count()) {
      gtk_tree_selection_unselect_all(selection_);
      return;
    }
    GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
    gtk_tree_selection_select_path(selection_, path);
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view_), path, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(path);
  }
  std::int32_t clientWidth() const override {
    const int w = gtk_widget_get_allocated_width(widget);
    return w > 1 ? w : designWidth_;
  }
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
    gtk_tree_view_column_set_min_width(column_, std::max(0, pixels));
  }
  GtkWidget* widget;

 private:
  // Changes made in code raise no click.
  struct Quiet {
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
    return TRUE;
  }
  settingstable::Limits limits_;
};

class GtkPicture : public dlg::PictureView {
 public:
  GtkPicture(int width, int height) : designW_(width), designH_(height) {
    widget = gtk_drawing_area_new();
    gtk_widget_set_size_request(widget, width, height);
    g_signal_connect(widget, "draw", G_CALLBACK(&GtkPicture::draw), this);
  }
  ~GtkPicture() override { drop(); }
  void setPicture(const plat::Picture& picture) override {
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
      std::copy_n(img.pixels.data() + static_cast<std::size_t>(y) * img.width, img.width,
                  reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * stride));
    }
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
    if (p->proportional_) sx = sy = std::min(sx, sy);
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

class GtkOpenPictures : public dlg::OpenPictureDialog {
 public:
  explicit GtkOpenPictures(GtkWindow*& parent) : parent_(parent) {}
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
      name += (i ? ", *." : "*.") + exts[i];
    }
    name += ")";
    gtk_file_filter_set_name(pictures, name.c_str());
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
        files.emplace_back(static_cast<const char*>(n->data));
      }
      g_slist_free_full(names, g_free);
    }
    g_object_unref(chooser);
    return ok;
  }

 private:
  GtkWindow*& parent_;
};

// ---------------------------------------------------------------- the view
using settingstable::facts;

// A setting's control text, and the range and ticks of its track bar.
std::string text(std::string_view setting) { return std::string(facts(setting).label); }
GtkTrackBar bar(std::string_view setting) {
  const settingstable::Facts& f = facts(setting);
  return GtkTrackBar(f.range.lo, f.range.hi, f.tick);
}

class GtkSettingsView : public dlg::SettingsView {
 public:
  GtkSettingsView()
      : dropNum_(bar("DropNums")),
        dropDur_(bar("DropDuration")),
        dropWeight_(bar("DropWeight")),
        dropScale_(bar("DropScale")),
        thunder_(text("SndThunder").c_str()),
        bird_(text("SndBird").c_str()),
        sailer_(text("EffSailer").c_str()),
        def_(backGroup_, "default background"),
        desk_(backGroup_, "desktop as background"),
        user_(backGroup_, "select pictures as changeable backgound"),
        back_(iconButton("list-add", dlg::kHintAddPictures)),
        deleteBack_(iconButton("list-remove", dlg::kHintDeletePicture)),
        list_(186, 118),
        play1_(playGroup_, text("RandomPlay").c_str()),
        play2_(playGroup_, "Display in Order"),
        interval_(facts("BackInterval").range.lo, facts("BackInterval").range.hi),
        image_(149, 150),
        scale_(fitGroup_, "Proportional"),
        stretch_(fitGroup_, text("BackStretch").c_str()),
        ok_(gtk_button_new_with_label("Save")),
        cancel_(gtk_button_new_with_label("Cancel")),
        open_(window_) {
    tbDropNum = &dropNum_;
    tbDropDur = &dropDur_;
    tbDropWeight = &dropWeight_;
    tbDropScale = &dropScale_;
    cbThunder = &thunder_;
    cbBird = &bird_;
    cbSailer = &sailer_;
    rbDefault = &def_;
    rbDesk = &desk_;
    rbUser = &user_;
    btnBack = &back_;
    btnDeleteBack = &deleteBack_;
    edtBack = &list_;
    rbBackPlay1 = &play1_;
    rbBackPlay2 = &play2_;
    backInt = &interval_;
    Image1 = &image_;
    rbBackScale = &scale_;
    rbBackStretch = &stretch_;
    btnOk = &ok_;
    btnCancel = &cancel_;
    OpenPictureDialog1 = &open_;
    build();
  }

  ~GtkSettingsView() override {
    if (window_) {
      g_signal_handlers_disconnect_by_data(window_, this);
      g_closing = true;
      gtk_widget_destroy(GTK_WIDGET(window_));
      g_closing = false;
    }
    g_object_unref(backGroup_.none);
    g_object_unref(playGroup_.none);
    g_object_unref(fitGroup_.none);
  }

  void setCaption(const std::string& caption) override {
    gtk_window_set_title(window_, caption.c_str());
  }

  void messageBox(const std::string& text) override {
    GtkWidget* box = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), plat::Application::instance().title.c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  }

  void close() override {
    if (!window_) return;
    fire(onClose);
    GtkWindow* w = window_;
    window_ = nullptr;
    g_signal_handlers_disconnect_by_data(w, this);
    g_closing = true;
    gtk_widget_destroy(GTK_WIDGET(w));
    g_closing = false;
    if (running_) gtk_main_quit();
  }

  void run() override {
    if (!window_) return;
    gtk_widget_show_all(GTK_WIDGET(window_));
    running_ = true;
    gtk_main();
    running_ = false;
  }

  void post(std::function<void()> fn) override {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &GtkSettingsView::runPosted,
                    new std::function<void()>(std::move(fn)), &GtkSettingsView::freePosted);
  }

 private:
  static gboolean runPosted(gpointer data) {
    fire(*static_cast<std::function<void()>*>(data));
    return G_SOURCE_REMOVE;
  }
  static void freePosted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

  static GtkWidget* iconButton(const char* icon, const char* tip) {
    GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(b, tip);
    compact(b);
    return b;
  }
  static void compact(GtkWidget* button) {
    gtk_style_context_add_class(gtk_widget_get_style_context(button), "compact");
  }
  static GtkWidget* label(const char* text, bool grey = false) {
    GtkWidget* l = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    if (grey) gtk_style_context_add_class(gtk_widget_get_style_context(l), "endlabel");
    return l;
  }
  static GtkWidget* group(const char* title, int w, int h, GtkWidget* child) {
    GtkWidget* f = gtk_frame_new(title);
    gtk_widget_set_size_request(f, w, h);
    gtk_container_set_border_width(GTK_CONTAINER(child), 4);
    gtk_container_add(GTK_CONTAINER(f), child);
    return f;
  }
  static GtkWidget* vbox() { return gtk_box_new(GTK_ORIENTATION_VERTICAL, 2); }

  // One track bar row: the setting's label, the grey end labels and the bar.
  static void trackRow(GtkWidget* page, int y, std::string_view setting, GtkTrackBar& bar) {
    const settingstable::Facts& f = facts(setting);
    gtk_fixed_put(GTK_FIXED(page), label(std::string(f.label).c_str()), 10, y + 8);
    GtkWidget* lo = label(std::string(f.lowLabel).c_str(), true);
    gtk_label_set_xalign(GTK_LABEL(lo), 1);
    gtk_widget_set_size_request(lo, 44, -1);
    gtk_fixed_put(GTK_FIXED(page), lo, 100, y + 8);
    gtk_widget_set_size_request(bar.widget, 170, 30);
    gtk_fixed_put(GTK_FIXED(page), bar.widget, 148, y);
    gtk_fixed_put(GTK_FIXED(page), label(std::string(f.highLabel).c_str(), true), 322, y + 8);
  }

  void build() {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    // The hidden group members are never packed: keep them alive.
    g_object_ref_sink(backGroup_.none);
    g_object_ref_sink(playGroup_.none);
    g_object_ref_sink(fitGroup_.none);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, "Settings");
    gtk_window_set_resizable(window_, FALSE);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_DIALOG);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkSettingsView::deleted), this);

    GtkWidget* client = gtk_fixed_new();
    gtk_widget_set_size_request(client, kClientW, kClientH);
    gtk_container_add(GTK_CONTAINER(window_), client);

    GtkWidget* notebook = gtk_notebook_new();
    gtk_widget_set_size_request(notebook, 385, 321);
    gtk_fixed_put(GTK_FIXED(client), notebook, 6, 6);

    // Page "general settings".
    GtkWidget* general = gtk_fixed_new();
    trackRow(general, 6, "DropNums", dropNum_);
    trackRow(general, 40, "DropDuration", dropDur_);
    trackRow(general, 74, "DropWeight", dropWeight_);
    trackRow(general, 108, "DropScale", dropScale_);
    GtkWidget* effect = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_pack_start(GTK_BOX(effect), thunder_.widget, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(effect), bird_.widget, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(effect), sailer_.widget, FALSE, FALSE, 0);
    gtk_fixed_put(GTK_FIXED(general), group("Effect", 365, 46, effect), 8, 146);
    GtkWidget* options = vbox();
    gtk_box_pack_start(GTK_BOX(options), def_.widget, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(options), desk_.widget, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(options), user_.widget, FALSE, FALSE, 0);
    gtk_fixed_put(GTK_FIXED(general), group(text("BackType").c_str(), 365, 86, options), 8, 198);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), general, gtk_label_new("general settings"));

    // Page "Background Pics".
    GtkWidget* pics = gtk_fixed_new();
    GtkWidget* select = vbox();
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_box_pack_start(GTK_BOX(buttons), back_.widget, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(buttons), deleteBack_.widget, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(select), buttons, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(select), list_.widget, TRUE, TRUE, 0);
    gtk_fixed_put(GTK_FIXED(pics), group(text("BackPic").c_str(), 200, 184, select), 6, 4);
    GtkWidget* play = vbox();
    gtk_box_pack_start(GTK_BOX(play), play1_.widget, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(play), play2_.widget, FALSE, FALSE, 0);
    GtkWidget* intervalRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_box_pack_start(GTK_BOX(intervalRow), label(text("BackInterval").c_str()), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(intervalRow), interval_.widget, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(play), intervalRow, FALSE, FALSE, 0);
    gtk_fixed_put(GTK_FIXED(pics), group("Options", 200, 96, play), 6, 192);
    GtkWidget* preview = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(preview), image_.widget, TRUE, TRUE, 0);
    gtk_fixed_put(GTK_FIXED(pics), group("Preview", 161, 184, preview), 212, 4);
    GtkWidget* fit = vbox();
    gtk_box_pack_start(GTK_BOX(fit), scale_.widget, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(fit), stretch_.widget, FALSE, FALSE, 0);
    gtk_fixed_put(GTK_FIXED(pics), group("Pics fit screen by", 161, 96, fit), 212, 192);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), pics, gtk_label_new("Background Pics"));

    // The credit lines.
    gtk_fixed_put(GTK_FIXED(client), label(dlg::kCreditAuthor), 10, 332);
    gtk_fixed_put(GTK_FIXED(client), link(dlg::kCreditMailText, dlg::kCreditMailUri), 10, 350);
    gtk_fixed_put(GTK_FIXED(client), link(dlg::kCreditHomeText, dlg::kCreditHomeUri), 10, 368);

    for (GtkWidget* b : {ok_.widget, cancel_.widget}) {
      compact(b);
      gtk_widget_set_size_request(b, 75, 25);
    }
    gtk_fixed_put(GTK_FIXED(client), ok_.widget, 234, 368);
    gtk_fixed_put(GTK_FIXED(client), cancel_.widget, 316, 368);
  }

  // A link label: the hand cursor over it, and a click opens `uri` (fixed,
  // never taken from the label) with the desktop's default handler.
  GtkWidget* link(const char* text, const char* uri) {
    GtkWidget* l = gtk_label_new(nullptr);
    gchar* markup = g_markup_printf_escaped("<a href=\"%s\">%s</a>", uri, text);
    gtk_label_set_markup(GTK_LABEL(l), markup);
    g_free(markup);
    g_object_set_data(G_OBJECT(l), "rainpond-uri", const_cast<char*>(uri));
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
    return TRUE;
  }

  static gboolean deleted(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkSettingsView*>(self)->close();
    return TRUE;
  }

  GtkWindow* window_ = nullptr;
  bool running_ = false;
  GtkRadioGroup backGroup_, playGroup_, fitGroup_;
  GtkTrackBar dropNum_, dropDur_, dropWeight_, dropScale_;
  GtkCheck thunder_, bird_, sailer_;
  GtkRadio def_, desk_, user_;
  GtkButtonControl back_, deleteBack_;
  GtkList list_;
  GtkRadio play1_, play2_;
  GtkSpin interval_;
  GtkPicture image_;
  GtkRadio scale_, stretch_;
  GtkButtonControl ok_, cancel_;
  GtkOpenPictures open_;
};

}  // namespace

std::unique_ptr<dlg::SettingsView> gtkplat::openSettingsView(const std::string& display) {
  // GTK takes a display other than $DISPLAY from its command line. It may
  // keep pointers into it, so the words live on.
  static std::string words[] = {"rainpond", "--display", ""};
  static char* argvWords[] = {words[0].data(), words[1].data(), nullptr, nullptr};
  words[2] = display;
  argvWords[2] = words[2].data();
  int argc = display.empty() ? 1 : 3;
  char** argv = argvWords;
  if (!gtk_init_check(&argc, &argv)) {
    const char* env = g_getenv("DISPLAY");
    const std::string shown = !display.empty() ? display : env != nullptr ? env : "unset";
    throw plat::Error("Cannot show the settings: GTK cannot open the display (DISPLAY=" + shown +
                      ").");
  }
  return std::make_unique<GtkSettingsView>();
}
