/*
 * Runs the quiet audit over small sets of bank files, each spoiled in one way, and checks what it
 * reports. A case starts from a fresh Book whose records and log agree, lets its damage function
 * change that Book in memory, and only then are the files written to a temporary directory.
 * RunSysopCommand is called directly with a hand-built command, so argument parsing plays no part
 * here. The test compares the exit code, the exact findings and the bytes of the account file
 * before and after.
 */
#include "shell/sysop_command.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "bank/accounts.h"
#include "bank/bank_log.h"
#include "shell/audit_report.h"
#include "testing/audit_books.h"
#include "testing/bank_world.h"
#include "testing/temp_dir.h"

namespace tolvar {
namespace {

using testing::EncodeAll;
using testing::Gzip;
using testing::MakeAccount;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// A line as the door writes it, on day `day` of December 2026.
std::string Line(int day, int hour, BankEvent event, const std::string& account, int32_t amount,
                 uint16_t before, uint16_t after, int node = 1) {
  // Minutes and seconds are zero, so two lines of the same day and hour carry the same time and
  // nothing but their balances can tell which came first.
  return testing::LogLine({2026, 12, day}, {hour, 0, 0, 0}, node, account, event, account, amount,
                          before, after);
}

struct LogFile {
  std::string name;
  std::vector<std::string> lines;
  bool gzip = false;
};

// The bank's files as a test writes them: two callers, four transactions.
struct Book {
  // These agree with the log lines below: ANN goes 0 + 30 - 15 + 10 = 25 in 3 transactions, with
  // 30 + 10 = 40 in and 15 out; BOB has one deposit of 10. A change here must be matched in the
  // log, or the cases that expect no findings fail.
  std::vector<AccountRecord> records{MakeAccount("ANN", 25, 3, 40, 15),
                                     MakeAccount("BOB", 10, 1, 10, 0)};
  std::vector<uint8_t> tail;  // bytes after the records
  std::vector<LogFile> logs{{"TOLVAR.LOG",
                             {Line(1, 10, BankEvent::kDeposit, "ANN", 30, 0, 30),
                              Line(1, 11, BankEvent::kDeposit, "BOB", 10, 0, 10),
                              Line(2, 10, BankEvent::kWithdrawal, "ANN", 15, 30, 15),
                              Line(3, 10, BankEvent::kDeposit, "ANN", 10, 15, 25)}}};
  std::vector<std::string> older;  // the older logs given on the command line, in that order
  std::map<std::string, std::string> unended;  // by log: a last line without its line end

