// Which decoder reads which file extension. Only these: every other
// extension is refused as an unsupported picture format, so no library
// decoder of unknown cost (vector drawings and the like) is ever reached.
#include "platform/decoders/decoders.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libheif/heif.h>

namespace linuxplat {

void registerDecoders() {
  for (const char* ext : {"jpg", "jpeg", "jpe", "jfif"})
    plat::registerPictureFormat(ext, decodeJpeg);
  plat::registerPictureFormat("png", decodePng);
  plat::registerPictureFormat("bmp", decodeBmp);
  plat::registerPictureFormat("dib", decodeBmp);
  plat::registerPictureFormat("ico", decodeIco);
  plat::registerPictureFormat("gif", decodeGif);
  plat::registerPictureFormat("tif", decodeTiff);
  plat::registerPictureFormat("tiff", decodeTiff);
  plat::registerPictureFormat("webp", decodeWebp);
  for (const char* ext : {"heic", "heif", "avif"}) plat::registerPictureFormat(ext, decodeHeif);
}

void prepareDecoder(const std::string& ext) {
  const char* pixbufType = nullptr;
  if (ext == "bmp" || ext == "dib") pixbufType = "bmp";
  if (ext == "ico") pixbufType = "ico";
  if (pixbufType) {
    // Reads the loaders' list and loads the module; it stays loaded.
    if (GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(pixbufType, nullptr)) {
      gdk_pixbuf_loader_close(loader, nullptr);
      g_object_unref(loader);
    }
  }
  if (ext == "heic" || ext == "heif" || ext == "avif") heif_init(nullptr);
}

}  // namespace linuxplat
