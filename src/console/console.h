// The console kit's shared state: the platform it draws on and reads from, and
// the `ExtendedKey` flag that every widget tests right after ReadKeyCode.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tolvar {

struct Console {
  Platform& platform;
  bool ExtendedKey = false;

  Screen& screen() { return platform.screen; }
};

}  // namespace tolvar
