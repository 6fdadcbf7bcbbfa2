/*
 * Scripts a row of keys, runs the option bar on a simulated console and checks the number it
 * returns together with what it drew. ColourNames and ColourStyle give the tests a common
 * sixteen-value menu in a field at column 20 of row 6. Keys are queued before the call and end
 * with Enter, since only Enter makes the bar return. TestPlatform serves for the final screen,
 * LoggedConsole where the order of the writes matters.
 */
#include "console/option_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "testing/screen_log.h"
#include "testing/test_platform.h"

namespace tolvar {
namespace {

using testing::LoggedConsole;
using testing::TestPlatform;
using Frame = std::vector<std::string>;

MenuTable ColourNames() {
  static const char* const kNames[16] = {"Black",    "Blue",         "Green",      "Cyan",
                                         "Red",      "Magenta",      "Brown",      "LightGray",
                                         "DarkGray", "LightBlue",    "LightGreen", "LightCyan",
                                         "LightRed", "LightMagenta", "Yellow",     "White"};
  MenuTable menu;
  ClearMenuTable(menu);
  // Items count from 1 and the array from 0: item 1 takes kNames[0], "Black", and item 16 takes
  // kNames[15], "White".
  for (int n = 1; n <= 16; ++n) SetMenuItem(menu, n, kNames[n - 1], 0, "");
  return menu;
}

OptionBarStyle ColourStyle(uint8_t default_item) {
  OptionBarStyle style;
  style.Column = 20;
  style.Row = 6;
  style.ItemColour = 15;
  style.ItemBackground = 1;
  style.DescriptionColour = 4;
  style.DescriptionBackground = 0;
  style.ItemCount = 16;
  style.DefaultItem = default_item;
  return style;
}

// The ends join: a step forward from 16 gives 1 and a step back from 1 gives 16. Right and Up go
// forward, Left and Down go back. Defaults 17 and 0 lie outside 1..16 and start at item 1, so "]"
// then gives 2 and "[" gives 16. Keys without a meaning here leave item 5 in place until Enter.
TEST(OptionBarTest, StepsRoundTheValuesBothWays) {
  const struct {
    uint8_t default_item;
    bool extended;
    uint8_t key;
    int chosen;
  } cases[] = {
      {16, true, scan::kRight, 1}, {16, true, scan::kUp, 1},   {16, false, ' ', 1},
      {16, false, ']', 1},         {1, true, scan::kLeft, 16}, {1, true, scan::kDown, 16},
      {1, false, 8, 16},           {1, false, '[', 16},        {5, false, ']', 6},
      {5, false, '[', 4},          {5, false, 27, 5},          {5, true, scan::kF1, 5},
      {5, false, 'r', 5},          {17, false, ']', 2},        {0, false, '[', 16},
      {5, true, ']', 5},  // an extended scan code 27 is not "]"
  };
  for (const auto& c : cases) {
    TestPlatform test;
    Console console{test.platform};
    if (c.extended) {
      test.keys.Extended(c.key);
    } else {
      test.keys.Type(std::string(1, static_cast<char>(c.key)));
    }
    test.keys.Enter();
    const MenuTable menu = ColourNames();
    const int chosen = OptionBar(console, ColourStyle(c.default_item), menu);
    EXPECT_EQ(chosen, c.chosen) << int(c.default_item) << " key " << int(c.key);
    // The value is drawn with a blank on each side, so the name itself starts at column 21, behind
    // 20 blanks.
    EXPECT_EQ(test.Row(6), std::string(20, ' ') + menu.Item(c.chosen).Name.str())
        << int(c.default_item) << " key " << int(c.key);
  }
}

TEST(OptionBarTest, AShorterNameLeavesNothingOfTheLongerOneBehind) {
  TestPlatform test;
  Console console{test.platform};
  test.screen.GotoXY(1, 6);
  test.screen.Write("Colour: ");
  test.keys.Type("]]").Enter();  // LightMagenta, Yellow, White
  EXPECT_EQ(OptionBar(console, ColourStyle(14), ColourNames()), 16);
  // The prompt's own trailing blank is among the 13: 7 characters and 13 blanks put "White" at
  // column 21.
  EXPECT_EQ(test.Row(6), "Colour:" + std::string(13, ' ') + "White");
  // " LightMagenta " covered columns 20 to 33, so the loop runs past its end to prove that no cell
  // kept the item background.
  for (int column = 19; column <= 36; ++column) {
    const bool value = column >= 20 && column <= 26;  // " White "
    EXPECT_EQ(test.Background(6, column), value ? 1 : 0) << column;
  }
}

TEST(OptionBarTest, EnterKeepsTheValueAsDrawnAndEndsTheLine) {
  LoggedConsole logged;
  logged.keys().Type("]").Enter();
  EXPECT_EQ(OptionBar(logged.console, ColourStyle(1), ColourNames()), 2);
  const std::vector<Frame> frames = logged.log.Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], (Frame{"6,20 ' Black ' 15/1"}));
  // " Black " filled columns 20 to 26. The wipe blanks 22 to 26 on background 0, and " Blue " then
  // covers 20 to 25, which leaves column 26 black.
  EXPECT_EQ(frames[1], (Frame{"6,22 '     ' 15/0", "6,20 ' Blue ' 15/1"}));
  // Enter draws no new text: the value stays in its item colours and only the cursor moves on.
  EXPECT_EQ(frames[2], Frame{});
  EXPECT_EQ(logged.screen.WhereX(), 1);
  EXPECT_EQ(logged.screen.WhereY(), 7);
  EXPECT_EQ(logged.screen.attribute(), 0x0F);
}

