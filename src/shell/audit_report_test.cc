/*
 * Runs a small set of books through the audit and checks the words and layout of the report.
 * Sample encodes twelve accounts, feeds five log lines to the audit in date order, finishes it and
 * formats the result. Both tests read that same report, so changing a balance, a day or a line in
 * Sample moves the figures they expect.
 */
#include "shell/audit_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bank/accounts.h"
#include "bank/bank_log.h"
#include "testing/audit_books.h"
#include "testing/bank_world.h"

namespace tolvar {
namespace {

using testing::EncodeAll;
using testing::MakeAccount;

// In Sample the amount equals after minus before, as with -10 from 50 to 40, which keeps the books
// free of findings.
std::string Line(int day, BankEvent event, const std::string& account, int32_t amount,
                 uint16_t before, uint16_t after) {
  return testing::LogLine({2026, 12, day}, {9, 0, 0, 0}, 1, account, event, account, amount, before,
                          after);
}

std::vector<std::string> Rows(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

struct Report {
  AuditResult result;
  std::string text;
};

// Twelve accounts, busy on the 10th (100 in) and half as busy on the 20th.
Report Sample() {
  std::vector<AccountRecord> records;
  records.reserve(12);
  // 7 and 12 share no factor, so i * 7 % 12 gives each balance from 0 to 11 once, in mixed order.
  // Time in equals the balance, so these records call for no note.
  for (int i = 0; i < 12; ++i)
    records.push_back(MakeAccount("CALLER " + std::to_string(i), static_cast<uint16_t>(i * 7 % 12),
                                  0, i * 7 % 12, 0));
  records[3] = MakeAccount("CALLER 3", 100, 1, 100, 0);
  records[5] = MakeAccount("CALLER 5", 40, 1, 50, 0);  // the log holds its edit
  records[7] = MakeAccount("CALLER 7", 9, 0, 0, 0);    // edited before the log began
  AuditState state;
  AuditAccountFile(EncodeAll(records), state);
  BeginAuditLog(state, "TOLVAR.LOG");
  for (const std::string& line :
       {Line(10, BankEvent::kDeposit, "CALLER 3", 100, 0, 100),
        Line(20, BankEvent::kDeposit, "CALLER 5", 50, 0, 50),
        Line(20, BankEvent::kBalanceEdit, "CALLER 5", -10, 50, 40),
        FormatEndingLogLine({2026, 12, 21}, {8, 0, 0, 0}, 0, "", 2, "older cause"),
        FormatEndingLogLine({2026, 12, 22}, {8, 0, 0, 0}, 0, "", 2, "latest cause")}) {
    // A line end is taken off where a line carries one, so that the audit gets both kinds alike.
    AuditLogLine(state, line.back() == '\n' ? line.substr(0, line.size() - 1) : line);
  }
  // Finishing comes before the move, since the report is made from the moved result.
  FinishAudit(state);
  Report report{std::move(state.result), ""};
  report.text = FormatAuditReport(report.result);
  return report;
}

TEST(AuditReportTest, TheDaysFitEightyColumnsWithBarsInProportion) {
  const Report report = Sample();
  std::vector<std::string> days;
  // Chart rows are told by a date at the start and a blank after it. Thirty days ending on
  // 2026-12-22 begin on 2026-11-23, so the prefix 2026-1 takes in both months.
  for (const std::string& row : Rows(report.text))
    if (row.size() > 10 && row.starts_with("2026-1") && row[4] == '-' && row[10] == ' ')
      days.push_back(row);
  ASSERT_EQ(days.size(), static_cast<size_t>(kAuditDays)) << report.text;
  EXPECT_TRUE(days.back().starts_with("2026-12-22 ")) << "the period's last day ends the chart";
  size_t busiest = 0, half = 0;
  for (const std::string& row : days) {
    EXPECT_LE(row.size(), 80u) << row;
    const size_t marks = std::count(row.begin(), row.end(), '+') - 1;  // one is the label's
    if (row.starts_with("2026-12-10")) busiest = marks;
    if (row.starts_with("2026-12-20")) half = marks;
  }
  // The chart has 52 columns for bars: 100 minutes fill them and 50 take 26.
  EXPECT_GT(busiest, 30u);
  EXPECT_EQ(half, busiest / 2);
}

TEST(AuditReportTest, ListsTheTenLargestBalancesTheEndingsAndTheNotes) {
  const Report report = Sample();
  const std::string& text = report.text;
  const size_t top = text.find("The largest balances:\n");
  ASSERT_NE(top, std::string::npos) << text;
  // Row 0 is the heading, so row n is rank n and row 11 is the blank line after the tenth.
  const std::vector<std::string> rows = Rows(text.substr(top));
  EXPECT_NE(rows[1].find("\"CALLER 3\""), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find("\"CALLER 5\""), std::string::npos) << rows[2];
  EXPECT_TRUE(rows[10].starts_with("  10. ")) << rows[10];
  EXPECT_EQ(rows[11], "") << "ten rows, no more";
  EXPECT_NE(text.find("  exit   2:      2, the latest 2026-12-22T08:00:00:\n"
                      "            \"latest cause\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Notes (not findings):\naccount \"CALLER 7\" (record 7): Balance - (TimeIn - "
                      "TimeOut) is 9, the logs' balance edits add up to 0: 9 minutes edited "
                      "before 2026-12-10 or where no log saw it\n\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("No findings: every minute is accounted for.\n"), std::string::npos);
  EXPECT_EQ(FormatAuditFindings(report.result), "");
}

}  // namespace
}  // namespace tolvar
