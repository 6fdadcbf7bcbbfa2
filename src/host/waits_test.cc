#include "host/waits.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/dos_error.h"
#include "platform/dos_services.h"
#include "platform/forwarding_file_system.h"
#include "platform/posix_file_system.h"
#include "platform/termination.h"
#include "testing/temp_dir.h"
#include "testing/test_platform.h"

namespace tolvar {
namespace {

using testing::FakeMachine;
using testing::TestPlatform;

// Thrown by the yield limit below. Not one of the program's own stops, so no
// handler in the code under test can take it for a break or a hang-up.
struct WaitNeverEnded {};

// Every pass of a wait on plain DOS yields through interrupt 28h. Counting the
// yields bounds the wait without relying on the code under test: past `limit`
// the test fails and the wait is torn down by the exception above, so a wait
// that never ends fails instead of hanging. `on_yield`, if given, sees the
// number of each yield (from 1) before the limit is checked.
void LimitYields(TestPlatform& tp, int limit, const std::function<void(int)>& on_yield = {}) {
  auto yields = std::make_shared<int>(0);
  tp.machine.OnInterrupt(kDosIdleInterrupt, [yields, limit, on_yield](Registers&) {
    ++*yields;
    if (on_yield) on_yield(*yields);
    if (*yields > limit) {
      ADD_FAILURE() << "the wait was still running after " << limit << " yields";
      throw WaitNeverEnded{};
    }
  });
}

// --- Detection and yielding ----------------------------------------------

enum class Environment {
  kPlainDos,
  kMultiplexAnswers80,  // DOS whose multiplex answers 80h: no enhanced mode
  kDesqview,
  kDesqviewUnderWindows,
  kWindowsEnhanced,
  kOs2,
  kWindowsStandard,
  kDoubleDos,
};

// A fake machine that answers as `environment` would, leaving every other
// call to plain DOS, and counts the time slices handed back to it the way
// that environment takes them.
class EmulatedMachine {
 public:
  explicit EmulatedMachine(Environment environment) {
    const bool desqview =
        environment == Environment::kDesqview || environment == Environment::kDesqviewUnderWindows;
    const bool enhanced = environment == Environment::kWindowsEnhanced ||
                          environment == Environment::kDesqviewUnderWindows;
    machine.OnInterrupt(kDosInterrupt, [this, desqview, environment](Registers& r) {
      if (desqview && r.ax == 0x2B01 && r.cx == 0x4445 && r.dx == 0x5351) {
        r.set_al(0);  // DESQview answers its own "set date" with its version
        r.bx = 0x0209;
      } else if (environment == Environment::kOs2 && r.ah() == 0x30) {
        r.set_al(20);  // OS/2 Warp's DOS box: version 20.30
        r.set_ah(30);
      } else if (environment == Environment::kDoubleDos && r.ah() == 0xE4) {
        r.set_al(1);  // a visible DoubleDOS program
      } else if (environment == Environment::kDoubleDos && r.ax == 0xEE01) {
        ++slices_given;
      } else {
        machine.AnswerAsPlainDos(kDosInterrupt, r);
      }
    });
    machine.OnInterrupt(kMultiplexInterrupt, [this, enhanced, environment](Registers& r) {
      const bool idle_support = enhanced || environment == Environment::kOs2;
      if (enhanced && r.ax == 0x1600) {
        r.set_al(3);  // Windows 3.x in enhanced mode
        r.set_ah(10);
      } else if (environment == Environment::kMultiplexAnswers80 && r.ax == 0x1600) {
        r.set_al(0x80);
      } else if (environment == Environment::kWindowsStandard && r.ax == 0x4680) {
        r.ax = 0;
      } else if (idle_support && r.ax == 0x1680) {
        r.set_al(0);
        if (environment != Environment::kDesqviewUnderWindows) ++slices_given;
      } else {
        machine.AnswerAsPlainDos(kMultiplexInterrupt, r);
      }
    });
    machine.OnInterrupt(kSystemServicesInterrupt, [this, desqview](Registers& r) {
      if (desqview && r.ax == 0x1000) ++slices_given;
    });
    machine.OnInterrupt(kDosIdleInterrupt, [this, environment](Registers&) {
      // Plain DOS and Windows in standard mode take the DOS idle call.
      if (environment == Environment::kPlainDos ||
          environment == Environment::kMultiplexAnswers80 ||
          environment == Environment::kWindowsStandard) {
        ++slices_given;
      }
    });
  }

