#include "host/driver_link.h"

namespace tolvar {
namespace {

// Not a handler address: the driver parks this value in the vector as its mark.
constexpr uint32_t kDriverSignature = FarPointer(0x0000, 0x736C);
constexpr uint16_t kStatusService = 0x00C7;

}  // namespace

void DetectHostDriver(Host& host) {
  Machine& machine = host.platform.machine;
  host.DriverPresent = machine.ReadVector(kDriverSignatureVector) == kDriverSignature;
  if (!host.DriverPresent) return;
  // The status call lets the driver know a door is running; its answer is not used.
  Registers r;
  r.ax = kStatusService;
  r.cx = 0;
  machine.Interrupt(kDriverServiceInterrupt, r);
}

}  // namespace tolvar
