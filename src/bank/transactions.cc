#include "bank/transactions.h"

#include <algorithm>

#include "bank/accounts.h"
#include "bank/role_text.h"
#include "console/number_field.h"
#include "console/text_output.h"
#include "host/host_config.h"
#include "host/user_file.h"

namespace tolvar {

namespace {

// A deposit always leaves this many minutes in the call.
constexpr int32_t kMinutesKeptInCall = 5;

// SessionMinutesLeft and TimeLeftToday are signed 16-bit in the host's files.
constexpr int32_t kMaxHostMinutes = 32767;

int32_t Cap(int32_t limit) { return std::clamp<int32_t>(limit, 0, kMaxTransactionMinutes); }

// Running totals wrap at 32 bits like the file's fields, without overflowing.
int32_t AddWrapping(int32_t total, int32_t amount) {
  return static_cast<int32_t>(static_cast<uint32_t>(total) + static_cast<uint32_t>(amount));
}

// "You have 30 minutes left this session." and the like.
void Sentence(Console& console, const BankSettings& settings, std::string_view before,
              long long value, std::string_view after) {
  WriteInRole(console, settings, NormalText, before);
  WriteNumberInRole(console, settings, SpecialMessages, value);
  WriteInRole(console, settings, NormalText, after);
  console.screen().WriteLine();
}

// The amount field right behind the prompt at the cursor.
int32_t AskAmount(Console& console, const BankSettings& settings, std::string_view prompt,
                  int32_t limit) {
  WriteInRole(console, settings, PromptColour, prompt);
  NumberField field;
  field.Column = static_cast<uint8_t>(console.screen().WhereX());
  field.Row = static_cast<uint8_t>(console.screen().WhereY());
  field.FieldColour = settings.Colour(InverseText);
  field.FieldBackground = settings.Colour(InverseBackground);
  field.Width = 3;
  field.Low = 0;
  field.High = limit;
  field.Initial = "0";
  field.CheckRange = true;
  return EditNumberField(console, field);
}

// The empty line, the confirmation, the saved record and the pause that end
// every transaction that moved minutes.
void Confirm(Console& console, Host& host, Bank& bank) {
  console.screen().WriteLine();
  WriteInRole(console, bank.settings, HeadingColour, "Your account has been updated.");
  console.screen().WriteLine();
  bank.account.Transactions = AddWrapping(bank.account.Transactions, 1);
  SaveCallerAccount(bank, host);
  PressAnyKey(console);
}

}  // namespace

int32_t DepositLimit(int16_t session_minutes, uint16_t balance, const BankSettings& settings) {
  int32_t room = balance < settings.MaxTime ? settings.MaxTime - balance : 0;
  return Cap(std::min<int32_t>(session_minutes - kMinutesKeptInCall, room));
}

int32_t WithdrawalLimit(int16_t session_minutes, int16_t time_left_today, uint16_t balance,
                        const BankSettings& settings) {
  int32_t limit = std::min<int32_t>(balance, settings.MaxOut);
  limit = std::min<int32_t>(limit, settings.MaxTotal - time_left_today);
  // Both figures go back to the host as signed 16-bit numbers: a withdrawal
  // that lifted either past 32767 would reach the host as a negative time.
  limit = std::min<int32_t>(limit, kMaxHostMinutes - session_minutes);
  limit = std::min<int32_t>(limit, kMaxHostMinutes - time_left_today);
  return Cap(limit);
}

void Deposit(Console& console, Host& host, Bank& bank) {
  Screen& screen = console.screen();
  const BankSettings& settings = bank.settings;
  screen.ClearScreen();
  const int16_t session = SessionMinutesLeft(host.config);
  if (session < kMinutesKeptInCall + 1) {
    WriteInRole(console, settings, ErrorMessages, "You do not have enough time for a deposit.");
    screen.WriteLine();
    WriteInRole(console, settings, ErrorMessages, "You must have at least 6 minutes to deposit time.");
    screen.WriteLine();
    PressAnyKey(console);
    return;
  }

  WriteInRole(console, settings, NormalText, "Maximum Balance: ");
  WriteNumberInRole(console, settings, AlternateColour, settings.MaxTime);
  screen.WriteLine();
  WriteInRole(console, settings, NormalText, "Current Balance: ");
  WriteNumberInRole(console, settings, SpecialMessages, bank.account.Balance);
  screen.WriteLine();
  screen.WriteLine();
  Sentence(console, settings, "You have ", session, " minutes left this session.");
  const int32_t limit = DepositLimit(session, bank.account.Balance, settings);
  Sentence(console, settings, "You may deposit ", limit, " minutes.");
  screen.WriteLine();

  const int32_t amount = AskAmount(console, settings, "Deposit How Much? ", limit);
  if (amount == 0) return;

  // Within the limit the call keeps at least 5 minutes and the balance stays
  // at or below MaxTime (at most 65535), so nothing here can wrap.
  SetSessionMinutesLeft(host.config, static_cast<int16_t>(session - amount));
  SetTimeLeftToday(host.user_record,
                   static_cast<int16_t>(TimeLeftToday(host.user_record) - amount));
  bank.account.Balance = static_cast<uint16_t>(bank.account.Balance + amount);
  bank.account.TimeIn = AddWrapping(bank.account.TimeIn, amount);
  Confirm(console, host, bank);
}

void Withdraw(Console& console, Host& host, Bank& bank) {
  Screen& screen = console.screen();
  const BankSettings& settings = bank.settings;
  screen.ClearScreen();
  const int16_t session = SessionMinutesLeft(host.config);
  const int16_t today = TimeLeftToday(host.user_record);
  // Signed time against the unsigned limit, compared exactly.
  if (static_cast<int32_t>(today) >= static_cast<int32_t>(settings.MaxTotal)) {
    WriteInRole(console, settings, ErrorMessages, "You have the maximum allowable time per session.");
    screen.WriteLine();
    PressAnyKey(console);
    return;
  }

  WriteInRole(console, settings, NormalText, "   Maximum Balance: ");
  WriteNumberInRole(console, settings, SpecialMessages, settings.MaxTime);
  screen.WriteLine();
  WriteInRole(console, settings, NormalText, "   Current Balance: ");
  WriteNumberInRole(console, settings, SpecialMessages, bank.account.Balance);
  screen.WriteLine();
  WriteInRole(console, settings, NormalText, "Max Allowable Time: ");
  WriteNumberInRole(console, settings, AlternateColour, settings.MaxTotal);
  screen.WriteLine();
  screen.WriteLine();
  Sentence(console, settings, "You have ", session, " minutes left this session.");
  const int32_t limit = WithdrawalLimit(session, today, bank.account.Balance, settings);
  Sentence(console, settings, "You may withdraw ", limit, " minutes.");
  screen.WriteLine();

  const int32_t amount = AskAmount(console, settings, "Withdraw How Much? ", limit);
  if (amount == 0) return;

  // The limit keeps both times at or below 32767 and the balance at or above 0.
  SetSessionMinutesLeft(host.config, static_cast<int16_t>(session + amount));
  SetTimeLeftToday(host.user_record, static_cast<int16_t>(today + amount));
  bank.account.Balance = static_cast<uint16_t>(bank.account.Balance - amount);
  bank.account.TimeOut = AddWrapping(bank.account.TimeOut, amount);
  Confirm(console, host, bank);
}

}  // namespace tolvar
