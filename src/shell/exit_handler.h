// The shutdown step that every termination runs: the ERROR report line, the
// closing box and the closing of the host files.
#pragma once

#include <string>

#include "shell/door.h"

namespace tolvar {

void ExitHandler(Door& door);

// The four 75-column lines of the closing box at the cursor.
void DrawClosingBox(Door& door);

}  // namespace tolvar
