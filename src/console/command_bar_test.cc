/*
 * Drives CommandBar with queued keys over a six-item menu and checks both the item it returns and
 * how it draws. The log tests compare frames, the writes between one key wait and the next, so
 * they fix the drawing order as well as the result. The table tests run many short key scripts,
 * each on a fresh platform. MainMenu and MainStyle give the common setup, and a test changes its
 * own copy where it needs something else.
 */
#include "console/command_bar.h"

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

MenuTable MainMenu() {
  MenuTable menu;
  ClearMenuTable(menu);
  SetMenuItem(menu, 1, "Deposit", 'D', "Deposit time into your account");
  SetMenuItem(menu, 2, "Withdraw", 'W', "Withdraw time from your account");
  SetMenuItem(menu, 3, "TolStats", 'T', "Usage statistics");
  SetMenuItem(menu, 4, "Config", 'C', "Bank settings");
  // The small s is deliberate input for the case tests: typed s and S must both find it, and the S
  // of the name must be coloured.
  SetMenuItem(menu, 5, "Sysop", 's', "Sysop menu");
  SetMenuItem(menu, 6, "Quit", 'Q', "Back to the board");
  return menu;
}

// The colours of the main menu: items 11 on black, highlight 15 on 1,
// description 14 on black.
CommandBarStyle MainStyle() {
  CommandBarStyle style;
  // From column 10 the widths 9, 10, 10, 8, 7 and 6 add up to 50, so the bar ends at 59, within
  // the row.
  style.Column = 10;
  style.Row = 12;
  style.ItemColour = 11;
  style.ItemBackground = 0;
  style.HighlightColour = 15;
  style.HighlightBackground = 1;
  style.DescriptionColour = 14;
  style.DescriptionBackground = 0;
  style.ItemCount = 6;
  style.DefaultItem = 1;
  style.ShowDescription = true;
  return style;
}

// Frame 0 of a log is what the bar drew before it read its first key.
TEST(CommandBarTest, DrawsEveryItemPlainThenTheDescriptionThenTheHighlight) {
  LoggedConsole logged;
  logged.keys().Enter();
  CommandBarStyle style = MainStyle();
  // Not the first item, so the frame proves that the description and the highlight follow
  // DefaultItem.
  style.DefaultItem = 2;
  EXPECT_EQ(CommandBar(logged.console, style, MainMenu()), 2);
  const std::vector<Frame> frames = logged.log.Frames();
  // One frame before Enter is read and one for the closing redraw.
  ASSERT_EQ(frames.size(), 2u);
  // Items start at 10, 19, 29, 39, 47 and 54; the bar ends at column 59.
  // (Runs in one colour merge: "eposit  " is the tail of Deposit and the
  // blank that opens Withdraw.)
  EXPECT_EQ(frames[0], (Frame{
                           "12,10 ' ' 11/0",
                           "12,11 'D' 15/0",
                           "12,12 'eposit  ' 11/0",
                           "12,20 'W' 15/0",
                           "12,21 'ithdraw  ' 11/0",
                           "12,30 'T' 15/0",
                           "12,31 'olStats  ' 11/0",
                           "12,40 'C' 15/0",
                           "12,41 'onfig  ' 11/0",
                           "12,48 'S' 15/0",
                           "12,49 'ysop  ' 11/0",
                           "12,55 'Q' 15/0",
                           "12,56 'uit ' 11/0",
                           "13,1 'Withdraw time from your account' 14/0",
                           "12,19 ' Withdraw ' 15/1",
                       }));
}

