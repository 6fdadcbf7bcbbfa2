// Two nodes at once over one account file, as two real processes: the same
// caller on both, or a sysop editing the balance of a caller who is in the
// door on another node. Each node is a forked child played key by key from
// the test, so every step happens in the order the test gives. Every change
// a node makes must build on the record as the file holds it.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bank/accounts.h"
#include "bank/caller.h"
#include "bank/main_screen.h"
#include "bank/transactions.h"
#include "console/console.h"
#include "host/host_config.h"
#include "host/shared_file.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/termination.h"
#include "sysop/account_editor.h"
#include "testing/audit_books.h"
#include "testing/bank_world.h"
#include "testing/fake_machine.h"
#include "testing/faulty_file_system.h"
#include "testing/host_fixture.h"
#include "testing/node_process.h"
#include "testing/temp_dir.h"

namespace tolvar {
namespace {

using Clock = std::chrono::steady_clock;
using testing::DecodeAt;
using testing::EncodeAll;
using testing::MakeAccount;
using testing::NodeProcess;
using testing::PipeKeyboard;
using testing::ReadFileBytes;
using testing::TempDir;

constexpr std::string_view kCaller = "JOHN CALLER";
constexpr int32_t kCallerRecord = 1, kSysopRecord = 2;  // in USER.SL2
constexpr size_t kCallerAccount = 1;                    // in TOLVAR.DAT

// --- One node in a forked child --------------------------------------------

// The screen of a node at one moment, for the parent to look at afterwards:
// at each wait for a key ("key"), each pause ("pause", where a range message
// stands) and when the node ends ("end"). In the report as a line
// "<kind> <cursor row>" and the 25 rows without trailing blanks.
void NoteScreen(std::string& report, std::string_view kind, const Screen& screen) {
  report += std::string(kind) + " " + std::to_string(screen.WhereY()) + "\n";
  for (int row = 1; row <= Screen::kRows; ++row) {
    std::string text = screen.RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    report += text + "\n";
  }
}

// The fake machine with two changes: every pause notes the screen, and the
// tick counter moves at each reading, so a node that meets the other's lock
// gives up after its attempts (a fault in the report) instead of hanging.
class NodeMachine : public testing::FakeMachine {
 public:
  explicit NodeMachine(std::function<void()> on_pause) : on_pause_(std::move(on_pause)) {}
  void Delay(uint32_t milliseconds) override {
    on_pause_();
    FakeMachine::Delay(milliseconds);
  }
  uint32_t ReadBiosTickCounter() override { return ++ticks_; }

 private:
  std::function<void()> on_pause_;
  uint32_t ticks_ = 0;
};

struct Node {
  Node(PipeKeyboard& keys, std::string& notes) : keyboard(keys), report(notes) {
    keys.OnWait([this] { NoteScreen(report, "key", screen); });
  }
  PipeKeyboard& keyboard;
  std::string& report;
  Screen screen;
  testing::FaultyFileSystem files;
  NodeMachine machine{[this] { NoteScreen(report, "pause", screen); }};
  SignalFlags signals;
  Platform platform{screen, keyboard, files, machine, signals};
  Console console{platform};
  Host host{platform};
  Bank bank;
};

using Steps = std::function<void(Node&)>;

// A door on the host in `host_dir` over the bank in `bank_dir`: the host
// files and the caller as a run opens them, then `steps`. Exit code 0 when
// the steps went through; a fault, a stop or a hang-up is in the report.
NodeProcess::Body Door(const std::string& host_dir, const std::string& bank_dir,
                       const Steps& steps) {
  return [=](PipeKeyboard& keys, std::string& report) {
    Node node(keys, report);
    node.bank.directory = bank_dir;
    // The screen as the node leaves it, whatever ends it.
    struct EndNote {
      Node& node;
      ~EndNote() { NoteScreen(node.report, "end", node.screen); }
    } end_note{node};
    try {
      StartSharedFiles(node.host);
      SetConfigDir(node.host, host_dir);
      if (!OpenHostFiles(node.host) || !PrepareCaller(node.host, node.bank)) {
        report += "no host files\n";
        return 1;
      }
      steps(node);
      return 0;
    } catch (const RuntimeFault& fault) {
      report += "runtime fault " + std::to_string(fault.number) + " on " + fault.file + "\n";
      return 2;
    } catch (const ProgramStop& stop) {
      report += "stop " + std::to_string(stop.exit_code) + "\n";
      return 3;
    } catch (const CallerHangUp&) {
      report += "hang-up\n";
      return 4;
    }
  };
}

void DepositFromTheMainScreen(Node& node) {
  if (MainScreen(node.console, node.host, node.bank) == kDeposit) {
    Deposit(node.console, node.host, node.bank);
  }
}

// As the sysop menu leaves the cursor for the editor.
void EditABalance(Node& node) {
  node.screen.GotoXY(1, 6);
  EditAccountBalance(node.console, node.host, node.bank);
}

// --- The parent's side -------------------------------------------------------

struct NoteSeen {
  std::string kind;
  int cursor_row = 0;
  std::vector<std::string> rows;

