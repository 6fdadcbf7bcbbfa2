// The audit over arbitrary books: the first byte tells how many of the
// input's bytes after it are TOLVAR.DAT (in records of 52, a part record
// included), the rest is a log, line by line. The log's lines are untrusted
// text a sysop feeds the audit, from any file named on its command line.
//
// What must hold: nothing crashes or trips a sanitizer; every line the
// parser takes gives back the same fields when written again and read again;
// every chart row of the report fits 80 columns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bank/audit.h"
#include "bank/bank_log.h"
#include "shell/audit_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvar;
  if (size == 0 || size > 65536) return 0;
  const size_t account_bytes = std::min<size_t>(size - 1, size_t{data[0]} * 13);
  const std::span<const uint8_t> accounts(data + 1, account_bytes);
  const std::string_view log(reinterpret_cast<const char*>(data + 1 + account_bytes),
                             size - 1 - account_bytes);

  AuditState state;
  AuditAccountFile(accounts, state);
  BeginAuditLog(state, "TOLVAR.LOG");
  std::vector<std::string_view> lines;
  for (size_t at = 0; at <= log.size();) {
    const size_t end = std::min(log.find('\n', at), log.size());
    lines.push_back(log.substr(at, end - at));
    at = end + 1;
  }
  AuditLogLines(state, lines);
  FinishAudit(state);

  // A line read back and written again reads back the same.
  for (const std::string_view text : lines) {
    LogLine line;
    if (!ParseLogLine(text, line) || line.ending) continue;
    BankLogEntry entry;
    entry.event = line.event;
    entry.amount = line.amount;
    entry.balance_before = static_cast<uint16_t>(line.balance_before);
    entry.balance_after = static_cast<uint16_t>(line.balance_after);
    entry.session_before = static_cast<int16_t>(line.session_before);
    entry.session_after = static_cast<int16_t>(line.session_after);
    entry.today_before = static_cast<int16_t>(line.today_before);
    entry.today_after = static_cast<int16_t>(line.today_after);
    entry.settings = line.settings;
    std::string again = FormatBankLogLine(
        {line.stamp.year, line.stamp.month, line.stamp.day},
        {line.stamp.hour, line.stamp.minute, line.stamp.second, 0}, line.node, "", entry);
    again.pop_back();
    LogLine reread;
    if (!ParseLogLine(again, reread) || reread.amount != line.amount ||
        reread.balance_before != line.balance_before ||
        reread.balance_after != line.balance_after || reread.event != line.event ||
        reread.stamp.Seconds() != line.stamp.Seconds())
      std::abort();
  }

  std::istringstream report(FormatAuditReport(state.result));
  for (std::string row; std::getline(report, row);) {
    const bool chart_row = row.size() > 10 && row[4] == '-' && row[7] == '-' && row[10] == ' ';
    if (chart_row && row.size() > 80) std::abort();
  }
  return 0;
}