// MaxTotal has two letters that match T and only the first may be coloured. The other two items
// cover a hotkey and a name in different case, and a hotkey that is not in the name.
TEST(CommandBarTest, ColoursOnlyTheFirstLetterMatchingTheHotkeyInAnyCase) {
  LoggedConsole logged;
  MenuTable menu;
  ClearMenuTable(menu);
  SetMenuItem(menu, 1, "MaxTotal", 'T', "");
  SetMenuItem(menu, 2, "settings", 'S', "");  // the hotkey in capitals, the name small
  SetMenuItem(menu, 3, "Quit", 'x', "");      // no such letter: nothing coloured
  CommandBarStyle style = MainStyle();
  // Each of the first two names has eight letters and so takes ten columns: the items start at 1,
  // 11 and 21.
  style.Column = 1;
  style.ItemCount = 3;
  style.DefaultItem = 3;
  style.ShowDescription = false;
  logged.keys().Type("X\r");  // the missing letter still works as a hotkey
  EXPECT_EQ(CommandBar(logged.console, style, menu), 3);
  EXPECT_EQ(logged.log.Frames()[0],
            (Frame{"12,1 ' Max' 11/0", "12,5 'T' 15/0", "12,6 'otal  ' 11/0", "12,12 's' 15/0",
                   "12,13 'ettings  Quit ' 11/0", "12,21 ' Quit ' 15/1"}));
}

// One row of a key table: the keys are pressed starting from default_item, and chosen is what the
// bar must return. The closing Enter is not listed, because the tests add it.
struct MoveCase {
  const char* name;
  int default_item;
  std::vector<std::pair<bool, uint8_t>> keys;  // (extended, code)
  int chosen;
};

// Queues the keys in order. The flag decides whether a code goes in as a scan code or as a
// character, since the same number can mean either.
void Script(testing::ScriptedKeyboard& keys, const std::vector<std::pair<bool, uint8_t>>& script) {
  for (const auto& [extended, code] : script) {
    if (extended) {
      keys.Extended(code);
    } else {
      keys.Type(std::string(1, static_cast<char>(code)));
    }
  }
}

// Covers every movement key, the wrap at both ends, defaults outside 1 to 6 and hotkeys in either
// case. The last two cases press keys that must do nothing, so they end on the item they started
// from.
TEST(CommandBarTest, MovesByArrowsSpaceBackspaceAndHotkeys) {
  // Items: Deposit D, Withdraw W, TolStats T, Config C, Sysop s, Quit Q; one
  // more Hotkey H on item 6 in some cases below.
  const MoveCase cases[] = {
      {"enter at once", 1, {}, 1},
      {"default above count", 9, {}, 1},
      {"default zero", 0, {}, 1},
      {"right", 1, {{true, scan::kRight}}, 2},
      {"up is next", 3, {{true, scan::kUp}}, 4},
      {"space is next", 3, {{false, ' '}}, 4},
      {"left", 3, {{true, scan::kLeft}}, 2},
      {"down is previous", 3, {{true, scan::kDown}}, 2},
      {"backspace is previous", 3, {{false, 8}}, 2},
      {"right on the last wraps", 6, {{true, scan::kRight}}, 1},
      {"backspace on the first wraps", 1, {{false, 8}}, 6},
      {"hotkey small letter", 1, {{false, 's'}}, 5},
      {"hotkey capital of a small hotkey", 1, {{false, 'S'}}, 5},
      {"hotkey then arrow", 1, {{false, 'q'}, {true, scan::kLeft}}, 5},
      {"esc, f1 and a stray letter do nothing",
       2,
       {{false, 27}, {true, scan::kF1}, {false, 'z'}, {true, scan::kHome}},
       2},
      {"extended scan codes of letters are no hotkeys",
       1,
       {{true, 'T'}, {true, 'Q'}, {true, 'W'}},
       1},
  };
  for (const MoveCase& c : cases) {
    TestPlatform test;
    Console console{test.platform};
    Script(test.keys, c.keys);
    // Moves and hotkeys only select, so each script needs this Enter to make the bar return.
    test.keys.Enter();
    CommandBarStyle style = MainStyle();
    style.DefaultItem = static_cast<uint8_t>(c.default_item);
    EXPECT_EQ(CommandBar(console, style, MainMenu()), c.chosen) << c.name;
    // All keys must have been read; a hotkey that ended the bar by itself would leave the Enter
    // queued.
    EXPECT_EQ(test.keys.remaining(), 0u) << c.name;
  }
}