  FakeMachine machine;
  int slices_given = 0;
};

struct EnvironmentCase {
  const char* name;
  Environment environment;
  uint8_t kind;
};

class DetectionTest : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(DetectionTest, FindsTheEnvironmentAndHandsItsTimeSlicesBackItsOwnWay) {
  const EnvironmentCase& c = GetParam();
  EmulatedMachine emulated(c.environment);
  Multitasker state;
  state.TryIdleCall = false;
  state.WaitMethod = 7;
  DetectMultitasker(emulated.machine, state);
  EXPECT_EQ(state.MultitaskerKind, c.kind);
  EXPECT_TRUE(state.TryIdleCall);
  EXPECT_EQ(state.WaitMethod, kWaitDosClock);
  EXPECT_EQ(emulated.machine.date, (DosDate{1996, 2, 28}));  // no probe moved the date

  for (int i = 0; i < 3; ++i) GiveTimeSlice(emulated.machine, state);
  EXPECT_EQ(emulated.slices_given, 3);
  EXPECT_EQ(emulated.machine.interrupts_enabled(), 3);
}

// Listed by name, not as a dump of the case's bytes.
void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(
    Environments, DetectionTest,
    ::testing::Values(
        EnvironmentCase{"PlainDos", Environment::kPlainDos, kNoMultitasker},
        EnvironmentCase{"MultiplexAnswers80", Environment::kMultiplexAnswers80, kNoMultitasker},
        EnvironmentCase{"Desqview", Environment::kDesqview, kDesqview},
        // DESQview is asked first: it wins over the Windows around it.
        EnvironmentCase{"DesqviewUnderWindows", Environment::kDesqviewUnderWindows, kDesqview},
        EnvironmentCase{"WindowsEnhanced", Environment::kWindowsEnhanced, kWindowsEnhanced},
        EnvironmentCase{"Os2", Environment::kOs2, kOs2},
        EnvironmentCase{"WindowsStandard", Environment::kWindowsStandard, kWindowsStandard},
        EnvironmentCase{"DoubleDos", Environment::kDoubleDos, kDoubleDos}),
    [](const ::testing::TestParamInfo<EnvironmentCase>& info) {
      return std::string(info.param.name);
    });

TEST(GiveTimeSliceTest, PlainDosTriesTheIdleCallOnceThenUsesTheDosIdleCallOnly) {
  TestPlatform tp;
  Multitasker state;
  for (int i = 0; i < 3; ++i) GiveTimeSlice(tp.machine, state);
  const auto& calls = tp.machine.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].number, kMultiplexInterrupt);
  EXPECT_EQ(calls[0].in.ax, 0x1680);
  EXPECT_EQ(tp.machine.CountCalls(kDosIdleInterrupt), 3);
  EXPECT_FALSE(state.TryIdleCall);
  EXPECT_EQ(tp.machine.interrupts_enabled(), 3);
}

TEST(GiveTimeSliceTest, SupportedIdleCallIsTheWholeYield) {
  TestPlatform tp;
  tp.machine.OnInterrupt(kMultiplexInterrupt, [](Registers& r) {
    if (r.ax == 0x1680) r.set_al(0);
  });
  Multitasker state;
  for (int i = 0; i < 3; ++i) GiveTimeSlice(tp.machine, state);
  EXPECT_EQ(tp.machine.CountCalls(kMultiplexInterrupt, 0x1680), 3);
  EXPECT_EQ(tp.machine.CountCalls(kDosIdleInterrupt), 0);
  EXPECT_TRUE(state.TryIdleCall);
  EXPECT_EQ(tp.machine.interrupts_enabled(), 3);
}

// --- Waits -----------------------------------------------------------------

int ClockReads(const FakeMachine& m) { return m.CountCalls(kDosInterrupt, 0x2C00); }

TEST(WaitTicksTest, DosClockCountsFortyNineHundredthsAfterTheFirstChange) {
  TestPlatform tp;
  LimitYields(tp, 100);
  // First reading 10; the wait starts at the change to 11, then needs 49.
  tp.machine.ScriptHundredths({10, 10, 11, 20, 30, 40, 50, 59, 60, 99});
  Multitasker state;
  ASSERT_NO_THROW(WaitTicks(tp.platform, state, 9));
  EXPECT_EQ(ClockReads(tp.machine), 9);  // ends at 60: 11 + 49
  // One yield per pass: two while waiting for the edge, six counting.
  EXPECT_EQ(tp.machine.CountCalls(kDosIdleInterrupt), 8);
}

