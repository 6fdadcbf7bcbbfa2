#include "shell/run_bank.h"

#include "bank/caller.h"
#include "bank/main_screen.h"
#include "bank/transactions.h"
#include "host/host_config.h"
#include "sysop/settings_editor.h"
#include "sysop/statistics.h"
#include "sysop/sysop_menu.h"

namespace tolvar {

void RunBank(Door& door) {
  Host& host = door.host;
  Bank& bank = door.bank;
  Console& console = door.console;

  SetConfigDir(host, door.arguments.at(0));
  // A host without its files gets nothing shown and exit code 0.
  if (!OpenHostFiles(host, &door.ending.failed)) return;
  if (!PrepareCaller(host, bank, &door.ending.failed)) return;
  door.caller_prepared = true;

  // Only a sysop's menu holds Config and Sysop, so the commands need no
  // second check here.
  for (MainCommand command = MainScreen(console, host, bank); command != kQuit;
       command = MainScreen(console, host, bank)) {
    switch (command) {
      case kDeposit: Deposit(console, host, bank); break;
      case kWithdraw: Withdraw(console, host, bank); break;
      case kTolStats: ShowUsageStatistics(console, host, bank); break;
      case kConfig: EditSettings(console, host, bank); break;
      case kSysop: SysopMenu(console, host, bank); break;
      case kQuit: break;
    }
  }
  WriteBackCallTime(host);
}

}  // namespace tolvar
