/*
 * Checks AskYesNo and ChoiceBar from outside: a test queues its keys first, then calls the bar,
 * which reads them until it has an answer. Tests on LoggedConsole compare the order of screen
 * writes, cut into frames at the key waits. Tests on TestPlatform compare the returned choice, the
 * finished cells and the cursor. One test puts its own keyboard in front of the scripted one to
 * see the cells at each read.
 */
#include "console/choice_bar.h"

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

// "c" for each cell of a row range: the character and its colours.
std::string Cells(const TestPlatform& test, int row, int from, int to) {
  // Every cell ends in a blank, so an empty cell shows as two blanks in a row: "o15/0  15/0 " is
  // an o followed by a blank cell, both white on black.
  std::string text;
  for (int column = from; column <= to; ++column) {
    text += static_cast<char>(test.screen.At(row, column).character);
    text += std::to_string(test.Foreground(row, column)) + "/" +
            std::to_string(test.Background(row, column)) + " ";
  }
  return text;
}

TEST(AskYesNoTest, ShowsYesHighlightedBesideNoAtTheCursor) {
  LoggedConsole logged;
  // GotoXY takes the column first, but the log prints the row first: this position comes back as
  // 8,30.
  logged.screen.GotoXY(30, 8);
  logged.keys().Enter();
  EXPECT_TRUE(AskYesNo(logged.console));
  // Yes with its two blanks takes 30 to 34, No 35 to 38; drawn plain first,
  // then Yes highlighted: Y in white, the rest in yellow, on blue.
  EXPECT_EQ(logged.log.Frames()[0], (Frame{"8,30 ' Y' 14/0", "8,32 'es ' 15/0", "8,35 ' N' 14/0",
                                           "8,37 'o ' 15/0", "8,30 ' Y' 15/1", "8,32 'es ' 14/1"}));
  // Entries 0 to 5 are the six writes of the first frame, so entry 6 is the flush before the key
  // is read. The highlighted Yes is drawn last and fills 30 to 34, which leaves the cursor at 35.
  EXPECT_EQ(logged.log.entries[6], "flush 8,35");
}

// Y and N end the question without Enter. The movement keys only change the highlight, so their
// cases need the Enter they carry; with two choices a step in either direction gives the other
// one.
TEST(AskYesNoTest, AnswersByLetterAtOnceOrByMovingAndEnter) {
  const struct {
    const char* name;
    std::vector<std::pair<bool, uint8_t>> keys;  // (extended, code); no Enter added
    bool answer;
  } cases[] = {
      {"enter", {{false, '\r'}}, true},
      {"n", {{false, 'n'}}, false},
      {"N", {{false, 'N'}}, false},
      {"y", {{false, 'y'}}, true},
      {"esc", {{false, 27}, {false, '\r'}}, false},
      {"backspace", {{false, 8}, {false, '\r'}}, false},
      {"space", {{false, ' '}, {false, '\r'}}, false},
      {"ctrl-z", {{false, 26}, {false, '\r'}}, false},
      {"left", {{true, scan::kLeft}, {false, '\r'}}, false},
      {"right", {{true, scan::kRight}, {false, '\r'}}, false},
      {"keypad 6", {{false, '6'}, {false, '\r'}}, false},
      {"keypad 4", {{false, '4'}, {false, '\r'}}, false},
      {"two moves toggle back", {{false, ' '}, {true, scan::kLeft}, {false, '\r'}}, true},
      {"y after moving", {{false, ' '}, {false, 'y'}}, true},
      {"ignored keys",
       {{false, 'x'},
        {false, '5'},
        {true, scan::kF1},
        {true, scan::kUp},
        {true, 'N'},
        {false, '\r'}},
       true},
  };
  for (const auto& c : cases) {
    // A new platform for each case keeps unread keys and screen contents from leaking into the
    // next one.
    TestPlatform test;
    Console console{test.platform};
    for (const auto& [extended, code] : c.keys) {
      if (extended) {
        test.keys.Extended(code);
      } else {
        test.keys.Type(std::string(1, static_cast<char>(code)));
      }
    }
    EXPECT_EQ(AskYesNo(console), c.answer) << c.name;
    // Catches an answer given too early: if Esc answered No at once, the result would still be
    // right but its Enter would stay queued.
    EXPECT_EQ(test.keys.remaining(), 0u) << c.name;
  }
}

TEST(AskYesNoTest, TheAnswerStandsAloneInWhiteOnBlackAndTheLineEnds) {
  TestPlatform test;
  Console console{test.platform};
  test.screen.GotoXY(1, 8);
  test.screen.Write("Adjust? ");
  test.screen.GotoXY(30, 8);
  test.keys.Type("n");
  EXPECT_FALSE(AskYesNo(console));
  // The seven characters of the prompt and 22 blanks fill columns 1 to 29. No therefore starts at
  // 30, where the bar had the blank in front of Yes.
  EXPECT_EQ(test.Row(8), "Adjust?" + std::string(22, ' ') + "No");
  EXPECT_EQ(Cells(test, 8, 30, 32), "N15/0 o15/0  15/0 ");
  // The last column is black too, so no highlight background is left on the rest of the row.
  EXPECT_EQ(test.Background(8, 80), 0);
  // The cursor has gone to the start of the next row, ready for whatever is written after the
  // answer.
  EXPECT_EQ(test.screen.WhereX(), 1);
  EXPECT_EQ(test.screen.WhereY(), 9);
}

