/*
 * Types scripted keys into the text field and checks the returned text, the row left on the screen
 * and the cursor. The field lies at column 15 of row 9 in each test, so 14 columns stand before
 * it. One table covers the editing and case rules by their results, while the log tests pin down
 * single writes and where the cursor waits for a key. Each script ends with Enter or Esc, without
 * which the entry would go on reading.
 */
#include "console/text_field.h"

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

// A row as TestPlatform::Row shows it: without trailing blanks.
std::string Trimmed(std::string text) {
  const size_t end = text.find_last_not_of(' ');
  // For a text of blanks alone, or an empty one, nothing is found and the erase starts at 0,
  // leaving "". For "a  " the last letter is at 0 and the erase starts at 1.
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

TextField Field(std::string_view initial, uint8_t width, uint8_t case_mode) {
  TextField field;
  field.Column = 15;
  field.Row = 9;
  field.FieldColour = 14;
  field.FieldBackground = 1;
  field.Width = width;
  // Initial is a view, so the text passed in must outlive the field; the tests pass string
  // literals.
  field.Initial = initial;
  field.CaseMode = case_mode;
  return field;
}

TEST(EditTextFieldTest, ReturnsWhatWasTypedWithTheCaseRulesAndEditing) {
  // CaseMode 1 raises only the first key, and emptying the entry by Backspace makes the next key
  // first again. In "a", Backspace, F1, "b" the F1 uses up that turn, so the "b" stays small. That
  // script is split into two literals because "\x01b" would be read as a single hex escape.
  const struct {
    const char* name;
    const char* initial;
    uint8_t width;
    uint8_t case_mode;
    std::string keys;  // "\x01" stands for F1 (an extended key)
    std::string result;
  } cases[] = {
      {"all capitals", "", 25, 2, "smith jr.\r", "SMITH JR."},
      {"capitals leave other codes", "", 25, 2, "m\x84ller\r", "M\x84LLER"},
      {"first capital", "", 25, 1, "hello\r", "Hello"},
      {"first capital again after emptying", "", 25, 1, "ab\b\bcd\r", "Cd"},
      {"an extended key after emptying starts the entry", "", 25, 1,
       "a\b\x01"
       "b\r",
       "b"},
      {"as typed", "", 25, 0, "MiXed\r", "MiXed"},
      {"other case modes keep letters", "", 25, 7, "abc\r", "abc"},
      {"enter takes the default", "abc", 25, 0, "\r", "abc"},
      {"esc at once gives empty text", "abc", 25, 0, "\x1b", ""},
      {"esc after typing gives what was typed", "abc", 25, 0, "x\x1b", "x"},
      {"enter takes the default unconverted", "abc", 25, 2, "\r", "abc"},
      {"the fourth letter is dropped", "", 3, 0, "abcd\r", "abc"},
      {"dropped, then room after backspace", "", 3, 0, "abcd\bz\r", "abz"},
      {"backspace first wipes the default", "abc", 25, 0, "\b\r", ""},
      {"a function key first wipes the default", "abc", 25, 0, "\x01\r", ""},
      {"width 0 takes nothing", "", 0, 0, "abc\r", ""},
      {"control codes are text", "", 25, 0, std::string("a\x02\x7f\r"), "a\x02\x7f"},
  };
  for (const auto& c : cases) {
    TestPlatform test;
    Console console{test.platform};
    for (char key : c.keys) {
      if (key == '\x01') {
        test.keys.Extended(scan::kF1);
      } else {
        test.keys.Type(std::string(1, key));
      }
    }
    EXPECT_EQ(EditTextField(console, Field(c.initial, c.width, c.case_mode)), c.result) << c.name;
    // Nothing left over means the entry ended at the script's last key and not before it.
    EXPECT_EQ(test.keys.remaining(), 0u) << c.name;
    // An empty result would leave 14 bare blanks, which Row drops, so the expected text is trimmed
    // the same way.
    EXPECT_EQ(test.Row(9), Trimmed(std::string(14, ' ') + c.result)) << c.name;
    EXPECT_EQ(test.screen.WhereX(), 1) << c.name;
    EXPECT_EQ(test.screen.WhereY(), 10) << c.name;
  }
}

TEST(EditTextFieldTest, ShowsWidthColumnsInTheFieldColoursWithTheCursorAtTheStart) {
  LoggedConsole logged;
  logged.keys().Type("ab\b").Enter();
  EXPECT_EQ(EditTextField(logged.console, Field("", 25, 2)), "A");
  const std::vector<Frame> frames = logged.log.Frames();
  // Each read flushes first, which closes a frame. Four keys give four flushes, and what is
  // written after the last one makes the fifth frame.
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0], Frame{"9,15 '" + std::string(25, ' ') + "' 14/1"});
  // Drawing the 25 blanks moves the cursor to the right, so it must be brought back to column 15
  // before the first read.
  EXPECT_EQ(logged.log.entries[1], "flush 9,15");
  EXPECT_EQ(frames[1], Frame{"9,15 'A' 14/1"});
  EXPECT_EQ(frames[2], Frame{"9,16 'B' 14/1"});
  EXPECT_EQ(frames[3], Frame{"9,16 ' ' 14/1"});  // backspace: a blank, the cursor back on it
  EXPECT_EQ(logged.log.entries.back(), "9,15 'A' 14/0");
  const std::vector<std::string> cursor_at_reads = {"flush 9,15", "flush 9,16", "flush 9,17",
                                                    "flush 9,16"};
  std::vector<std::string> flushes;
  for (const std::string& entry : logged.log.entries) {
    // rfind with position 0 matches only at the start of the entry, which makes it a prefix test.
    if (entry.rfind("flush", 0) == 0) flushes.push_back(entry);
  }
  EXPECT_EQ(flushes, cursor_at_reads);
}

