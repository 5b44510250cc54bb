// Which decoder reads which file extension.
#include "platform/linux/decoders.h"
#include "platform/linux/linux.h"

namespace linuxplat {

void registerDecoders() {
  for (const char* ext : {"jpg", "jpeg", "jpe", "jfif"}) plat::registerPictureFormat(ext, decodeJpeg);
}

}  // namespace linuxplat
