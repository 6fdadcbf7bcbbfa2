// The console kit's handle on the platform it draws on and reads from. It
// holds no key state: every key read hands back the whole key (keys.h).
#pragma once

#include "console/idle_limit.h"
#include "platform/platform.h"

namespace tolvar {

struct Console {
  explicit Console(Platform& p) : platform(p) {}

  Platform& platform;
  // How long a key read may wait for the caller (off unless the sysop set it).
  IdleLimit idle;

  Screen& screen() { return platform.screen; }
};

}  // namespace tolvar
