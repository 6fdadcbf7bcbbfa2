// The usage statistics screen: totals of all accounts and the bank's share of
// the host's users. Open to every caller; only reads.
#pragma once

#include <string>

#include "bank/bank.h"
#include "console/console.h"
#include "host/host.h"

namespace tolvar {

void ShowUsageStatistics(Console& console, Host& host, Bank& bank);

// One decimal place, rounding half away from zero on the decimal digits,
// minimum width 3 ("6.3", "0.1", "150.0").
std::string FormatOneDecimal(double value);

}  // namespace tolvar
