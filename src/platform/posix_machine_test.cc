#include "platform/posix_machine.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>

#include "platform/dos_services.h"

namespace tolvar {
namespace {

Registers WithAx(uint16_t ax, uint16_t cx = 0, uint16_t dx = 0) {
  Registers r;
  r.ax = ax;
  r.cx = cx;
  r.dx = dx;
  return r;
}

// A clock the test moves by hand.
struct ManualClock {
  LocalTime now{1996, 2, 28, 12, 0, 0, 0};
  LocalClock Reader() {
    return [this] { return now; };
  }
};

uint32_t ReadTickService(Machine& machine, uint8_t* midnight) {
  Registers r = WithAx(0x0000);
  machine.Interrupt(0x1A, r);
  *midnight = r.al();
  return static_cast<uint32_t>(r.cx) << 16 | r.dx;
}

TEST(PosixMachineTest, AnswersEveryProbeAsPlainDosWithoutMultitasker) {
  PosixMachine machine;
  struct Case {
    uint8_t number;
    uint16_t ax, cx, dx;
    uint16_t expected_ax;
  } cases[] = {
      {0x21, 0x2B01, 0x4445, 0x5351, 0x2BFF},  // DESQview: AL FFh
      {0x21, 0xE400, 0, 0, 0xE400},            // DoubleDOS: AL 0
      {0x21, 0xE47F, 0, 0, 0xE400},
      {0x21, 0xEE01, 0, 0, 0xEE01},  // DoubleDOS yield: nothing
      {0x2F, 0x1600, 0, 0, 0x1600},  // Windows enhanced: AL 0
      {0x2F, 0x4680, 0, 0, 0x4680},  // Windows standard: AX not 0
      {0x2F, 0x1680, 0, 0, 0x1680},  // idle call: AL stays 80h, not supported
      {0x21, 0x3000, 0, 0, 0x0005},  // DOS 5.00, so no OS/2 (20)
      {0x21, 0x30FF, 0, 0, 0x0005},
      {0x15, 0x1000, 0x1234, 0x5678, 0x1000},  // nothing
      {0x7E, 0x00C7, 0, 0, 0x00C7},            // no driver answers
      {0x28, 0x4321, 0x1111, 0x2222, 0x4321},  // idle: sleeps only
      {0x21, 0x5C00, 0x1111, 0x2222, 0x5C00},  // anything else: untouched
  };
  for (const Case& c : cases) {
    Registers r = WithAx(c.ax, c.cx, c.dx);
    r.bx = 0xBEEF;
    machine.Interrupt(c.number, r);
    EXPECT_EQ(r.ax, c.expected_ax) << std::hex << "int " << int(c.number) << " ax " << c.ax;
    EXPECT_EQ(r.bx, 0xBEEF);
    EXPECT_EQ(r.cx, c.cx);
    EXPECT_EQ(r.dx, c.dx);
  }
  for (int vector = 0; vector < 256; ++vector) {
    EXPECT_EQ(machine.ReadVector(static_cast<uint8_t>(vector)), 0u) << vector;
  }
}

TEST(PosixMachineTest, SettingTheDateMovesOnlyThisMachinesDate) {
  ManualClock clock;
  PosixMachine machine(clock.Reader());
  EXPECT_EQ(GetDosDate(machine), (DosDate{1996, 2, 28}));
  Registers r = WithAx(0x2A00);
  machine.Interrupt(0x21, r);
  EXPECT_EQ(r.al(), 3);  // a Wednesday

  Registers set = WithAx(0x2B00, 1996, 2 << 8 | 29);
  machine.Interrupt(0x21, set);
  EXPECT_EQ(set.al(), 0);
  EXPECT_EQ(GetDosDate(machine), (DosDate{1996, 2, 29}));
  // The offset stays as the days go by.
  clock.now = LocalTime{1996, 3, 1, 8, 0, 0, 0};
  EXPECT_EQ(GetDosDate(machine), (DosDate{1996, 3, 2}));
  SetDosDate(machine, {2001, 1, 1});
  EXPECT_EQ(GetDosDate(machine), (DosDate{2001, 1, 1}));
  r = WithAx(0x2A00);
  machine.Interrupt(0x21, r);
  EXPECT_EQ(r.al(), 1);  // a Monday

  // Refused dates change nothing.
  const DosDate refused[] = {{1995, 2, 29}, {1979, 12, 31}, {2100, 1, 1}, {2000, 0, 1},
                             {2000, 13, 1}, {2000, 4, 31},  {2000, 1, 0}, {2000, 1, 32}};
  for (const DosDate& date : refused) {
    Registers bad = WithAx(0x2B00, static_cast<uint16_t>(date.year),
                           static_cast<uint16_t>(date.month << 8 | date.day));
    machine.Interrupt(0x21, bad);
    EXPECT_EQ(bad.al(), 0xFF) << date.year << "-" << date.month << "-" << date.day;
    EXPECT_EQ(GetDosDate(machine), (DosDate{2001, 1, 1}));
  }
}

TEST(PosixMachineTest, TheRealClockIsNeverSet) {
  PosixMachine moved;
  SetDosDate(moved, {1999, 12, 31});
  EXPECT_EQ(GetDosDate(moved), (DosDate{1999, 12, 31}));
  // A second machine still reads today from the system.
  const LocalTime before = ReadLocalClock();
  PosixMachine fresh;
  const DosDate today = GetDosDate(fresh);
  const LocalTime after = ReadLocalClock();
  const bool matches_before = today == DosDate{before.year, before.month, before.day};
  const bool matches_after = today == DosDate{after.year, after.month, after.day};
  EXPECT_TRUE(matches_before || matches_after)
      << today.year << "-" << today.month << "-" << today.day;
}

TEST(PosixMachineTest, TimeAndTicksComeFromTheTimeOfDay) {
  ManualClock clock;
  PosixMachine machine(clock.Reader());
  clock.now = LocalTime{1996, 2, 28, 13, 45, 7, 129999999};
  const DosTime time = GetDosTime(machine);
  EXPECT_EQ(time.hour, 13);
  EXPECT_EQ(time.minute, 45);
  EXPECT_EQ(time.second, 7);
  EXPECT_EQ(time.hundredths, 12);

  // 1193180 / 65536 ticks a second: 1573040 ticks make a day.
  struct Case {
    int hour, minute, second;
    long nanoseconds;
    uint32_t ticks;
  } cases[] = {{0, 0, 0, 0, 0},
               {0, 0, 0, 54925000, 0},
               {0, 0, 0, 54926000, 1},
               {0, 0, 1, 0, 18},
               {1, 0, 0, 0, 65543},
               {12, 0, 0, 0, 786520},
               {23, 59, 59, 990000000, 1573039},
               {23, 59, 59, 999999999, 1573039}};
  for (const Case& c : cases) {
    clock.now = LocalTime{1996, 2, 28, c.hour, c.minute, c.second, c.nanoseconds};
    uint8_t midnight = 9;
    EXPECT_EQ(ReadTickService(machine, &midnight), c.ticks)
        << c.hour << ":" << c.minute << ":" << c.second;
    EXPECT_EQ(midnight, 0);
    EXPECT_EQ(machine.ReadBiosTickCounter(), c.ticks);
  }
}

TEST(PosixMachineTest, TheTickServiceReportsMidnightOnceAndDosLeavesTheDateToItsReader) {
  ManualClock clock;
  PosixMachine machine(clock.Reader());
  clock.now = LocalTime{1996, 2, 28, 23, 59, 59, 900000000};
  uint8_t midnight = 9;
  ReadTickService(machine, &midnight);
  EXPECT_EQ(midnight, 0);

  clock.now = LocalTime{1996, 2, 29, 0, 0, 0, 100000000};
  EXPECT_EQ(ReadTickService(machine, &midnight), 1u);
  EXPECT_EQ(midnight, 1);
  EXPECT_EQ(ReadTickService(machine, &midnight), 1u);
  EXPECT_EQ(midnight, 0);
  // As on the PC: whoever takes the indicator away from DOS advances the date.
  EXPECT_EQ(GetDosDate(machine), (DosDate{1996, 2, 28}));
  SetDosDate(machine, {1996, 2, 29});
  EXPECT_EQ(GetDosDate(machine), (DosDate{1996, 2, 29}));

  // When DOS reads its clock first, the midnight is its own: the date moves
  // by itself and the tick service no longer reports it.
  clock.now = LocalTime{1996, 3, 1, 0, 0, 1, 0};
  EXPECT_EQ(GetDosDate(machine), (DosDate{1996, 3, 1}));
  ReadTickService(machine, &midnight);
  EXPECT_EQ(midnight, 0);
  EXPECT_EQ(GetDosDate(machine), (DosDate{1996, 3, 1}));
}

// A hang-up or Ctrl-Break already pending (one that arrived between the
// caller's flag check and the sleep) ends a delay at once rather than after
// it; without a flag the delay lasts what was asked. The idle call sleeps
// its millisecond even with a flag pending: the waits that poll with it go on
// after a hang-up and must not spin.
TEST(PosixMachineTest, APendingSignalFlagCutsDelaysAndIdleCallsShortButARaisedHangUpDoesNot) {
  for (const bool hang_up : {true, false}) {
    SCOPED_TRACE(hang_up);
    SignalFlags signals;
    (hang_up ? signals.hang_up_requested : signals.break_requested) = 1;
    PosixMachine machine(signals);
    auto start = std::chrono::steady_clock::now();
    machine.Delay(10000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A hundred idle calls that each slept to the next tick would take 5.5 s;
    // sleeping their millisecond each, they stay under 4 s even when a loaded
    // machine wakes each one 30 ms late.
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
      Registers idle{};
      machine.Interrupt(0x28, idle);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  }
  // Once the hang-up has been raised the write-back's retries wait on: every
  // idle call sleeps to the next tick, so five of them span four tick edges.
  SignalFlags raised;
  raised.hang_up_requested = 1;
  raised.hang_up_raised = true;
  PosixMachine after_hang_up(raised);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    Registers idle{};
    after_hang_up.Interrupt(0x28, idle);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4 * kPcTickDuration);
  // And so does a delay: one that came back at once would make a loop of
  // delays spin.
  start = std::chrono::steady_clock::now();
  after_hang_up.Delay(50);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

  SignalFlags quiet;
  PosixMachine machine(quiet);
  start = std::chrono::steady_clock::now();
  machine.Delay(50);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

// The idle call sleeps exactly this long: to the next change of the count.
TEST(PosixMachineTest, TimeToNextTickReachesTheNextChangeOfTheCount) {
  struct Case {
    LocalTime now;
    long long micros;
  };
  const Case cases[] = {
      {{2024, 5, 1, 0, 0, 0, 0}, 54926},             // a day's first tick, rounded up
      {{2024, 5, 1, 0, 0, 0, 54925000}, 1},          // just before the edge: never 0
      {{2024, 5, 1, 0, 0, 0, 54926000}, 54925},      // just after it: a whole tick
      {{2024, 5, 1, 23, 59, 59, 990000000}, 10000},  // the last tick ends at midnight
  };
  for (const Case& c : cases) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(TimeToNextTick(c.now));
    EXPECT_NEAR(static_cast<double>(left.count()), static_cast<double>(c.micros), 1.0)
        << c.now.hour << ":" << c.now.minute << ":" << c.now.second << "." << c.now.nanoseconds;
    // The count does change at that moment, and not a microsecond before.
    LocalTime at = c.now;
    const long long to = c.now.nanoseconds + left.count() * 1000;
    if (c.now.hour == 23) continue;  // the next day starts the count again
    at.nanoseconds = to - 1000;
    PosixMachine before([at] { return at; });
    LocalTime edge = c.now;
    edge.nanoseconds = to;
    PosixMachine after([edge] { return edge; });
    PosixMachine now([c] { return c.now; });
    EXPECT_EQ(after.ReadBiosTickCounter(), now.ReadBiosTickCounter() + 1);
    if (left.count() > 1) {
      EXPECT_EQ(before.ReadBiosTickCounter(), now.ReadBiosTickCounter());
    }
  }
}

TEST(PosixMachineTest, TicksAdvanceAtTheTimerRate) {
  // A correctness check of the rate with generous bounds taken from the
  // clock itself, not a timing goal.
  PosixMachine machine;
  const timespec start = [] {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
  }();
  const uint32_t first = machine.ReadBiosTickCounter();
  machine.Delay(120);
  const uint32_t last = machine.ReadBiosTickCounter();
  timespec end{};
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  const double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  ASSERT_GE(seconds, 0.119);  // the delay lasted at least what was asked
  if (last < first) GTEST_SKIP() << "crossed midnight";
  const double ticks = static_cast<double>(last - first);
  EXPECT_GE(ticks, 1.0);
  EXPECT_LE(ticks, seconds * 18.2065 + 1.0);
  EXPECT_GE(ticks, seconds * 18.2065 - 1.0);
}

}  // namespace
}  // namespace tolvar
