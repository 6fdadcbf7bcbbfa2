/*
 * Fills the main menu, draws the caller's figures and turns the item picked in the command bar
 * into a command. The menu table in the bank links the two steps: it has to be filled before the
 * screen is shown, because the screen counts its entries and looks up the command there. The
 * account figures are reloaded for each drawing, while the two call times come from the host
 * records in memory.
 */
#include "bank/main_screen.h"

#include <string_view>

#include "bank/accounts.h"
#include "bank/command_prompt.h"
#include "bank/role_text.h"
#include "console/labelled_number.h"
#include "console/menu_table.h"
#include "console/text_output.h"
#include "host/host_config.h"
#include "host/user_file.h"

namespace tolvar {

namespace {

// The blanks on both sides belong to the title, so the highlighted bar is 60 columns wide and not
// just as wide as the words.
constexpr std::string_view kMainTitle =
    "               -=- Marlex SL Vesperhold -=-                 ";
static_assert(kMainTitle.size() == 60);

// The right-hand column of the information screen.
constexpr int kRightColumn = 40;

// The second figure of a row, from column 40, its count in 3 columns.
void RightFigure(Console& console, const LabelColours& colours, std::string_view label,
                 long long value) {
  // Keeps the current row, so this has to follow the left-hand figure and come before the line is
  // ended.
  console.screen().GotoXY(kRightColumn, console.screen().WhereY());
  // Three columns is a minimum: 7 is padded to "  7", while 1234 is written in full.
  WriteLabelledNumber(console, colours, label, value, 3);
}

}  // namespace

// The table is cleared first, so refilling it for a caller without sysop rights leaves no sysop
// entries behind. Item numbers run without gaps, whereas the command stored in an entry stays the
// same wherever the entry stands.
void FillMainMenu(Bank& bank) {
  MenuTable& menu = bank.MainMenu;
  ClearMenuTable(menu);
  int n = 1;
  SetMenuItem(menu, n++, "Deposit", 'D', "Deposit time to your account", kDeposit);
  SetMenuItem(menu, n++, "Withdraw", 'W', "Withdraw time from your account", kWithdraw);
  SetMenuItem(menu, n++, "TolStats", 'T', "Tolvar Statistics", kTolStats);
  if (bank.IsSysop) {
    SetMenuItem(menu, n++, "Config", 'C', "Tolvar Configuration", kConfig);
    SetMenuItem(menu, n++, "Sysop", 'S', "Sysop functions", kSysop);
  }
  // Quit takes the next free number, 4 without the sysop entries and 6 with them.
  SetMenuItem(menu, n, "Quit", 'Q', "Quit to BBS", kQuit);
}

MainCommand MainScreen(Console& console, Host& host, Bank& bank) {
  Screen& screen = console.screen();
  const BankSettings& settings = bank.settings;
  // The record as the file holds it now: the same caller on another node, or
  // a sysop there, may have changed it since this node last looked.
  ReloadCallerAccount(host, bank);
  const AccountRecord& account = bank.account;

  SetBackColour(console, 0);
  screen.ClearScreen();
  DrawBanner(console, kMainTitle, settings.Colour(AlternateColour), settings.Colour(InverseText),
             settings.Colour(InverseBackground));
  screen.WriteLine();  // row 4
  WriteInRole(console, settings, HeadingColour, " Vesperhold Information:");
  screen.WriteLine();
  screen.WriteLine();  // row 6

  // Labels in NormalText; values in SpecialMessages, the maximum in
  // AlternateColour.
  const LabelColours value{settings.Colour(NormalText), settings.Colour(SpecialMessages)};
  const LabelColours maximum{settings.Colour(NormalText), settings.Colour(AlternateColour)};
  WriteInRole(console, settings, NormalText, "                   Name: ");
  WriteInRole(console, settings, SpecialMessages, UserName(host.user_record));
  screen.WriteLine();
  WriteLabelledNumber(console, value, "                Balance: ", account.Balance);
  screen.WriteLine();
  WriteLabelledNumber(console, maximum, "Maximum Balance Allowed: ", settings.MaxTime);
  RightFigure(console, value, "Total Transactions: ", account.Transactions);
  screen.WriteLine();
  screen.WriteLine();  // row 10
  WriteLabelledNumber(console, value, "        Time Left Today: ", TimeLeftToday(host.user_record));
  RightFigure(console, value, "     Total Time IN: ", account.TimeIn);
  screen.WriteLine();
  WriteLabelledNumber(console, value, "Total Time This Session: ", SessionMinutesLeft(host.config));
  RightFigure(console, value, "    Total Time OUT: ", account.TimeOut);
  screen.WriteLine();
  screen.WriteLine();  // row 13

  const MenuTable& menu = bank.MainMenu;
  const int item = CommandPrompt(console, settings, menu, FilledItemCount(menu));
  // The bar returns a position, not a command. In a four-entry menu item 4 is Quit, whose command
  // is 6; casting the item number itself would give kConfig.
  return static_cast<MainCommand>(menu.Item(item).Command);
}

}  // namespace tolvar
