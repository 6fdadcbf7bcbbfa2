// The shutdown step that every termination runs: the ERROR report line, the
// closing box and the closing of the host files.
#pragma once

#include <string>
#include <string_view>

#include "shell/door.h"

namespace tolvar {

void ExitHandler(Door& door);

// The four 75-column lines of the closing box at the cursor.
void DrawClosingBox(Door& door);

// The two body lines of the box, exactly 75 columns each (CP437).
std::string ClosingBoxTitleLine();
std::string ClosingBoxNoticeLine();

// The box's colours before the settings file has been read, when every
// colour slot is still 0 and the settings would draw black on black.
inline constexpr uint8_t kFallbackRuleColour = 9;      // light blue on black
inline constexpr uint8_t kFallbackBodyText = 15;       // white ...
inline constexpr uint8_t kFallbackBodyBackground = 1;  // ... on blue

}  // namespace tolvar
