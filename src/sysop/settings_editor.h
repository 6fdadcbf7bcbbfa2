// The settings editor: the three limits and the colours, on a working copy
// that only a confirmed Save makes live.
#pragma once

#include <cstdint>

#include "bank/bank.h"
#include "console/console.h"
#include "host/host.h"

namespace tolvar {

void EditSettings(Console& console, Host& host, Bank& bank);

}  // namespace tolvar
