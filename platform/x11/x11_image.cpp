// The X11 window system's images and presenting: block copies to windows
// (through a window's own put image), the shared-memory bitmaps whose
// pixels the server reads directly, and the one helper that makes a
// shared-memory image for both.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/errors.h"
#include "platform/x11/x11_ws.h"

namespace x11plat {

// ---------------------------------------------------------------- shared memory
XImage* attachShmImage(Display* dpy, Visual* visual, int depth, int w, int h, bool readOnly,
                       XShmSegmentInfo& shm) {
  const unsigned iw = static_cast<unsigned>(w);
  const unsigned ih = static_cast<unsigned>(h);
  XImage* img =
      XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm, iw, ih);
  if (img == nullptr) return nullptr;
  // Users of the image write packed B,G,R,X rows, and SharedBitmap computes row addresses as y * 4
  // * width, so a server format with any other layout is refused before a segment exists.
  if (img->bits_per_pixel != 32 || img->byte_order != LSBFirst ||
      img->bytes_per_line != static_cast<int>(4 * iw)) {
    XDestroyImage(img);
    return nullptr;
  }
  const std::size_t bytes = static_cast<std::size_t>(img->bytes_per_line) * ih;
  shm.shmid = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shm.shmid < 0) {
    XDestroyImage(img);
    return nullptr;
  }
  void* addr = ::shmat(shm.shmid, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    ::shmctl(shm.shmid, IPC_RMID, nullptr);
    XDestroyImage(img);
    return nullptr;
  }
  shm.shmaddr = static_cast<char*>(addr);
  // This flag limits the server's access only; our own mapping stays writable.
  shm.readOnly = readOnly ? True : False;
  img->data = shm.shmaddr;
  ErrorTrap trap(dpy);
  // The attach is only a queued request. A refusal, for instance from a server on another machine,
  // comes back as an X error, which the trap collects.
  XShmAttach(dpy, &shm);
  const bool failed = trap.failed();
  // From here on the segment goes away with the last detach, whatever
  // becomes of this process.
  ::shmctl(shm.shmid, IPC_RMID, nullptr);
  if (failed) {
    ::shmdt(addr);
    img->data = nullptr;
    XDestroyImage(img);
    // Leaves no stale id or unmapped address in the caller's record.
    shm = XShmSegmentInfo{};
    return nullptr;
  }
  return img;
}

// The sync lets the server finish its reads and drop its mapping before ours goes. The segment was
// marked for removal when it was attached, so the last detach frees it.
void detachShmImage(Display* dpy, XImage* image, XShmSegmentInfo& shm) {
  XShmDetach(dpy, &shm);
  XSync(dpy, False);
  ::shmdt(shm.shmaddr);
  image->data = nullptr;  // not Xlib's to free
  XDestroyImage(image);
  shm = XShmSegmentInfo{};
}

// ---------------------------------------------------------------- a window's put image
void X11WindowSystem::releaseImage(WindowRecord& r) {
  PutImage& p = r.put;
  if (p.image == nullptr) return;
  if (p.shared) {
    detachShmImage(dpy_, p.image, p.shm);
  } else {
    p.image->data = nullptr;  // not Xlib's to free
    XDestroyImage(p.image);
  }
  // This also drops the plain pixel buffer, so it has to come after the image that points into it
  // is destroyed.
  p = PutImage{};
}

bool X11WindowSystem::makeSharedImage(WindowRecord& r, int w, int h) {
  PutImage& p = r.put;
  // The window's own visual and depth are used because a put needs an image of the same depth as
  // its target.
  XImage* img = attachShmImage(dpy_, r.visual, r.depth, w, h, false, p.shm);
  if (img == nullptr) {
    p = PutImage{};
    return false;
  }
  p.image = img;
  p.shared = true;
  p.width = w;
  p.height = h;
  return true;
}

