#include "bank/transactions.h"

#include <algorithm>

#include "bank/accounts.h"
#include "bank/bank_file.h"
#include "bank/bank_log.h"
#include "bank/role_text.h"
#include "console/labelled_number.h"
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

enum class Direction { kDeposit, kWithdrawal };

int32_t Cap(int32_t limit) { return std::clamp<int32_t>(limit, 0, kMaxTransactionMinutes); }

// Running totals wrap at 32 bits like the file's fields, without overflowing.
int32_t AddWrapping(int32_t total, int32_t amount) {
  return static_cast<int32_t>(static_cast<uint32_t>(total) + static_cast<uint32_t>(amount));
}

int32_t LimitFor(Direction direction, const Host& host, uint16_t balance,
                 const BankSettings& settings) {
  const int16_t session = SessionMinutesLeft(host.config);
  if (direction == Direction::kDeposit) return DepositLimit(session, balance, settings);
  return WithdrawalLimit(session, TimeLeftToday(host.user_record), balance, settings);
}

// The amount field right behind the prompt at the cursor.
NumberField AmountField(Console& console, const BankSettings& settings, std::string_view prompt,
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
  return field;
}

// How far a failing transaction got, so that what it wrote can be put back.
// kUnlocked: all three were written whole and the account file's lock was
// let go for the syncs.
enum class Written { kNothing, kAccount, kAccountAndConfig, kAll, kUnlocked };

// A transaction's change of the account record, applied or taken back.
void ApplyChange(AccountRecord& account, Direction direction, int32_t amount, int sign) {
  const int32_t into_balance = direction == Direction::kDeposit ? amount : -amount;
  account.Balance = static_cast<uint16_t>(account.Balance + sign * into_balance);
  int32_t& total = direction == Direction::kDeposit ? account.TimeIn : account.TimeOut;
  total = AddWrapping(total, sign * amount);
  account.Transactions = AddWrapping(account.Transactions, sign);
}

// Best effort, on the way to a fault or a stop: the account record, and the
// host's files the transaction already wrote, get the values they held
// before it. Nothing here may replace the failure already under way, so every
// step swallows its own. The user record is rewritten only when it was
// written whole: after a write that failed for good, its retries would only
// hold the caller up for another minute.
// Once the lock was let go another node may have changed the record, so the
// change is taken back from the record as the file then holds it, under the
// lock again; before that, the record as it was is written over whatever
// part of the change a failed write left. The caller's USER.SL2 record gets
// `user_before`, what the file held before the transaction: the time left
// today raised to the call's in memory at the start of the call is not the
// host's to keep after a fault.
void PutBack(Host& host, Bank& bank, BankFile& account_file, Written written, Direction direction,
             int32_t amount, const HostUserRecord& user_before) {
  auto attempt = [](auto step) {
    try {
      step();
    } catch (...) {
    }
  };
  attempt([&] {
    if (written == Written::kUnlocked) {
      account_file.LockWhole(host);
      AccountRecord now = ReadCallerAccountAgain(host, account_file, bank);
      ApplyChange(now, direction, amount, -1);
      bank.account = now;
    }
    SaveCallerAccount(account_file, bank);
    account_file.Sync();
  });
  if (written == Written::kNothing) return;  // the host's files were never touched
  attempt([&] {
    SaveHostConfig(host);
    SyncHostConfig(host);
  });
  if (written != Written::kAll && written != Written::kUnlocked) return;
  attempt([&] {
    WriteUserRecord(host, user_before, CallerRecordNumber(host.config));
    SyncUserFile(host);
  });
}

// Applies `amount` to the caller's record as the file holds it now and to the
// call time, and writes all three: the account record, then CONFIG.SL2, then
// the caller's USER.SL2 record, back to back, and only then makes each of them
// durable, so that the window in which a killed door leaves files that
// disagree is as short as three writes. The account file is locked from the
// read to the last write, so nobody changes the record between the check and
// the write or between a failed write and its putting back; the syncs come
// after the lock is let go. False, with nothing changed,
// when the amount no longer fits the limit worked out from the record as it
// is now (another node changed it); `limit` then holds that limit. A
// transaction that went through is told in the bank's log.
bool ApplyTransaction(Host& host, Bank& bank, Direction direction, int32_t amount, int32_t& limit) {
  BankFile file(bank.AccountFilePath());
  OpenLockedAccountFile(host, file);
  const AccountRecord stored = ReadCallerAccountAgain(host, file, bank);
  bank.account = stored;
  limit = LimitFor(direction, host, stored.Balance, bank.settings);
  if (amount > limit) return false;

  const int16_t session = SessionMinutesLeft(host.config);
  const int16_t today = TimeLeftToday(host.user_record);
  // What USER.SL2 holds when its copy is known (it is, once the caller's
  // record was read), else the record as the call has it.
  const bool on_disk_known = host.user_record_on_disk_number == CallerRecordNumber(host.config);
  const HostUserRecord user_before = on_disk_known ? host.user_record_on_disk : host.user_record;
  // Within the limit the times stay within -32768..32767, the balance within
  // 0..65535 and the call keeps at least 5 minutes, so nothing here wraps.
  const int32_t into_call = direction == Direction::kDeposit ? -amount : amount;
  SetSessionMinutesLeft(host.config, static_cast<int16_t>(session + into_call));
  SetTimeLeftToday(host.user_record, static_cast<int16_t>(today + into_call));
  AccountRecord& account = bank.account;
  ApplyChange(account, direction, amount, +1);

  // A door killed between the first and the last of the three writes leaves
  // files that disagree, so they must take as little time as they can: a
  // write to the clean pages the last transaction's syncs left takes about
  // twice as long as one to dirty pages, so each record's pages are dirtied
  // first with their own bytes.
  TouchAccountAt(file, bank.AccountIndex);
  TouchHostConfig(host);
  TouchUserRecord(host, CallerRecordNumber(host.config));

  Written written = Written::kNothing;
  try {
    SaveCallerAccount(file, bank);
    written = Written::kAccount;
    SaveHostConfig(host);
    written = Written::kAccountAndConfig;
    WriteUserRecord(host, host.user_record, CallerRecordNumber(host.config));
    written = Written::kAll;
    // Every record is whole in its file now, so other nodes may go on with
    // the account while this one waits for the disk: held through three
    // syncs, the lock made every node's transactions take turns at them.
    file.UnlockWhole();
    written = Written::kUnlocked;
    file.Sync();
    SyncHostConfig(host);
    SyncUserFile(host);
  } catch (...) {
    // All or nothing: the memory and the files go back to the call as it
    // stood, so whatever ends the door now (a hang-up's write-back among
    // them) finds every file agreeing about the minutes.
    bank.account = stored;
    SetSessionMinutesLeft(host.config, session);
    SetTimeLeftToday(host.user_record, today);
    PutBack(host, bank, file, written, direction, amount, user_before);
    throw;
  }
  // Told in the log now that it is in every file, before the close: a close
  // that fails after the syncs ends the door, but the transaction stands.
  BankLogEntry entry;
  entry.event = direction == Direction::kDeposit ? BankEvent::kDeposit : BankEvent::kWithdrawal;
  entry.account = account.Name.str();
  entry.amount = amount;
  entry.balance_before = stored.Balance;
  entry.balance_after = account.Balance;
  entry.session_before = session;
  entry.session_after = SessionMinutesLeft(host.config);
  entry.today_before = today;
  entry.today_after = TimeLeftToday(host.user_record);
  AppendBankLog(host, bank, entry);
  file.Close();
  return true;
}

