/*
 * Checks the text and colour helpers against cells written to a real Screen.
 */
#include "testing/test_platform.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvar::testing {
namespace {

TEST(TestPlatformTest, RowsAndDumpDropTrailingBlanksOnly) {
  TestPlatform t;
  t.screen.GotoXY(3, 2);
  t.screen.Write("  Balance  ");
  t.screen.GotoXY(80, 24);  // the last column of row 24: no scroll
  t.screen.WriteChar('X');
  EXPECT_EQ(t.Row(1), "");
  // Two untouched columns plus the two written blanks give four leading spaces.
  EXPECT_EQ(t.Row(2), "    Balance");
  EXPECT_EQ(t.Row(24), std::string(79, ' ') + "X");
  EXPECT_EQ(t.Row(25), "");

  const std::string dump = t.Dump();
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 25);
  // Row 1 is empty, rows 3 to 23 add 21 newlines, and 79 blanks precede the X.
  EXPECT_EQ(dump.substr(0, dump.find('X')),
            "\n    Balance\n" + std::string(21, '\n') + std::string(79, ' '));
  EXPECT_EQ(dump.substr(dump.find('X')), "X\n\n");
}

TEST(TestPlatformTest, ColourHelpersSplitTheAttribute) {
  TestPlatform t;
  t.screen.set_attribute(0x9E);  // blink, blue background, yellow foreground
  t.screen.GotoXY(1, 1);
  t.screen.WriteChar('A');
  // 0x9E splits into 0x0E = 14, (0x9E >> 4) & 7 = 1, and the set top bit for blinking.
  EXPECT_EQ(t.Foreground(1, 1), 14);
  EXPECT_EQ(t.Background(1, 1), 1);
  EXPECT_TRUE(t.Blinking(1, 1));
  EXPECT_FALSE(t.Blinking(1, 2));
  EXPECT_EQ(t.Foreground(1, 2), 7);
}

}  // namespace
}  // namespace tolvar::testing