bool X11WindowSystem::makePlainImage(WindowRecord& r, int w, int h) {
  PutImage& p = r.put;
  const std::size_t stride = static_cast<std::size_t>(w) * 4;
  p.plain.assign(stride * static_cast<std::size_t>(h), 0);
  // The image borrows the memory of p.plain, so that buffer must not be resized while the image
  // lives.
  XImage* img = XCreateImage(dpy_, r.visual, static_cast<unsigned>(r.depth), ZPixmap, 0,
                             reinterpret_cast<char*>(p.plain.data()), static_cast<unsigned>(w),
                             static_cast<unsigned>(h), 32, static_cast<int>(stride));
  if (img == nullptr) return false;
  // XCreateImage takes the byte order from the display. The pixels are stored as B,G,R,X whatever
  // the server prefers, and with the order stated here XPutImage swaps them where needed.
  img->byte_order = LSBFirst;
  img->bitmap_bit_order = LSBFirst;
  // The server decides the pixel size for a depth; a 16-bit format, for example, cannot take the
  // 32-bit rows and is refused.
  if (img->bits_per_pixel != 32) {
    img->data = nullptr;
    XDestroyImage(img);
    return false;
  }
  p.image = img;
  p.shared = false;
  p.width = w;
  p.height = h;
  return true;
}

// Keeps an image that is at least as large as the window: one of 800 x 600 still serves a window
// shrunk to 640 x 480, while growth to 1024 x 600 replaces it. An empty window counts as 1 x 1,
// since a segment of zero bytes cannot be made.
bool X11WindowSystem::ensureImage(WindowRecord& r) {
  const int w = std::max(r.width, 1);
  const int h = std::max(r.height, 1);
  if (r.put.image != nullptr && r.put.width >= w && r.put.height >= h) return true;
  releaseImage(r);
  if (shmUsable_) {
    if (makeSharedImage(r, w, h)) return true;
    // The flag belongs to the whole window system, so createBitmap stops trying shared memory too.
    shmUsable_ = false;  // the server cannot reach our memory: plain requests
  }
  return makePlainImage(r, w, h);
}

bool X11WindowSystem::putPixels(WindowRecord& r, std::int32_t x, std::int32_t y, std::int32_t w,
                                std::int32_t h, const ws::PixelSurface& src, std::int32_t sx,
                                std::int32_t sy) {
  if (r.xid == 0 || r.goneOnServer) return false;
  ws::ClippedCopy c;
  // A copy that is clipped away entirely is a success; false is kept for a window that is gone or
  // an image that cannot be made.
  if (!ws::clipCopy(r.width, r.height, src.width, src.height, x, y, w, h, sx, sy, c)) {
    return true;
  }
  if (!ensureImage(r)) return false;

  XImage* img = r.put.image;
  ws::PixelSurface stage;
  stage.bits = reinterpret_cast<std::uint8_t*>(img->data);
  stage.pitch = img->bytes_per_line;
  stage.width = r.put.width;
  stage.height = r.put.height;
  stage.bpp = 32;
  const std::int32_t iw = c.w;
  const std::int32_t ih = c.h;
  // The visible part goes to the image's top left corner, wherever it lands in the window. With x
  // = -10, w = 50 and sx = 0, source columns 10 to 49 fill image columns 0 to 39 and are put at
  // window column 0.
  ws::copyPixels(stage, 0, 0, iw, ih, src, c.sx, c.sy);
  // copyPixels may leave the 4th byte at 0, which a compositor takes as fully transparent in such
  // a visual.
  if (r.depth == 32) {
    // An ARGB visual: make every pixel opaque.
    for (std::int32_t row = 0; row < ih; ++row) {
      std::uint8_t* p = stage.row(row);
      for (std::int32_t col = 0; col < iw; ++col) p[col * 4 + 3] = 0xFF;
    }
  }
  const int tx = c.x;
  const int ty = c.y;
  if (r.put.shared) {
    XShmPutImage(dpy_, r.xid, r.gc, img, 0, 0, tx, ty, static_cast<unsigned>(iw),
                 static_cast<unsigned>(ih), False);
    // The server reads the segment while drawing: wait before the next
    // frame writes into it.
    XSync(dpy_, False);
  } else {
    XPutImage(dpy_, r.xid, r.gc, img, 0, 0, tx, ty, static_cast<unsigned>(iw),
              static_cast<unsigned>(ih));
    // XPutImage has already copied the pixels into the request stream, so the image may be reused
    // at once and a flush is enough.
    XFlush(dpy_);
  }
  return true;
}