TEST(WaitTicksTest, DosClockCountsAcrossTheSecondBoundary) {
  TestPlatform tp;
  LimitYields(tp, 100);
  // 97 -> 3 counts 6, so 43 more are needed: the wait ends at 46, not before.
  tp.machine.ScriptHundredths({50, 97, 3, 45, 46, 47});
  Multitasker state;
  ASSERT_NO_THROW(WaitTicks(tp.platform, state, 9));
  EXPECT_EQ(ClockReads(tp.machine), 5);
}

TEST(WaitTicksTest, DosClockHundredthsFromTicks) {
  // n x 5 + n div 2 hundredths, counted from a clock moving one hundredth a read.
  struct Case {
    int16_t ticks;
    int hundredths;
  };
  for (const Case c : {Case{1, 5}, Case{2, 11}, Case{9, 49}, Case{18, 99}}) {
    TestPlatform tp;
    LimitYields(tp, 1000);
    std::vector<int> clock;
    clock.reserve(300);
    for (int i = 0; i < 300; ++i) clock.push_back((i + 1) % 100);
    tp.machine.ScriptHundredths(clock);
    Multitasker state;
    ASSERT_NO_THROW(WaitTicks(tp.platform, state, c.ticks));
    // One reading, one to see the edge, then one per hundredth.
    EXPECT_EQ(ClockReads(tp.machine), 2 + c.hundredths) << c.ticks;
  }
}

TEST(WaitTicksTest, TickServiceCountsTicksFromAnEdge) {
  TestPlatform tp;
  LimitYields(tp, 100);
  tp.machine.ScriptTicks({100, 100, 101, 103, 106, 110, 200});
  Multitasker state;
  state.WaitMethod = kWaitBiosTickService;
  ASSERT_NO_THROW(WaitTicks(tp.platform, state, 9));
  EXPECT_EQ(tp.machine.tick_reads(), 6);
  EXPECT_EQ(tp.machine.CountCalls(kBiosTimeInterrupt), 6);
}

TEST(WaitTicksTest, TickServiceCountsTheTicksAcrossTheSixteenBitWrap) {
  TestPlatform tp;
  LimitYields(tp, 100);
  // High word 1 then 2: only DX, the low 16 bits, may take part.
  tp.machine.ScriptTicks({0x1FFFD, 0x1FFFE, 0x20002, 0x20006, 0x20007, 0x20100});
  Multitasker state;
  state.WaitMethod = kWaitBiosTickService;
  ASSERT_NO_THROW(WaitTicks(tp.platform, state, 9));
  // FFFE -> 0002 is 4 ticks, -> 0006 is 8, -> 0007 is 9.
  EXPECT_EQ(tp.machine.tick_reads(), 5);
}

TEST(WaitTicksTest, TickServiceMidnightAdvancesTheDateOnceWhicheverReadingSeesIt) {
  for (int midnight_read : {0, 1, 2}) {
    TestPlatform tp;
    LimitYields(tp, 100);
    tp.machine.ScriptTicks({0x00AE, 0x00AF, 0x0000, 0x0005, 0x0009, 0x0020});
    tp.machine.MidnightOnTickRead(midnight_read);
    tp.machine.date = DosDate{1996, 2, 28};
    Multitasker state;
    state.WaitMethod = kWaitBiosTickService;
    ASSERT_NO_THROW(WaitTicks(tp.platform, state, 9)) << midnight_read;
    EXPECT_EQ(tp.machine.date, (DosDate{1996, 2, 29})) << midnight_read;
    EXPECT_EQ(tp.machine.CountCalls(kDosInterrupt, 0x2B00), 1) << midnight_read;
    // The count restarting from 0 reads as a 16-bit wrap far past the target:
    // the wait ends at that reading.
    EXPECT_EQ(tp.machine.tick_reads(), 3) << midnight_read;
  }
}

