// Detection of the host's resident driver through the signature in vector 79h.
#pragma once

#include "host/host.h"

namespace tolvar {

inline constexpr uint8_t kDriverSignatureVector = 0x79;
inline constexpr uint8_t kDriverServiceInterrupt = 0x7E;

// Start-up step: DriverPresent from vector 79h; one status call when present.
void DetectHostDriver(Host& host);

}  // namespace tolvar
