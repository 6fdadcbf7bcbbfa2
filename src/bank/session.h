// The caller's session: everything between start-up and shutdown that belongs
// to the bank. The command loop itself (which also reaches the sysop screens)
// is composed in shell/run_bank.cc from these steps.
#pragma once

#include "bank/bank.h"
#include "console/console.h"
#include "host/host.h"

namespace tolvar {

// Item numbers of the main menu's commands.
enum MainCommand : int { kDeposit = 1, kWithdraw = 2, kTolStats = 3, kConfig = 4, kSysop = 5 };

// Steps 3 to 8 after OpenHostFiles: USER.SL2 opened (false when it cannot be),
// the caller's record read, the sysop flag, the daily-time floor, the settings
// and the account, the main menu filled.
bool PrepareCaller(Host& host, Bank& bank);

// Number of items of the main menu: 6 for a sysop, else 4 (Quit is the last).
int MainMenuItemCount(const Bank& bank);

// Clears the screen and draws the information screen (rows 1 to 13), then
// "Command: " and the command bar; returns the chosen item number.
int MainScreen(Console& console, Host& host, Bank& bank);

// On Quit (and on a hang-up): CONFIG.SL2 then the caller's USER.SL2 record.
void WriteBackCallTime(Host& host);

}  // namespace tolvar
