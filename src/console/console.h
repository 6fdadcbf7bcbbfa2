// The console kit's handle on the platform it draws on and reads from. It
// holds no key state: every key read hands back the whole key (keys.h).
#pragma once

#include "platform/platform.h"

namespace tolvar {

struct Console {
  Platform& platform;

  Screen& screen() { return platform.screen; }
};

}  // namespace tolvar