  bool HasRow(std::string_view text) const {
    for (const std::string& row : rows) {
      if (row == text) return true;
    }
    return false;
  }
  bool Shows(std::string_view text) const {
    for (const std::string& row : rows) {
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string CursorRow() const {
    return cursor_row >= 1 && cursor_row <= Screen::kRows ? rows[cursor_row - 1] : "";
  }
  std::string Dump() const {
    std::string dump;
    for (const std::string& row : rows) dump += row + "\n";
    dump.erase(dump.find_last_not_of('\n') + 1);  // the empty rows below the last
    return dump + "\n";
  }
};

struct NodeReport {
  explicit NodeReport(const NodeProcess::Outcome& outcome) : exit_code(outcome.exit_code) {
    std::istringstream in(outcome.report);
    std::string line;
    while (std::getline(in, line)) {
      NoteSeen note;
      std::istringstream head(line);
      head >> note.kind >> note.cursor_row;
      if (note.kind != "key" && note.kind != "pause" && note.kind != "end") {
        events += line + "\n";
        continue;
      }
      note.rows.resize(Screen::kRows);
      for (std::string& row : note.rows) std::getline(in, row);
      notes.push_back(std::move(note));
    }
  }

  // The screen at the node's `wait`-th read of a key, from 1.
  const NoteSeen* AtWait(int64_t wait) const {
    for (const NoteSeen& note : notes) {
      if (note.kind == "key" && --wait == 0) return &note;
    }
    return nullptr;
  }
  bool AnyShows(std::string_view text) const {
    for (const NoteSeen& note : notes) {
      if (note.Shows(text)) return true;
    }
    return false;
  }
  // What the node wrote besides its screens (faults and the like), and its
  // last screen.
  std::string Summary() const {
    return "exit code " + std::to_string(exit_code) + "\n" + events +
           (notes.empty() ? "" : notes.back().Dump());
  }

  int exit_code;
  std::vector<NoteSeen> notes;
  std::string events;
};

// The node got through its start and waits for its first key; when it
// ended instead, its report is in the failure.
bool AtFirstKey(NodeProcess& node) {
  if (node.AwaitKeyWait()) return true;
  ADD_FAILURE() << NodeReport(node.Finish()).Summary();
  return false;
}

// Types `keys` and waits until the node has read them and waits for the
// next; the number of that wait, to find its screen in the report.
int64_t Step(NodeProcess& node, std::string_view keys) {
  node.Type(keys);
  node.AwaitKeyWait();
  return node.waits();
}

NodeReport Finish(NodeProcess& node, std::string_view name) {
  NodeReport report(node.Finish());
  EXPECT_EQ(report.exit_code, 0) << name << ":\n" << report.Summary();
  return report;
}

void ExpectRowAtWait(const NodeReport& report, int64_t wait, std::string_view row) {
  const NoteSeen* note = report.AtWait(wait);
  ASSERT_NE(note, nullptr) << "no screen at wait " << wait << "\n" << report.Summary();
  EXPECT_TRUE(note->HasRow(row)) << "no row \"" << row << "\" at wait " << wait << ":\n"
                                 << note->Dump();
}

// The row the node waits on begins with `text`: the field it is asked in.
void ExpectWaitingAt(const NodeReport& report, int64_t wait, std::string_view text) {
  const NoteSeen* note = report.AtWait(wait);
  ASSERT_NE(note, nullptr) << "no screen at wait " << wait << "\n" << report.Summary();
  EXPECT_TRUE(note->CursorRow().starts_with(text))
      << "waiting at \"" << note->CursorRow() << "\", not \"" << text << "\" (wait " << wait
      << "):\n"
      << note->Dump();
}

std::string Describe(const AccountRecord& record) {
  char reserved[2 * sizeof record.Reserved + 1] = {};
  for (size_t i = 0; i < record.Reserved.size(); ++i) {
    std::snprintf(reserved + 2 * i, 3, "%02x", record.Reserved[i]);
  }
  return record.Name.str() + ": balance " + std::to_string(record.Balance) + ", " +
         std::to_string(record.Transactions) + " transactions, " + std::to_string(record.TimeIn) +
         " in, " + std::to_string(record.TimeOut) + " out, reserved " + reserved;
}

std::vector<std::string> Describe(const std::vector<uint8_t>& file) {
  std::vector<std::string> records;
  for (size_t i = 0; i < file.size() / kAccountRecordSize; ++i) {
    records.push_back(Describe(DecodeAt(file, i)));
  }
  if (file.size() % kAccountRecordSize != 0) records.push_back("a partial record");
  return records;
}

// One bank directory (TOLVAR.DAT, TOLVACON.FIG) shared by two nodes, each
// with a host directory of its own: CONFIG.SL2 of node 1 or 2 (two nodes, so
// the host's files are shared files; no waits asked for), NODES.SL2 and a
// USER.SL2 with the caller (record 1) and the sysop (record 2).
class TwoNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // MaxTime 120, MaxOut 60, MaxTotal 240; colour k in slot k.
    std::vector<uint8_t> settings = {120, 0, 60, 0, 240, 0};
    for (uint8_t slot = 1; slot <= kColourSlotCount; ++slot) settings.push_back(slot);
    testing::WriteFileBytes(bank_.File(kSettingsFileName), settings);
  }