// A typed small letter finds a capital hotkey, but a hotkey stored small is found by neither "y"
// nor "Y". With "C" on items 4 and 12, the search from item 1 stops at 4. A jump moves the current
// item, so "g]" goes to 3 and then 4.
TEST(OptionBarTest, HotkeysJumpOnlyWhenEnabledAndOnlyToCapitalHotkeys) {
  MenuTable menu = ColourNames();
  menu.Item(3).Hotkey = 'G';
  menu.Item(15).Hotkey = 'y';  // stored small: never matches
  menu.Item(4).Hotkey = 'C';
  menu.Item(12).Hotkey = 'C';
  const struct {
    bool use_hotkeys;
    const char* keys;
    int chosen;
  } cases[] = {
      {true, "g\r", 3},  {true, "G\r", 3}, {true, "y\r", 1},  {true, "Y\r", 1},
      {false, "g\r", 1}, {true, "c\r", 4}, {true, "g]\r", 4}, {true, "gg\r", 3},
  };
  for (const auto& c : cases) {
    TestPlatform test;
    Console console{test.platform};
    test.keys.Type(c.keys);
    OptionBarStyle style = ColourStyle(1);
    style.UseHotkeys = c.use_hotkeys;
    EXPECT_EQ(OptionBar(console, style, menu), c.chosen) << c.keys << " " << c.use_hotkeys;
  }
}

TEST(OptionBarTest, TheDescriptionLineFollowsTheValue) {
  LoggedConsole logged;
  MenuTable menu;
  ClearMenuTable(menu);
  SetMenuItem(menu, 1, "On", 0, "Sound on");
  SetMenuItem(menu, 2, "Off", 0, "No sound");
  OptionBarStyle style = ColourStyle(1);
  // Overrides the 16 from ColourStyle, as this table has only two items filled.
  style.ItemCount = 2;
  style.ShowDescription = true;
  logged.keys().Type(" ").Enter();
  EXPECT_EQ(OptionBar(logged.console, style, menu), 2);
  const std::vector<Frame> frames = logged.log.Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], (Frame{"7,1 'Sound on' 4/0", "6,20 ' On ' 15/1"}));
  // The old value's tail goes first, then the old description, then the new description is written
  // and the value comes last. The description sits at column 1 of the row below the field.
  EXPECT_EQ(frames[1],
            (Frame{"6,22 '  ' 15/0", "eol 7,1 15/0", "7,1 'No sound' 4/0", "6,20 ' Off ' 15/1"}));
}

}  // namespace
}  // namespace tolvar
