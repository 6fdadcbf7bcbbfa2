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
  // What choosing the item means to the menu's owner (0 in an empty entry):
  // a menu whose items depend on the caller hands back its command instead
  // of a position the owner would have to work out again. The bars never
  // read it.
  uint8_t Command = 0;
};

inline constexpr int kMenuTableSize = 20;

// Entries numbered 1 to 20; Item(menu, n) gives entry n.
struct MenuTable {
  std::array<MenuItem, kMenuTableSize> entries{};
  MenuItem& Item(int n) { return entries[n - 1]; }
  const MenuItem& Item(int n) const { return entries[n - 1]; }
};

// All 20 entries empty: names and descriptions of length 0, hotkeys and
// commands 0.
void ClearMenuTable(MenuTable& menu);

// Entry n (1 to 20; any other n is ignored). Names keep their first 30
// characters, descriptions their first 40.
void SetMenuItem(MenuTable& menu, int n, std::string_view name, uint8_t hotkey,
                 std::string_view description, uint8_t command = 0);

// The entries filled from 1 on, in display order: those before the first
// without a name.
int FilledItemCount(const MenuTable& menu);

}  // namespace tolvar
