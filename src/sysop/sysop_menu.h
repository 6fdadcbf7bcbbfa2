// The sysop's maintenance menu and the account list.
#pragma once

#include "bank/bank.h"
#include "console/console.h"
#include "host/host.h"

namespace tolvar {

void SysopMenu(Console& console, Host& host, Bank& bank);
void ListAccounts(Console& console, Host& host, Bank& bank);

}  // namespace tolvar
