#include "console/menu_table.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvar {
namespace {

TEST(MenuTableTest, ClearEmptiesEveryEntryAndLeavesTheOtherBytes) {
  MenuTable menu;
  for (int n = 1; n <= kMenuTableSize; ++n) SetMenuItem(menu, n, "Name", 'N', "Text");
  ClearMenuTable(menu);
  for (int n = 1; n <= kMenuTableSize; ++n) {
    EXPECT_TRUE(menu.Item(n).Name.empty()) << n;
    EXPECT_EQ(menu.Item(n).Hotkey, 0) << n;
    EXPECT_TRUE(menu.Item(n).Description.empty()) << n;
    EXPECT_EQ(menu.Item(n).Name.chars[0], 'N') << n;
  }
}

TEST(MenuTableTest, SetMenuItemKeepsTheFirst30And40Characters) {
  MenuTable menu;
  ClearMenuTable(menu);
  SetMenuItem(menu, 20, std::string(35, 'n'), 'x', std::string(45, 'd'));
  EXPECT_EQ(menu.Item(20).Name.str(), std::string(30, 'n'));
  EXPECT_EQ(menu.Item(20).Description.str(), std::string(40, 'd'));
  EXPECT_EQ(menu.Item(20).Hotkey, 'x');
}

}  // namespace
}  // namespace tolvar
