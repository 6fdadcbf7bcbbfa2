#include "testing/fake_machine.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/dos_services.h"

namespace tolvar::testing {
namespace {

Registers WithAx(uint16_t ax, uint16_t cx = 0, uint16_t dx = 0) {
  Registers r;
  r.ax = ax;
  r.cx = cx;
  r.dx = dx;
  return r;
}

TEST(FakeMachineTest, DefaultsAnswerAsPlainDos) {
  FakeMachine machine;
  struct Case {
    uint8_t number;
    uint16_t ax, cx, dx;
    uint16_t expected_ax;
  } cases[] = {
      {0x21, 0x2B01, 0x4445, 0x5351, 0x2BFF},  // DESQview probe refused as a bad date
      {0x21, 0xE400, 0, 0, 0xE400},            // DoubleDOS probe: AL 0
      {0x21, 0xE4AA, 0, 0, 0xE400},
      {0x2F, 0x1600, 0, 0, 0x1600},            // no Windows enhanced mode
      {0x2F, 0x4680, 0, 0, 0x4680},            // AX not 0: no standard mode
      {0x2F, 0x1680, 0, 0, 0x1680 | 0x80},     // idle call not supported
      {0x21, 0x3000, 0, 0, 0x0005},            // DOS 5.00
      {0x28, 0x1234, 0, 0, 0x1234},            // recorded only
      {0x15, 0x1000, 0, 0, 0x1000},
      {0x7E, 0x00C7, 0, 0, 0x00C7},
  };
  for (const Case& c : cases) {
    Registers r = WithAx(c.ax, c.cx, c.dx);
    machine.Interrupt(c.number, r);
    EXPECT_EQ(r.ax, c.expected_ax) << std::hex << "int " << int(c.number) << " ax " << c.ax;
    EXPECT_EQ(r.cx, c.cx);
  }
  EXPECT_EQ(machine.date, (DosDate{1996, 2, 28}));  // the probe changed nothing
  EXPECT_EQ(machine.calls().size(), std::size(cases));
  EXPECT_EQ(machine.CountCalls(0x2F), 3);
  EXPECT_EQ(machine.CountCalls(0x2F, 0x1680), 1);
  EXPECT_EQ(machine.calls()[5].in.ax, 0x1680);
  EXPECT_EQ(machine.calls()[5].out.ax, 0x1680 | 0x80);
  EXPECT_EQ(machine.ReadVector(0x79), 0u);
}

TEST(FakeMachineTest, DateServicesReadAndValidate) {
  FakeMachine machine;
  Registers r = WithAx(0x2A00);
  machine.Interrupt(0x21, r);
  EXPECT_EQ(r.cx, 1996);
  EXPECT_EQ(r.dh(), 2);
  EXPECT_EQ(r.dl(), 28);
  EXPECT_EQ(r.al(), 3);  // 28 February 1996 was a Wednesday

  struct Case {
    DosDate date;
    bool valid;
  } cases[] = {{{1996, 2, 29}, true},  {{1995, 2, 29}, false}, {{2000, 2, 29}, true},
               {{1979, 12, 31}, false}, {{2100, 1, 1}, false}, {{1997, 13, 1}, false},
               {{1997, 4, 31}, false},  {{1997, 1, 0}, false},  {{2099, 12, 31}, true}};
  for (const Case& c : cases) {
    machine.date = DosDate{1990, 6, 15};
    Registers set = WithAx(0x2B00, static_cast<uint16_t>(c.date.year),
                           static_cast<uint16_t>(c.date.month << 8 | c.date.day));
    machine.Interrupt(0x21, set);
    EXPECT_EQ(set.al(), c.valid ? 0 : 0xFF) << c.date.year << "-" << c.date.month << "-" << c.date.day;
    EXPECT_EQ(machine.date, c.valid ? c.date : (DosDate{1990, 6, 15}));
  }
  SetDosDate(machine, {2001, 9, 11});
  EXPECT_EQ(GetDosDate(machine), (DosDate{2001, 9, 11}));
}

TEST(FakeMachineTest, ClockScriptsAdvanceAndRepeatTheirLastValue) {
  FakeMachine machine;
  machine.ScriptHundredths({97, 3});
  EXPECT_EQ(GetDosTime(machine).hundredths, 97);
  const DosTime second = GetDosTime(machine);
  EXPECT_EQ(second.hundredths, 3);
  EXPECT_EQ(second.hour + second.minute + second.second, 0);
  EXPECT_EQ(GetDosTime(machine).hundredths, 3);

  // Both tick readers share one script and one read count.
  machine.ScriptTicks({0x0001FFFF, 0x00020000, 7});
  machine.MidnightOnTickRead(1);
  Registers r = WithAx(0x0000);
  machine.Interrupt(0x1A, r);
  EXPECT_EQ(r.cx, 0x0001);
  EXPECT_EQ(r.dx, 0xFFFF);
  EXPECT_EQ(r.al(), 0);
  r = WithAx(0x0000);
  machine.Interrupt(0x1A, r);
  EXPECT_EQ(r.cx, 0x0002);
  EXPECT_EQ(r.dx, 0x0000);
  EXPECT_EQ(r.al(), 1);
  EXPECT_EQ(machine.ReadBiosTickCounter(), 7u);
  EXPECT_EQ(machine.ReadBiosTickCounter(), 7u);
  r = WithAx(0x0000);
  machine.Interrupt(0x1A, r);
  EXPECT_EQ(r.al(), 0);  // the indicator is reported once
  EXPECT_EQ(machine.tick_reads(), 5);
}

// A wait on a clock the test left still would never end; the fake says so
// instead of recording polls until the memory runs out. Each of the three
// readers, on its default clock: the readings up to the limit pass, one that
// finds the clock moved starts the count again, and the one past it throws.
TEST(FakeMachineTest, ClockThatNeverMovesFailsTheTestInsteadOfWaitingForever) {
  const struct Reader {
    const char* name;
    uint32_t (*read)(FakeMachine&);
    void (*script)(FakeMachine&, uint32_t);
  } readers[] = {
      {"tick service",
       [](FakeMachine& m) {
         Registers r = WithAx(0x0000);
         m.Interrupt(0x1A, r);
         return uint32_t{r.dx};
       },
       [](FakeMachine& m, uint32_t v) { m.ScriptTicks({v}); }},
      {"tick counter", [](FakeMachine& m) { return m.ReadBiosTickCounter(); },
       [](FakeMachine& m, uint32_t v) { m.ScriptTicks({v}); }},
      {"DOS clock", [](FakeMachine& m) { return static_cast<uint32_t>(GetDosTime(m).hundredths); },
       [](FakeMachine& m, uint32_t v) { m.ScriptHundredths({static_cast<int>(v)}); }},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    FakeMachine machine;
    for (int i = 0; i < FakeMachine::kStillClockReadings; ++i) reader.read(machine);
    reader.script(machine, 7);  // the clock moves: the count starts again
    EXPECT_EQ(reader.read(machine), 7u);
    for (int i = 0; i < FakeMachine::kStillClockReadings; ++i) reader.read(machine);
    EXPECT_THROW(reader.read(machine), std::logic_error);
  }
}

TEST(FakeMachineTest, HandlersReplaceTheDefaultAndAreRecorded) {
  FakeMachine machine;
  int calls = 0;
  machine.OnInterrupt(0x2F, [&](Registers& r) {
    ++calls;
    r.ax = 0;
  });
  machine.SetVector(0x79, FarPointer(0x0000, 0x736C));
  Registers r = WithAx(0x1680);
  machine.Interrupt(0x2F, r);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(machine.calls().back().in.ax, 0x1680);
  EXPECT_EQ(machine.calls().back().out.ax, 0);
  EXPECT_EQ(machine.ReadVector(0x79), 0x736Cu);
  // Other interrupts keep their defaults.
  EXPECT_EQ(GetDosVersion(machine).Combined(), 500);

  machine.Delay(9);
  machine.Delay(55);
  machine.EnableInterrupts();
  EXPECT_EQ(machine.total_delay_ms(), 64u);
  EXPECT_EQ(machine.interrupts_enabled(), 1);
}

}  // namespace
}  // namespace tolvar::testing
