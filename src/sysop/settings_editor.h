// The settings editor: the three limits and the colours, on a working copy
// that only a confirmed Save makes live.
#pragma once

#include <cstdint>

#include "bank/bank.h"
#include "console/console.h"
#include "host/host.h"

namespace tolvar {

void EditSettings(Console& console, Host& host, Bank& bank);

// Replaces `limit` with the number entered in the field right behind the
// 12-character label on `row` (1 to 1440; Esc gives 0). Field colours come
// from the live settings in `bank`.
void EditLimit(Console& console, const Bank& bank, uint16_t& limit, uint8_t row);

}  // namespace tolvar
