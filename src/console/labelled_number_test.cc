/*
 * Runs one table of label, number and width cases, each on a fresh test screen with the cursor at
 * column 5 of row 8, and checks the row's text, the colours cell by cell and the cursor and
 * attribute left for the next write.
 */
#include "console/labelled_number.h"

#include <gtest/gtest.h>

#include <string>

#include "console/text_output.h"
#include "testing/test_platform.h"

namespace tolvar {
namespace {

using testing::TestPlatform;

TEST(WriteLabelledNumberTest, TheLabelInItsColourThenTheNumberInItsOwn) {
  const struct {
    const char* label;
    long long number;
    int width;
    const char* shown;  // from column 5
  } cases[] = {
      {"Balance: ", 25, 0, "Balance: 25"},
      {"Time Left Today: ", -5, 0, "Time Left Today: -5"},
      {"Total Transactions: ", 7, 3, "Total Transactions:   7"},
      {"Total Time OUT: ", 1234, 3, "Total Time OUT: 1234"},
      {"", 0, 0, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    TestPlatform test;
    Console console{test.platform};
    SetBackColour(console, 1);
    test.screen.GotoXY(5, 8);
    WriteLabelledNumber(console, {11, 14}, c.label, c.number, c.width);

    const std::string shown = c.shown;
    EXPECT_EQ(test.Row(8), std::string(4, ' ') + shown);
    // The last column of the label: "Balance: " has 9 characters and ends at 4 + 9 = 13. An empty
    // label gives 4, so each column from 5 on belongs to the number.
    const int label_end = 4 + static_cast<int>(std::string(c.label).size());
    for (int column = 5; column < 5 + static_cast<int>(shown.size()); ++column) {
      // The padding in front of a short number belongs to the number.
      EXPECT_EQ(test.Foreground(8, column), column <= label_end ? 11 : 14) << column;
      EXPECT_EQ(test.Background(8, column), 1) << column;
    }
    EXPECT_EQ(test.screen.WhereX(), 5 + static_cast<int>(shown.size()));
    EXPECT_EQ(test.screen.WhereY(), 8);
    // Background 1 in the high half, foreground 14 (0xE) in the low half.
    EXPECT_EQ(test.screen.attribute(), 0x1E);  // what follows is in the number's colours
  }
}

}  // namespace
}  // namespace tolvar
