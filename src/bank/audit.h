// The sysop's audit of the books: TOLVAR.DAT checked on its own, then every
// account's balance followed through the logs line by line, and the last
// balance the logs leave set beside the record. It only reads. What it finds
// is data for a report; the words and layout are the shell's.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bank/bank.h"
#include "bank/bank_log.h"
#include "host/host.h"

namespace tolvar {

// A line of one of the logs read: its index in AuditResult::logs, and the
// line number from 1.
struct LogPlace {
  int log = -1;  // -1: none
  int64_t line = 0;
};

enum class FindingKind {
  kTrailingBytes,   // `value` bytes after the last whole record (`record` is its number)
  kNameLength,      // the stored length byte `value` is above the field's 25
  kDuplicateName,   // the same name as the earlier record `value`
  kNegativeField,   // `field` holds `value`, below zero
  kChainGap,        // the line at `place` starts from `second`; the account's line before
                    // it (`other`) left `value`
  kLastBalance,     // the last line (`place`) leaves `value`; the record holds `second`
  kNoRecord,        // the log names an account TOLVAR.DAT has no record of
  kAmountMismatch,  // the line's amount is `value` but its balance moves by `second`
  kMalformedLine,   // a line not in the log's format, skipped
};

struct AuditFinding {
  FindingKind kind = FindingKind::kMalformedLine;
  std::string account;  // escaped as the log writes names; "" for none
  int32_t record = -1;  // -1: none
  LogPlace place;       // the line it applies to
  LogPlace other;       // the line before it, for a gap
  int64_t value = 0, second = 0;
  std::string_view field;  // kNegativeField: "TimeIn", "TimeOut" or "Transactions"
};

// Balance - (TimeIn - TimeOut) of a record (the net of every balance edit
// ever made to it) against the edits the logs hold for it. Never a finding:
// edits from before the oldest log show up here too.
struct AuditNote {
  std::string account;
  int32_t record = 0;
  int64_t net = 0;     // from the record
  int64_t logged = 0;  // from the logs' balance edits
};

struct AuditAccount {
  std::string name;  // escaped
  int32_t record = 0;
  uint16_t Balance = 0;
  int32_t Transactions = 0, TimeIn = 0, TimeOut = 0;
  int32_t chain = -1;  // the audit's chain of its name when it is the first of that name
};

struct AuditLog {
  std::string path;
  int64_t lines = 0;
  std::optional<LogStamp> first, last;  // of its lines in the log's format
};

struct DayMoves {
  int64_t day = 0;  // LogStamp::Day
  int64_t deposited = 0, withdrawn = 0;
};

struct EndingCount {
  int64_t count = 0;
  LogStamp latest;
  std::string latest_cause;  // escaped
};

struct AuditResult {
  // TOLVAR.DAT: every whole record, and its sums as the door's statistics add them.
  std::vector<AuditAccount> accounts;
  int64_t file_size = 0;
  int64_t stored = 0, time_in = 0, time_out = 0, transactions = 0;
  // TOLVACON.FIG, when it could be read.
  std::optional<BankSettings> limits;
  // The logs in the order read (time order), and what they tell. The sums,
  // the days and the endings count only the lines from `since` on.
  std::vector<AuditLog> logs;
  std::optional<LogStamp> period_first, period_last;
  int64_t log_accounts = 0, log_stored = 0;  // as the logs leave the accounts they name
  int64_t log_in = 0, log_out = 0, log_transactions = 0;
  std::vector<DayMoves> days;          // the last 30 days of the period, oldest first
  std::map<int, EndingCount> endings;  // by exit code
  std::optional<LogStamp> limits_saved;
  std::string limits_saved_by;
  std::optional<BankSettings> limits_logged;  // as the last save the logs hold left them
  std::vector<AuditFinding> findings;         // the first kMostFindings of them
  int64_t findings_left_out = 0;              // the rest, counted only
  std::vector<AuditNote> notes;
};

inline constexpr int kAuditDays = 30;

// A log of noise would otherwise hold a finding for every line in memory.
inline constexpr size_t kMostFindings = 10000;

// Lines of one account may reach the log out of order: each node appends
// its line after its syncs, with the lock let go. A line that does not follow
// on waits this long (in the log's own time) or behind this many others for
// the line it follows before it counts as a gap.
inline constexpr int64_t kReorderSeconds = 60;
inline constexpr size_t kReorderLines = 16;

// The audit as it goes: fed the account file, then each line in order.
struct AuditState {
  struct Pending {
    int32_t before = 0, after = 0;
    int64_t seconds = 0;
    LogPlace place;
  };
  // One cache line: a line of the log looks into its account's chain, and
  // a hundred thousand of them are all over the memory.
  struct alignas(64) Chain {
    std::string name;  // escaped
    int64_t edits = 0;
    // The place of the last line followed, in two so that all fits the line.
    int64_t last_line = 0;
    int32_t last_log = -1;
    int32_t record = -1;   // the first record of this name, -1 for none
    uint32_t pending = 0;  // its lines waiting are pending[this - 1]; 0 for none yet
    uint16_t balance = 0;  // after the last line followed
    bool started = false;
    LogPlace last() const { return {last_log, last_line}; }
  };
  AuditResult result;
  std::optional<LogStamp> since;
  // One chain for every name the records and the lines hold, the records'
  // first in file order, then the others as the log first names them. They
  // are found through an open-addressed table of their indexes kept at most
  // half full: a line then costs one look into the table and one into its
  // chain, where a node-based map costs several misses.
  std::vector<Chain> chains;
  std::vector<uint64_t> slots;
  // The lines that wait for the one they follow, of the few chains that ever had any.
  std::vector<std::vector<Pending>> pending;
  // The moves of the last kAuditDays days, each at its day's place modulo
  // kAuditDays: a day held there is newer or a whole window older.
  std::array<DayMoves, kAuditDays> days{};
  LogStamp last_date;  // the date of the last line counted, whose day is
  int64_t last_day = 0;
};

// The checks of TOLVAR.DAT's bytes: size, name lengths, names twice,
// negative totals. Fills result.accounts and the sums.
void AuditAccountFile(std::span<const uint8_t> bytes, AuditState& state);

// Starts log number `log` (its path), to be fed in time order.
void BeginAuditLog(AuditState& state, const std::string& path);
// One line of the current log, without its line end.
void AuditLogLine(AuditState& state, std::string_view line);
// The same for each of `lines` in turn, faster over many.
void AuditLogLines(AuditState& state, std::span<const std::string_view> lines);
// Resolves what is still waiting, compares the last balances with the
// records and works out the notes, the days and the log's sums.
void FinishAudit(AuditState& state);

// What a reader of the books could not read: TOLVAR.DAT or a named log.
struct AuditReadError {
  std::string file;
  std::string why;
};

struct AuditRequest {
  std::vector<std::string> older_logs;  // as named, any order
  std::optional<LogStamp> since;
};

// The whole audit of the bank in bank.directory: TOLVAR.DAT read under its
// shared lock, TOLVACON.FIG, TOLVAR.LOG (when there is one) and the older
// logs put in time order by their first lines. Writes nothing. The logs are
// read and parsed on threads of their own (platform/slot_pipeline.h), a few
// blocks ahead of the checks on the calling thread; meanwhile only the
// reading thread uses the host's files. Throws AuditReadError when TOLVAR.DAT
// or a named log cannot be read.
AuditResult RunAudit(Host& host, const Bank& bank, const AuditRequest& request);

}  // namespace tolvar
