// The command bar: the items of a menu table side by side on one row, with
// hotkeys, a moving highlight and a description line below it.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "console/menu_table.h"

namespace tolvar {

struct CommandBarStyle {
  uint8_t Column = 1;
  uint8_t Row = 1;
  uint8_t ItemColour = 7;
  uint8_t ItemBackground = 0;
  uint8_t HighlightColour = 15;
  uint8_t HighlightBackground = 1;
  uint8_t DescriptionColour = 7;
  uint8_t DescriptionBackground = 0;
  uint8_t ItemCount = 1;
  uint8_t DefaultItem = 1;
  bool ShowDescription = true;
};

// Shows the bar and returns the number (1 to ItemCount) of the item chosen
// with Enter. DefaultItem outside 1..ItemCount means item 1; ItemCount is
// taken as 1 to 20 (a table has no more). The bar must fit its row: Column
// plus the item widths, less one, at most 80.
int CommandBar(Console& console, const CommandBarStyle& style, const MenuTable& menu);

}  // namespace tolvar
