// Setting the balance of any account by hand.
#pragma once

#include "bank/bank.h"
#include "console/console.h"
#include "host/host.h"

namespace tolvar {

void EditAccountBalance(Console& console, Host& host, Bank& bank);

}  // namespace tolvar