bool X11WindowSystem::putShared(WindowRecord& r, std::int32_t x, std::int32_t y, std::int32_t w,
                                std::int32_t h, SharedBitmap& b, std::int32_t sx, std::int32_t sy) {
  if (r.xid == 0 || r.goneOnServer) return false;
  ws::ClippedCopy c;
  if (!ws::clipCopy(r.width, r.height, b.width_, b.height_, x, y, w, h, sx, sy, c)) return true;
  // The server reads straight from the bitmap's segment, without a staging copy. The final True
  // asks for a completion event, which completed() uses to count this put off again; until then
  // the pixels must not be changed.
  XShmPutImage(dpy_, r.xid, r.gc, b.image, c.sx, c.sy, c.x, c.y, static_cast<unsigned>(c.w),
               static_cast<unsigned>(c.h), True);
  ++b.outstanding;
  XFlush(dpy_);
  return true;
}

// ---------------------------------------------------------------- block copies
bool X11WindowSystem::bitBlt(ws::HDC dst, std::int32_t x, std::int32_t y, std::int32_t w,
                             std::int32_t h, ws::HDC src, std::int32_t sx, std::int32_t sy) {
  if (dst == nullptr || src == nullptr) return false;
  if (const auto* shared = dynamic_cast<const SharedDC*>(src)) {
    // The direct put needs equal depths. A window of depth 32 is left out because its alpha bytes
    // have to be filled in, which putPixels does on its own copy. Everything else takes the
    // general route.
    auto* r = static_cast<WindowRecord*>(windowOf(dst));
    if (r != nullptr && r->xid != 0 && shared->bitmap.image != nullptr &&
        r->depth == shared->bitmap.image->depth && r->depth != 32)
      return putShared(*r, x, y, w, h, shared->bitmap, sx, sy);
  }
  return PollCore::bitBlt(dst, x, y, w, h, src, sx, sy);
}

bool X11WindowSystem::drawToWindow(ws::core::Window& w, std::int32_t x, std::int32_t y,
                                   std::int32_t wd, std::int32_t h, const ws::PixelSurface& src,
                                   std::int32_t sx, std::int32_t sy) {
  return putPixels(static_cast<WindowRecord&>(w), x, y, wd, h, src, sx, sy);
}

std::unique_ptr<ws::Bitmap> X11WindowSystem::createBitmap(std::int32_t w, std::int32_t h, int bpp) {
  if (bpp == 32 && shmUsable_ && w >= 0 && h >= 0) {
    auto bitmap = std::make_unique<SharedBitmap>(*this);
    // A failure here leaves shmUsable_ set, so the next bitmap tries shared memory again while
    // this one gets ordinary memory.
    if (attachShared(*bitmap, w, h)) return bitmap;
  }
  return ws::core::makeMemoryBitmap(w, h, bpp);
}

// ---------------------------------------------------------------- shared bitmaps
bool X11WindowSystem::attachShared(SharedBitmap& b, std::int32_t w, std::int32_t h) {
  releaseShared(b);
  b.owner = this;
  XImage* img = attachShmImage(dpy_, visual_, depth_, std::max(w, 1), std::max(h, 1), true, b.shm);
  if (img == nullptr) return false;
  b.image = img;
  b.width_ = w;
  b.height_ = h;
  b.outstanding = 0;
  shared_[b.shm.shmseg] = &b;
  mapForServer(b);
  return true;
}