  void Write(const testing::TempDir& dir) const {
    std::vector<uint8_t> bytes = EncodeAll(records);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    WriteFileBytes(dir.File(kAccountFileName), bytes);
    for (const LogFile& log : logs) {
      std::string text;
      for (const std::string& line : log.lines) text += line + "\n";
      if (const auto it = unended.find(log.name); it != unended.end()) text += it->second;
      WriteFileBytes(dir.File(log.name),
                     log.gzip ? Gzip(text) : std::vector<uint8_t>(text.begin(), text.end()));
    }
  }
};

struct BookCase {
  const char* name;
  // Gets a fresh Book before anything is on the disk, so it may change records, logs and
  // command-line names freely.
  std::function<void(Book&)> damage;
  int exit_code;
  std::string findings;  // what --quiet prints, the directory left out
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of its raw
// bytes.
void PrintTo(const BookCase& c, std::ostream* out) { *out << c.name; }

std::string Without(std::string text, const std::string& part) {
  // Searches from the start again after each erase, until no match is left. The part must not be
  // empty: find would match it at 0 forever.
  for (size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
  return text;
}

class DamagedBooksTest : public ::testing::TestWithParam<BookCase> {};

TEST_P(DamagedBooksTest, GiveTheirFindingsAndExitCode) {
  const BookCase& c = GetParam();
  testing::TempDir dir;
  Book book;
  c.damage(book);
  book.Write(dir);
  testing::BankWorld world;
  world.bank.directory = dir.path();
  SysopCommand command;
  command.quiet = true;
  // Only the older logs need naming. The audit takes TOLVAR.LOG from bank.directory by itself,
  // which is why most cases leave this list empty.
  for (const std::string& name : book.older) command.audit.older_logs.push_back(dir.File(name));
  // Read after the damage is written and before the audit runs, so the comparison at the end shows
  // whether the audit changed the file.
  const std::vector<uint8_t> accounts_before = ReadFileBytes(dir.File(kAccountFileName));

  const SysopAnswer answer = RunSysopCommand(command, world.host, world.bank);

  EXPECT_EQ(answer.exit_code, c.exit_code) << answer.output;
  EXPECT_EQ(Without(answer.output, dir.path()), c.findings);
  EXPECT_TRUE(answer.errors.empty());
  EXPECT_EQ(ReadFileBytes(dir.File(kAccountFileName)), accounts_before) << "the audit wrote";
}

// Refers into logs[0], so a case that assigns a new list to logs must copy the lines out first.
std::vector<std::string>& Lines(Book& book) { return book.logs[0].lines; }

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedBooksTest,
    ::testing::Values(
        BookCase{"RightBook", [](Book&) {}, 0, ""},
        BookCase{"BalanceChangedByHand", [](Book& b) { b.records[0].Balance = 35; }, 1,
                 "TOLVAR.LOG:4: account \"ANN\" (record 0): the last line leaves balance 25, the "
                 "record holds 35: 10 minutes changed where the log did not see\n"},
        BookCase{"LogLineMissingInTheMiddle", [](Book& b) { Lines(b).erase(Lines(b).begin() + 2); },
                 1,
                 "TOLVAR.LOG:3: account \"ANN\" (record 0): starts from balance 15, but "
                 "TOLVAR.LOG:1 left 30: -15 minutes changed where the log did not see\n"},
        BookCase{"DuplicateName",
                 [](Book& b) { b.records.push_back(MakeAccount("ANN", 0, 0, 0, 0)); }, 1,
                 "TOLVAR.DAT: account \"ANN\" (record 2): the same name as record 0: the door "
                 "always finds that one, never this one\n"},
        BookCase{"TrailingHalfRecord", [](Book& b) { b.tail.assign(26, 0x41); }, 1,
                 "TOLVAR.DAT: record 2: 26 bytes after the last whole record of 52: a record "
                 "cut short (the records before it are checked)\n"},
        BookCase{"GzipRotatedLogGivenOutOfOrder",
                 [](Book& b) {
                   // A copy, not a reference: the assignment to logs below destroys the lines that
                   // Lines(b) refers to.
                   const std::vector<std::string> all = Lines(b);
                   b.logs = {{"TOLVAR.LOG.2.gz", {all[0], all[1]}, true},
                             {"TOLVAR.LOG.1", {all[2]}},
                             {"TOLVAR.LOG", {all[3]}}};
                   // Named newest first, though the gzip file holds the earlier day. No finding is
                   // expected, so the order on the command line must not decide the order of the
                   // history.
                   b.older = {"TOLVAR.LOG.1", "TOLVAR.LOG.2.gz"};
                 },
                 0, ""},
        BookCase{"CurrentLogNamedAmongTheOlderOnes",
                 [](Book& b) {
                   const std::vector<std::string> all = Lines(b);
                   b.logs = {{"TOLVAR.LOG.1", {all[0], all[1]}}, {"TOLVAR.LOG", {all[2], all[3]}}};
                   // Names the current log as well, and TOLVAR.LOG.1 twice. Each log must still
                   // count once, or its lines would no longer follow on from each other.
                   b.older = {"TOLVAR.LOG", "TOLVAR.LOG.1", "TOLVAR.LOG.1"};
                 },
                 0, ""},
        BookCase{"LineStillBeingWrittenAtTheEndOfTheCurrentLog",
                 [](Book& b) {
                   // The first 50 characters of a deposit that would take ANN from 25 to 26, while
                   // her record still holds 25. At the end of the current log such a piece is no
                   // finding.
                   b.unended["TOLVAR.LOG"] =
                       Line(4, 9, BankEvent::kDeposit, "ANN", 1, 25, 26).substr(0, 50);
                 },
                 0, ""},
        BookCase{"RotatedLogCutShort",
                 [](Book& b) {
                   const std::vector<std::string> all = Lines(b);
                   b.logs = {{"TOLVAR.LOG.1", {all[0], all[1], all[2]}}, {"TOLVAR.LOG", {all[3]}}};
                   // The counterpart of the case above: an unfinished last line in a rotated log
                   // is a finding, since that file is no longer being written.
                   b.unended["TOLVAR.LOG.1"] = "2026-12-0";
                   b.older = {"TOLVAR.LOG.1"};
                 },
                 1, "TOLVAR.LOG.1:4: not a line of the log's format, skipped\n"},
        BookCase{"RotatedLogsLeftOut",
                 [](Book& b) {
                   const std::vector<std::string> all = Lines(b);
                   // The rotated log is on the disk but not in older, so the audit sees just ANN's
                   // last line, starting from 15, and none for BOB. A history that starts late is
                   // no finding.
                   b.logs = {{"TOLVAR.LOG.1", {all[0], all[1], all[2]}}, {"TOLVAR.LOG", {all[3]}}};
                 },
                 0, ""},
        BookCase{"LineOfNoise",
                 [](Book& b) { Lines(b).insert(Lines(b).begin() + 1, "%%% \x01 noise"); }, 1,
                 "TOLVAR.LOG:2: not a line of the log's format, skipped\n"},
        BookCase{"HistoryBeganBeforeTheOldestLog",
                 [](Book& b) {
                   // An edit of +5 before the log began: a note, no finding.
                   b.records[0] = MakeAccount("ANN", 30, 4, 40, 15);
                   // Totals of 40 in and 15 out explain 25 of the balance of 30; the other 5 are
                   // the edit. This line must be replaced before the erase below, which leaves it
                   // as the only one, at index 0.
                   Lines(b)[3] = Line(3, 10, BankEvent::kDeposit, "ANN", 10, 20, 30);
                   Lines(b).erase(Lines(b).begin(), Lines(b).begin() + 3);
                 },
                 0, ""},
        BookCase{"LinesOfTwoNodesOutOfOrder",
                 [](Book& b) {
                   b.records[0] = MakeAccount("ANN", 20, 5, 50, 20);
                   // The file order is 35 to 30, 25 to 35, 30 to 20, but the balances chain only
                   // as 25, 35, 30, 20. The first two lines share the hour 11, so the audit has to
                   // order them by balance to reach the record's 20.
                   Lines(b).push_back(Line(3, 11, BankEvent::kWithdrawal, "ANN", 5, 35, 30, 2));
                   Lines(b).push_back(Line(3, 11, BankEvent::kDeposit, "ANN", 10, 25, 35, 1));
                   Lines(b).push_back(Line(3, 12, BankEvent::kWithdrawal, "ANN", 10, 30, 20, 1));
                 },
                 0, ""},
        BookCase{"NegativeTimeOut", [](Book& b) { b.records[1].TimeOut = -3; }, 1,
                 "TOLVAR.DAT: account \"BOB\" (record 1): TimeOut is -3, below zero\n"},
        BookCase{"NameLengthOutsideTheField",
                 [](Book& b) {
                   b.records.push_back(MakeAccount("CARL"));
                   // A length past the field's 25 bytes cannot say where the name ends, so the
                   // finding shows the whole field: the 4 letters of CARL and 21 zero bytes,
                   // written as \x00.
                   b.records.back().Name.length = 40;
                 },
                 1,
                 "TOLVAR.DAT: account \"CARL\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
                 "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\" (record 2): name "
                 "length 40, the field holds at most 25: the door finds this record under no "
                 "name\n"},
        BookCase{
            "AccountTheFileHasNoRecordOf",
            [](Book& b) { Lines(b).push_back(Line(4, 9, BankEvent::kDeposit, "ZED", 5, 0, 5)); }, 1,
            "TOLVAR.LOG:5: account \"ZED\" (no record): named by the log, but TOLVAR.DAT "
            "has no such record\n"},
        BookCase{"AmountThatDoesNotMatchTheBalances",
                 [](Book& b) { Lines(b)[3] = Line(3, 10, BankEvent::kDeposit, "ANN", 12, 15, 25); },
                 1,
                 "TOLVAR.LOG:4: account \"ANN\" (record 0): amount 12 but the balance moves by "
                 "10: not a line the door wrote\n"}),
    [](const ::testing::TestParamInfo<BookCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvar
