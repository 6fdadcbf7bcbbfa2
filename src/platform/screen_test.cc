/*
 * Checks the text screen model from two sides: the cells, cursor and attribute it keeps, and the
 * calls it makes to its sink. A recording sink turns those calls into strings, so that a test can
 * compare a sequence, order included, with a plain list. Tests that look only at the cells build
 * the screen without a sink. Attributes appear in decimal in the recorded strings but mostly in
 * hex in the cell checks, so 0x17 in one is 23 in the other. Every test builds its own screen, so
 * no state passes between them.
 */
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace tolvar {
namespace {

// Records the sink calls as short strings, in order.
class RecordingSink : public ScreenSink {
 public:
  // "put row,column text attribute": one call, its text, its first colour.
  void PutCells(int row, int column, std::span<const Cell> cells) override {
    std::string text;
    for (const Cell& cell : cells) text += static_cast<char>(cell.character);
    // Reading the front cell needs a non-empty span. Write keeps to that: its loop ends when the
    // text is used up, and the cursor column never rests past 80, so a part holds at least one
    // cell.
    calls.push_back("put " + std::to_string(row) + "," + std::to_string(column) + " " + text + " " +
                    std::to_string(cells.front().attribute));
  }
  void ClearScreen(uint8_t attribute) override {
    calls.push_back("cls " + std::to_string(attribute));
  }
  void ClearToEndOfLine(int row, int column, uint8_t attribute) override {
    calls.push_back("eol " + std::to_string(row) + "," + std::to_string(column) + " " +
                    std::to_string(attribute));
  }
  void ScrollUp(uint8_t attribute) override {
    calls.push_back("scroll " + std::to_string(attribute));
  }
  // Screen::Flush calls Present, not this. The record comes through the default Present, which
  // hands the cursor on to Flush, so overriding Present here would lose these entries.
  void Flush(int row, int column) override {
    calls.push_back("flush " + std::to_string(row) + "," + std::to_string(column));
  }
  // Grows for as long as the sink lives, so a test that wants just its last step clears it first
  // or looks at the back.
  std::vector<std::string> calls;
};

std::string Trimmed(const Screen& screen, int row) {
  std::string text = screen.RowText(row);
  // On a blank row the search returns npos, and adding 1 wraps it to 0, so the whole text is
  // erased and the result is empty. Leading and inner spaces stay.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

TEST(ScreenTest, StartsBlankInLightGreyWithTheCursorHome) {
  Screen screen;
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 1);
  EXPECT_EQ(screen.attribute(), 0x07);
  for (int row = 1; row <= Screen::kRows; ++row) {
    EXPECT_EQ(screen.RowText(row), std::string(80, ' '));
    EXPECT_EQ(screen.At(row, 80).attribute, 0x07);
  }
}

TEST(ScreenTest, GotoXYIgnoresPositionsOffTheScreen) {
  Screen screen;
  screen.GotoXY(10, 5);
  // Where just one coordinate is bad, as in {0, 5}, the other must not be taken either: the cursor
  // stays at 10,5 as a whole.
  const int off_screen[][2] = {{0, 5}, {81, 5}, {10, 0}, {10, 26}, {-1, -1}, {100, 100}};
  for (const auto& position : off_screen) {
    screen.GotoXY(position[0], position[1]);
    EXPECT_EQ(screen.WhereX(), 10) << position[0] << "," << position[1];
    EXPECT_EQ(screen.WhereY(), 5) << position[0] << "," << position[1];
  }
  screen.GotoXY(80, 25);
  EXPECT_EQ(screen.WhereX(), 80);
  EXPECT_EQ(screen.WhereY(), 25);
}

TEST(ScreenTest, WritingColumn80MovesTheCursorToTheNextRowAtOnce) {
  RecordingSink sink;
  Screen screen(&sink);
  // From column 79 there is room for 81 - 79 = 2 characters, so "ab" fills the row exactly and the
  // cursor must wrap with no text left to write.
  screen.GotoXY(79, 3);
  screen.Write("ab");
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 4);
  EXPECT_EQ(screen.At(3, 79).character, 'a');
  EXPECT_EQ(screen.At(3, 80).character, 'b');
  screen.Write("c");
  EXPECT_EQ(screen.At(4, 1).character, 'c');
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"put 3,79 ab 7", "put 4,1 c 7"}));
}

