// The option bar: one value at a time from a menu table in a single field,
// stepped through by arrows, Space, Backspace, "[" and "]".
#pragma once

#include <cstdint>

#include "console/console.h"
#include "console/menu_table.h"

namespace tolvar {

struct OptionBarStyle {
  uint8_t Column = 1;
  uint8_t Row = 1;
  uint8_t ItemColour = 15;
  uint8_t ItemBackground = 1;
  uint8_t DescriptionColour = 4;
  uint8_t DescriptionBackground = 0;
  uint8_t ItemCount = 1;
  uint8_t DefaultItem = 1;
  bool ShowDescription = false;
  bool UseHotkeys = false;
};

// Shows one name at a time and returns the number of the one on screen when
// Enter is pressed. DefaultItem outside 1..ItemCount means item 1; ItemCount
// is taken as 1 to 20.
int OptionBar(Console& console, const OptionBarStyle& style, const MenuTable& menu);

}  // namespace tolvar
