// The native side of the Wayland window system: the connection and its
// globals, outputs, shared-memory buffers, the surfaces a saver window is
// shown on, and input turned into the seam's terms. It knows nothing of
// window classes, queues or timers: wl_ws.cpp does that and hears from here
// through Native::Listener.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ws.h"

struct wl_buffer;
struct wl_callback;
struct wl_compositor;
struct wl_display;
struct wl_keyboard;
struct wl_output;
struct wl_pointer;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct wl_surface;
struct xdg_surface;
struct xdg_toplevel;
struct xdg_wm_base;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;
struct zwlr_screencopy_manager_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct wp_fractional_scale_manager_v1;
struct wp_fractional_scale_v1;
struct wp_viewport;
struct wp_viewporter;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace wlplat {

// Scales are counted in 120ths, as the fractional-scale protocol counts
// them: 120 is scale 1, 180 is 1.5, 240 is 2.
inline constexpr std::uint32_t kScaleUnit = 120;

// A logical length (the compositor's layout units) in device pixels at a
// scale of `scale120` 120ths, rounded half away from zero; at least 1.
std::int32_t deviceLength(std::int32_t logical, std::uint32_t scale120);

// Where outputs lie in the saver's window, whose pixels are the devices':
// each logical rectangle, drawn at its own scale, gets a device rectangle
// of its scaled size. Outputs side by side (or one above the other) stay
// side by side, without a gap or an overlap, whatever their scales; at
// scale 1 everywhere the device rectangles are the logical ones moved to
// start at (0, 0).
std::vector<ws::Rect> deviceRects(const std::vector<ws::Rect>& logical,
                                  const std::vector<std::uint32_t>& scale120);

// One monitor. The position and size are logical (the compositor's layout
// coordinates), which is what surfaces on it are measured in; `device` is
// where its pixels lie in a full-screen saver window.
struct Output {
  wl_output* wl = nullptr;
  zxdg_output_v1* xdg = nullptr;
  std::uint32_t name = 0;  // the registry's
  ws::Rect rect;           // logical
  std::int32_t modeW = 0, modeH = 0;
  bool logicalKnown = false;
  std::int32_t scale = 1;  // wl_output's integer scale
  bool turned = false;     // a transform of 90 or 270 degrees: the mode is upright
  // Its description is whole: wl_output's `done` came (and xdg_output's,
  // where there is one). An output is laid out and covered from then on.
  bool done = false, xdgDone = false;
  bool ready() const { return done && (xdg == nullptr || xdgDone); }
  bool changed = false;  // described (anew) since the layout last looked
  ws::Rect device;       // in the span's device pixels
  // The scale a full-screen surface draws at there: with viewports, the
  // mode's pixels over the logical size (any fraction); else the integer
  // scale.
  std::uint32_t scale120(bool viewports) const;
};

// A buffer in shared memory that the compositor reads and we draw into.
struct ShmBuffer {
  wl_buffer* wl = nullptr;
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::int32_t width = 0, height = 0, stride = 0;
  std::int32_t scale = 1;  // the wl_surface buffer scale it is attached with
  bool busy = false;       // attached, not yet released by the compositor
  ws::PixelSurface surface() const;
};

// How a saver window is put on the screen.
enum class Role {
  Overlay,     // a layer-shell surface on the overlay layer of one output
  Fullscreen,  // an xdg_toplevel made full screen on one output
  Windowed,    // an ordinary resizable xdg_toplevel
};

// One native surface. A full-screen saver window has one per output, each
// showing its output's part of the window; an ordinary window has one.
//
// Its pixels are device pixels: `width` x `height` is its buffers' size,
// `logicalW` x `logicalH` what the compositor lays out. With the
// fractional-scale protocol and a viewport the buffers are scaled to the
// logical size by the viewport (any scale); without, by the integer buffer
// scale.
struct Surface {
  Role role = Role::Windowed;
  ws::HWND owner = 0;
  Output* output = nullptr;
  std::int32_t x = 0, y = 0;  // where its pixels lie in the window (device pixels)
  std::int32_t width = 0, height = 0;
  std::int32_t logicalW = 0, logicalH = 0;
  std::uint32_t scale120 = kScaleUnit;  // the scale its buffers are drawn at
  std::uint32_t preferred = 0;          // the fractional scale asked for (0: none yet)
  std::vector<Output*> entered;         // the outputs it lies on
  wp_viewport* viewport = nullptr;
  wp_fractional_scale_v1* fractional = nullptr;
  std::int32_t viewportW = 0, viewportH = 0;  // the destination last set
  wl_surface* wl = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  xdg_surface* xdg = nullptr;
  xdg_toplevel* toplevel = nullptr;
  bool configured = false;
  bool placed = false;  // full screen: laid out in its window, part of monitors()
  bool closed = false;
  bool outputGone = false;                  // full screen: closed as its output went
  std::int32_t pendingW = 0, pendingH = 0;  // from the last configure
  ShmBuffer buffers[2];
  int drawn = -1;      // the buffer holding the newest picture
  bool dirty = false;  // `drawn` waits for the next frame callback
  wl_callback* frame = nullptr;
  std::uint64_t frameAsked = 0;  // when `frame` was asked for (steady ms)
};

class Native {
 public:
  // What the native side tells the window system about.
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void post(ws::HWND hwnd, ws::UINT msg, ws::WPARAM wParam, ws::LPARAM lParam) = 0;
    // The compositor gave a surface of this window a new size.
    virtual void resized(ws::HWND hwnd, std::int32_t w, std::int32_t h) = 0;
  };