  // The caller's account between two others, with every counter set.
  void WriteAccounts(uint16_t caller_balance) {
    accounts_ = {MakeAccount("ANN", 5, 1, 2, 3), MakeAccount(kCaller, caller_balance, 7, 400, 300),
                 MakeAccount("THE SYSOP", 20, 2, 30, 10)};
    testing::WriteFileBytes(bank_.File(kAccountFileName), EncodeAll(accounts_));
  }

  // A node on line with the caller in USER.SL2 record `caller_record`.
  NodeProcess StartNode(int node, int32_t caller_record, const Steps& steps) {
    testing::HostFixture fixture;
    fixture.node_number = static_cast<int16_t>(node);
    fixture.node_count = 2;
    fixture.timing_method = 3;
    fixture.users = {{std::string(kCaller), 10, 60}, {"THE SYSOP", 255, 60}};
    fixture.caller_record_number = caller_record;
    fixture.session_minutes_left = 45;
    const std::string& dir = hosts_[node - 1].path();
    fixture.Write(dir);
    return NodeProcess(Door(dir, bank_.path(), steps), deadline_);
  }

  AccountRecord CallerAccount() const {
    return DecodeAt(ReadFileBytes(bank_.File(kAccountFileName)), kCallerAccount);
  }

  // The file holds the accounts as written, the caller's changed by `change`.
  void ExpectCallerAccount(const std::function<void(AccountRecord&)>& change) {
    std::vector<AccountRecord> expected = accounts_;
    change(expected[kCallerAccount]);
    EXPECT_EQ(Describe(ReadFileBytes(bank_.File(kAccountFileName))), Describe(EncodeAll(expected)));
  }

  // Whatever the two nodes did, the books they leave are right by the
  // sysop's audit: every balance follows from the log line by line.
  void TearDown() override {
    const AuditResult audit = testing::AuditBooks(bank_.path());
    EXPECT_TRUE(audit.findings.empty()) << testing::DescribeFindings(audit);
    ASSERT_EQ(audit.logs.size(), 1u) << "the nodes logged nothing";
    EXPECT_GT(audit.logs[0].lines, 1);
  }