// Items 4 and 6 share the hotkey H in different case. Typing h on item 6 must go to 4, because the
// search runs from the first item and does not favour the selected one. Up from item 1 must give
// 2, the next item, and not 4.
TEST(CommandBarTest, TheUpArrowIsNeverTheHotkeyHAndADuplicateHotkeyGoesToTheFirst) {
  MenuTable menu = MainMenu();
  // Replaces Config in this test's own copy of the menu; the other tests build theirs afresh.
  SetMenuItem(menu, 4, "Help", 'H', "");
  SetMenuItem(menu, 6, "Hide", 'h', "");
  const MoveCase cases[] = {
      {"up from 1", 1, {{true, scan::kUp}}, 2},  // scan code 72 is "H"
      {"typed H", 1, {{false, 'H'}}, 4},
      {"typed h from 6", 6, {{false, 'h'}}, 4},
      {"right from 4 after h", 1, {{false, 'h'}, {true, scan::kRight}, {false, 'H'}}, 4},
  };
  for (const MoveCase& c : cases) {
    TestPlatform test;
    Console console{test.platform};
    Script(test.keys, c.keys);
    test.keys.Enter();
    CommandBarStyle style = MainStyle();
    style.DefaultItem = static_cast<uint8_t>(c.default_item);
    EXPECT_EQ(CommandBar(console, style, menu), c.chosen) << c.name;
  }
}

// Fixes the order of a redraw: old item plain, description row cleared and rewritten, highlight
// last so that the cursor ends behind the selected item.
TEST(CommandBarTest, AMoveRedrawsTheOldItemPlainThenTheDescriptionThenTheNewHighlight) {
  LoggedConsole logged;
  // Right goes from Deposit to Withdraw, then s jumps to Sysop, so both ways of moving are seen to
  // draw alike.
  logged.keys().Extended(scan::kRight).Type("s").Enter();
  CommandBar(logged.console, MainStyle(), MainMenu());
  const std::vector<Frame> frames = logged.log.Frames();
  ASSERT_EQ(frames.size(), 4u);
  // Only Deposit is redrawn, so its tail ends in one blank. In the first full drawing the opening
  // blank of Withdraw ran on from it, which made two.
  EXPECT_EQ(frames[1], (Frame{
                           "12,10 ' ' 11/0",
                           "12,11 'D' 15/0",
                           "12,12 'eposit ' 11/0",
                           "eol 13,1 14/0",
                           "13,1 'Withdraw time from your account' 14/0",
                           "12,19 ' Withdraw ' 15/1",
                       }));
  // Sysop starts at 47, the sum of 10 and the widths 9, 10, 10 and 8 of the items before it.
  EXPECT_EQ(frames[2], (Frame{
                           "12,19 ' ' 11/0",
                           "12,20 'W' 15/0",
                           "12,21 'ithdraw ' 11/0",
                           "eol 13,1 14/0",
                           "13,1 'Sysop menu' 14/0",
                           "12,47 ' Sysop ' 15/1",
                       }));
}

// Selecting the item that is already selected skips the plain redraw, so the frame opens with the
// clearing of the description row.
TEST(CommandBarTest, TheHotkeyOfTheSelectedItemRewritesOnlyItsDescriptionAndHighlight) {
  LoggedConsole logged;
  logged.keys().Type("d").Enter();
  EXPECT_EQ(CommandBar(logged.console, MainStyle(), MainMenu()), 1);
  EXPECT_EQ(logged.log.Frames()[1],
            (Frame{"eol 13,1 14/0", "13,1 'Deposit time into your account' 14/0",
                   "12,10 ' Deposit ' 15/1"}));
}

