// The caller's session: everything between start-up and shutdown that belongs
// to the bank. The command loop itself (which also reaches the sysop screens)
// is composed in shell/run_bank.cc from these steps.
#pragma once

#include <cstdint>

#include "bank/bank.h"
#include "console/console.h"
#include "host/host.h"

namespace tolvar {

// The main menu's commands, as its entries carry them. Config and Sysop are
// in a sysop's menu only, so a caller can never choose them.
enum MainCommand : uint8_t { kDeposit = 1, kWithdraw, kTolStats, kConfig, kSysop, kQuit };

// Steps 3 to 8 after OpenHostFiles: USER.SL2 opened (false when it cannot be),
// the caller's record read, the sysop flag, the daily-time floor, the settings
// and the account, the main menu filled: six entries for a sysop, four for
// anyone else, Quit the last.
bool PrepareCaller(Host& host, Bank& bank);

// Clears the screen and draws the information screen (rows 1 to 13), then
// "Command: " and the command bar; returns the command of the chosen entry.
MainCommand MainScreen(Console& console, Host& host, Bank& bank);

// On Quit (and on a hang-up): CONFIG.SL2 then the caller's USER.SL2 record.
void WriteBackCallTime(Host& host);

}  // namespace tolvar
