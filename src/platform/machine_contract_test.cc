// What every Machine answers when nothing is set up otherwise: plain DOS 5.00
// with no multitasker, no multiplex idle support and no resident host
// driver. The production machine and the fake's defaults must agree, or a
// test on the fake would pass for a door that behaves differently.
#include <gtest/gtest.h>

#include "platform/dos_services.h"
#include "platform/posix_machine.h"
#include "testing/fake_machine.h"

namespace tolvar {
namespace {

template <typename M>
class MachineContractTest : public ::testing::Test {
 protected:
  M machine;
};

using Machines = ::testing::Types<PosixMachine, testing::FakeMachine>;
TYPED_TEST_SUITE(MachineContractTest, Machines);

TYPED_TEST(MachineContractTest, AnswersAsPlainDosWithoutMultitaskerOrDriver) {
  Machine& machine = this->machine;
  EXPECT_FALSE(DesqviewAnswers(machine));
  EXPECT_FALSE(WindowsEnhancedAnswers(machine));
  EXPECT_FALSE(WindowsStandardAnswers(machine));
  EXPECT_FALSE(DoubleDosAnswers(machine));
  const DosVersion version = GetDosVersion(machine);
  EXPECT_EQ(version.major, 5);
  EXPECT_EQ(version.minor, 0);
  EXPECT_FALSE(MultiplexIdle(machine));
  EXPECT_EQ(machine.ReadVector(kDriverSignatureVector), 0u);
  EXPECT_EQ(machine.TickDuration(), kPcTickDuration);
}

TYPED_TEST(MachineContractTest, TheDateCanBeSetToAValidDayOnly) {
  Machine& machine = this->machine;
  SetDosDate(machine, DosDate{1996, 2, 29});
  EXPECT_EQ(GetDosDate(machine), (DosDate{1996, 2, 29}));
  // Refused, as are the DESQview probe's impossible date and a year DOS cannot hold.
  for (const DosDate refused : {DosDate{1995, 2, 29}, DosDate{1997, 4, 31}, DosDate{2100, 1, 1}}) {
    SetDosDate(machine, refused);
    EXPECT_EQ(GetDosDate(machine), (DosDate{1996, 2, 29})) << refused.year << "-" << refused.month;
  }
  DesqviewAnswers(machine);
  EXPECT_EQ(GetDosDate(machine), (DosDate{1996, 2, 29}));
}

TYPED_TEST(MachineContractTest, ClocksStayWithinADay) {
  Machine& machine = this->machine;
  const TickServiceReading reading = ReadTickService(machine);
  EXPECT_LT(reading.ticks, 0x1800B0u);
  EXPECT_FALSE(reading.midnight);  // nothing read before: no midnight to report
  EXPECT_LT(machine.ReadBiosTickCounter(), 0x1800B0u);
  const DosTime time = GetDosTime(machine);
  EXPECT_TRUE(time.hour >= 0 && time.hour < 24 && time.minute >= 0 && time.minute < 60);
  EXPECT_TRUE(time.second >= 0 && time.second < 60 && time.hundredths >= 0 &&
              time.hundredths < 100);
  DosIdle(machine);  // returns (within a tick on the production machine)
  HostDriverStatus(machine);
}

// Which dates DOS takes, the one check both machines share.
TEST(DosDateTest, ValidDates) {
  struct Case {
    DosDate date;
    bool valid;
  };
  const Case cases[] = {{{1996, 2, 29}, true},   {{1995, 2, 29}, false}, {{2000, 2, 29}, true},
                        {{1979, 12, 31}, false}, {{1980, 1, 1}, true},   {{2100, 1, 1}, false},
                        {{1997, 13, 1}, false},  {{1997, 0, 1}, false},  {{1997, 4, 31}, false},
                        {{1997, 1, 0}, false},   {{2099, 12, 31}, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidDosDate(c.date), c.valid)
        << c.date.year << "-" << c.date.month << "-" << c.date.day;
  }
}

}  // namespace
}  // namespace tolvar
