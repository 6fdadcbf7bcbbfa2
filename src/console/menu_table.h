// The menu table: the numbered items of a command menu, and the value names
// of an option bar (a name, its hotkey and a line of help).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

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

}  // namespace tolvar
