// The bank's log TOLVAR.LOG, beside TOLVAR.DAT: one line for every deposit,
// withdrawal, balance edit and settings save, for the sysop to read, grep and
// rotate. The door only ever appends to it; the sysop's audit reads it back
// with ParseLogLine, from the same field names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "bank/bank.h"
#include "host/host.h"
#include "platform/dos_services.h"

namespace tolvar {

enum class BankEvent { kDeposit, kWithdrawal, kBalanceEdit, kSettingsSave };

// The names of a line's fields, in the order a line holds them, for the
// code that writes lines and the code that reads them back.
namespace log_field {
inline constexpr std::string_view kNode = "node";
inline constexpr std::string_view kCaller = "caller";
inline constexpr std::string_view kEvent = "event";
inline constexpr std::string_view kAccount = "account";
inline constexpr std::string_view kAmount = "amount";
inline constexpr std::string_view kBalance = "balance";
inline constexpr std::string_view kSession = "session";
inline constexpr std::string_view kToday = "today";
inline constexpr std::string_view kMaxTime = "MaxTime";  // settings-save only
inline constexpr std::string_view kMaxOut = "MaxOut";
inline constexpr std::string_view kMaxTotal = "MaxTotal";
inline constexpr std::string_view kExit = "exit";  // ending only
inline constexpr std::string_view kCause = "cause";
}  // namespace log_field

// The event of an ending line, which tells why the door ended instead of a
// change of minutes.
inline constexpr std::string_view kEndingEventName = "ending";

std::string_view BankEventName(BankEvent event);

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

// An ending's line:
//   2026-12-22T11:40:05 node=1 caller="JOHN CALLER" event=ending exit=2 cause="..."
// node is 0 and caller "" when the host's files were not read. The cause is
// quoted and escaped as names are, and cut so that the line stays one
// atomic append.
std::string FormatEndingLogLine(const DosDate& date, const DosTime& time, int node,
                                std::string_view caller, int exit_code, std::string_view cause);

// `text` escaped as the log writes it inside the quotes (without them), so a
// name from a record can be set beside a name from a line.
std::string EscapedLogText(std::string_view text);

// The stamp a line starts with, local time.
struct LogStamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Days since 1970-01-01, and seconds since then, for ordering and spans.
  int64_t Day() const;
  static LogStamp FromDay(int64_t day);  // midnight of that day
  int64_t Seconds() const { return Day() * 86400 + hour * 3600 + minute * 60 + second; }
  std::string Text() const;      // 2026-12-22T11:40:05
  std::string DateText() const;  // 2026-12-22
};

// One line read back. Texts are views into the line, still escaped as
// written; `line` must outlive them.
struct LogLine {
  LogStamp stamp;
  int node = 0;
  std::string_view caller;
  bool ending = false;
  // A change of minutes (ending false):
  BankEvent event = BankEvent::kDeposit;
  std::string_view account;
  int32_t amount = 0;
  int32_t balance_before = 0, balance_after = 0;
  int32_t session_before = 0, session_after = 0;
  int32_t today_before = 0, today_after = 0;
  BankSettings settings;  // a settings save's limits
  // An ending (ending true):
  int exit_code = 0;
  std::string_view cause;
};

// Whether two texts of lines (names, events) are the same, without a call
// into the library for the short ones a line holds: an audit sets millions
// of them side by side.
inline bool SameLoggedText(std::string_view a, std::string_view b) {
  const size_t size = a.size();
  if (size != b.size()) return false;
  if (size > 16) return a == b;
  // Two words of each, from the front and from the back, overlapping.
  const auto differ = [&](auto word) {
    constexpr size_t kWidth = sizeof word;
    decltype(word) a_front = 0, b_front = 0, a_back = 0, b_back = 0;
    std::memcpy(&a_front, a.data(), kWidth);
    std::memcpy(&b_front, b.data(), kWidth);
    std::memcpy(&a_back, a.data() + size - kWidth, kWidth);
    std::memcpy(&b_back, b.data() + size - kWidth, kWidth);
    return ((a_front ^ b_front) | (a_back ^ b_back)) != 0;
  };
  if (size >= 8) return !differ(uint64_t{0});
  if (size >= 4) return !differ(uint32_t{0});
  for (size_t i = 0; i < size; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Reads one line (without its line end) written by FormatBankLogLine or
// FormatEndingLogLine. False when it is not in that form: a field missing,
// out of order or out of its range, a bad escape, anything after the end.
bool ParseLogLine(std::string_view line, LogLine& parsed);

// Appends the line for `entry` to bank.LogFilePath(), at the machine's DOS
// date and time, with this node's number and the caller's name from the
// host's files. Never fatal and never throws: a log that cannot be written
// loses the line whole, and the transaction it tells of stands; the first
// such line of the call tells the sysop why (bank.tell_sysop).
void AppendBankLog(Host& host, const Bank& bank, const BankLogEntry& entry);

}  // namespace tolvar
