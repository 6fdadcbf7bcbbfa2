#include "bank/audit.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bank/accounts.h"
#include "platform/dos_error.h"
#include "testing/audit_books.h"
#include "testing/bank_world.h"
#include "testing/fake_machine.h"
#include "testing/faulty_file_system.h"
#include "testing/temp_dir.h"

namespace tolvar {
namespace {

using testing::EncodeAll;
using testing::MakeAccount;

// A line as the door writes it, at `seconds` past 2026-12-01T00:00:00.
std::string Line(int64_t seconds, BankEvent event, const std::string& account, int32_t amount,
                 uint16_t before, uint16_t after) {
  const DosDate date{2026, 12, 1 + static_cast<int>(seconds / 86400)};
  const int in_day = static_cast<int>(seconds % 86400);
  return testing::LogLine(date, {in_day / 3600, in_day / 60 % 60, in_day % 60, 0}, 1, "X", event,
                          account, amount, before, after);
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

// Many names the file has no record of, each in a batch with lines of
// others: each is found as it is, however the chains grow meanwhile.
TEST(AuditTest, ManyNamesWithoutARecordAreEachFound) {
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) {
    lines.push_back(Line(i, BankEvent::kDeposit, "NEW " + std::to_string(i), 5, 0, 5));
    lines.push_back(Line(i, BankEvent::kDeposit, "NEW " + std::to_string(i / 2), 5, 5, 10));
  }
  AuditState state;
  AuditAccountFile({}, state);
  BeginAuditLog(state, "TOLVAR.LOG");
  std::vector<std::string_view> views(lines.begin(), lines.end());
  AuditLogLines(state, views);
  FinishAudit(state);
  const AuditResult& result = state.result;
  EXPECT_EQ(result.log_accounts, 300);
  size_t no_record = 0;
  for (const AuditFinding& finding : result.findings)
    no_record += finding.kind == FindingKind::kNoRecord ? 1 : 0;
  EXPECT_EQ(no_record, 300u);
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

// A machine whose pause lets a transaction on another node finish meanwhile.
class SettlingMachine : public testing::FakeMachine {
 public:
  explicit SettlingMachine(std::function<void()> meanwhile) : meanwhile_(std::move(meanwhile)) {}
  void Delay(uint32_t milliseconds) override {
    ++pauses;
    if (meanwhile_) meanwhile_();
    FakeMachine::Delay(milliseconds);
  }
  int pauses = 0;

 private:
  std::function<void()> meanwhile_;
};

AuditResult AuditWith(Machine& machine, const std::string& directory) {
  testing::TestPlatform tp;
  Platform platform{tp.screen, tp.keys, tp.files, machine, tp.signals};
  Host host(platform);
  Bank bank;
  bank.directory = directory;
  return RunAudit(host, bank, {});
}

// A record written before TOLVAR.DAT was read, whose line comes only after
// the log was read: the audit looks again a moment later, and finds nothing.
// A change the log never tells stays a finding. A line still being written
// at the end of the current log is none.
TEST(AuditTest, ATransactionInFlightIsLookedAtAgain) {
  testing::TempDir dir;
  testing::WriteFileBytes(dir.File("TOLVAR.DAT"), EncodeAll({MakeAccount("ANN", 35, 2, 35, 0)}));
  const std::string first = Line(0, BankEvent::kDeposit, "ANN", 25, 0, 25) + "\n";
  const std::string second = Line(9, BankEvent::kDeposit, "ANN", 10, 25, 35) + "\n";
  const std::string unended = second.substr(0, 40);
  testing::WriteFileBytes(dir.File("TOLVAR.LOG"), std::vector<uint8_t>(first.begin(), first.end()));
  const std::string log = dir.File("TOLVAR.LOG");
  // The line arrives while the audit pauses: the one being written, then whole.
  SettlingMachine settling([&] {
    const std::string whole = first + second;
    testing::WriteFileBytes(log, std::vector<uint8_t>(whole.begin(), whole.end()));
  });
  const std::string now = first + unended;
  testing::WriteFileBytes(log, std::vector<uint8_t>(now.begin(), now.end()));
  const AuditResult settled = AuditWith(settling, dir.path());
  EXPECT_TRUE(settled.findings.empty()) << testing::DescribeFindings(settled);
  EXPECT_EQ(settling.pauses, 1);

  testing::WriteFileBytes(log, std::vector<uint8_t>(first.begin(), first.end()));
  SettlingMachine idle(nullptr);
  const AuditResult unseen = AuditWith(idle, dir.path());
  ASSERT_EQ(unseen.findings.size(), 1u);
  EXPECT_EQ(unseen.findings[0].kind, FindingKind::kLastBalance);
  EXPECT_EQ(idle.pauses, 1);
}

// Books of several logs, each many blocks of lines long, with noise, gaps
// and endings in them.
struct LongBooks {
  std::vector<AccountRecord> records;
  std::vector<std::vector<std::string>> logs;  // oldest first
};

LongBooks MakeLongBooks() {
  constexpr int kNames = 50, kLogs = 3, kLinesEach = 7000;
  LongBooks books;
  std::vector<uint16_t> balance(kNames, 0);
  std::vector<int32_t> in(kNames, 0);
  int64_t seconds = 0;
  for (int log = 0; log < kLogs; ++log) {
    std::vector<std::string>& lines = books.logs.emplace_back();
    for (int i = 0; i < kLinesEach; ++i, seconds += 3) {
      const int n = (i * 7 + log) % kNames;
      const std::string name = "CALLER " + std::to_string(n);
      if (i % 997 == 5) {
        lines.push_back("noise " + std::to_string(i));
      } else if (i % 1499 == 7) {
        lines.push_back(Ending(seconds, i % 3, "cause " + std::to_string(i)));
      } else {
        // Now and then minutes the log never saw.
        if (i % 1201 == 11) balance[n] = static_cast<uint16_t>(balance[n] + 3);
        const int32_t amount = 1 + i % 9;
        lines.push_back(Line(seconds, BankEvent::kDeposit, name, amount, balance[n],
                             static_cast<uint16_t>(balance[n] + amount)));
        balance[n] = static_cast<uint16_t>(balance[n] + amount);
        in[n] += amount;
      }
    }
  }
  for (int n = 0; n < kNames; ++n)
    books.records.push_back(MakeAccount("CALLER " + std::to_string(n), balance[n], 1, in[n], 0));
  books.records[3].Balance = static_cast<uint16_t>(books.records[3].Balance + 1);  // a hand edit
  return books;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The audit of logs far longer than the blocks read ahead of the checks,
// given out of order, one of them compressed: what RunAudit finds is what
// the same lines fed in order find, line for line.
TEST(AuditTest, LongLogsReadAheadInBlocksGiveWhatTheirLinesFedInOrderGive) {
  const LongBooks books = MakeLongBooks();
  testing::TempDir dir;
  testing::WriteFileBytes(dir.File("TOLVAR.DAT"), EncodeAll(books.records));
  testing::WriteFileBytes(dir.File("TOLVAR.LOG.2.gz"), testing::Gzip(Joined(books.logs[0])));
  const std::string middle = Joined(books.logs[1]);
  testing::WriteFileBytes(dir.File("TOLVAR.LOG.1"),
                          std::vector<uint8_t>(middle.begin(), middle.end()));
  const std::string current = Joined(books.logs[2]);
  testing::WriteFileBytes(dir.File("TOLVAR.LOG"),
                          std::vector<uint8_t>(current.begin(), current.end()));
  const AuditResult read =
      testing::AuditBooks(dir.path(), {dir.File("TOLVAR.LOG.1"), dir.File("TOLVAR.LOG.2.gz")});

  ASSERT_EQ(read.logs.size(), 3u);
  EXPECT_EQ(read.logs[0].path, dir.File("TOLVAR.LOG.2.gz"));
  EXPECT_EQ(read.logs[1].path, dir.File("TOLVAR.LOG.1"));
  AuditState state;
  AuditAccountFile(EncodeAll(books.records), state);
  for (size_t log = 0; log < books.logs.size(); ++log) {
    BeginAuditLog(state, read.logs[log].path);
    for (const std::string& line : books.logs[log]) AuditLogLine(state, line);
  }
  FinishAudit(state);
  const AuditResult& fed = state.result;

  for (size_t log = 0; log < books.logs.size(); ++log)
    EXPECT_EQ(read.logs[log].lines, static_cast<int64_t>(books.logs[log].size())) << log;
  // Noise, gaps, the hand edit and the notes it gives, all found.
  EXPECT_GT(fed.findings.size(), 20u);
  EXPECT_EQ(testing::DescribeFindings(read), testing::DescribeFindings(fed));
  ASSERT_EQ(read.findings.size(), fed.findings.size());
  for (size_t i = 0; i < read.findings.size(); ++i)
    EXPECT_EQ(read.findings[i].other.line, fed.findings[i].other.line) << i;
  EXPECT_EQ(read.notes.size(), fed.notes.size());
  EXPECT_EQ(read.log_in, fed.log_in);
  EXPECT_EQ(read.log_transactions, fed.log_transactions);
  EXPECT_EQ(read.log_stored, fed.log_stored);
  EXPECT_EQ(read.log_accounts, fed.log_accounts);
  ASSERT_EQ(read.endings.size(), fed.endings.size());
  for (const auto& [code, ending] : fed.endings) {
    EXPECT_EQ(read.endings.at(code).count, ending.count);
    EXPECT_EQ(read.endings.at(code).latest_cause, ending.latest_cause);
  }
  ASSERT_EQ(read.days.size(), fed.days.size());
  for (size_t i = 0; i < fed.days.size(); ++i)
    EXPECT_EQ(read.days[i].deposited, fed.days[i].deposited) << i;
}

// A compressed log cut short blocks after its start: the audit says which
// log and why, whatever it had read of it.
TEST(AuditTest, ALogThatFailsPartWayThroughIsAnErrorNamingIt) {
  const LongBooks books = MakeLongBooks();
  testing::TempDir dir;
  testing::WriteFileBytes(dir.File("TOLVAR.DAT"), EncodeAll(books.records));
  std::vector<uint8_t> packed = testing::Gzip(Joined(books.logs[0]) + Joined(books.logs[1]));
  packed.resize(packed.size() * 3 / 4);
  testing::WriteFileBytes(dir.File("TOLVAR.LOG.1.gz"), packed);
  const std::string current = Joined(books.logs[2]);
  testing::WriteFileBytes(dir.File("TOLVAR.LOG"),
                          std::vector<uint8_t>(current.begin(), current.end()));
  try {
    testing::AuditBooks(dir.path(), {dir.File("TOLVAR.LOG.1.gz")});
    ADD_FAILURE() << "a log cut short, yet the audit ran";
  } catch (const AuditReadError& error) {
    EXPECT_EQ(error.file, dir.File("TOLVAR.LOG.1.gz"));
    EXPECT_NE(error.why.find("cut short"), std::string::npos) << error.why;
  }
}

// A log that could be opened to be put in order but not when its turn comes,
// and the current log failing to read blocks after its start: each an error
// naming the log, from whichever thread met it.
TEST(AuditTest, ALogThatFailsWhenItsTurnComesIsAnErrorNamingIt) {
  const LongBooks books = MakeLongBooks();
  testing::TempDir dir;
  testing::WriteFileBytes(dir.File("TOLVAR.DAT"), EncodeAll(books.records));
  const std::string older = Joined(books.logs[0]);
  testing::WriteFileBytes(dir.File("TOLVAR.LOG.1"),
                          std::vector<uint8_t>(older.begin(), older.end()));
  const std::string current = Joined(books.logs[1]) + Joined(books.logs[2]);
  testing::WriteFileBytes(dir.File("TOLVAR.LOG"),
                          std::vector<uint8_t>(current.begin(), current.end()));
  const struct {
    testing::FileOperation operation;
    std::string log;
    std::deque<int> codes;
  } cases[] = {
      {testing::FileOperation::kOpen, "TOLVAR.LOG.1", {kDosOk, kDosAccessDenied}},
      {testing::FileOperation::kRead, "TOLVAR.LOG", {kDosOk, kDosOk, kDosOk, kDosReadFault}},
  };
  for (const auto& fault : cases) {
    testing::TestPlatform tp;
    tp.files.Fail(fault.operation, fault.log, fault.codes);
    Host host(tp.platform);
    Bank bank;
    bank.directory = dir.path();
    try {
      RunAudit(host, bank, AuditRequest{{dir.File("TOLVAR.LOG.1")}, std::nullopt});
      ADD_FAILURE() << fault.log << " failed, yet the audit ran";
    } catch (const AuditReadError& error) {
      EXPECT_EQ(error.file, dir.File(fault.log));
      EXPECT_NE(error.why, "");
    }
    // The fault came when queued, not before (and nothing read on after it).
    EXPECT_EQ(tp.files.Calls(fault.operation, fault.log), static_cast<int>(fault.codes.size()));
  }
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
