/*
 * Puts a value in the signature vector, runs the detection and checks the flag and the interrupts
 * it raised. The vector has to be set before DetectHostDriver runs, since the flag is decided by
 * what is read there.
 */
#include "host/driver_link.h"

#include <gtest/gtest.h>

#include "testing/test_platform.h"

namespace tolvar {
namespace {

TEST(DetectHostDriverTest, OnlyTheExactSignatureCountsAndGetsOneStatusCall) {
  struct Case {
    uint32_t vector;
    bool present;
  };
  const Case cases[] = {
      {FarPointer(0x0000, 0x736C), true},  {FarPointer(0x0000, 0x0000), false},
      {FarPointer(0x0001, 0x736C), false},  // the signature offset under a real segment
      {FarPointer(0xF000, 0x736C), false}, {FarPointer(0x0000, 0x736D), false},
      {FarPointer(0x736C, 0x0000), false},  // segment and offset swapped
  };
  // Each case has a fresh machine, so its call list holds only what this detection did.
  for (const Case& c : cases) {
    testing::TestPlatform tp;
    tp.machine.SetVector(kDriverSignatureVector, c.vector);
    tp.machine.SetVector(0x7E, FarPointer(0x0000, 0x736C));  // a neighbouring vector must not count
    Host host(tp.platform);
    DetectHostDriver(host);
    EXPECT_EQ(host.DriverPresent, c.present) << std::hex << c.vector;
    if (!c.present) {
      // Without the signature no interrupt may be raised, as nothing shows that a driver is there
      // to answer.
      EXPECT_TRUE(tp.machine.calls().empty()) << std::hex << c.vector;
      continue;
    }
    ASSERT_EQ(tp.machine.calls().size(), 1u);
    const auto& call = tp.machine.calls()[0];
    EXPECT_EQ(call.number, 0x7E);
    EXPECT_EQ(call.in.ax, 0x00C7);
    EXPECT_EQ(call.in.cx, 0);
    // The OR is 0 only if each of these registers is 0.
    EXPECT_EQ(call.in.bx | call.in.dx | call.in.si | call.in.di | call.in.ds | call.in.es, 0);
  }
}

TEST(DetectHostDriverTest, AnUnansweredStatusCallStillCountsAsPresent) {
  testing::TestPlatform tp;
  tp.machine.SetVector(kDriverSignatureVector, FarPointer(0x0000, 0x736C));
  // This handler only changes CX, and the flag must stand whatever the call returns.
  tp.machine.OnInterrupt(0x7E, [](Registers& r) { r.cx = 0x1234; });
  Host host(tp.platform);
  DetectHostDriver(host);
  EXPECT_TRUE(host.DriverPresent);
}

}  // namespace
}  // namespace tolvar
