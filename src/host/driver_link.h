// Detection of the host's resident driver through the signature in vector 79h.
#pragma once

#include "host/host.h"
#include "platform/dos_services.h"

namespace tolvar {

// Start-up step: DriverPresent from vector 79h; one status call when present.
void DetectHostDriver(Host& host);

}  // namespace tolvar