TEST(WaitTicksTest, TickCounterWaitsForTargetAfterAnEdge) {
  TestPlatform tp;
  LimitYields(tp, 100);
  tp.machine.ScriptTicks({500, 500, 501, 505, 509, 510, 600});
  Multitasker state;
  state.WaitMethod = kWaitBiosTickCounter;
  ASSERT_NO_THROW(WaitTicks(tp.platform, state, 9));
  EXPECT_EQ(tp.machine.tick_reads(), 6);
  EXPECT_EQ(tp.machine.CountCalls(kBiosTimeInterrupt),
            0);  // read from memory, not through the service
}

TEST(WaitTicksTest, TickCounterResetAtMidnightStillWaitsAboutTheTicksAsked) {
  TestPlatform tp;
  LimitYields(tp, 100);
  // Target 1573045 is never reached: the counter restarts from 0 with 6 ticks
  // still to go, so the wait ends at 6, neither at the reset nor never.
  tp.machine.ScriptTicks({1573035, 1573036, 1573039, 0, 3, 5, 6, 7});
  Multitasker state;
  state.WaitMethod = kWaitBiosTickCounter;
  ASSERT_NO_THROW(WaitTicks(tp.platform, state, 9));
  EXPECT_EQ(tp.machine.tick_reads(), 7);
}

TEST(WaitTicksTest, MethodsAboveTwoReturnAtOnce) {
  for (uint8_t method : {3, 4, 255}) {
    TestPlatform tp;
    LimitYields(tp, 0);  // no wait at all
    Multitasker state;
    state.WaitMethod = method;
    WaitTicks(tp.platform, state, 9);
    EXPECT_TRUE(tp.machine.calls().empty()) << int{method};
    EXPECT_EQ(tp.machine.tick_reads(), 0) << int{method};
  }
}

// Records whether anything was made visible before the first clock reading.
class FlushProbe : public ScreenSink {
 public:
  explicit FlushProbe(const FakeMachine& machine) : machine_(machine) {}
  void PutCells(int, int, std::span<const Cell>) override {}
  void ClearScreen(uint8_t) override {}
  void ClearToEndOfLine(int, int, uint8_t) override {}
  void ScrollUp(uint8_t) override {}
  void Flush(int, int) override {
    if (first_flush_at_calls < 0) first_flush_at_calls = static_cast<int>(machine_.calls().size());
    ++flushes;
  }
  int first_flush_at_calls = -1;
  int flushes = 0;

 private:
  const FakeMachine& machine_;
};

TEST(WaitTicksTest, FlushesTheScreenBeforeWaiting) {
  TestPlatform tp;
  FlushProbe probe(tp.machine);
  LimitYields(tp, 10);
  Screen screen(&probe);
  Platform platform{screen, tp.keys, tp.files, tp.machine, tp.signals};
  tp.machine.ScriptHundredths({0, 1, 60});
  Multitasker state;
  WaitTicks(platform, state, 9);
  EXPECT_EQ(probe.flushes, 1);
  EXPECT_EQ(probe.first_flush_at_calls, 0);
}

TEST(WaitTicksTest, BreakOrHangUpDuringAWaitUnwinds) {
  // The clock never moves: only the flag raised at the third yield ends the wait.
  for (uint8_t method : {kWaitBiosTickService, kWaitDosClock, kWaitBiosTickCounter}) {
    {
      TestPlatform tp;
      LimitYields(tp, 10, [&tp](int yield) {
        if (yield == 3) tp.signals.break_requested = 1;
      });
      Multitasker state;
      state.WaitMethod = method;
      try {
        WaitTicks(tp.platform, state, 9);
        ADD_FAILURE() << "wait ended without the break, method " << int{method};
      } catch (const ProgramStop& stop) {
        EXPECT_EQ(stop.exit_code, 255);
      }
      EXPECT_EQ(tp.machine.CountCalls(kDosIdleInterrupt), 3) << int{method};
    }
    {
      TestPlatform tp;
      LimitYields(tp, 10, [&tp](int yield) {
        if (yield == 3) tp.signals.hang_up_requested = 1;
      });
      Multitasker state;
      state.WaitMethod = method;
      EXPECT_THROW(WaitTicks(tp.platform, state, 9), CallerHangUp) << int{method};
      EXPECT_EQ(tp.machine.CountCalls(kDosIdleInterrupt), 3) << int{method};
    }
  }
}

// --- Waits for another node's lock ------------------------------------------

