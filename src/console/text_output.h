// Colours, centred lines, the key pause and the three-line banner.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/console.h"

namespace tolvar {

// 0-15 the palette colour; 16-255 blinking text in colour mod 16.
void SetTextColour(Console& console, int16_t colour);
// Below 0 or above 15 becomes 0; only the low three bits show.
void SetBackColour(Console& console, int16_t colour);

// Text at column (80 - length) div 2 of `row` (column 1 when that is below 1),
// then a line end when `new_line`.
void WriteCentred(Console& console, int16_t row, std::string_view text, bool new_line);

// "Press ANY key to continue..." and one key (an extended key whole).
void PressAnyKey(Console& console);

// Rule of 60 x 220, the 60-character title, rule of 60 x 223, from the
// cursor's row, all at column 10.
void DrawBanner(Console& console, std::string_view title, uint8_t rule_colour, uint8_t title_colour,
                uint8_t title_background);

}  // namespace tolvar