// The server maps a segment's pages as it first reads them: for a
// full-screen frame that costs it tens of milliseconds on the first put,
// which the next frame waits for. Reading one pixel column a page apart
// (into a pixmap one pixel wide) has it map every page now, at set-up.
void X11WindowSystem::mapForServer(SharedBitmap& b) {
  if (b.width_ <= 0 || b.height_ <= 0) return;
  const unsigned h = static_cast<unsigned>(b.height_);
  const Pixmap column = XCreatePixmap(dpy_, root_, 1, h, static_cast<unsigned>(depth_));
  GC gc = XCreateGC(dpy_, column, 0, nullptr);
  constexpr int kPixelsPerPage = 4096 / 4;
  for (int x = 0; x < b.width_; x += kPixelsPerPage)
    XShmPutImage(dpy_, column, gc, b.image, x, 0, 0, 0, 1, h, False);
  XShmPutImage(dpy_, column, gc, b.image, b.width_ - 1, 0, 0, 0, 1, h, False);
  XFreeGC(dpy_, gc);
  XFreePixmap(dpy_, column);
  XSync(dpy_, False);
}

void X11WindowSystem::releaseShared(SharedBitmap& b) {
  if (b.image == nullptr) return;
  settleShared(b);
  // The key has to be read before detachShmImage clears b.shm.
  shared_.erase(b.shm.shmseg);
  detachShmImage(dpy_, b.image, b.shm);
  b.image = nullptr;
  b.width_ = b.height_ = 0;
  b.owner = nullptr;
}

// Returns once the server has read the bitmap for every put of it. The
// completion is normally in long before the next frame; only when it is
// not does this cost a round trip.
void X11WindowSystem::settleShared(SharedBitmap& b) {
  // scanLine comes through here for every row, so the case with no put pending costs no call to
  // the server.
  if (b.outstanding == 0) return;
  XEvent e;
  while (b.outstanding > 0 && XCheckTypedEvent(dpy_, shmCompletion_, &e)) completed(e);
  if (b.outstanding > 0) {
    // Requests are carried out in order: once the server answers, every
    // put before has been read (a put to a vanished window sends no
    // completion at all).
    XSync(dpy_, False);
    while (XCheckTypedEvent(dpy_, shmCompletion_, &e)) completed(e);
    b.outstanding = 0;
  }
}

void X11WindowSystem::completed(const XEvent& e) {
  const auto& done = reinterpret_cast<const XShmCompletionEvent&>(e);
  // Events drained on behalf of one bitmap may belong to another, hence the lookup. One for a
  // released segment finds no entry, and the test against 0 keeps the count from going negative.
  const auto it = shared_.find(done.shmseg);
  if (it != shared_.end() && it->second->outstanding > 0) --it->second->outstanding;
}

SharedBitmap::~SharedBitmap() {
  if (owner != nullptr) owner->releaseShared(*this);
}

std::uint8_t* SharedBitmap::scanLine(std::int32_t y) {
  if (image == nullptr) return nullptr;  // a resize that failed
  // The caller may write to the row, and the server could still be reading it for an earlier put.
  if (owner != nullptr) owner->settleShared(*this);
  return reinterpret_cast<std::uint8_t*>(image->data) + static_cast<std::ptrdiff_t>(y) * 4 * width_;
}

void SharedBitmap::resize(std::int32_t w, std::int32_t h) {
  if (w < 0 || h < 0) throw plat::Error("a bitmap cannot have a negative size");
  // The old segment is released first, so after a failure the bitmap is 0 x 0 without pixels. On
  // success the pixels are zero, because the system hands out new segments cleared.
  if (owner == nullptr || !owner->attachShared(*this, w, h))
    throw plat::Error("cannot make a shared bitmap of that size");
}

bool SharedDC::memory(ws::PixelSurface& out) const {
  out = ws::PixelSurface{};
  if (bitmap.image == nullptr) return true;  // no pixels: nothing to copy
  // The surface may be written to as well as read, so pending puts are settled before its address
  // is given out.
  if (bitmap.owner != nullptr) bitmap.owner->settleShared(bitmap);
  out.bits = reinterpret_cast<std::uint8_t*>(bitmap.image->data);
  out.pitch = 4 * std::ptrdiff_t(bitmap.width_);
  out.width = bitmap.width_;
  out.height = bitmap.height_;
  out.bpp = 32;
  return true;
}

}  // namespace x11plat
