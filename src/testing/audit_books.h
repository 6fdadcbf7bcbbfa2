// The books as the audit reads them: lines of the bank's log and packed old
// logs written by a test, and the sysop's audit run over the books a test
// leaves behind, for tests that require those books to be right.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bank/audit.h"
#include "host/host.h"
#include "testing/test_platform.h"

namespace tolvar::testing {

// A transaction's line of the log as the door writes it, without its line
// end (the book adds them).
inline std::string LogLine(const DosDate& date, const DosTime& time, int node,
                           const std::string& caller, BankEvent event, const std::string& account,
                           int32_t amount, uint16_t before, uint16_t after) {
  BankLogEntry entry;
  entry.event = event;
  entry.account = account;
  entry.amount = amount;
  entry.balance_before = before;
  entry.balance_after = after;
  std::string line = FormatBankLogLine(date, time, node, caller, entry);
  line.pop_back();
  return line;
}

// `text` packed as gzip writes an old log away.
inline std::vector<uint8_t> Gzip(const std::string& text) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> out(deflateBound(&stream, text.size()) + 64);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The audit of the bank in `directory` (TOLVAR.DAT, TOLVACON.FIG, TOLVAR.LOG)
// and the older logs named, as `tolvar --audit` runs it.
inline AuditResult AuditBooks(const std::string& directory,
                              const std::vector<std::string>& older_logs = {}) {
  TestPlatform tp;
  Host host(tp.platform);
  Bank bank;
  bank.directory = directory;
  return RunAudit(host, bank, AuditRequest{older_logs, std::nullopt});
}

// Each finding as "kind account record log:line value second", one a line,
// for a failure message.
inline std::string DescribeFindings(const AuditResult& result) {
  std::string text;
  for (const AuditFinding& finding : result.findings) {
    text += "kind " + std::to_string(static_cast<int>(finding.kind)) + " \"" + finding.account +
            "\" record " + std::to_string(finding.record) + " at " +
            std::to_string(finding.place.log) + ":" + std::to_string(finding.place.line) + " " +
            std::to_string(finding.value) + " " + std::to_string(finding.second) + "\n";
  }
  return text;
}

}  // namespace tolvar::testing
