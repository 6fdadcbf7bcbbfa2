/*
 * Checks the idle limit through ReadKeyCode, with a keyboard script whose pauses move a clock of
 * its own. IdleConsole joins that script to a real Screen and a log, and the tests queue pauses
 * and keys before they read. They then compare the key or exception, the overlays logged and the
 * signal flags. Pauses are set exactly at a deadline or one millisecond short of it to pin down
 * which side wins.
 */
#include "console/idle_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "console/choice_bar.h"
#include "console/keys.h"
#include "platform/termination.h"
#include "testing/screen_log.h"
#include "testing/test_platform.h"

namespace tolvar {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::ScreenLog;
using testing::ScriptedKeyboard;
using testing::TestPlatform;

// A console whose screen reports to a log that also notes, for each warning,
// the moment on the key script's clock and whether the frame under it was
// the model's as it stood.
struct IdleConsole {
  // Notes the state first and then passes the overlay on to ScreenLog, so the log still gets the
  // entry that Overlays() looks for.
  struct Sink : ScreenLog {
    void PresentOverlay(const Frame& frame, int row, const FrameRow& cells, bool bell,
                        int cursor_row, int cursor_column) override {
      shown_at.push_back(keys->now());
      over_model.push_back(frame == screen->frame());
      ScreenLog::PresentOverlay(frame, row, cells, bell, cursor_row, cursor_column);
    }
    // Both pointers stay null until the IdleConsole constructor's body fills them in, because the
    // screen is built after the sink; an overlay before that would dereference null.
    ScriptedKeyboard* keys = nullptr;
    const Screen* screen = nullptr;
    std::vector<milliseconds> shown_at;
    std::vector<bool> over_model;
  };

  // The limit's colour is a pointer to this object's own member, so a test can change
  // colour_number between two reads, and a copied IdleConsole would still point into the original.
  explicit IdleConsole(int limit_seconds, uint8_t colour = 13) : colour_number(colour) {
    sink.keys = &test.keys;
    sink.screen = &screen;
    console.idle.seconds = limit_seconds;
    console.idle.warning_colour = &colour_number;
  }

  ScriptedKeyboard& keys() { return test.keys; }
  std::vector<std::string> Overlays() const {
    std::vector<std::string> found;
    for (const std::string& entry : sink.entries) {
      // A match at position 0 means the entry starts with "overlay"; text drawn elsewhere that
      // contains the word does not count.
      if (entry.rfind("overlay", 0) == 0) found.push_back(entry);
    }
    return found;
  }

  // The order of these members matters: screen takes the sink's address, platform is built from
  // screen and test, and console refers to platform, so each must come after what it uses.
  uint8_t colour_number;
  TestPlatform test;
  Sink sink;
  Screen screen{&sink};
  Platform platform{screen, test.keys, test.files, test.machine, test.signals};
  Console console{platform};
};

const std::string kWarning60 =
    "overlay 25 'Are you still there? Press a key, or this call leaves the bank in 60 seconds.' "
    "13/0 bell";

struct WarningCase {
  int limit;
  int warn_after;
};
void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.limit << "s"; }

class IdleWarningTimeTest : public ::testing::TestWithParam<WarningCase> {};

TEST_P(IdleWarningTimeTest, AMinuteBeforeTheEndOrHalfWay) {
  EXPECT_EQ(IdleWarningAfter(GetParam().limit), GetParam().warn_after);
}

// The two rules meet at 120, where both give 60; at 121 the minute before the end wins, 61 against
// 60. For 11 the half is rounded down to 5. The first and last limits are the shortest and longest
// allowed.
INSTANTIATE_TEST_SUITE_P(Limits, IdleWarningTimeTest,
                         ::testing::Values(WarningCase{10, 5}, WarningCase{11, 5},
                                           WarningCase{100, 50}, WarningCase{120, 60},
                                           WarningCase{121, 61}, WarningCase{300, 240},
                                           WarningCase{7200, 7140}),
                         [](const auto& info) { return std::to_string(info.param.limit) + "s"; });

