// The bank's one main loop: host files, the caller, the main screen with its
// commands until Quit, the write-back.
#pragma once

#include "shell/door.h"

namespace tolvar {

void RunBank(Door& door);

}  // namespace tolvar