// A real file whose region wait answers `answer` (and sets `flag`, standing
// for a signal that came during the wait), recording how long it was asked
// to wait.
class ScriptedRegionWait : public ForwardingFile {
 public:
  ScriptedRegionWait(std::unique_ptr<File> real, int answer, volatile std::sig_atomic_t* flag)
      : ForwardingFile(std::move(real)), answer_(answer), flag_(flag) {}
  FileResult WaitForRegion(int64_t, int64_t, std::chrono::nanoseconds longest,
                           const SignalFlags&) override {
    asked.push_back(longest);
    if (flag_ != nullptr) *flag_ = 1;
    return FileResult(answer_, "lock", Path());
  }
  std::vector<std::chrono::nanoseconds> asked;

 private:
  int answer_;
  volatile std::sig_atomic_t* flag_;
};

struct RegionWaitCase {
  const char* name;
  uint8_t method;
  int answer;       // what the file's own wait answers
  bool signal;      // a hang-up came during the wait
  bool taken;       // WaitTicksForRegion's answer
  bool file_asked;  // the file's wait was used
  bool clock_read;  // and the clock, for a file that cannot wait
};

class WaitTicksForRegionTest : public ::testing::TestWithParam<RegionWaitCase> {};

TEST_P(WaitTicksForRegionTest, WaitsInTheFileWhereItCanAndByTheClockWhereNot) {
  const RegionWaitCase& c = GetParam();
  testing::TempDir dir;
  testing::WriteFileBytes(dir.File("USER.SL2"), {1, 2, 3});
  PosixFileSystem real;
  std::unique_ptr<File> opened;
  ASSERT_EQ(real.OpenExisting(dir.File("USER.SL2"), &opened), 0);
  TestPlatform tp;
  LimitYields(tp, 100);
  tp.machine.ScriptTicks({500, 500, 501, 505, 509, 510, 600});
  ScriptedRegionWait file(std::move(opened), c.answer,
                          c.signal ? &tp.signals.hang_up_requested : nullptr);
  Multitasker state;
  state.WaitMethod = c.method;
  bool taken = false;
  bool hung_up = false;
  try {
    taken = WaitTicksForRegion(tp.platform, state, {file, 0, 12}, 9);
  } catch (const CallerHangUp&) {
    hung_up = true;
  }
  EXPECT_EQ(taken, c.taken);
  EXPECT_EQ(hung_up, c.signal);
  ASSERT_EQ(file.asked.size(), c.file_asked ? 1u : 0u);
  if (c.file_asked) {
    EXPECT_EQ(file.asked[0], 9 * tp.machine.TickDuration());
  }
  EXPECT_EQ(tp.machine.tick_reads() > 0, c.clock_read);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WaitTicksForRegionTest,
    ::testing::Values(RegionWaitCase{"RegionTaken", kWaitBiosTickCounter, kDosOk, false, true, true,
                                     false},
                      RegionWaitCase{"StillHeld", kWaitBiosTickCounter, kDosLockViolation, false,
                                     false, true, false},
                      RegionWaitCase{"EndedByAHangUp", kWaitBiosTickCounter, kDosLockViolation,
                                     true, false, true, false},
                      RegionWaitCase{"FileCannotWait", kWaitBiosTickCounter, kRegionWaitUnsupported,
                                     false, false, true, true},
                      RegionWaitCase{"HostAsksForNoWaits", 3, kDosOk, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Date ------------------------------------------------------------------

TEST(AdvanceDateTest, MovesTheDateOnByOneDay) {
  struct Case {
    DosDate from, to;
    uint16_t february;
  };
  const Case cases[] = {
      {{1996, 2, 28}, {1996, 2, 29}, 29}, {{1996, 2, 29}, {1996, 3, 1}, 29},
      {{1995, 2, 28}, {1995, 3, 1}, 28},  {{1996, 12, 31}, {1997, 1, 1}, 29},
      {{1995, 1, 31}, {1995, 2, 1}, 28},  {{1995, 4, 30}, {1995, 5, 1}, 28},
      {{1995, 4, 29}, {1995, 4, 30}, 28}, {{2000, 2, 28}, {2000, 2, 29}, 29},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    tp.machine.date = c.from;
    Multitasker state;
    AdvanceDate(tp.machine, state);
    EXPECT_EQ(tp.machine.date, c.to) << c.from.year << "-" << c.from.month << "-" << c.from.day;
    EXPECT_EQ(state.MonthLengths[1], c.february) << c.from.year;
  }
}

}  // namespace
}  // namespace tolvar
