// Which decoder reads which file extension.
#include "platform/linux/decoders.h"
#include "platform/linux/linux.h"

namespace linuxplat {

void registerDecoders() {
  for (const char* ext : {"jpg", "jpeg", "jpe", "jfif"}) plat::registerPictureFormat(ext, decodeJpeg);
  plat::registerPictureFormat("png", decodePng);
  plat::registerPictureFormat("bmp", decodeBmp);
  plat::registerPictureFormat("dib", decodeBmp);
  plat::registerPictureFormat("ico", decodeIco);
  plat::registerPictureFormat("wmf", decodeMetafile);
  plat::registerPictureFormat("emf", decodeMetafile);
  registerPixbufFormats();
}

}  // namespace linuxplat