// Width limits typed characters, not the default: all six letters show in a field of width 3. The
// wipe must therefore count the default's length, or "def" would stay on the screen.
TEST(EditTextFieldTest, TheFirstKeyWipesTheWholeDefaultEvenWhenItIsWiderThanTheField) {
  LoggedConsole logged;
  logged.keys().Type("x").Enter();
  EXPECT_EQ(EditTextField(logged.console, Field("abcdef", 3, 0)), "x");
  const std::vector<Frame> frames = logged.log.Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], Frame{"9,15 'abcdef' 14/1"});  // no blanks behind a long default
  EXPECT_EQ(frames[1], (Frame{"9,15 '      ' 14/1", "9,15 'x' 14/1"}));
}

TEST(EditTextFieldTest, TheFinishClearsTheRowFromTheFieldOnBlack) {
  for (const char* keys : {"\r", "\x1b"}) {
    TestPlatform test;
    Console console{test.platform};
    test.screen.GotoXY(1, 9);
    // The prompt's 14 characters and 66 marks fill all 80 columns, so a cell the finish fails to
    // clear shows up as "#".
    test.screen.Write("User to Edit: " + std::string(66, '#'));
    test.keys.Type(keys);
    const std::string result = EditTextField(console, Field("abc", 25, 0));
    // Enter returns "abc", while Esc as the first key wipes the default and returns "", which
    // leaves only the prompt.
    EXPECT_EQ(test.Row(9), Trimmed("User to Edit: " + result)) << int(keys[0]);
    for (int column = 15; column <= 80; ++column) {
      EXPECT_EQ(test.Background(9, column), 0) << column;
      // The text colour is checked only under the result, columns 15 to 17 for "abc"; after Esc
      // there is none to check.
      if (column < 15 + int(result.size())) {
        EXPECT_EQ(test.Foreground(9, column), 14) << column;
      }
    }
  }
}

}  // namespace
}  // namespace tolvar
