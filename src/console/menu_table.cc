#include "console/menu_table.h"

namespace tolvar {

void ClearMenuTable(MenuTable& menu) {
  // Only the lengths and the hotkey: the character bytes behind a length are
  // left alone, like every counted string does.
  for (MenuItem& item : menu.entries) {
    item.Name.length = 0;
    item.Hotkey = 0;
    item.Description.length = 0;
    item.Command = 0;
  }
}

void SetMenuItem(MenuTable& menu, int n, std::string_view name, uint8_t hotkey,
                 std::string_view description, uint8_t command) {
  if (n < 1 || n > kMenuTableSize) return;
  MenuItem& item = menu.Item(n);
  item.Name.Assign(name);
  item.Hotkey = hotkey;
  item.Description.Assign(description);
  item.Command = command;
}

int FilledItemCount(const MenuTable& menu) {
  int count = 0;
  while (count < kMenuTableSize && !menu.Item(count + 1).Name.empty()) ++count;
  return count;
}

}  // namespace tolvar
