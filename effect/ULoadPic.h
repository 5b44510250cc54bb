// The background picture loader thread.
#pragma once

#include "platform/components.h"

class TLoadPic : public plat::Thread {
 public:
  explicit TLoadPic(bool createSuspended) : plat::Thread(createSuspended) {}

 protected:
  void execute() override {}
};
