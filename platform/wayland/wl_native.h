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
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace wlplat {

// One monitor. The position and size are logical (the compositor's layout
// coordinates), which is what surfaces on it are measured in.
struct Output {
  wl_output* wl = nullptr;
  zxdg_output_v1* xdg = nullptr;
  std::uint32_t name = 0;  // the registry's
  ws::Rect rect;           // logical
  std::int32_t modeW = 0, modeH = 0;
  bool logicalKnown = false;
};

// A buffer in shared memory that the compositor reads and we draw into.
struct ShmBuffer {
  wl_buffer* wl = nullptr;
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::int32_t width = 0, height = 0, stride = 0;
  bool busy = false;  // attached, not yet released by the compositor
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
struct Surface {
  Role role = Role::Windowed;
  ws::HWND owner = 0;
  Output* output = nullptr;
  std::int32_t x = 0, y = 0;  // where its pixels lie in the window
  std::int32_t width = 0, height = 0;
  wl_surface* wl = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  xdg_surface* xdg = nullptr;
  xdg_toplevel* toplevel = nullptr;
  bool configured = false;
  bool closed = false;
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
  bool hasLayerShell() const { return layerShell_ != nullptr; }

  // Creates the surfaces of a full-screen window (one per output) or an
  // ordinary one of w x h, and waits for the compositor's first configure.
  // False when the compositor refused or nothing is there to show on.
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

  // The pointer relative to where it first entered one of our surfaces
  // ((0, 0) until it has).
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
  bool waitConfigured(ws::HWND owner);
  ShmBuffer* writableBuffer(Surface& s);
  void present(Surface& s);
  Surface* surfaceOf(wl_surface* wl);
  void keymap(int fd, std::uint32_t size);
  void key(std::uint32_t code);
  void pointerAt(wl_surface* wl, double sx, double sy, bool entering);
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
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* xkbState_ = nullptr;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::vector<std::unique_ptr<Surface>> surfaces_;
  Surface* keyboardFocus_ = nullptr;
  Surface* pointerFocus_ = nullptr;
  bool pointerSeen_ = false;
  double firstX_ = 0, firstY_ = 0, lastX_ = 0, lastY_ = 0;
};

// A virtual key for a keysym (xkbcommon's, which are X11's): the seam's
// wParam of WM_KEYDOWN. Keys without a virtual key of their own get the
// key code above 0xFFFF, which still counts as a key.
ws::WPARAM virtualKeyOf(std::uint32_t keysym, std::uint32_t keycode);

}  // namespace wlplat
