#include "sysop/account_editor.h"

#include <optional>
#include <string>

#include "bank/accounts.h"
#include "bank/bank_log.h"
#include "console/choice_bar.h"
#include "console/number_field.h"
#include "console/text_field.h"
#include "console/text_output.h"
#include "host/host_config.h"
#include "host/user_file.h"
#include "platform/screen.h"

namespace tolvar {

namespace {

// The balance field stops short of 65535.
constexpr int32_t kHighestBalance = 65530;
constexpr uint8_t kBalanceFieldColumn = 10;  // right behind "Balance: "
// "Balance: " row, blank row, question row, then the cursor's row.
constexpr int kRowsBelowBalance = 3;
constexpr uint8_t kNameWidth = 25;

// The sysop's own call time stands beside the edited account's balance.
void LogBalanceEdit(Host& host, const Bank& bank, const AccountRecord& before, uint16_t balance) {
  BankLogEntry entry;
  entry.event = BankEvent::kBalanceEdit;
  entry.account = before.Name.str();
  entry.amount = static_cast<int32_t>(balance) - before.Balance;
  entry.balance_before = before.Balance;
  entry.balance_after = balance;
  entry.session_before = entry.session_after = SessionMinutesLeft(host.config);
  entry.today_before = entry.today_after = TimeLeftToday(host.user_record);
  AppendBankLog(host, bank, entry);
}

}  // namespace

void EditAccountBalance(Console& console, Host& host, Bank& bank) {
  Screen& screen = console.screen();
  const BankSettings& live = bank.settings;

  // Written below the sysop menu, from where its command bar left the cursor.
  screen.WriteLine();
  screen.WriteLine();
  SetTextColour(console, live.Colour(NormalText));
  screen.Write("User to Edit: ");
  TextField name_field;
  name_field.Column = static_cast<uint8_t>(screen.WhereX());
  name_field.Row = static_cast<uint8_t>(screen.WhereY());
  name_field.FieldColour = live.Colour(InverseText);
  name_field.FieldBackground = live.Colour(InverseBackground);
  name_field.Width = kNameWidth;
  name_field.Initial = "";
  name_field.CaseMode = 2;
  const std::string name = EditTextField(console, name_field);

  const std::optional<FoundAccount> found = FindAccountByName(host, bank, name);
  if (!found) {
    SetTextColour(console, live.Colour(ErrorMessages));
    screen.Write("User not found.  Use the View command for a list of users.");
    screen.WriteLine();
    PressAnyKey(console);
    return;
  }

  SetTextColour(console, live.Colour(HeadingColour));
  screen.Write("Record Found.");
  screen.WriteLine();
  SetTextColour(console, live.Colour(NormalText));
  screen.Write("   User: ");
  SetTextColour(console, live.Colour(SpecialMessages));
  screen.Write(found->record.Name.view());
  screen.WriteLine();
  SetTextColour(console, live.Colour(NormalText));
  screen.Write("Balance: ");
  SetTextColour(console, live.Colour(AlternateColour));
  screen.WriteNumber(found->record.Balance);
  screen.WriteLine();
  screen.WriteLine();
  SetTextColour(console, live.Colour(NormalText));
  screen.Write("Adjust? ");

  if (AskYesNo(console)) {
    const std::string initial = std::to_string(found->record.Balance);
    NumberField balance_field;
    balance_field.Column = kBalanceFieldColumn;
    // Over the balance figure shown above, so the new value replaces it in place.
    balance_field.Row = static_cast<uint8_t>(screen.WhereY() - kRowsBelowBalance);
    balance_field.FieldColour = live.Colour(InverseText);
    balance_field.FieldBackground = live.Colour(InverseBackground);
    balance_field.Width = 5;
    balance_field.Low = 0;
    balance_field.High = kHighestBalance;
    balance_field.Initial = initial;
    balance_field.CheckRange = true;
    // 0..65530 from the field (Esc gives 0), so it fits the 16-bit balance.
    const auto balance = static_cast<uint16_t>(EditNumberField(console, balance_field));
    // Only the balance, of the record as it is now: a deposit the caller made
    // on another node while the sysop typed stays in its totals.
    const AccountRecord before = SetBalanceAt(host, bank, found->index, balance);
    LogBalanceEdit(host, bank, before, balance);
  }

  // The sysop may just have edited their own account: read the caller's
  // record again so the main screen shows what the file now holds.
  FindOrCreateAccount(host, bank);
}

}  // namespace tolvar