  // Connects to the compositor WAYLAND_DISPLAY names; null and the reason
  // when there is none or it lacks what the saver needs.
  static std::unique_ptr<Native> connect(std::string& why);
  ~Native();
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;

  void setListener(Listener* l) { listener_ = l; }
  // The span of all outputs, its top left at (0, 0).
  ws::Rect span() const;
  // The monitors in the span's device pixels, in the order the compositor
  // announced the outputs; Wayland names no primary output, so the first
  // stands for it. While a full-screen window is shown, they are what its
  // surfaces show of it.
  std::vector<ws::Monitor> monitors() const;
  bool hasLayerShell() const { return layerShell_ != nullptr; }

  // Creates the surfaces of a full-screen window (one per output) or an
  // ordinary one of w x h, and waits for the compositor's first configure.
  // False when the compositor refused or nothing is there to show on.
  // A full-screen window then follows the outputs: one that comes gets a
  // surface of its own once the compositor has described it, and when
  // outputs come, go or change their mode, place or scale, its surfaces
  // are laid out again and WM_DISPLAYCHANGE is posted to it; its size is
  // then the span's (the window system's to set).
  bool createFullScreen(ws::HWND owner, std::int32_t& w, std::int32_t& h);
  bool createWindowed(ws::HWND owner, const std::string& title, std::int32_t w, std::int32_t h);
  // Shows black until the first frame comes.
  void map(ws::HWND owner);
  void destroy(ws::HWND owner);
  // Copies from `src` into the window's buffers and presents them, paced by
  // the compositor's frame callbacks.
  void draw(ws::HWND owner, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
            const ws::PixelSurface& src, std::int32_t sx, std::int32_t sy);
  // Reads the newest pictures of the window back (w x h, 32 bpp).
  bool read(ws::HWND owner, const ws::PixelSurface& dst);

  // The desktop as the outputs show it, into a 32 bpp surface of span()'s
  // size; false when the compositor offers no screen copy.
  bool copyScreen(const ws::PixelSurface& dst);
  bool offersScreenCopy() const { return screencopy_ != nullptr; }

  // The pointer in device pixels relative to where it first moved on one
  // of our surfaces ((0, 0) until it has). Where it entered is not counted:
  // mutter tells an enter position some 20 pixels from the real one.
  ws::Point pointer() const;

  // The event loop's parts: the connection's descriptor, flushing, reading
  // what is there and handling it. False when the connection is lost.
  int fd() const;
  bool flush();
  bool prepareRead();
  bool readAndDispatch(bool readable);
  bool dispatchPending();
  // Why the connection was lost: the compositor closed it, or the protocol
  // error it ended it for.
  std::string connectionError() const;

