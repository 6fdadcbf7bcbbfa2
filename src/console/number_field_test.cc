/*
 * Checks the reading of number text on its own, then the whole field, by queuing keys before
 * EditNumberField is called and comparing the result, the screen and the delay afterwards. Each
 * script must end the field itself, with Enter on an accepted number or with Esc. Where the final
 * screen is not enough, a logged console gives the drawing in frames, and replacement machines act
 * at the moment of the range message's pause.
 */
#include "console/number_field.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "console/keys.h"
#include "console/number_text.h"
#include "platform/keyboard.h"
#include "platform/termination.h"
#include "testing/screen_log.h"
#include "testing/test_platform.h"

namespace tolvar {
namespace {

using testing::LoggedConsole;
using testing::TestPlatform;
using Frame = std::vector<std::string>;

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Both ends of the 32-bit range are tried with their neighbours: 2147483648 is one too many and
// gives 0, while -2147483648 is still read, as the limit for negative text is one higher.
TEST(NumberFromTextTest, ReadsAnOptionalMinusAndDigitsElseZero) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"0", 0},
      {"45", 45},
      {"007", 7},
      {"-5", -5},
      {"-0", 0},
      {"2147483647", kMax},
      {"-2147483648", kMin},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"9999999999", 0},
      {"99999999999", 0},
      {"-99999999999", 0},
      {"", 0},
      {"-", 0},
      {"5-", 0},
      {"--5", 0},
      {"1-2", 0},
      {" 5", 0},
      {"+5", 0},
      {"12a", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberFromText(c.text), c.value) << '"' << c.text << '"';
  // A default can be far longer than a field: no overflow on the way.
  EXPECT_EQ(NumberFromText(std::string(255, '9')), 0);
  // Leading zeros keep the value at 0, so length alone refuses nothing; the run of nines above
  // gives up at its tenth digit, where 9999999999 passes the limit.
  EXPECT_EQ(NumberFromText(std::string(250, '0') + "12"), 12);
}

// Column 20, row 10 and colours 14 on 1 are fixed here, and the positions and attributes expected
// by the tests below depend on them.
NumberField Field(std::string_view initial, uint8_t width, int32_t low, int32_t high) {
  NumberField field;
  field.Column = 20;
  field.Row = 10;
  field.FieldColour = 14;
  field.FieldBackground = 1;
  field.Width = width;
  field.Low = low;
  field.High = high;
  field.Initial = initial;
  field.CheckRange = true;
  return field;
}

// Turns each character into one key press, with \x01 as the extended Left key, so that a table row
// can hold a whole session as plain text.
void Script(testing::ScriptedKeyboard& keys, std::string_view script) {
  for (char key : script) {
    if (key == '\x01') {
      keys.Extended(scan::kLeft);
    } else {
      keys.Type(std::string(1, key));
    }
  }
}

TEST(EditNumberFieldTest, TakesTheNumberTypedOrTheDefault) {
  const struct {
    const char* name;
    const char* initial;
    uint8_t width;
    int32_t low, high;
    // A literal is split after \x01 when a hex digit follows, since "\x015" would be read as a
    // single escape.
    const char* keys;  // "\x01" stands for the Left arrow
    int32_t result;
    // How often the range message appears. Each time costs one full pause, so two refusals must
    // add up to 3000 ms of delay.
    int refusals;
  } cases[] = {
      {"enter takes the default", "0", 3, 0, 100, "\r", 0, 0},
      {"default of a current value", "250", 5, 0, 1000, "\r", 250, 0},
      {"the first key wipes the default", "0", 3, 0, 100, "45\r", 45, 0},
      {"the fourth digit is dropped", "0", 3, 0, 1000, "1234\r", 123, 0},
      {"backspace edits", "0", 3, 0, 1000, "12\b3\r", 13, 0},
      {"backspace on empty does nothing", "7", 3, 0, 1000, "\b\b4\r", 4, 0},
      {"a minus after a digit counts as 0", "9", 3, 0, 100, "5-\r", 0, 0},
      {"letters and cursor keys are no keys", "9", 3, 0, 100,
       "a\x01"
       "5x\r",
       5, 0},
      {"a letter first leaves empty text, 0", "9", 3, 0, 100, "q\r", 0, 0},
      {"esc at once gives 0", "42", 3, 10, 100, "\x1b", 0, 0},
      {"esc after typing gives 0", "42", 3, 10, 100, "55\x1b", 0, 0},
      {"negative inside the range", "0", 4, -100, 100, "-42\r", -42, 0},
      {"out of range, then a good number", "0", 3, 0, 100, "-5\r7\r", 7, 1},
      {"empty entry is 0, refused", "0", 4, 1, 1440, "\b\r1440\r", 1440, 1},
      {"refused twice then esc", "0", 4, 1, 1440, "0\r2000\r\x1b", 0, 2},
      {"refused, then the default again", "5", 4, 1, 1440, "0\r\r", 5, 1},
      {"width 0 means 11", "0", 0, kMin, kMax, "-2147483648\r", kMin, 0},
      {"width 20 means 11", "0", 20, kMin, kMax, "123456789012\r", 0, 0},
      {"the largest number", "0", 11, 0, kMax, "2147483647\r", kMax, 0},
      {"ten nines count as 0", "0", 11, 0, kMax, "9999999999\r", 0, 0},
      {"eleven nines count as 0 and are refused", "0", 11, 1, kMax, "99999999999\r1\r", 1, 1},
  };
  for (const auto& c : cases) {
    TestPlatform test;
    Console console{test.platform};
    Script(test.keys, c.keys);
    EXPECT_EQ(EditNumberField(console, Field(c.initial, c.width, c.low, c.high)), c.result)
        << c.name;
    // Keys left over would mean the field ended too early, for example by accepting a number it
    // should have refused.
    EXPECT_EQ(test.keys.remaining(), 0u) << c.name;
    EXPECT_EQ(test.machine.total_delay_ms(), uint64_t{kRangeMessageMs} * c.refusals) << c.name;
    // The closing WriteLine moves from row 10 to the start of row 11, after Esc as well as after
    // Enter.
    EXPECT_EQ(test.screen.WhereX(), 1) << c.name;
    EXPECT_EQ(test.screen.WhereY(), 11) << c.name;
  }
}