// A text is told to the sink a row's part at a time, each part where it
// lands, and a scroll between the parts where the bottom row filled up.
TEST(ScreenTest, TextReachesTheSinkInOnePartPerRow) {
  RecordingSink sink;
  Screen screen(&sink);
  screen.GotoXY(75, 3);
  // Six bytes fill columns 75 to 80 of row 3, the next 80 take all of row 4, and the last two land
  // on row 5.
  screen.Write(std::string(6, 'a') + std::string(80, 'b') + "cc");
  screen.GotoXY(79, 25);
  screen.Write("xyz");
  EXPECT_EQ(sink.calls, (std::vector<std::string>{
                            "put 3,75 aaaaaa 7", "put 4,1 " + std::string(80, 'b') + " 7",
                            "put 5,1 cc 7", "put 25,79 xy 7", "scroll 7", "put 25,1 z 7"}));
  // "xy" was reported on row 25 but is found on row 24, because the scroll came before "z" was
  // written.
  EXPECT_EQ(screen.At(24, 80).character, 'y');
  EXPECT_EQ(screen.At(25, 1).character, 'z');
}

TEST(ScreenTest, WrapOnRow25ScrollsAsSoonAsColumn80IsWritten) {
  RecordingSink sink;
  Screen screen(&sink);
  screen.Write("top");
  screen.GotoXY(1, 25);
  screen.Write("last");
  screen.GotoXY(80, 25);
  // Changed after the other text was written, so that the row scrolled in can be seen to take the
  // current attribute, 0x17, rather than that of the old bottom row.
  screen.SetBackground(1);
  screen.Write("Z");
  // The scroll has already happened: row 25 is new and blank in the current
  // attribute, the old bottom row is on 24, the cursor is at 1,25.
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 25);
  EXPECT_EQ(Trimmed(screen, 24), "last" + std::string(75, ' ') + "Z");
  EXPECT_EQ(screen.RowText(25), std::string(80, ' '));
  EXPECT_EQ(screen.At(25, 1).attribute, 0x17);
  EXPECT_EQ(Trimmed(screen, 1), "");  // "top" scrolled off
  // Stops the test here if there are too few calls, since size() - 2 is unsigned and would wrap to
  // a huge index.
  ASSERT_GE(sink.calls.size(), 2u);
  EXPECT_EQ(sink.calls[sink.calls.size() - 2], "put 25,80 Z 23");
  EXPECT_EQ(sink.calls.back(), "scroll 23");
}

TEST(ScreenTest, LineEndOnRow25ScrollsAndOtherRowsJustMoveDown) {
  RecordingSink sink;
  Screen screen(&sink);
  // Labels each row with its own number. Two digits at most never reach column 80, so filling row
  // 25 does not scroll.
  for (int row = 1; row <= 25; ++row) {
    screen.GotoXY(1, row);
    screen.WriteNumber(row);
  }
  screen.GotoXY(5, 10);
  screen.WriteLine();
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 11);
  EXPECT_EQ(Trimmed(screen, 1), "1");

  // Drops the records of the labelling, so that the comparison below shows that a line end on row
  // 25 causes a scroll and nothing else.
  sink.calls.clear();
  screen.GotoXY(40, 25);
  screen.WriteLine();
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 25);
  for (int row = 1; row <= 24; ++row) EXPECT_EQ(Trimmed(screen, row), std::to_string(row + 1));
  EXPECT_EQ(Trimmed(screen, 25), "");
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"scroll 7"}));
}

TEST(ScreenTest, ControlBytesAreStoredAsGlyphs) {
  Screen screen;
  // The length is given because the text ends in a zero byte, where construction from a plain C
  // string would stop. Ten bytes stored as ten glyphs leave the cursor at column 11.
  screen.Write(std::string("\x1b[2J\r\n\a\b\t\0", 10));
  EXPECT_EQ(screen.WhereX(), 11);
  EXPECT_EQ(screen.WhereY(), 1);
  EXPECT_EQ(screen.At(1, 1).character, 0x1b);
  EXPECT_EQ(screen.At(1, 5).character, '\r');
  EXPECT_EQ(screen.At(1, 6).character, '\n');
  EXPECT_EQ(screen.At(1, 10).character, 0);
}

TEST(ScreenTest, ClearScreenBlanksInTheCurrentAttributeAndHomes) {
  RecordingSink sink;
  Screen screen(&sink);
  screen.GotoXY(30, 12);
  screen.Write("text");
  screen.SetForeground(14);
  screen.SetBackground(4);
  screen.ClearScreen();
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 1);
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(screen.RowText(row), std::string(80, ' '));
    // ASSERT rather than EXPECT, so a wrong attribute ends the test at the first bad cell instead
    // of reporting up to 2000 of them.
    for (int column = 1; column <= 80; ++column) ASSERT_EQ(screen.At(row, column).attribute, 0x4E);
  }
  EXPECT_EQ(sink.calls.back(), "cls 78");
}

