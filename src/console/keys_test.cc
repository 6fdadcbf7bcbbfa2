#include "console/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/termination.h"
#include "testing/screen_log.h"
#include "testing/test_platform.h"

namespace tolvar {
namespace {

using testing::LoggedConsole;
using testing::TestPlatform;

TEST(ReadKeyCodeTest, TellsOrdinaryKeysFromExtendedKeysWithTheSameCode) {
  TestPlatform test;
  Console console{test.platform};
  test.keys.Type("H").Extended(scan::kUp).Type("\r").Extended(scan::kF1).Type("\xE1");
  test.keys.Extended(scan::kRight).Type("M");
  const struct {
    uint8_t code;
    bool extended;
  } expected[] = {{'H', false},  {72, true}, {13, false}, {59, true},
                  {0xE1, false}, {77, true}, {'M', false}};
  for (const auto& expect : expected) {
    const Key key = ReadKeyCode(console);
    EXPECT_EQ(key.code, expect.code);
    EXPECT_EQ(key.extended, expect.extended) << "code " << int(expect.code);
    // The test for a character or a scan code never takes one for the other.
    EXPECT_EQ(key.Is(expect.code), !expect.extended) << "code " << int(expect.code);
    EXPECT_EQ(key.IsScan(expect.code), expect.extended) << "code " << int(expect.code);
  }
  EXPECT_EQ(test.keys.remaining(), 0u);
}

// Records, at each read of the keyboard, whether the screen had just been
// flushed with the cursor where the program left it.
class FlushProbeKeyboard : public Keyboard {
 public:
  FlushProbeKeyboard(testing::ScreenLog& log, std::vector<KeyRead> script)
      : log_(log), script_(std::move(script)) {}
  KeyRead ReadByte() override {
    last_entry_at_read.push_back(log_.entries.empty() ? "" : log_.entries.back());
    KeyRead next = script_.at(next_++);
    return next;
  }
  std::vector<std::string> last_entry_at_read;

