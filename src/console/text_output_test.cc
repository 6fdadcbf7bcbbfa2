/*
 * Checks colours, centring, the key pause and the banner by reading back cells, cursor and
 * attribute from a simulated screen. The fixture gives each test its own platform with a console
 * on top. The output functions draw at the current colours or cursor, so a test sets these first,
 * makes the call and then compares the cells and the state left behind.
 */
#include "console/text_output.h"

#include <gtest/gtest.h>

#include <string>

#include "console/keys.h"
#include "platform/keyboard.h"
#include "testing/test_platform.h"

namespace tolvar {
namespace {

using testing::TestPlatform;

struct ConsoleTest : ::testing::Test {
  // Must stay ahead of console: members are built in order of declaration, and console takes its
  // platform from here.
  TestPlatform test;
  Console console{test.platform};

  // Writes one character and tells its colours.
  std::string ColoursOfNextCell() {
    // The position is taken before the write, which moves the cursor off the cell to be read.
    const int row = test.screen.WhereY();
    const int column = test.screen.WhereX();
    test.screen.Write("x");
    return std::to_string(test.Foreground(row, column)) + "/" +
           std::to_string(test.Background(row, column)) + (test.Blinking(row, column) ? "*" : "");
  }
};

TEST_F(ConsoleTest, ColourSettersFollowThePaletteRules) {
  // Text colours from 16 blink in colour mod 16: 30 gives 14 and 255 gives 15. Backgrounds outside
  // 0 to 15 become 0, and the others keep three bits: 9 shows as 1, 15 as 7 and 8 as 0.
  const struct {
    int16_t text;
    int16_t back;
    const char* shown;
  } cases[] = {
      {14, 1, "14/1"}, {15, 9, "15/1"}, {7, 16, "7/0"},   {7, -1, "7/0"},
      {0, 15, "0/7"},  {16, 0, "0/0*"}, {30, 4, "14/4*"}, {255, 8, "15/0*"},
  };
  for (const auto& c : cases) {
    SetTextColour(console, c.text);
    SetBackColour(console, c.back);
    EXPECT_EQ(ColoursOfNextCell(), c.shown) << c.text << " on " << c.back;
  }
}

TEST_F(ConsoleTest, EachColourSetterLeavesTheOtherHalfAlone) {
  SetTextColour(console, 14);
  SetBackColour(console, 1);
  SetBackColour(console, 2);
  EXPECT_EQ(ColoursOfNextCell(), "14/2");
  // 20 is 16 + 4, so colour 4 with blink. The next background change must keep that blink, and
  // only the plain colour 12 ends it.
  SetTextColour(console, 20);  // blinking red
  SetBackColour(console, 3);
  EXPECT_EQ(ColoursOfNextCell(), "4/3*");  // the background keeps the blink
  SetTextColour(console, 12);
  EXPECT_EQ(ColoursOfNextCell(), "12/3");
}

// The column is (80 - length) / 2 rounded down: length 21 gives 59 / 2 = 29. Length 79 would give
// 0 and is moved to column 1.
TEST_F(ConsoleTest, WriteCentredStartsAtTheLeftOfTheMiddle) {
  const struct {
    size_t length;
    int column;
  } cases[] = {{60, 10}, {20, 30}, {21, 29}, {1, 39}, {0, 40}, {78, 1}, {79, 1}, {80, 1}};
  for (const auto& c : cases) {
    // Without this the search for "a" could find the text of the case before.
    test.screen.ClearScreen();
    const std::string text(c.length, 'a');
    WriteCentred(console, 5, text, false);
    const std::string row = test.screen.RowText(5);
    EXPECT_EQ(row.find('a'), c.length == 0 ? std::string::npos : size_t(c.column - 1))
        << "length " << c.length;
    // A text of 80 fills the row and wraps to column 1 of row 6. One of 79 stops with the cursor
    // at column 80 of row 5.
    EXPECT_EQ(test.screen.WhereX(), c.length == 80 ? 1 : c.column + int(c.length))
        << "length " << c.length;
    EXPECT_EQ(test.screen.WhereY(), c.length == 80 ? 6 : 5) << "length " << c.length;
  }
}

TEST_F(ConsoleTest, WriteCentredEndsTheLineWhenAsked) {
  SetTextColour(console, 11);
  WriteCentred(console, 5, std::string(60, '='), true);
  EXPECT_EQ(test.Row(5), std::string(9, ' ') + std::string(60, '='));
  EXPECT_EQ(test.Foreground(5, 10), 11);
  EXPECT_EQ(test.screen.WhereX(), 1);
  EXPECT_EQ(test.screen.WhereY(), 6);
}

TEST_F(ConsoleTest, PressAnyKeyShowsThePromptAndTakesOneWholeKey) {
  SetBackColour(console, 1);
  test.screen.GotoXY(3, 20);
  test.keys.Extended(scan::kUp).Type("x");
  PressAnyKey(console);
  EXPECT_EQ(test.Row(20), "  Press ANY key to continue...");
  // From column 3, "Press " takes 3 to 8, "ANY" takes 9 to 11 and the rest runs to column 30.
  for (int column = 3; column <= 30; ++column) {
    const bool any = column >= 9 && column <= 11;
    EXPECT_EQ(test.Foreground(20, column), any ? 14 : 7) << column;
    EXPECT_EQ(test.Background(20, column), 1) << column;
  }
  EXPECT_EQ(test.screen.WhereX(), 1);
  EXPECT_EQ(test.screen.WhereY(), 21);
  EXPECT_EQ(test.screen.attribute(), 0x17);  // grey on the background it found
  // The scan code went with its 0: the next read waits for a new key.
  EXPECT_EQ(ReadKeyCode(console), (Key{'x', false}));
}

TEST_F(ConsoleTest, DrawBannerFillsRowsOneToThreeFromColumnTen) {
  // Clearing on background 4 makes the black behind the rules the banner's own work, not a
  // leftover of an empty screen.
  SetBackColour(console, 4);
  test.screen.ClearScreen();
  const std::string title = "          -=- Tolvar Usage Statistics -=-                    ";
  ASSERT_EQ(title.size(), 61u);  // one too many: a title keeps its first 60
  // Uncut, the 61 characters would be centred from column 9 instead of 10, so the title would no
  // longer line up with the rules.
  DrawBanner(console, title, 10, 15, 1);

  const struct {
    int row;
    std::string text;
    int foreground;
    int background;
  } rows[] = {
      {1, std::string(60, '\xDC'), 10, 0},
      {2, title.substr(0, 60), 15, 1},
      {3, std::string(60, '\xDF'), 10, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(test.screen.RowText(r.row).substr(9, 60), r.text) << r.row;
    // Index 69 is column 70, and the 11 characters from there to column 80 must stay blank.
    EXPECT_EQ(test.screen.RowText(r.row).substr(69), std::string(11, ' ')) << r.row;
    for (int column = 10; column <= 69; ++column) {
      EXPECT_EQ(test.Foreground(r.row, column), r.foreground) << r.row << "," << column;
      EXPECT_EQ(test.Background(r.row, column), r.background) << r.row << "," << column;
    }
  }
  EXPECT_EQ(test.screen.WhereX(), 1);
  EXPECT_EQ(test.screen.WhereY(), 4);
  EXPECT_EQ(test.screen.attribute(), 0x0A);  // rule colour on black
}

TEST_F(ConsoleTest, DrawBannerStartsAtTheCursorsRow) {
  // Only the row counts: the cursor's column 33 has no effect, as each line is centred afresh.
  test.screen.GotoXY(33, 7);
  DrawBanner(console, std::string(60, 'T'), 9, 14, 2);
  EXPECT_EQ(test.Row(6), "");
  EXPECT_EQ(test.screen.RowText(7)[9], '\xDC');
  EXPECT_EQ(test.screen.RowText(8).substr(9, 60), std::string(60, 'T'));
  // Index 68 is column 69, the last of the 60 from column 10.
  EXPECT_EQ(test.screen.RowText(9)[68], '\xDF');
  EXPECT_EQ(test.screen.WhereY(), 10);
}

}  // namespace
}  // namespace tolvar
