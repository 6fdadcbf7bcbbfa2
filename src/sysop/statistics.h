// The usage statistics screen: totals of all accounts and the bank's share of
// the host's users. Open to every caller; only reads.
#pragma once

#include <cstdint>
#include <string>

#include "bank/accounts.h"
#include "bank/bank.h"
#include "console/console.h"
#include "host/host.h"

namespace tolvar {

void ShowUsageStatistics(Console& console, Host& host, Bank& bank);

// The screen's banner (rows 1 to 3), then its figures from row 6 on, from
// `totals` and the host's count of users. The bulletin, which has no host,
// passes users below 0: the first row then shows the accounts alone.
void DrawStatisticsBanner(Console& console, const BankSettings& settings);
void DrawStatisticsFigures(Console& console, const BankSettings& settings,
                           const AccountTotals& totals, int32_t users);

// numerator / denominator with one decimal place, the first decimal rounded
// up (away from zero) when the second is 5 or more, worked out exactly in
// integers; minimum width 3 ("6.3", "0.1", "150.0"). A denominator of 0
// gives "0.0".
std::string FormatOneDecimal(int64_t numerator, int64_t denominator);

// The same for a value given as a double, rounded on the digits of its
// shortest decimal form, so 6.25 gives "6.3" and 0.05 gives "0.1" although
// neither is exact in binary.
std::string FormatOneDecimal(double value);

}  // namespace tolvar