 private:
  testing::ScreenLog& log_;
  std::vector<KeyRead> script_;
  size_t next_ = 0;
};

TEST(ReadKeyCodeTest, FlushesWhatWasDrawnBeforeWaitingButNotBetweenTheBytesOfOneKey) {
  LoggedConsole logged;
  FlushProbeKeyboard keyboard(
      logged.log, {{KeyEvent::kByte, 'a'}, {KeyEvent::kByte, 0}, {KeyEvent::kByte, scan::kDown}});
  Platform platform{logged.screen, keyboard, logged.test.files, logged.test.machine,
                    logged.test.signals};
  Console console{platform};
  logged.screen.GotoXY(5, 7);
  logged.screen.Write("Prompt: ");
  EXPECT_EQ(ReadKeyCode(console), (Key{'a', false}));
  logged.screen.Write("x");
  EXPECT_EQ(ReadKeyCode(console), (Key{scan::kDown, true}));
  // The second byte of the extended key follows its 0 with no flush between.
  EXPECT_EQ(keyboard.last_entry_at_read,
            (std::vector<std::string>{"flush 7,13", "flush 7,14", "flush 7,14"}));
  EXPECT_EQ(logged.log.entries, (std::vector<std::string>{"7,5 'Prompt: ' 7/0", "flush 7,13",
                                                          "7,13 'x' 7/0", "flush 7,14"}));
}

TEST(ReadKeyCodeTest, BreakAndHangUpFromTheKeyboardUnwind) {
  {
    TestPlatform test;
    Console console{test.platform};
    test.keys.Break();
    try {
      ReadKeyCode(console);
      ADD_FAILURE() << "no ProgramStop";
    } catch (const ProgramStop& stop) {
      EXPECT_EQ(stop.exit_code, 255);
    }
  }
  {
    // SIGINT arriving while the read blocks: the keyboard reports the break
    // with the signal's flag set. It is taken, so the shutdown's own waits
    // do not stop on the same Ctrl-Break again.
    struct BreakDuringRead : Keyboard {
      SignalFlags& flags;
      explicit BreakDuringRead(SignalFlags& f) : flags(f) {}
      KeyRead ReadByte() override {
        flags.break_requested = 1;
        return {KeyEvent::kBreak, 0};
      }
    };
    TestPlatform test;
    BreakDuringRead keyboard(test.signals);
    Platform platform{test.screen, keyboard, test.files, test.machine, test.signals};
    Console console{platform};
    EXPECT_THROW(ReadKeyCode(console), ProgramStop);
    EXPECT_EQ(test.signals.break_requested, 0);
    EXPECT_NO_THROW(CheckSignals(test.signals));
  }
  // A hang-up in the middle of an extended key, and one on its own: both
  // raise CallerHangUp exactly once, so the waits of the write-back that
  // follows are not interrupted by the same hang-up again.
  for (bool mid_key : {false, true}) {
    TestPlatform test;
    Console console{test.platform};
    if (mid_key) test.keys.Type(std::string_view("\0", 1));
    test.keys.HangUp();
    EXPECT_THROW(ReadKeyCode(console), CallerHangUp) << "mid_key " << mid_key;
    EXPECT_EQ(test.signals.hang_up_requested, 1);
    EXPECT_NO_THROW(CheckSignals(test.signals));
  }
}

TEST(ReadKeyCodeTest, PendingSignalsUnwindBeforeAnyKeyIsRead) {
  const struct {
    volatile std::sig_atomic_t SignalFlags::*flag;
    const char* unwinds_by;
  } cases[] = {
      {&SignalFlags::break_requested, "ProgramStop"},
      {&SignalFlags::hang_up_requested, "CallerHangUp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unwinds_by);
    TestPlatform test;
    Console console{test.platform};
    test.keys.Type("a");
    test.signals.*c.flag = 1;
    std::string unwound = "nothing";
    try {
      ReadKeyCode(console);
    } catch (const ProgramStop&) {
      unwound = "ProgramStop";
    } catch (const CallerHangUp&) {
      unwound = "CallerHangUp";
    }
    EXPECT_EQ(unwound, c.unwinds_by);
    EXPECT_EQ(test.keys.reads(), 0);
  }
}

// A terminal whose write fails on the flush, as one to a caller who is gone.
class DeadTerminal : public ScreenSink {
 public:
  explicit DeadTerminal(SignalFlags& signals) : signals_(signals) {}
  void PutCells(int, int, std::span<const Cell>) override {}
  void ClearScreen(uint8_t) override {}
  void ClearToEndOfLine(int, int, uint8_t) override {}
  void ScrollUp(uint8_t) override {}
  void Flush(int, int) override { signals_.hang_up_requested = 1; }

 private:
  SignalFlags& signals_;
};

TEST(ReadKeyCodeTest, AFlushThatFindsTheCallerGoneUnwindsInsteadOfWaiting) {
  TestPlatform test;
  DeadTerminal terminal(test.signals);
  Screen screen(&terminal);
  Platform platform{screen, test.keys, test.files, test.machine, test.signals};
  Console console{platform};
  test.keys.Type("a");
  EXPECT_THROW(ReadKeyCode(console), CallerHangUp);
  EXPECT_EQ(test.keys.reads(), 0);
}

// A machine that notes the screen log at every delay, and can raise a
// signal while it sleeps.
class DelayProbeMachine : public testing::FakeMachine {
 public:
  explicit DelayProbeMachine(testing::ScreenLog& log, SignalFlags& signals)
      : log_(log), signals_(signals) {}
  void Delay(uint32_t milliseconds) override {
    last_entry_at_delay = log_.entries.empty() ? "" : log_.entries.back();
    if (break_while_sleeping) signals_.break_requested = 1;
    FakeMachine::Delay(milliseconds);
  }
  std::string last_entry_at_delay;
  bool break_while_sleeping = false;

 private:
  testing::ScreenLog& log_;
  SignalFlags& signals_;
};

TEST(DelayTest, FlushesThenSleeps) {
  LoggedConsole logged;
  DelayProbeMachine machine(logged.log, logged.test.signals);
  Platform platform{logged.screen, logged.test.keys, logged.test.files, machine,
                    logged.test.signals};
  Console console{platform};
  logged.screen.Write("wait");
  Delay(console, 1500);
  EXPECT_EQ(machine.last_entry_at_delay, "flush 1,5");
  EXPECT_EQ(machine.total_delay_ms(), 1500u);
}

TEST(DelayTest, ABreakBeforeOrDuringTheSleepUnwinds) {
  LoggedConsole logged;
  DelayProbeMachine machine(logged.log, logged.test.signals);
  Platform platform{logged.screen, logged.test.keys, logged.test.files, machine,
                    logged.test.signals};
  Console console{platform};

  logged.test.signals.break_requested = 1;
  EXPECT_THROW(Delay(console, 1500), ProgramStop);
  EXPECT_EQ(machine.total_delay_ms(), 0u);

  machine.break_while_sleeping = true;
  EXPECT_THROW(Delay(console, 1500), ProgramStop);
  EXPECT_EQ(machine.total_delay_ms(), 1500u);
}

TEST(UpCaseTest, ChangesOnlyTheSmallLettersAToZ) {
  const std::pair<uint8_t, uint8_t> cases[] = {{'a', 'A'}, {'z', 'Z'},   {'m', 'M'},   {'A', 'A'},
                                               {'`', '`'}, {'{', '{'},   {'@', '@'},   {'[', '['},
                                               {'5', '5'}, {0x81, 0x81}, {0xA4, 0xA4}, {0, 0}};
  for (const auto& [in, out] : cases) EXPECT_EQ(UpCase(in), out) << int(in);
}

}  // namespace
}  // namespace tolvar
