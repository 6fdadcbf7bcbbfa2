#include "host/driver_link.h"

#include "platform/dos_services.h"

namespace tolvar {
namespace {

// Not a handler address: the driver parks this value in the vector as its mark.
constexpr uint32_t kDriverSignature = FarPointer(0x0000, 0x736C);

}  // namespace

void DetectHostDriver(Host& host) {
  Machine& machine = host.platform.machine;
  host.DriverPresent = machine.ReadVector(kDriverSignatureVector) == kDriverSignature;
  if (!host.DriverPresent) return;
  // The status call lets the driver know a door is running; its answer is not used.
  HostDriverStatus(machine);
}

}  // namespace tolvar
