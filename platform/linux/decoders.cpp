// Which decoder reads which file extension. Only these: every other
// extension is refused as an unsupported picture format, so no library
// decoder of unknown cost (vector drawings and the like) is ever reached.
#include "platform/linux/decoders.h"

#include "platform/linux/linux.h"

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

}  // namespace linuxplat