// Extended keys whose scan codes are the codes of keys the field acts on
// (Alt-M is 50, "2"; Alt-X 45, "-"): each is no key at all.
TEST(EditNumberFieldTest, AnExtendedKeyIsNeverTheCharacterWithItsCode) {
  const struct {
    uint8_t scan_code;
    const char* stands_for;
  } cases[] = {
      {50, "2"}, {45, "-"}, {kKeyEnter, "Enter"}, {kKeyEsc, "Esc"}, {kKeyBackspace, "Backspace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stands_for);
    TestPlatform test;
    Console console{test.platform};
    // Only a key that is ignored leaves "41". Taken as its character, 50 would give 421, "-" would
    // give "4-1" and so 0, Enter would stop at 4, Esc would return 0 and Backspace would leave 1.
    test.keys.Type("4").Extended(c.scan_code).Type("1").Enter();
    EXPECT_EQ(EditNumberField(console, Field("0", 5, 0, 1000)), 41);
    EXPECT_EQ(test.keys.remaining(), 0u);
  }
}

TEST(EditNumberFieldTest, WithoutTheRangeCheckAnyNumberIsTaken) {
  TestPlatform test;
  Console console{test.platform};
  test.keys.Type("-5\r");
  NumberField field = Field("0", 3, 0, 100);
  // Low and High stay at 0 and 100, so -5 would be refused if the switch were not honoured.
  field.CheckRange = false;
  EXPECT_EQ(EditNumberField(console, field), -5);
  EXPECT_EQ(test.machine.total_delay_ms(), 0u);
}

TEST(EditNumberFieldTest, TheResultIsRightAlignedOnBlackInTheFieldsWidth) {
  const struct {
    const char* initial;
    uint8_t width;
    const char* keys;
    std::string shown;  // from column 20
  } cases[] = {
      {"0", 3, "\r", "  0"},      {"0", 3, "45\r", " 45"},     {"0", 0, "-7\r", "         -7"},
      {"42", 5, "\x1b", "    0"}, {"12345", 3, "\r", "12345"},  // longer than the field: written
                                                                // whole
  };
  for (const auto& c : cases) {
    TestPlatform test;
    Console console{test.platform};
    Script(test.keys, c.keys);
    // The wide range accepts each of these numbers, so no refusal disturbs the row before it is
    // compared.
    EditNumberField(console, Field(c.initial, c.width, -100000, 100000));
    // Column 20 is index 19 of the row text.
    EXPECT_EQ(test.screen.RowText(10).substr(19, c.shown.size()), c.shown) << c.keys;
    for (int column = 20; column < 20 + int(c.shown.size()); ++column) {
      // Only the background is set to 0 before the final write; the foreground is still the
      // field's 14.
      EXPECT_EQ(test.Foreground(10, column), 14) << c.keys << " " << column;
      EXPECT_EQ(test.Background(10, column), 0) << c.keys << " " << column;
    }
  }
}

TEST(EditNumberFieldTest, ShowsTheDefaultInTheFieldAndKeepsTheCursorBehindTheText) {
  LoggedConsole logged;
  logged.keys().Type("1234").Type("\b").Enter();
  EXPECT_EQ(EditNumberField(logged.console, Field("0", 3, 0, 1000)), 12);
  const std::vector<Frame> frames = logged.log.Frames();
  // Six keys give six frames, each holding what was drawn before that key was read, and the
  // seventh holds the final number written after Enter.
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(frames[0], Frame{"10,20 '0  ' 14/1"});
  EXPECT_EQ(frames[1], (Frame{"10,20 ' ' 14/1", "10,20 '1' 14/1"}));  // the 0 wiped first
  EXPECT_EQ(frames[4], Frame{});                                      // the dropped 4
  // Backspace blanks column 22, where the 3 stood; the dropped 4 never reached the text, so "12"
  // is left.
  EXPECT_EQ(frames[5], Frame{"10,22 ' ' 14/1"});
  EXPECT_EQ(frames[6], (Frame{"10,20 ' 12' 14/0"}));
  // The position at each flush shows where the cursor waits for a key: at the start of the
  // default, then one further per digit, and back at 22 after the Backspace.
  std::vector<std::string> flushes;
  for (const std::string& entry : logged.log.entries) {
    if (entry.rfind("flush", 0) == 0) flushes.push_back(entry);
  }
  // Behind the dropped digit the cursor stands at Column + Width.
  EXPECT_EQ(flushes, (std::vector<std::string>{"flush 10,20", "flush 10,21", "flush 10,22",
                                               "flush 10,23", "flush 10,23", "flush 10,22"}));
}

// Notes the row at the moment of the range message's pause.
class PauseProbeMachine : public testing::FakeMachine {
 public:
  explicit PauseProbeMachine(Screen& screen) : screen_(screen) {}
  // The row is read while the message still stands, because ShowRangeMessage clears it only after
  // the delay returns. The call is passed on so that the total delay is still counted.
  void Delay(uint32_t milliseconds) override {
    rows.push_back(screen_.RowText(10));
    attributes.push_back(screen_.At(10, 20).attribute);
    FakeMachine::Delay(milliseconds);
  }
  std::vector<std::string> rows;
  std::vector<uint8_t> attributes;

 private:
  Screen& screen_;
};

TEST(EditNumberFieldTest, ARefusalShowsTheRangeForAPauseThenTheDefaultAgain) {
  const struct {
    int32_t low, high;
    std::string message;
  } cases[] = {
      {0, 100, "Out of Range [0-100]"},
      {1, 1440, "Out of Range [1-1440]"},
      {-10, -1, "Out of Range [-10--1]"},
  };
  for (const auto& c : cases) {
    LoggedConsole logged;
    PauseProbeMachine machine(logged.screen);
    // The same screen and keys as the logged console, with only the machine exchanged; the field
    // must run on the console built from this platform, or the probe sees no pause.
    Platform platform{logged.screen, logged.test.keys, logged.test.files, machine,
                      logged.test.signals};
    Console console{platform};
    logged.screen.GotoXY(1, 10);
    // Fills all 80 columns, 8 + 72, so that the clearing shows: columns 1 to 19 must survive and
    // everything from column 20 on must go.
    logged.screen.Write("Amount: " + std::string(72, '#'));
    // Drops the entries made by the preparation, so that frame 0 begins with the field's own
    // drawing.
    logged.log.entries.clear();
    logged.keys().Type("-50\r").Esc();
    // Esc gives 0 without a range check, even where the range is 1 to 1440 or -10 to -1.
    EXPECT_EQ(EditNumberField(console, Field("7", 3, c.low, c.high)), 0);

    ASSERT_EQ(machine.rows.size(), 1u);
    EXPECT_EQ(machine.rows[0], "Amount: " + std::string(11, '#') + c.message +
                                   std::string(80 - 19 - c.message.size(), ' '));
    EXPECT_EQ(machine.attributes[0], 0x07);
    EXPECT_EQ(machine.total_delay_ms(), kRangeMessageMs);
    const std::vector<Frame> frames = logged.log.Frames();
    ASSERT_EQ(frames.size(), 7u);  // 4 keys, the pause, Esc
    // Frames 0 to 3 end at the reads of "-", "5", "0" and Enter. The pause ends frame 4, so the
    // message is apart from the clearing and the default in frame 5.
    EXPECT_EQ(frames[4], (Frame{"eol 10,20 7/0", "10,20 '" + c.message + "' 7/0"}));
    // After the pause: the message goes, the field shows the default again.
    EXPECT_EQ(frames[5], (Frame{"eol 10,20 7/0", "10,20 '7  ' 14/1"}));
  }
}

TEST(EditNumberFieldTest, ABreakDuringTheRangeMessageUnwinds) {
  TestPlatform test;
  test.keys.Type("500\r");
  // Ctrl-Break pressed while the message stands.
  struct BreakingMachine : testing::FakeMachine {
    SignalFlags& flags;
    explicit BreakingMachine(SignalFlags& f) : flags(f) {}
    // Raises the flag in place of waiting, as if the key were pressed during the pause.
    void Delay(uint32_t) override { flags.break_requested = 1; }
  } machine(test.signals);
  Platform platform{test.screen, test.keys, test.files, machine, test.signals};
  Console breaking{platform};
  // The stop has to come out of the delay itself: no key is left in the script to end a second
  // attempt.
  EXPECT_THROW(EditNumberField(breaking, Field("0", 3, 0, 100)), ProgramStop);
  // The exception leaves before the second clearing, so the message is still on the row.
  EXPECT_EQ(test.Row(10), std::string(19, ' ') + "Out of Range [0-100]");
}

}  // namespace
}  // namespace tolvar