TEST(IdleLimitTest, WarnsOnceAtItsTimeAndGivesTheRowBack) {
  IdleConsole c(300);
  c.screen.GotoXY(1, 25);
  c.screen.Write("Deposit time to your account");
  // A key due exactly at 240 seconds comes too late for the first wait, so the warning is shown
  // and the second wait takes the key.
  c.keys().Pause(240s).Type("y");
  const Frame before = c.screen.frame();
  EXPECT_EQ(ReadKeyCode(c.console), (Key{'y', false}));
  ASSERT_EQ(c.Overlays(), std::vector<std::string>{kWarning60});
  EXPECT_EQ(c.sink.shown_at, std::vector<milliseconds>{240s});
  EXPECT_EQ(c.sink.over_model, std::vector<bool>{true});
  // The model never held the warning; a flush after it paints row 25 back.
  EXPECT_EQ(c.screen.frame(), before);
  // The 28 characters written from column 1 leave the cursor at column 29, and the overlay has not
  // moved it.
  EXPECT_EQ(c.sink.entries.back(), "flush 25,29");
}

TEST(IdleLimitTest, AKeyBeforeTheWarningShowsNone) {
  IdleConsole c(300);
  c.keys().Pause(240s - 1ms).Type("y");
  EXPECT_EQ(ReadKeyCode(c.console), (Key{'y', false}));
  EXPECT_TRUE(c.Overlays().empty());
}

TEST(IdleLimitTest, EndsAtTheLimitAsAHangUpThatLeavesTheLineAlone) {
  IdleConsole c(300);
  c.keys().Pause(300s).Type("late");
  EXPECT_THROW(ReadKeyCode(c.console), CallerHangUp);
  // The two waits, 240 and 60 seconds, add up to the limit.
  EXPECT_EQ(c.keys().now(), 300s);
  EXPECT_TRUE(c.console.idle.reached);
  EXPECT_EQ(c.Overlays().size(), 1u);
  // Raised, so a real hang-up cannot cut the write-back short; not flagged,
  // so the terminal goes on drawing the closing box for the caller.
  EXPECT_TRUE(c.test.signals.hang_up_raised);
  EXPECT_EQ(c.test.signals.hang_up_requested, 0);
}

TEST(IdleLimitTest, AKeyJustBeforeTheEndIsTheKey) {
  IdleConsole c(300);
  c.keys().Pause(300s - 1ms).Extended(scan::kUp);
  EXPECT_EQ(ReadKeyCode(c.console), (Key{scan::kUp, true}));
  EXPECT_FALSE(c.console.idle.reached);
  EXPECT_EQ(c.Overlays().size(), 1u) << "one warning per idle spell";
}

TEST(IdleLimitTest, AKeyWhoseFirstByteCameInTimeIsReadWholeAfterTheDeadline) {
  IdleConsole c(300);
  // Only the 0 is read under the limit. The scan code is read without one, so even an hour between
  // the two neither warns nor ends the call; "H" is 72, the code of Up.
  c.keys().Pause(240s - 1ms).Type(std::string_view("\0", 1)).Pause(1h).Type("H");
  EXPECT_EQ(ReadKeyCode(c.console), (Key{scan::kUp, true}));
  EXPECT_TRUE(c.Overlays().empty());
  EXPECT_FALSE(c.console.idle.reached);
}

TEST(IdleLimitTest, EveryKeyStartsANewSpell) {
  IdleConsole c(300);
  c.keys().Pause(250s).Type("a").Pause(250s).Type("b").Pause(299s).Type("c");
  EXPECT_EQ(ReadKeyCode(c.console).code, 'a');
  EXPECT_EQ(ReadKeyCode(c.console).code, 'b');
  EXPECT_EQ(ReadKeyCode(c.console).code, 'c');
  // Each spell counts from the previous key: 240, then 250 + 240 = 490, then 500 + 240 = 740.
  EXPECT_EQ(c.sink.shown_at, (std::vector<milliseconds>{240s, 490s, 740s}));
  EXPECT_FALSE(c.console.idle.reached);
}