  TempDir bank_;
  std::array<TempDir, 2> hosts_;
  std::vector<AccountRecord> accounts_;
  const Clock::time_point deadline_ = Clock::now() + std::chrono::seconds(30);
};

// Both nodes found the account before either deposits, and both are at the
// amount when the first one deposits. The second deposit builds on the first.
TEST_F(TwoNodesTest, TheSameCallerDepositingOnTwoNodesKeepsBothDeposits) {
  WriteAccounts(30);
  NodeProcess a = StartNode(1, kCallerRecord, DepositFromTheMainScreen);
  ASSERT_TRUE(AtFirstKey(a));  // at the main screen: the account was found
  NodeProcess b = StartNode(2, kCallerRecord, DepositFromTheMainScreen);
  ASSERT_TRUE(AtFirstKey(b));
  Step(a, "\r");
  Step(b, "\r");
  const int64_t a_done = Step(a, "10\r");
  a.Type(" ");
  const NodeReport a_report = Finish(a, "node 1");
  ExpectRowAtWait(a_report, a_done, "Your account has been updated.");
  ASSERT_EQ(CallerAccount().Balance, 40) << "the first deposit is in the file";

  const int64_t b_done = Step(b, "10\r");
  b.Type(" ");
  const NodeReport b_report = Finish(b, "node 2");
  ExpectRowAtWait(b_report, b_done, "Your account has been updated.");
  ExpectCallerAccount([](AccountRecord& r) {
    r.Balance += 20;
    r.Transactions += 2;
    r.TimeIn += 20;
  });
}

// The caller is in the door (at the main screen) on node 1 while the sysop
// sets their balance on node 2; the caller's next deposit adds to it.
TEST_F(TwoNodesTest, ASysopsEditSurvivesTheCallersNextDeposit) {
  WriteAccounts(30);
  NodeProcess caller = StartNode(1, kCallerRecord, DepositFromTheMainScreen);
  ASSERT_TRUE(AtFirstKey(caller));
  NodeProcess sysop = StartNode(2, kSysopRecord, EditABalance);
  ASSERT_TRUE(AtFirstKey(sysop));
  Step(sysop, std::string(kCaller) + "\r");
  Step(sysop, "\r");  // Adjust? Yes
  sysop.Type("50\r");
  Finish(sysop, "sysop's node");
  ASSERT_EQ(CallerAccount().Balance, 50) << "the sysop's edit is in the file";

  const int64_t screen = Step(caller, "\r");
  const int64_t done = Step(caller, "10\r");
  caller.Type(" ");
  const NodeReport report = Finish(caller, "caller's node");
  ExpectRowAtWait(report, screen, "Current Balance: 50");
  ExpectRowAtWait(report, done, "Your account has been updated.");
  ExpectCallerAccount([](AccountRecord& r) {
    r.Balance = 60;
    r.Transactions += 1;
    r.TimeIn += 10;
  });
}

// The other way round: the sysop has the record on the screen when the
// caller deposits on the other node. The edit sets only the balance of the
// record as the file then holds it, so the deposit's totals stay.
TEST_F(TwoNodesTest, ACallersDepositSurvivesASysopsEditMadeMeanwhile) {
  WriteAccounts(30);
  NodeProcess sysop = StartNode(2, kSysopRecord, EditABalance);
  ASSERT_TRUE(AtFirstKey(sysop));
  Step(sysop, std::string(kCaller) + "\r");  // "Record Found.", Adjust?
  NodeProcess caller = StartNode(1, kCallerRecord, DepositFromTheMainScreen);
  ASSERT_TRUE(AtFirstKey(caller));
  Step(caller, "\r");
  Step(caller, "10\r");
  caller.Type(" ");
  Finish(caller, "caller's node");
  ASSERT_EQ(CallerAccount().Balance, 40) << "the deposit is in the file";

  Step(sysop, "\r");  // Yes
  sysop.Type("50\r");
  Finish(sysop, "sysop's node");
  ExpectCallerAccount([](AccountRecord& r) {
    r.Balance = 50;
    r.Transactions += 1;
    r.TimeIn += 10;
  });
}

// Node 1 shows room for 20 minutes (balance 100 of 120); node 2 deposits 15
// meanwhile. Node 1's 20 no longer fits: it is refused with the range the
// file now leaves, and the caller is asked again.
TEST_F(TwoNodesTest, AnAmountThatNoLongerFitsIsRefusedAndAskedAgain) {
  WriteAccounts(100);
  NodeProcess a = StartNode(1, kCallerRecord, DepositFromTheMainScreen);
  ASSERT_TRUE(AtFirstKey(a));
  const int64_t a_screen = Step(a, "\r");
  NodeProcess b = StartNode(2, kCallerRecord, DepositFromTheMainScreen);
  ASSERT_TRUE(AtFirstKey(b));
  Step(b, "\r");
  Step(b, "15\r");
  b.Type(" ");
  Finish(b, "node 2");
  ASSERT_EQ(CallerAccount().Balance, 115) << "node 2's deposit is in the file";

  const int64_t asked_again = Step(a, "20\r");
  const int64_t done = Step(a, "5\r");
  a.Type(" ");
  const NodeReport report = Finish(a, "node 1");
  ExpectRowAtWait(report, a_screen, "You may deposit 20 minutes.");
  EXPECT_TRUE(report.AnyShows("Out of Range [0-5]")) << report.Summary();
  ExpectWaitingAt(report, asked_again, "Deposit How Much?");
  ExpectRowAtWait(report, done, "Your account has been updated.");
  ExpectCallerAccount([](AccountRecord& r) {
    r.Balance = 120;
    r.Transactions += 2;
    r.TimeIn += 20;
  });
}

}  // namespace
}  // namespace tolvar
