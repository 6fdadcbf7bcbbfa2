// Deposit and withdrawal: the two transactions the bank exists for.
#pragma once

#include <cstdint>

#include "bank/bank.h"
#include "console/console.h"
#include "host/host.h"

namespace tolvar {

// One transaction moves at most this many minutes.
inline constexpr int kMaxTransactionMinutes = 255;

// The limits the screens show (and the number fields' High), exposed for tests.
int32_t DepositLimit(int16_t session_minutes, uint16_t balance, const BankSettings& settings);
int32_t WithdrawalLimit(int16_t session_minutes, int16_t time_left_today, uint16_t balance,
                        const BankSettings& settings);

void Deposit(Console& console, Host& host, Bank& bank);
void Withdraw(Console& console, Host& host, Bank& bank);

}  // namespace tolvar