TEST(IdleLimitTest, TheDoorsOwnWaitsBetweenKeysAreNotTheCallersIdleness) {
  // Two minutes of the door's own waiting (a lock, a pause) between keys
  // the caller sent a little under the warning apart.
  IdleConsole c(300);
  c.keys().Pause(239s).Type("a").Pause(239s).Type("b");
  EXPECT_EQ(ReadKeyCode(c.console).code, 'a');
  // Together the waits come to 598 seconds, well over the limit, but each key read sees only its
  // own 239.
  Delay(c.console, 120000);
  EXPECT_EQ(ReadKeyCode(c.console).code, 'b');
  EXPECT_EQ(c.test.machine.total_delay_ms(), 120000u);
  EXPECT_TRUE(c.Overlays().empty());
}

TEST(IdleLimitTest, AHangUpOrBreakDuringTheWarningEndsAsItsOwn) {
  {
    IdleConsole c(300);
    c.keys().Pause(250s).HangUp();
    EXPECT_THROW(ReadKeyCode(c.console), CallerHangUp);
    EXPECT_FALSE(c.console.idle.reached);
    // The flag tells a real hang-up from the limit's end, which raises the same exception but
    // leaves this at 0.
    EXPECT_EQ(c.test.signals.hang_up_requested, 1);
  }
  IdleConsole c(300);
  c.keys().Pause(250s).Break();
  try {
    ReadKeyCode(c.console);
    ADD_FAILURE() << "no stop";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.exit_code, 255);
  }
  EXPECT_FALSE(c.console.idle.reached);
}

TEST(IdleLimitTest, TheWarningTakesTheColourAsItIsThenAndSixteenUpBlinks) {
  // 30 is 16 + 14, so the log shows colour 14 with the blink mark; a limit of 100 warns at 50 with
  // 50 seconds left.
  IdleConsole c(100, 30);  // 30: blinking yellow
  c.keys().Pause(50s).Type("a");
  ReadKeyCode(c.console);
  c.colour_number = 2;
  c.keys().Pause(50s).Type("b");
  ReadKeyCode(c.console);
  const std::string text =
      "'Are you still there? Press a key, or this call leaves the bank in 50 seconds.'";
  EXPECT_EQ(c.Overlays(), (std::vector<std::string>{"overlay 25 " + text + " 14/0* bell",
                                                    "overlay 25 " + text + " 2/0 bell"}));
}

TEST(IdleLimitTest, WithoutALimitTheReadWaitsAsLongAsItTakes) {
  // Zero seconds takes the plain blocking read, which has no deadline to warn at.
  IdleConsole c(0);
  c.keys().Pause(24h).Type("x");
  EXPECT_EQ(ReadKeyCode(c.console).code, 'x');
  EXPECT_EQ(c.keys().now(), 24h);
  EXPECT_TRUE(c.Overlays().empty());
}

TEST(IdleLimitTest, TheKeyThatAnswersTheWarningActsOnTheScreenBelow) {
  // The same yes/no question answered at once and after the warning: the
  // same answer and the same screen.
  auto answer = [](milliseconds pause, Frame& frame) {
    IdleConsole c(300);
    c.screen.GotoXY(1, 25);
    c.screen.Write("Adjust? ");
    c.keys().Pause(pause).Type("y");
    const bool yes = AskYesNo(c.console);
    // The frame is copied out because the console and its screen end with this call.
    frame = c.screen.frame();
    return yes;
  };
  Frame at_once{}, after_warning{};
  EXPECT_TRUE(answer(0s, at_once));
  EXPECT_TRUE(answer(250s, after_warning));
  EXPECT_EQ(after_warning, at_once);
}

}  // namespace
}  // namespace tolvar