 private:
  Native() = default;
  friend struct Callbacks;

  bool roundtrip();
  // Reads and dispatches the compositor's events until done() or until
  // timeoutMs have passed; false on a timeout or a lost connection.
  bool waitFor(const std::function<bool()>& done, int timeoutMs);
  Surface* makeSurface(ws::HWND owner, Role role, Output* output);
  // A full-screen window's surface on one output, asked for and committed;
  // its configure comes later.
  Surface* makeFullScreenSurface(ws::HWND owner, Output& output);
  // Gives the full-screen windows surfaces on outputs that came, and lays
  // them out again when outputs came, went or changed, or a surface was
  // given a new size: WM_DISPLAYCHANGE to a window whose monitors moved.
  void followOutputs();
  std::vector<ws::Monitor> monitorsOf(ws::HWND owner) const;
  // The scale a surface wants now: the fractional one asked for, else the
  // integer scale of its output (full screen) or the largest of the
  // outputs it lies on (a window).
  std::uint32_t wantedScale(const Surface& s) const;
  // Sets the device size from the logical size and the surface's scale.
  void applyScale(Surface& s);
  // The surface at the size the compositor last gave (its logical size
  // until then), in device pixels, and where its output lies in the span.
  void fit(Surface& s);
  // The outputs' device rectangles from their logical ones and scales, in
  // the order of outputs_; layout() stores them in each output.
  std::vector<ws::Rect> outputDeviceRects() const;
  void layout();
  bool fractionalPath() const { return viewporter_ != nullptr && fractional_ != nullptr; }
  bool waitConfigured(ws::HWND owner);
  ShmBuffer* writableBuffer(Surface& s);
  // A black picture at the surface's size, presented when it may be.
  void showBlack(Surface& s);
  void present(Surface& s);
  Surface* surfaceOf(wl_surface* wl);
  // Destroys a surface's native objects and buffers; the record is the
  // caller's to drop.
  void release(Surface& s);
  void keymap(int fd, std::uint32_t size);
  void key(std::uint32_t code);
  void pointerAt(wl_surface* wl, double sx, double sy, bool entering);
  void surfaceOutputs(wl_surface* wl, wl_output* output, bool entered);
  void button(std::uint32_t code);

  Listener* listener_ = nullptr;
  // A compositor sends no frame callbacks for an output that is off: when
  // none has come for a second on any surface, the displays count as off
  // until the next one comes.
  void watchDisplays();
  bool displaysOff_ = false;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  xdg_wm_base* wmBase_ = nullptr;
  zwlr_layer_shell_v1* layerShell_ = nullptr;
  zwlr_screencopy_manager_v1* screencopy_ = nullptr;
  zxdg_output_manager_v1* xdgOutputs_ = nullptr;
  wp_viewporter* viewporter_ = nullptr;
  wp_fractional_scale_manager_v1* fractional_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* xkbState_ = nullptr;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::vector<std::unique_ptr<Surface>> surfaces_;
  std::vector<ws::HWND> fullScreen_;  // the full-screen windows, while they live
  bool outputsChanged_ = false;       // one came, went or was described anew
  std::vector<ws::HWND> lostOutput_;  // windows one of whose surfaces went with its output
  Surface* keyboardFocus_ = nullptr;
  Surface* pointerFocus_ = nullptr;
  // Where the pointer was on one of our surfaces, in its device pixels.
  struct PointerPlace {
    const Surface* on = nullptr;
    double dx = 0, dy = 0;
  };
  PointerPlace first_, last_;  // its first motion (none yet: on null), and now
  static std::pair<double, double> devicePlace(const PointerPlace& p);
  // A surface goes: a pointer measured on it is measured anew.
  void forgetPointerOn(const Surface* s);
};

// A virtual key for a keysym (xkbcommon's, which are X11's): the seam's
// wParam of WM_KEYDOWN. Keys without a virtual key of their own get the
// key code above 0xFFFF, which still counts as a key.
ws::WPARAM virtualKeyOf(std::uint32_t keysym, std::uint32_t keycode);

}  // namespace wlplat
