/*
 * Runs the date, time and version wrappers against a scripted interrupt 21h, checking both the
 * fields they unpack from the registers and the registers they send.
 */
#include "platform/dos_services.h"

#include <gtest/gtest.h>

#include "testing/fake_machine.h"

namespace tolvar {
namespace {

// Every field travels in its own register; distinct values catch a swap.
TEST(DosServicesTest, CallsCarryTheirFieldsInTheDosRegisters) {
  testing::FakeMachine machine;
  machine.OnInterrupt(0x21, [](Registers& r) {
    switch (r.ah()) {
      case 0x2A:
        r.cx = 2024;
        // The high byte is DH and the low byte DL: month 11, day 30.
        r.dx = 11 << 8 | 30;
        // DOS also returns the weekday in AL; GetDosDate leaves it out of its result.
        r.set_al(6);
        break;
      case 0x2C:
        r.cx = 23 << 8 | 58;
        r.dx = 57 << 8 | 99;
        break;
      // The major version sits in the low byte, AL, so 3.30 is 30 << 8 | 3.
      case 0x30: r.ax = 30 << 8 | 3; break;
      default: break;
    }
  });
  EXPECT_EQ(GetDosDate(machine), (DosDate{2024, 11, 30}));
  const DosTime time = GetDosTime(machine);
  EXPECT_EQ(time.hour, 23);
  EXPECT_EQ(time.minute, 58);
  EXPECT_EQ(time.second, 57);
  EXPECT_EQ(time.hundredths, 99);
  const DosVersion version = GetDosVersion(machine);
  EXPECT_EQ(version.major, 3);
  EXPECT_EQ(version.minor, 30);
  EXPECT_EQ(version.Combined(), 330);

  SetDosDate(machine, {1999, 12, 31});
  const Registers& in = machine.calls().back().in;
  EXPECT_EQ(in.ah(), 0x2B);
  EXPECT_EQ(in.cx, 1999);
  EXPECT_EQ(in.dh(), 12);
  EXPECT_EQ(in.dl(), 31);
  // Three reads and one set, each a single interrupt; the recorded order below follows the calls
  // above.
  EXPECT_EQ(machine.CountCalls(0x21), 4);
  EXPECT_EQ(machine.calls()[0].in.ah(), 0x2A);
  EXPECT_EQ(machine.calls()[1].in.ah(), 0x2C);
  EXPECT_EQ(machine.calls()[2].in.ah(), 0x30);
}

}  // namespace
}  // namespace tolvar
