// The main screen: the caller's figures at a glance and the command bar of
// the main menu, whose entries carry the commands the bank's loop runs.
#pragma once

#include <cstdint>

#include "bank/bank.h"
#include "console/console.h"
#include "host/host.h"

namespace tolvar {

// The main menu's commands, as its entries carry them. Config and Sysop are
// in a sysop's menu only, so a caller can never choose them.
enum MainCommand : uint8_t { kDeposit = 1, kWithdraw, kTolStats, kConfig, kSysop, kQuit };

// Fills the main menu: six entries for a sysop, four for anyone else, Quit
// the last.
void FillMainMenu(Bank& bank);

// Clears the screen and draws the information screen (rows 1 to 13), then
// "Command: " and the command bar; returns the command of the chosen entry.
MainCommand MainScreen(Console& console, Host& host, Bank& bank);

}  // namespace tolvar
