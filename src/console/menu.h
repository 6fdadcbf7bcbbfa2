// The menu table and the command bar: one horizontal bar of words on a row,
// with hotkeys, a moving highlight and a description line below it.
#pragma once

#include <array>
#include <cstdint>

#include "console/console.h"
#include "platform/counted_string.h"

namespace tolvar {

struct MenuItem {
  CountedString<30> Name;
  uint8_t Hotkey = 0;
  CountedString<40> Description;
};

inline constexpr int kMenuTableSize = 20;

// Entries numbered 1 to 20; Item(menu, n) gives entry n.
struct MenuTable {
  std::array<MenuItem, kMenuTableSize> entries{};
  MenuItem& Item(int n) { return entries[n - 1]; }
  const MenuItem& Item(int n) const { return entries[n - 1]; }
};

// All 20 entries empty: names and descriptions of length 0, hotkeys 0.
void ClearMenuTable(MenuTable& menu);

void SetMenuItem(MenuTable& menu, int n, std::string_view name, uint8_t hotkey,
                 std::string_view description);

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
