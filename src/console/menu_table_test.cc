/*
 * Fills menu tables through SetMenuItem and reads the entries back, to pin down what clearing
 * erases, where long texts are cut and where counting stops. Each test builds its own table, so no
 * state passes between them.
 */
#include "console/menu_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvar {
namespace {

TEST(MenuTableTest, ClearEmptiesEveryEntryAndLeavesTheOtherBytes) {
  MenuTable menu;
  for (int n = 1; n <= kMenuTableSize; ++n) SetMenuItem(menu, n, "Name", 'N', "Text", 7);
  ClearMenuTable(menu);
  for (int n = 1; n <= kMenuTableSize; ++n) {
    EXPECT_TRUE(menu.Item(n).Name.empty()) << n;
    EXPECT_EQ(menu.Item(n).Hotkey, 0) << n;
    EXPECT_EQ(menu.Item(n).Command, 0) << n;
    EXPECT_TRUE(menu.Item(n).Description.empty()) << n;
    // Looks behind length 0: the 'N' stored before the clear is still there, which fails if
    // clearing starts to wipe characters.
    EXPECT_EQ(menu.Item(n).Name.chars[0], 'N') << n;
  }
}

TEST(MenuTableTest, SetMenuItemKeepsTheFirst30And40Characters) {
  MenuTable menu;
  ClearMenuTable(menu);
  // Entry 20 is the last valid number, and both texts are five characters over their limit.
  SetMenuItem(menu, 20, std::string(35, 'n'), 'x', std::string(45, 'd'));
  EXPECT_EQ(menu.Item(20).Name.str(), std::string(30, 'n'));
  EXPECT_EQ(menu.Item(20).Description.str(), std::string(40, 'd'));
  EXPECT_EQ(menu.Item(20).Hotkey, 'x');
}

TEST(MenuTableTest, EachEntryKeepsTheCommandItWasGiven) {
  MenuTable menu;
  ClearMenuTable(menu);
  SetMenuItem(menu, 1, "Deposit", 'D', "", 1);
  SetMenuItem(menu, 2, "Quit", 'Q', "", 6);
  SetMenuItem(menu, 2, "Quit", 'Q', "");  // set again without one: none
  SetMenuItem(menu, 3, "Sysop", 'S', "", 5);
  EXPECT_EQ(menu.Item(1).Command, 1);
  EXPECT_EQ(menu.Item(2).Command, 0);
  EXPECT_EQ(menu.Item(3).Command, 5);
}

TEST(MenuTableTest, FilledItemsAreThoseBeforeTheFirstEntryWithoutAName) {
  const struct {
    std::vector<int> filled;
    int count;
  } cases[] = {
      {{}, 0}, {{1}, 1}, {{1, 2, 3, 4}, 4}, {{1, 2, 4}, 2}, {{2, 3}, 0},
  };
  // With 1, 2 and 4 filled the count is 2, because the gap at 3 hides entry 4; with 2 and 3 filled
  // it is 0.
  for (const auto& c : cases) {
    MenuTable menu;
    ClearMenuTable(menu);
    for (int n : c.filled) SetMenuItem(menu, n, "Item", 'I', "");
    EXPECT_EQ(FilledItemCount(menu), c.count) << ::testing::PrintToString(c.filled);
  }
  // No empty entry ends the count here, so the table size has to, before entry 21 is read.
  MenuTable full;
  for (int n = 1; n <= kMenuTableSize; ++n) SetMenuItem(full, n, "Item", 'I', "");
  EXPECT_EQ(FilledItemCount(full), kMenuTableSize);
}

}  // namespace
}  // namespace tolvar