TEST(ScreenTest, ClearToEndOfLineBlanksFromTheCursorAndKeepsIt) {
  RecordingSink sink;
  Screen screen(&sink);
  screen.GotoXY(1, 7);
  screen.Write(std::string(80, 'x'));
  // Filling the row wrapped the cursor to row 8, so it has to be put back on row 7 before
  // clearing.
  screen.GotoXY(11, 7);
  screen.SetBackground(2);
  screen.ClearToEndOfLine();
  EXPECT_EQ(screen.WhereX(), 11);
  EXPECT_EQ(screen.WhereY(), 7);
  EXPECT_EQ(screen.RowText(7), std::string(10, 'x') + std::string(70, ' '));
  EXPECT_EQ(screen.At(7, 10).attribute, 0x07);
  EXPECT_EQ(screen.At(7, 11).attribute, 0x27);
  EXPECT_EQ(screen.At(7, 80).attribute, 0x27);
  EXPECT_EQ(screen.RowText(8), std::string(80, ' '));
  EXPECT_EQ(sink.calls.back(), "eol 7,11 39");
}

struct ColourCase {
  int foreground;
  int background;
  uint8_t expected;  // starting from 0x07
};

TEST(ScreenTest, ColourSetters) {
  const ColourCase cases[] = {
      {14, 1, 0x1E},                  // yellow on blue
      {0, 7, 0x70},                   // black on light grey
      {15, 9, 0x1F},                  // background 9 shows as blue
      {15, 15, 0x7F},                 // background 15 shows as light grey
      {15, 16, 0x0F},                 // above 15: black
      {15, -1, 0x0F},                 // below 0: black
      {16, 0, 0x80},                  // 16-255 blink in colour mod 16
      {30, 3, 0xBE},                  // blinking yellow on cyan
      {255, 0, 0x8F}, {-1, 0, 0x0F},  // undocumented: low nibble, no blink
      {-16, 0, 0x00}, {256, 0, 0x00},
  };
  // A new screen for each case, because either setter keeps bits left by the one before. For {30,
  // 3}, 30 gives 0x80 | 14 = 0x8E, and background 3 adds 0x30, making 0xBE.
  for (const ColourCase& c : cases) {
    Screen screen;
    screen.SetForeground(c.foreground);
    screen.SetBackground(c.background);
    EXPECT_EQ(screen.attribute(), c.expected) << c.foreground << " on " << c.background;
  }
}

TEST(ScreenTest, EachSetterKeepsTheOtherHalfOfTheAttribute) {
  Screen screen;
  screen.SetForeground(14);
  screen.SetBackground(1);
  screen.SetBackground(5);
  EXPECT_EQ(screen.attribute(), 0x5E);  // the yellow stays
  // 20 is stored as 0x80 | 4 = 0x84, and the background bits 0x50 are kept, which gives 0xD4.
  screen.SetForeground(20);             // blinking red
  EXPECT_EQ(screen.attribute(), 0xD4);
  screen.SetBackground(-3);  // blink is not the background's
  EXPECT_EQ(screen.attribute(), 0x84);
  screen.SetForeground(2);  // a plain colour ends the blink
  EXPECT_EQ(screen.attribute(), 0x02);
  screen.Write("g");
  EXPECT_EQ(screen.At(1, 1).attribute, 0x02);
}

TEST(ScreenTest, WriteNumberRightAlignsInTheMinimumWidth) {
  // The width is a minimum: 12345 in 3 columns is not cut, and a negative width pads nothing. The
  // minus sign counts as a column, so -7 in 4 gets two spaces.
  struct {
    long long value;
    int width;
    const char* text;
  } const cases[] = {
      {0, 0, "0"},
      {42, 0, "42"},
      {42, 5, "   42"},
      {-7, 0, "-7"},
      {-7, 4, "  -7"},
      {12345, 3, "12345"},
      {-120, 4, "-120"},
      {5, -2, "5"},
      {2147483647, 0, "2147483647"},
      {-32768, 8, "  -32768"},
  };
  for (const auto& c : cases) {
    Screen screen;
    screen.GotoXY(3, 2);
    screen.WriteNumber(c.value, c.width);
    const std::string text = c.text;
    // The number starts at column 3, which is index 2 of the row's text. The cursor check after it
    // shows that nothing was written beyond the expected text.
    EXPECT_EQ(screen.RowText(2).substr(2, text.size()), text) << c.value << " width " << c.width;
    EXPECT_EQ(screen.WhereX(), 3 + static_cast<int>(text.size())) << c.value;
  }
}

TEST(ScreenTest, FlushReportsTheCursor) {
  RecordingSink sink;
  Screen screen(&sink);
  // GotoXY takes the column first while the sink is told the row first, so unequal values are used
  // to show up a swap.
  screen.GotoXY(17, 9);
  screen.Flush();
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"flush 9,17"}));
  Screen no_sink;
  no_sink.Flush();  // must not crash without a sink
  no_sink.Write("ok");
  EXPECT_EQ(no_sink.At(1, 2).character, 'k');
}

}  // namespace
}  // namespace tolvar