TEST(CommandBarTest, KeysThatAreNotCommandsSendNothingToTheScreen) {
  LoggedConsole logged;
  // F1, Esc, z and Page Down are the four ignored keys; w then selects Withdraw and Enter ends the
  // bar. Six keys make seven frames.
  logged.keys().Extended(scan::kF1).Esc().Type("z").Extended(scan::kPageDown).Type("w").Enter();
  EXPECT_EQ(CommandBar(logged.console, MainStyle(), MainMenu()), 2);
  const std::vector<Frame> frames = logged.log.Frames();
  ASSERT_EQ(frames.size(), 7u);
  // Frame n holds what was drawn after key n, so these four must be empty, without even a rewrite
  // of the highlight.
  for (int key = 1; key <= 4; ++key) EXPECT_EQ(frames[key], Frame{}) << "key " << key;
  // The hotkey typed next still moves the highlight and the description.
  EXPECT_EQ(frames[5].back(), "12,19 ' Withdraw ' 15/1");
  // The description comes just before the highlight, which closes the frame.
  EXPECT_EQ(frames[5][frames[5].size() - 2], "13,1 'Withdraw time from your account' 14/0");
  // Every wait showed the cursor right behind the highlighted item.
  for (const std::string& entry : logged.log.entries) {
    // True only for entries that begin with "flush". Deposit at 10 is nine wide and Withdraw at 19
    // is ten wide, which puts the waiting cursor at 19 or 29.
    if (entry.rfind("flush", 0) == 0) {
      EXPECT_TRUE(entry == "flush 12,19" || entry == "flush 12,29") << entry;
    }
  }
}

TEST(CommandBarTest, EnterLeavesTheChosenNameAloneOnTheRowAndTheDescriptionBelow) {
  TestPlatform test;
  Console console{test.platform};
  test.screen.GotoXY(1, 12);
  // Fills columns 1 to 9, right up to the bar's start at 10, to show that the closing clear does
  // not touch the prompt.
  test.screen.Write("Command: ");
  test.keys.Extended(scan::kRight).Enter();
  EXPECT_EQ(CommandBar(console, MainStyle(), MainMenu()), 2);
  EXPECT_EQ(test.Row(12), "Command: Withdraw");
  // Runs to column 80 because the items once reached 59 and the highlight had its own background;
  // none of it may remain.
  for (int column = 10; column <= 80; ++column) {
    EXPECT_EQ(test.Background(12, column), 0) << column;
    // Withdraw has eight letters and now starts at 10 without its blank, so it ends at 17.
    if (column <= 17) {
      EXPECT_EQ(test.Foreground(12, column), 11) << column;
    }
  }
  EXPECT_EQ(test.Row(13), "Withdraw time from your account");
  EXPECT_EQ(test.screen.WhereX(), 1);
  // The cursor is at the start of the description's row, so whatever the caller writes next goes
  // over that text.
  EXPECT_EQ(test.screen.WhereY(), 13);
}

TEST(CommandBarTest, WithoutDescriptionsTheRowBelowIsNeverWritten) {
  LoggedConsole logged;
  logged.screen.GotoXY(1, 13);
  logged.screen.Write("keep me");
  // Drops the entry made by the write above, which names row 13 itself and would fail the check
  // below.
  logged.log.entries.clear();
  // Goes through each kind of redraw: right to 2, q to 6, space wrapping to 1, backspace wrapping
  // to 6, and q again on the selected item.
  logged.keys().Extended(scan::kRight).Type("q").Type(" ").Type("\b").Type("q").Enter();
  CommandBarStyle style = MainStyle();
  style.ShowDescription = false;
  EXPECT_EQ(CommandBar(logged.console, style, MainMenu()), 6);
  for (const std::string& entry : logged.log.entries) {
    // Entries give the row first, so this catches a write, a clear or a waiting cursor on row 13.
    EXPECT_EQ(entry.find("13,"), std::string::npos) << entry;
  }
  EXPECT_EQ(logged.screen.RowText(13).substr(0, 8), "keep me ");
}

}  // namespace
}  // namespace tolvar
