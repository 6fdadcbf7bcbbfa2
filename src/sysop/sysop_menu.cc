#include "sysop/sysop_menu.h"

#include <string_view>

#include "bank/accounts.h"
#include "bank/command_prompt.h"
#include "console/menu_table.h"
#include "console/text_output.h"
#include "platform/screen.h"
#include "sysop/account_editor.h"
#include "sysop/statistics.h"

namespace tolvar {

namespace {

enum SysopCommand : int { kView = 1, kEdit = 2, kStats = 3, kQuit = 4 };
constexpr int kCommandCount = 4;

constexpr std::string_view kTitle = "                 -=- Tolvar Sysop Menu -=-                  ";
static_assert(kTitle.size() == 60);

// "Balance" starts at column 30, right above the balances' column 32.
constexpr std::string_view kListHeading = " User Name                   Balance ";
static_assert(kListHeading.size() == 37);
constexpr int kBalanceColumn = 32;

// The heading and 23 rows fill rows 1 to 24, so the first pause falls after
// record number 22 and every later one a screenful of 22 rows on.
constexpr int32_t kRowsPerPause = 22;

void FillMenu(MenuTable& menu) {
  SetMenuItem(menu, kView, "View", 'V', "List user records and balances");
  SetMenuItem(menu, kEdit, "Edit", 'E', "Edit a user record");
  SetMenuItem(menu, kStats, "Stats", 'S', "Tolvar Statistics");
  SetMenuItem(menu, kQuit, "Quit", 'Q', "Quit from Sysop functions");
}

int RunMenuScreen(Console& console, const BankSettings& live, const MenuTable& menu) {
  Screen& screen = console.screen();
  screen.ClearScreen();
  DrawBanner(console, kTitle, live.Colour(AlternateColour), live.Colour(InverseText),
             live.Colour(InverseBackground));
  screen.WriteLine();
  return CommandPrompt(console, live, menu, kCommandCount);
}

}  // namespace

void SysopMenu(Console& console, Host& host, Bank& bank) {
  MenuTable menu;
  ClearMenuTable(menu);
  for (;;) {
    FillMenu(menu);
    switch (RunMenuScreen(console, bank.settings, menu)) {
      case kView: ListAccounts(console, host, bank); break;
      case kEdit: EditAccountBalance(console, host, bank); break;
      case kStats: ShowUsageStatistics(console, host, bank); break;
      case kQuit: return;
      default: break;
    }
  }
}

void ListAccounts(Console& console, Host& host, Bank& bank) {
  Screen& screen = console.screen();
  const BankSettings& live = bank.settings;
  screen.ClearScreen();
  SetBackColour(console, live.Colour(InverseBackground));
  SetTextColour(console, live.Colour(HeadingColour));
  screen.Write(kListHeading);
  screen.WriteLine();
  SetBackColour(console, 0);

  // The file is read ahead in blocks, but each row is drawn, and each pause
  // waits, exactly where a record-by-record listing would.
  ForEachAccount(host, bank, [&](int32_t n, const AccountRecord& record) {
    SetTextColour(console, live.Colour(SpecialMessages));
    screen.WriteChar(' ');
    screen.Write(record.Name.view());
    SetTextColour(console, live.Colour(AlternateColour));
    screen.GotoXY(kBalanceColumn, screen.WhereY());
    screen.WriteNumber(record.Balance);
    screen.WriteLine();
    if (n != 0 && n % kRowsPerPause == 0) PressAnyKey(console);
    return true;
  });
  PressAnyKey(console);
}

}  // namespace tolvar
