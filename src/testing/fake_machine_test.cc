#include "testing/fake_machine.h"

#include <gtest/gtest.h>

#include <functional>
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

// Each typed form issues its documented interrupt and registers, the fake
// records it as issued and answers as plain DOS (see the machine contract).
TEST(FakeMachineTest, TypedFormsIssueTheirInterruptsAndAreRecorded) {
  FakeMachine machine;
  struct Case {
    const char* name;
    std::function<void(Machine&)> call;
    uint8_t number;
    uint16_t ax;  // as issued; the low byte only matters where AH alone is set
    bool ah_only;
  };
  const Case cases[] = {
      {"DESQview probe", [](Machine& m) { EXPECT_FALSE(DesqviewAnswers(m)); }, kDosInterrupt,
       0x2B01, false},
      {"Windows enhanced", [](Machine& m) { EXPECT_FALSE(WindowsEnhancedAnswers(m)); },
       kMultiplexInterrupt, 0x1600, false},
      {"Windows standard", [](Machine& m) { EXPECT_FALSE(WindowsStandardAnswers(m)); },
       kMultiplexInterrupt, 0x4680, false},
      {"DoubleDOS probe", [](Machine& m) { EXPECT_FALSE(DoubleDosAnswers(m)); }, kDosInterrupt,
       0xE400, true},
      {"DESQview pause", [](Machine& m) { DesqviewPause(m); }, kSystemServicesInterrupt, 0x1000,
       false},
      {"DoubleDOS give-away", [](Machine& m) { DoubleDosGiveAway(m); }, kDosInterrupt, 0xEE01,
       false},
      {"multiplex idle", [](Machine& m) { EXPECT_FALSE(MultiplexIdle(m)); }, kMultiplexInterrupt,
       0x1680, false},
      {"DOS idle", [](Machine& m) { DosIdle(m); }, kDosIdleInterrupt, 0x0000, false},
      {"tick service", [](Machine& m) { ReadTickService(m); }, kBiosTimeInterrupt, 0x0000, true},
      {"host driver status", [](Machine& m) { HostDriverStatus(m); }, kDriverServiceInterrupt,
       0x00C7, false},
      {"DOS version", [](Machine& m) { EXPECT_EQ(GetDosVersion(m).Combined(), 500); },
       kDosInterrupt, 0x3000, true},
  };
  for (const Case& c : cases) {
    const size_t before = machine.calls().size();
    c.call(machine);
    ASSERT_EQ(machine.calls().size(), before + 1) << c.name;
    const InterruptCall& call = machine.calls().back();
    EXPECT_EQ(call.number, c.number) << c.name;
    if (c.ah_only) {
      EXPECT_EQ(call.in.ah(), c.ax >> 8) << c.name;
    } else {
      EXPECT_EQ(call.in.ax, c.ax) << c.name;
    }
  }
  // The probe carries "DESQ" and the address DESQview looks for.
  const InterruptCall& probe = machine.calls()[0];
  EXPECT_EQ(probe.in.cx, 0x4445);
  EXPECT_EQ(probe.in.dx, 0x5351);
  EXPECT_EQ(probe.in.es, 0x00B0);
  EXPECT_EQ(probe.in.di, 0x0000);
  EXPECT_EQ(machine.calls()[9].in.cx, 0);  // the driver's status call
  EXPECT_EQ(machine.CountCalls(kMultiplexInterrupt), 3);
  EXPECT_EQ(machine.CountCalls(kMultiplexInterrupt, 0x1680), 1);
  EXPECT_EQ(machine.calls()[6].out.ax, 0x1680 | 0x80);  // idle call not supported
  EXPECT_EQ(machine.date, (DosDate{1996, 2, 28}));      // the probe changed nothing
  EXPECT_EQ(machine.ReadVector(kDriverSignatureVector), 0u);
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
  } cases[] = {{{1996, 2, 29}, true},   {{1995, 2, 29}, false}, {{2000, 2, 29}, true},
               {{1979, 12, 31}, false}, {{2100, 1, 1}, false},  {{1997, 13, 1}, false},
               {{1997, 4, 31}, false},  {{1997, 1, 0}, false},  {{2099, 12, 31}, true}};
  for (const Case& c : cases) {
    machine.date = DosDate{1990, 6, 15};
    Registers set = WithAx(0x2B00, static_cast<uint16_t>(c.date.year),
                           static_cast<uint16_t>(c.date.month << 8 | c.date.day));
    machine.Interrupt(0x21, set);
    EXPECT_EQ(set.al(), c.valid ? 0 : 0xFF)
        << c.date.year << "-" << c.date.month << "-" << c.date.day;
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