// The space moves the highlight to No; x, 7 and F1 must then change neither a character nor a
// colour before Enter accepts No.
TEST(AskYesNoTest, KeysThatAreNotAnswersLeaveTheCellsAsTheyWere) {
  TestPlatform test;
  test.screen.GotoXY(30, 8);
  test.keys.Type(" ").Type("x").Type("7").Extended(scan::kF1).Type("\r");
  // Notes the bar's cells at every key read.
  struct Probe : Keyboard {
    TestPlatform& test;
    std::vector<std::string>& seen;
    explicit Probe(TestPlatform& t, std::vector<std::string>& s) : test(t), seen(s) {}
    KeyRead ReadByte() override {
      // The cells are noted before the key is handed over, so seen[n] shows the effect of the
      // reads before n and not of read n itself.
      seen.push_back(Cells(test, 8, 30, 38));
      return test.keys.ReadByte();
    }
  };
  std::vector<std::string> seen;
  Probe probe(test, seen);
  // Only the keyboard is replaced. The bar draws on the same test.screen that the probe looks at,
  // and the keys still come from test.keys.
  Platform platform{test.screen, probe, test.files, test.machine, test.signals};
  Console probed{platform};
  EXPECT_FALSE(AskYesNo(probed));
  // Reads: space, x, 7, F1 (two bytes), Enter.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0], " 15/1 Y15/1 e14/1 s14/1  14/1  14/0 N14/0 o15/0  15/0 ");
  const std::string no_highlighted = " 14/0 Y14/0 e15/0 s15/0  15/0  15/1 N15/1 o14/1  14/1 ";
  // Starts at 1 because read 0 came before the space had moved the highlight. The second byte of
  // F1 counts as a read of its own.
  for (size_t read = 1; read < seen.size(); ++read) EXPECT_EQ(seen[read], no_highlighted) << read;
}

// A digit or letter first looks for an entry that begins with it and ends the bar if it finds one.
// Otherwise 4 works as a movement key: no entry begins with 4, so from the first choice it wraps
// back to the last, and Enter returns 4. The right arrow only moves, even though 6-pack is in the
// list: twice from choice 1 gives 3.
TEST(ChoiceBarTest, DigitsAndLettersChooseOnlyWhenAnEntryBeginsWithThem) {
  ChoiceList list;
  list[0].Assign("Alpha");
  list[1].Assign("6-pack");
  list[2].Assign("zed");  // small first letter: cannot be typed
  list[3].Assign("Omega");
  // DefaultItem is left as it is; the cases that return 1 after an ignored key show that the bar
  // starts on the first choice.
  ChoiceBarStyle style;
  style.Column = 5;
  style.Row = 3;
  style.ItemCount = 4;
  const struct {
    const char* name;
    std::vector<std::pair<bool, uint8_t>> keys;
    int chosen;
  } cases[] = {
      {"6 chooses the entry that begins with it", {{false, '6'}}, 2},
      {"o chooses Omega", {{false, 'o'}}, 4},
      {"z does not choose zed", {{false, 'z'}, {false, '\r'}}, 1},
      {"4 moves to the last", {{false, '4'}, {false, '\r'}}, 4},
      {"right is 6 but never chooses",
       {{true, scan::kRight}, {true, scan::kRight}, {false, '\r'}},
       3},
      {"first of equal letters", {{false, ' '}, {false, ' '}, {false, 'A'}}, 1},
      {"outside 0..z no letter search", {{false, '~'}, {false, '\r'}}, 1},
  };
  for (const auto& c : cases) {
    TestPlatform test;
    Console console{test.platform};
    for (const auto& [extended, code] : c.keys) {
      if (extended) {
        test.keys.Extended(code);
      } else {
        test.keys.Type(std::string(1, static_cast<char>(code)));
      }
    }
    EXPECT_EQ(ChoiceBar(console, style, list), c.chosen) << c.name;
    EXPECT_EQ(test.keys.remaining(), 0u) << c.name;
    // Column 5 leaves four blanks before the name. Choices count from 1 and the list from 0, so
    // choice 4 is compared with list[3], Omega.
    EXPECT_EQ(test.Row(3), "    " + list[c.chosen - 1].str()) << c.name;
  }
}

TEST(ChoiceBarTest, AMoveRedrawsTheOldChoicePlainThenTheNewOneHighlighted) {
  LoggedConsole logged;
  ChoiceList list;
  list[0].Assign("Yes");
  list[1].Assign("No");
  list[2].Assign("Maybe");
  ChoiceBarStyle style;
  style.Column = 10;
  style.Row = 4;
  style.ItemColour = 15;
  style.LetterColour = 14;
  style.HighlightBackground = 1;
  style.ItemCount = 3;
  // Starting on the last choice makes one space wrap round to Yes. Yes takes 10 to 14 and No 15 to
  // 18, so Maybe starts at 19.
  style.DefaultItem = 3;
  logged.keys().Type(" ").Type("q").Type("\r");
  EXPECT_EQ(ChoiceBar(logged.console, style, list), 1);
  const std::vector<Frame> frames = logged.log.Frames();
  // One frame before each of the three keys, and one for what is drawn after Enter.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[1],
            (Frame{"4,19 ' M' 14/0", "4,21 'aybe ' 15/0", "4,10 ' Y' 15/1", "4,12 'es ' 14/1"}));
  // Any other key redraws the selected choice in place.
  EXPECT_EQ(frames[2], (Frame{"4,10 ' Y' 15/1", "4,12 'es ' 14/1"}));
  // Enter clears the row from the bar's column and writes the name without its blanks, so Yes now
  // starts at 10 and not 11.
  EXPECT_EQ(frames[3], (Frame{"eol 4,10 15/0", "4,10 'Yes' 15/0"}));
}

}  // namespace
}  // namespace tolvar