// Asks for the amount until it is 0 (nothing happens) or it went through.
// Each round shows the record as the file holds it; an amount that another
// node's change made too large meanwhile gets the field's range message with
// the limit as it now is, and the screen is drawn again.
bool RunTransaction(Console& console, Host& host, Bank& bank, Direction direction) {
  Screen& screen = console.screen();
  const BankSettings& settings = bank.settings;
  const bool deposit = direction == Direction::kDeposit;
  for (;;) {
    ReloadCallerAccount(host, bank);
    const uint16_t balance = bank.account.Balance;
    // Labels in NormalText, figures in SpecialMessages; the limit the amount
    // runs into in AlternateColour.
    const LabelColours value{settings.Colour(NormalText), settings.Colour(SpecialMessages)};
    const LabelColours maximum{settings.Colour(NormalText), settings.Colour(AlternateColour)};
    if (deposit) {
      WriteLabelledNumber(console, maximum, "Maximum Balance: ", settings.MaxTime);
      screen.WriteLine();
      WriteLabelledNumber(console, value, "Current Balance: ", balance);
      screen.WriteLine();
    } else {
      WriteLabelledNumber(console, value, "   Maximum Balance: ", settings.MaxTime);
      screen.WriteLine();
      WriteLabelledNumber(console, value, "   Current Balance: ", balance);
      screen.WriteLine();
      WriteLabelledNumber(console, maximum, "Max Allowable Time: ", settings.MaxTotal);
      screen.WriteLine();
    }
    screen.WriteLine();
    WriteLabelledNumber(console, value, "You have ", SessionMinutesLeft(host.config));
    WriteInRole(console, settings, NormalText, " minutes left this session.");
    screen.WriteLine();
    const int32_t limit = LimitFor(direction, host, balance, settings);
    WriteLabelledNumber(console, value, deposit ? "You may deposit " : "You may withdraw ", limit);
    WriteInRole(console, settings, NormalText, " minutes.");
    screen.WriteLine();
    screen.WriteLine();

    NumberField field = AmountField(console, settings,
                                    deposit ? "Deposit How Much? " : "Withdraw How Much? ", limit);
    const int32_t amount = EditNumberField(console, field);
    if (amount == 0) return false;
    if (ApplyTransaction(host, bank, direction, amount, field.High)) return true;
    ShowRangeMessage(console, field);
    screen.ClearScreen();
  }
}

// The empty line, the confirmation and the pause that end every transaction
// that moved minutes; by now it is in every file.
void Confirm(Console& console, const Bank& bank) {
  console.screen().WriteLine();
  WriteInRole(console, bank.settings, HeadingColour, "Your account has been updated.");
  console.screen().WriteLine();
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
  if (SessionMinutesLeft(host.config) < kMinutesKeptInCall + 1) {
    WriteInRole(console, settings, ErrorMessages, "You do not have enough time for a deposit.");
    screen.WriteLine();
    WriteInRole(console, settings, ErrorMessages,
                "You must have at least 6 minutes to deposit time.");
    screen.WriteLine();
    PressAnyKey(console);
    return;
  }
  if (RunTransaction(console, host, bank, Direction::kDeposit)) Confirm(console, bank);
}

void Withdraw(Console& console, Host& host, Bank& bank) {
  Screen& screen = console.screen();
  const BankSettings& settings = bank.settings;
  screen.ClearScreen();
  // Signed time against the unsigned limit, compared exactly.
  if (static_cast<int32_t>(TimeLeftToday(host.user_record)) >=
      static_cast<int32_t>(settings.MaxTotal)) {
    WriteInRole(console, settings, ErrorMessages,
                "You have the maximum allowable time per session.");
    screen.WriteLine();
    PressAnyKey(console);
    return;
  }
  if (RunTransaction(console, host, bank, Direction::kWithdrawal)) Confirm(console, bank);
}

}  // namespace tolvar
