#include "bank/audit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bank/accounts.h"
#include "testing/audit_books.h"
#include "testing/bank_world.h"
#include "testing/temp_dir.h"

namespace tolvar {
namespace {

using testing::EncodeAll;
using testing::MakeAccount;

// A line as the door writes it, at `seconds` past 2026-12-01T00:00:00.
std::string Line(int64_t seconds, BankEvent event, const std::string& account, int32_t amount,
                 uint16_t before, uint16_t after) {
  BankLogEntry entry;
  entry.event = event;
  entry.account = account;
  entry.amount = amount;
  entry.balance_before = before;
  entry.balance_after = after;
  const DosDate date{2026, 12, 1 + static_cast<int>(seconds / 86400)};
  const int in_day = static_cast<int>(seconds % 86400);
  std::string line =
      FormatBankLogLine(date, {in_day / 3600, in_day / 60 % 60, in_day % 60, 0}, 1, "X", entry);
  line.pop_back();
  return line;
}

std::string Ending(int64_t seconds, int exit_code, const std::string& cause) {
  const int in_day = static_cast<int>(seconds % 86400);
  std::string line = FormatEndingLogLine({2026, 12, 1 + static_cast<int>(seconds / 86400)},
                                         {in_day / 3600, in_day / 60 % 60, in_day % 60, 0}, 0, "",
                                         exit_code, cause);
  line.pop_back();
  return line;
}

// The audit fed directly, as RunAudit feeds it.
AuditResult Audit(const std::vector<AccountRecord>& records, const std::vector<std::string>& lines,
                  std::optional<LogStamp> since = std::nullopt) {
  AuditState state;
  state.since = since;
  AuditAccountFile(EncodeAll(records), state);
  BeginAuditLog(state, "TOLVAR.LOG");
  for (const std::string& line : lines) AuditLogLine(state, line);
  FinishAudit(state);
  return std::move(state.result);
}

// Lines of one account that reach the log out of order are waited for a
// while; one that follows nothing for longer is a gap, and the chain goes on
// from it.
TEST(AuditTest, ALineThatFollowsNothingWithinTheWindowIsAGap) {
  const std::vector<AccountRecord> ann{MakeAccount("ANN", 45, 3, 60, 15)};
  const AuditResult late =
      Audit(ann, {
                     Line(0, BankEvent::kDeposit, "ANN", 30, 0, 30),
                     Line(10, BankEvent::kDeposit, "ANN", 10, 40, 50),
                     Line(10 + kReorderSeconds + 1, BankEvent::kWithdrawal, "ANN", 5, 50, 45),
                 });
  ASSERT_EQ(late.findings.size(), 1u) << testing::DescribeFindings(late);
  const AuditFinding& gap = late.findings[0];
  EXPECT_EQ(gap.kind, FindingKind::kChainGap);
  EXPECT_EQ(gap.account, "ANN");
  EXPECT_EQ(gap.record, 0);
  EXPECT_EQ(gap.place.line, 2);
  EXPECT_EQ(gap.other.line, 1);
  EXPECT_EQ(gap.value, 30);
  EXPECT_EQ(gap.second, 40);

  // The same three lines within the window, the missing one arriving late:
  // no gap at all.
  const AuditResult reordered = Audit({MakeAccount("ANN", 45, 4, 70, 25)},
                                      {
                                          Line(0, BankEvent::kDeposit, "ANN", 30, 0, 30),
                                          Line(10, BankEvent::kDeposit, "ANN", 10, 40, 50),
                                          Line(11, BankEvent::kWithdrawal, "ANN", 5, 50, 45),
                                          Line(12, BankEvent::kDeposit, "ANN", 10, 30, 40),
                                      });
  EXPECT_TRUE(reordered.findings.empty()) << testing::DescribeFindings(reordered);

  // More lines waiting than the window holds: the oldest is a gap.
  std::vector<std::string> lines{Line(0, BankEvent::kDeposit, "ANN", 30, 0, 30)};
  uint16_t balance = 40;
  for (size_t i = 0; i <= kReorderLines; ++i, ++balance)
    lines.push_back(Line(1, BankEvent::kDeposit, "ANN", 1, balance, balance + 1));
  const AuditResult crowded = Audit({MakeAccount("ANN", balance, 1, 0, 0)}, lines);
  ASSERT_FALSE(crowded.findings.empty());
  EXPECT_EQ(crowded.findings[0].kind, FindingKind::kChainGap);
  EXPECT_EQ(crowded.findings[0].place.line, 2);
}

// --since narrows the tables to the period; every line is still checked.
TEST(AuditTest, SinceLimitsTheTablesButNotTheChecks) {
  const std::vector<std::string> lines{
      Line(0, BankEvent::kDeposit, "ANN", 30, 0, 30),
      Line(10, BankEvent::kWithdrawal, "ANN", 5, 20, 15),  // 10 minutes the log did not see
      Ending(20, 2, "first"),
      Line(86400 * 3, BankEvent::kDeposit, "ANN", 7, 15, 22),
      Line(86400 * 3 + 5, BankEvent::kWithdrawal, "ANN", 2, 22, 20),
      Ending(86400 * 4, 2, "second"),
      Ending(86400 * 4 + 1, 255, "break"),
  };
  LogStamp since;
  since.year = 2026;
  since.month = 12;
  since.day = 3;
  const AuditResult result = Audit({MakeAccount("ANN", 20, 4, 37, 7)}, lines, since);
  ASSERT_EQ(result.findings.size(), 1u) << testing::DescribeFindings(result);
  EXPECT_EQ(result.findings[0].kind, FindingKind::kChainGap);
  EXPECT_EQ(result.log_in, 7);
  EXPECT_EQ(result.log_out, 2);
  EXPECT_EQ(result.log_transactions, 2);
  EXPECT_EQ(result.log_stored, 20);
  ASSERT_TRUE(result.period_first);
  EXPECT_EQ(result.period_first->Text(), "2026-12-04T00:00:00");
  EXPECT_EQ(result.period_last->Text(), "2026-12-05T00:00:01");
  ASSERT_EQ(result.endings.size(), 2u);
  EXPECT_EQ(result.endings.at(2).count, 1);
  EXPECT_EQ(result.endings.at(2).latest_cause, "second");
  EXPECT_EQ(result.endings.at(255).count, 1);
  // The last 30 days of the period, ending on its last day.
  ASSERT_EQ(result.days.size(), static_cast<size_t>(kAuditDays));
  EXPECT_EQ(result.days.back().day, result.period_last->Day());
  const DayMoves& busy = result.days[kAuditDays - 2];
  EXPECT_EQ(busy.deposited, 7);
  EXPECT_EQ(busy.withdrawn, 2);
  EXPECT_EQ(result.days.front().deposited + result.days.back().deposited, 0);
}

// The net of the edits a record holds against the edits the log saw: a note,
// never a finding; an edit the log holds accounts for its share.
TEST(AuditTest, EditsBeforeTheLogAreANoteNotAFinding) {
  const AuditResult result =
      Audit({MakeAccount("ANN", 40, 1, 10, 0), MakeAccount("BOB", 5, 0, 0, 0)},
            {Line(0, BankEvent::kBalanceEdit, "ANN", 20, 10, 30),
             Line(5, BankEvent::kBalanceEdit, "ANN", 10, 30, 40)});
  EXPECT_TRUE(result.findings.empty()) << testing::DescribeFindings(result);
  ASSERT_EQ(result.notes.size(), 1u);
  EXPECT_EQ(result.notes[0].account, "BOB");
  EXPECT_EQ(result.notes[0].net, 5);
  EXPECT_EQ(result.notes[0].logged, 0);
}

// However much noise a log holds, the findings kept stay bounded; the rest
// are counted.
TEST(AuditTest, ALogOfNoiseKeepsABoundedListOfFindings) {
  const std::vector<std::string> noise(kMostFindings + 5, "noise");
  const AuditResult result = Audit({MakeAccount("ANN")}, noise);
  EXPECT_EQ(result.findings.size(), kMostFindings);
  EXPECT_EQ(result.findings_left_out, 5);
  EXPECT_EQ(result.findings.back().place.line, static_cast<int64_t>(kMostFindings));
}

TEST(AuditTest, RunAuditReadsNothingItCannotAndSaysWhich) {
  testing::TempDir dir;
  try {
    testing::AuditBooks(dir.path());
    ADD_FAILURE() << "no TOLVAR.DAT, yet the audit ran";
  } catch (const AuditReadError& error) {
    EXPECT_EQ(error.file, dir.File("TOLVAR.DAT"));
    EXPECT_NE(error.why, "");
  }
  testing::WriteFileBytes(dir.File("TOLVAR.DAT"), EncodeAll({MakeAccount("ANN")}));
  // No log yet: a bank without a transaction.
  EXPECT_TRUE(testing::AuditBooks(dir.path()).findings.empty());
  EXPECT_FALSE(testing::FileExists(dir.File("TOLVAR.LOG"))) << "the audit made a log";
  try {
    testing::AuditBooks(dir.path(), {dir.File("TOLVAR.LOG.1")});
    ADD_FAILURE() << "a named log is missing, yet the audit ran";
  } catch (const AuditReadError& error) {
    EXPECT_EQ(error.file, dir.File("TOLVAR.LOG.1"));
  }
}

}  // namespace
}  // namespace tolvar
