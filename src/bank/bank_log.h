// The bank's log TOLVAR.LOG, beside TOLVAR.DAT: one line for every deposit,
// withdrawal, balance edit and settings save, for the sysop to read, grep and
// rotate. The door only ever appends to it and never reads it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bank/bank.h"
#include "host/host.h"
#include "platform/dos_services.h"

namespace tolvar {

enum class BankEvent { kDeposit, kWithdrawal, kBalanceEdit, kSettingsSave };

// What one line tells, each change as the value before and after it.
struct BankLogEntry {
  BankEvent event = BankEvent::kDeposit;
  std::string account;  // the account's name: the caller's own, or the one a sysop edited
  int32_t amount = 0;   // minutes moved; for a balance edit the new balance minus the old
  uint16_t balance_before = 0, balance_after = 0;
  int16_t session_before = 0, session_after = 0;  // minutes left in this call
  int16_t today_before = 0, today_after = 0;      // the caller's time left today
  BankSettings settings;  // for kSettingsSave: the limits saved (MaxTime, MaxOut, MaxTotal)
};

// A name is logged with at most this many bytes (an account's holds 25): with
// every byte escaped, the longest line stays below kAtomicAppendLimit, so the
// lines of several nodes never interleave.
inline constexpr size_t kLoggedNameLimit = 36;

// One line, ending in "\n":
//   2026-12-22T11:40:05 node=1 caller="JOHN CALLER" event=deposit
//   account="JOHN CALLER" amount=10 balance=25>35 session=40>30 today=65>55
// (on one line), the fields always in this order; a settings save adds
// MaxTime=, MaxOut= and MaxTotal=. Events are deposit, withdrawal,
// balance-edit and settings-save. Inside the quotes, a byte below 20h, 7Fh
// and above, `"` and `\` show as \xNN (upper-case hex), so a line is printable
// ASCII whatever a name holds.
// What every line of the log starts with, "2026-12-22T11:40:05 node=1
// caller=\"JOHN CALLER\"", for the lines of other parts of the door too.
std::string LogLineStart(const DosDate& date, const DosTime& time, int node,
                         std::string_view caller);

// Appends `text` in quotes, escaped as above, in at most `budget` bytes of
// the line (at least 5); a text cut to fit ends in "...".
void AppendQuotedText(std::string& line, std::string_view text, size_t budget);

// The machine's date and time for a line's stamp.
void ReadLogStamp(Machine& machine, DosDate& date, DosTime& time);

std::string FormatBankLogLine(const DosDate& date, const DosTime& time, int node,
                              std::string_view caller, const BankLogEntry& entry);

// Appends the line for `entry` to bank.LogFilePath(), at the machine's DOS
// date and time, with this node's number and the caller's name from the
// host's files. Never fatal and never throws: a log that cannot be written
// loses the line whole, and the transaction it tells of stands; the first
// such line of the call tells the sysop why (bank.tell_sysop).
void AppendBankLog(Host& host, const Bank& bank, const BankLogEntry& entry);

}  // namespace tolvar
