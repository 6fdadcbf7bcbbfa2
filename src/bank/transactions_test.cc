#include "bank/transactions.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>

#include "host/host_config.h"
#include "host/user_file.h"
#include "platform/dos_error.h"
#include "platform/termination.h"
#include "testing/bank_world.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"

namespace tolvar {
namespace {

using testing::BankWorld;
using testing::Get16;
using testing::HostFixture;
using testing::ReadFileBytes;
using testing::TempDir;
namespace fixture_offsets = testing::fixture_offsets;
using testing::DecodeAt;
using testing::EncodeAll;
using testing::FileOperation;
using testing::MakeAccount;
using testing::SetUserName;
using testing::WriteFileBytes;

// Colour slot k shows as colour k, so every cell tells which role drew it.
BankSettings Limits(uint16_t max_time, uint16_t max_out, uint16_t max_total) {
  BankSettings settings;
  settings.MaxTime = max_time;
  settings.MaxOut = max_out;
  settings.MaxTotal = max_total;
  for (int k = 1; k <= kColourSlotCount; ++k) settings.Colours[k - 1] = static_cast<uint8_t>(k);
  return settings;
}

// A caller on line with the given call time, time left today and balance:
// the host's files (CONFIG.SL2, USER.SL2 with the caller as record 2) open as
// the door holds them, and the account is record 1 of TOLVAR.DAT, after
// somebody else's.
struct Caller : BankWorld {
  // TimeLeftToday of USER.SL2 record 2: the fixture's 12-byte header, then
  // 256-byte records.
  static constexpr size_t kCallerTimeAt = 12 + 256 + fixture_offsets::kTimeLeftToday;

  Caller(int16_t session, int16_t today, uint16_t balance, const BankSettings& settings) {
    HostFixture fixture;
    fixture.session_minutes_left = session;
    fixture.users = {{"ANN", 10, 30}, {"JOHN CALLER", 10, today}};
    fixture.caller_record_number = 2;
    fixture.Write(bbs.path());
    SetConfigDir(host, bbs.path());
    EXPECT_TRUE(OpenHostFiles(host));
    EXPECT_TRUE(OpenUserFile(host));
    ReadUserRecord(host, host.user_record, 2);
    host.multitasker.WaitMethod = 3;  // retries without pauses
    bank.settings = settings;
    WriteFileBytes(AccountPath(), EncodeAll({MakeAccount("ANN", 9, 1, 2, 3),
                                             MakeAccount("JOHN CALLER", balance, 7, 100, 50)}));
    FindOrCreateAccount(host, bank);
  }
  int16_t S() const { return SessionMinutesLeft(host.config); }
  int16_t T() const { return TimeLeftToday(host.user_record); }
  AccountRecord Stored() const { return DecodeAt(AccountBytes(), 1); }
  std::string ConfigPath() const { return bbs.File("CONFIG.SL2"); }
  std::string UserPath() const { return bbs.File("USER.SL2"); }
  // The three files a transaction writes, as they are now.
  struct Files {
    std::vector<uint8_t> account, config, user;
    bool operator==(const Files&) const = default;
  };
  Files Snapshot() const {
    return {AccountBytes(), ReadFileBytes(ConfigPath()), ReadFileBytes(UserPath())};
  }
  // S and T as the host's files hold them.
  int16_t StoredS() const {
    return Get16(ReadFileBytes(ConfigPath()), fixture_offsets::kSessionMinutesLeft);
  }
  int16_t StoredT() const { return Get16(ReadFileBytes(UserPath()), kCallerTimeAt); }

  TempDir bbs;
};

void RunTransaction(Caller& c, bool deposit) {
  if (deposit) {
    Deposit(c.console, c.host, c.bank);
  } else {
    Withdraw(c.console, c.host, c.bank);
  }
}

// --- The worked examples --------------------------------------------------

struct Example {
  const char* label;
  bool deposit;
  int16_t s, t;
  uint16_t balance;
  uint16_t max_time, max_out, max_total;
  int shown;  // the limit shown, or -1 for a refusal
};

const Example kExamples[] = {
    {"DepositCallTimeBinds", true, 30, 60, 10, 120, 60, 120, 25},
    {"DepositRoomBinds", true, 30, 60, 100, 120, 60, 120, 20},
    {"DepositRoomJustAboveCallTime", true, 30, 60, 93, 120, 60, 120, 25},
    {"DepositBalanceAboveMaxTime", true, 30, 60, 150, 120, 60, 120, 0},
    {"DepositRefused", true, 5, 60, 0, 120, 60, 120, -1},
    {"WithdrawalMaxOutBinds", false, 20, 20, 90, 120, 60, 120, 60},
    {"WithdrawalBalanceBinds", false, 20, 20, 15, 120, 60, 120, 15},
    {"WithdrawalMaxTotalBinds", false, 20, 100, 90, 120, 60, 120, 20},
    {"WithdrawalRefused", false, 20, 120, 90, 120, 60, 120, -1},
    // Beyond the examples: the edges the limits must hold.
    {"DepositSixMinutesLeft", true, 6, 60, 0, 120, 60, 120, 1},
    {"DepositBalanceAtMaxTime", true, 30, 60, 120, 120, 60, 120, 0},
    {"DepositAtMostOneTransaction", true, 1000, 1000, 0, 1000, 60, 120, 255},
    {"WithdrawalOneBelowMaxTotal", false, 20, 119, 90, 120, 60, 120, 1},
    {"WithdrawalNothingBanked", false, 20, 20, 0, 120, 60, 120, 0},
    {"WithdrawalMaxOutZero", false, 20, 20, 90, 120, 0, 120, 0},
    {"WithdrawalNegativeTimeToday", false, 20, -10, 90, 120, 60, 0, 10},
    {"WithdrawalStopsAtHostMaximum", false, 32700, 32750, 1000, 120, 1000, 65535, 17},
    {"WithdrawalCallTimeAtHostMaximum", false, 32767, 32767, 1000, 120, 1000, 65535, 0},
};

class ExampleTest : public ::testing::TestWithParam<Example> {};

TEST_P(ExampleTest, ShowsTheLimitOrTheRefusal) {
  const Example& e = GetParam();
  Caller c(e.s, e.t, e.balance, Limits(e.max_time, e.max_out, e.max_total));
  const std::vector<uint8_t> before = c.AccountBytes();
  if (e.shown < 0) {
    c.tp.keys.Type("x");  // the pause
  } else {
    c.tp.keys.Esc();
  }
  RunTransaction(c, e.deposit);
  SCOPED_TRACE(c.tp.Dump());

  if (e.shown < 0) {
    if (e.deposit) {
      EXPECT_EQ(c.tp.Row(1), "You do not have enough time for a deposit.");
      EXPECT_EQ(c.tp.Row(2), "You must have at least 6 minutes to deposit time.");
      EXPECT_EQ(c.tp.Foreground(2, 1), ErrorMessages);
      EXPECT_EQ(c.tp.Row(3), "Press ANY key to continue...");
    } else {
      EXPECT_EQ(c.tp.Row(1), "You have the maximum allowable time per session.");
      EXPECT_EQ(c.tp.Row(2), "Press ANY key to continue...");
    }
    EXPECT_EQ(c.tp.Foreground(1, 1), ErrorMessages);
  } else {
    const int row = e.deposit ? 5 : 6;
    const std::string lead = e.deposit ? "You may deposit " : "You may withdraw ";
    const std::string number = std::to_string(e.shown);
    EXPECT_EQ(c.tp.Row(row), lead + number + " minutes.");
    const int at = static_cast<int>(lead.size()) + 1;
    EXPECT_EQ(c.tp.Foreground(row, 1), NormalText);
    EXPECT_EQ(c.tp.Foreground(row, at), SpecialMessages);
    EXPECT_EQ(c.tp.Foreground(row, at + static_cast<int>(number.size())), NormalText);
  }
  EXPECT_EQ(c.tp.keys.remaining(), 0u);
  // Nothing moved and nothing was written.
  EXPECT_EQ(c.S(), e.s);
  EXPECT_EQ(c.T(), e.t);
  EXPECT_EQ(c.bank.account.Balance, e.balance);
  EXPECT_EQ(c.bank.account.Transactions, 7);
  EXPECT_EQ(c.tp.files.Calls(FileOperation::kWrite, kAccountFileName), 0);
  EXPECT_EQ(c.AccountBytes(), before);
}

// The examples that offer a transaction (no refusal).
std::vector<Example> Offered() {
  std::vector<Example> offered;
  for (const Example& e : kExamples) {
    if (e.shown >= 0) offered.push_back(e);
  }
  return offered;
}

class OfferedExampleTest : public ::testing::TestWithParam<Example> {};

TEST_P(OfferedExampleTest, TheWholeLimitGoesThroughAndOneMoreIsRefused) {
  const Example& e = GetParam();
  Caller c(e.s, e.t, e.balance, Limits(e.max_time, e.max_out, e.max_total));
  if (e.shown == 0) {
    // Only 0 is accepted: 1 is refused, and 0 leaves at once.
    c.tp.keys.Type("1\r").Type("0\r");
    RunTransaction(c, e.deposit);
    EXPECT_EQ(c.tp.keys.remaining(), 0u);
    EXPECT_EQ(c.tp.machine.total_delay_ms(), 1500u) << "one range message";
    EXPECT_EQ(c.S(), e.s);
    EXPECT_EQ(c.bank.account.Balance, e.balance);
    EXPECT_EQ(c.tp.files.Calls(FileOperation::kWrite, kAccountFileName), 0);
    return;
  }
  // First one minute above the limit (the field refuses it and asks again),
  // then the limit itself, then the pause.
  c.tp.keys.Type(std::to_string(e.shown + 1) + "\r").Type(std::to_string(e.shown) + "\r").Type(" ");
  RunTransaction(c, e.deposit);
  SCOPED_TRACE(c.tp.Dump());
  EXPECT_EQ(c.tp.keys.remaining(), 0u);
  EXPECT_EQ(c.tp.machine.total_delay_ms(), 1500u) << "one range message";

  const int m = e.shown;
  const int sign = e.deposit ? -1 : 1;
  EXPECT_EQ(c.S(), e.s + sign * m);
  EXPECT_EQ(c.T(), e.t + sign * m);
  EXPECT_EQ(c.bank.account.Balance, e.balance - sign * m);
  EXPECT_EQ(c.bank.account.TimeIn, 100 + (e.deposit ? m : 0));
  EXPECT_EQ(c.bank.account.TimeOut, 50 + (e.deposit ? 0 : m));
  EXPECT_EQ(c.bank.account.Transactions, 8);
  EXPECT_TRUE(testing::SameAccount(c.Stored(), c.bank.account));
  EXPECT_EQ(c.tp.files.Calls(FileOperation::kWrite, kAccountFileName), 1);
  EXPECT_TRUE(testing::SameAccount(DecodeAt(c.AccountBytes(), 0), MakeAccount("ANN", 9, 1, 2, 3)));
}

// Listed by name, not as a dump of the case's bytes.
void PrintTo(const Example& c, std::ostream* os) { *os << c.label; }
INSTANTIATE_TEST_SUITE_P(Examples, ExampleTest, ::testing::ValuesIn(kExamples),
                         [](const auto& info) { return std::string(info.param.label); });
INSTANTIATE_TEST_SUITE_P(Examples, OfferedExampleTest, ::testing::ValuesIn(Offered()),
                         [](const auto& info) { return std::string(info.param.label); });

// --- The screens, cell by cell --------------------------------------------

TEST(DepositTest, ScreenAndTheChangesOfADeposit) {
  Caller c(30, 60, 10, Limits(120, 60, 120));
  c.tp.keys.Type("25\r").Type(" ");
  Deposit(c.console, c.host, c.bank);
  SCOPED_TRACE(c.tp.Dump());
  struct {
    int row;
    const char* text;
  } const rows[] = {
      {1, "Maximum Balance: 120"},
      {2, "Current Balance: 10"},
      {3, ""},
      {4, "You have 30 minutes left this session."},
      {5, "You may deposit 25 minutes."},
      {6, ""},
      {7, "Deposit How Much?  25"},
      {8, ""},
      {9, "Your account has been updated."},
      {10, "Press ANY key to continue..."},
  };
  for (const auto& r : rows) EXPECT_EQ(c.tp.Row(r.row), r.text) << "row " << r.row;
  EXPECT_EQ(c.tp.Foreground(1, 1), NormalText);
  EXPECT_EQ(c.tp.Foreground(1, 18), AlternateColour);
  EXPECT_EQ(c.tp.Foreground(2, 18), SpecialMessages);
  EXPECT_EQ(c.tp.Foreground(4, 10), SpecialMessages);
  EXPECT_EQ(c.tp.Foreground(4, 12), NormalText);
  EXPECT_EQ(c.tp.Foreground(7, 1), PromptColour);
  EXPECT_EQ(c.tp.Foreground(7, 20), InverseText) << "the field's number";
  EXPECT_EQ(c.tp.Background(7, 20), 0) << "the field ends on black";
  EXPECT_EQ(c.tp.Foreground(9, 1), HeadingColour);
  for (int row = 1; row <= 10; ++row) {
    for (int column = 1; column <= 40; ++column) {
      ASSERT_EQ(c.tp.Background(row, column), 0) << row << "," << column;
    }
  }
  // The worked example: 5 minutes left in the call.
  EXPECT_EQ(c.S(), 5);
  EXPECT_EQ(c.T(), 35);
  EXPECT_EQ(c.bank.account.Balance, 35);
  EXPECT_EQ(c.bank.account.TimeIn, 125);
  EXPECT_EQ(c.bank.account.Transactions, 8);
  EXPECT_TRUE(testing::SameAccount(c.Stored(), c.bank.account));
}

TEST(DepositTest, TheFieldIsAskedRightBehindThePromptWithItsDefault) {
  Caller c(30, 60, 100, Limits(120, 60, 120));
  c.tp.keys.Esc();
  Deposit(c.console, c.host, c.bank);
  // Esc wipes the default; the field then shows the result 0 in 3 columns.
  EXPECT_EQ(c.tp.Row(7), "Deposit How Much?   0");
  EXPECT_EQ(c.tp.Row(8), "") << "no confirmation and no pause";
  EXPECT_EQ(c.tp.screen.WhereY(), 8);
}

TEST(DepositTest, TwoDepositsInOneCall) {
  Caller c(30, 60, 10, Limits(120, 60, 120));
  for (int i = 0; i < 2; ++i) {
    c.tp.keys.Type("10\r").Type(" ");
    Deposit(c.console, c.host, c.bank);
  }
  EXPECT_EQ(c.S(), 10);
  EXPECT_EQ(c.T(), 40);
  EXPECT_EQ(c.bank.account.Balance, 30);
  EXPECT_EQ(c.bank.account.TimeIn, 120);
  EXPECT_EQ(c.bank.account.Transactions, 9);
  EXPECT_EQ(c.tp.files.Calls(FileOperation::kWrite, kAccountFileName), 2);
  EXPECT_TRUE(testing::SameAccount(c.Stored(), c.bank.account));
}

TEST(DepositTest, EnteringZeroChangesNothing) {
  Caller c(30, 60, 10, Limits(120, 60, 120));
  const std::vector<uint8_t> before = c.AccountBytes();
  c.tp.keys.Type("0\r");
  Deposit(c.console, c.host, c.bank);
  EXPECT_EQ(c.S(), 30);
  EXPECT_EQ(c.bank.account.Transactions, 7);
  EXPECT_EQ(c.AccountBytes(), before);
  EXPECT_EQ(c.tp.keys.remaining(), 0u);
}

TEST(WithdrawTest, ScreenAndTheChangesOfAWithdrawal) {
  Caller c(20, 20, 90, Limits(120, 60, 120));
  c.tp.keys.Type("60\r").Type(" ");
  Withdraw(c.console, c.host, c.bank);
  SCOPED_TRACE(c.tp.Dump());
  struct {
    int row;
    const char* text;
  } const rows[] = {
      {1, "   Maximum Balance: 120"},
      {2, "   Current Balance: 90"},
      {3, "Max Allowable Time: 120"},
      {4, ""},
      {5, "You have 20 minutes left this session."},
      {6, "You may withdraw 60 minutes."},
      {7, ""},
      {8, "Withdraw How Much?  60"},
      {9, ""},
      {10, "Your account has been updated."},
      {11, "Press ANY key to continue..."},
  };
  for (const auto& r : rows) EXPECT_EQ(c.tp.Row(r.row), r.text) << "row " << r.row;
  EXPECT_EQ(c.tp.Foreground(1, 1), NormalText);
  EXPECT_EQ(c.tp.Foreground(1, 21), SpecialMessages);
  EXPECT_EQ(c.tp.Foreground(2, 21), SpecialMessages);
  EXPECT_EQ(c.tp.Foreground(3, 21), AlternateColour);
  EXPECT_EQ(c.tp.Foreground(8, 1), PromptColour);
  EXPECT_EQ(c.tp.Foreground(8, 21), InverseText);
  EXPECT_EQ(c.tp.Foreground(10, 1), HeadingColour);
  EXPECT_EQ(c.S(), 80);
  EXPECT_EQ(c.T(), 80);
  EXPECT_EQ(c.bank.account.Balance, 30);
  EXPECT_EQ(c.bank.account.TimeOut, 110);
  EXPECT_EQ(c.bank.account.Transactions, 8);
  EXPECT_TRUE(testing::SameAccount(c.Stored(), c.bank.account));
}

TEST(TransactionTest, DepositThenWithdrawalStartsFromTheValuesLeft) {
  Caller c(100, 100, 0, Limits(120, 60, 120));
  c.tp.keys.Type("40\r").Type(" ");
  Deposit(c.console, c.host, c.bank);
  // S = T = 60 now, 40 banked: MaxOut 60, balance 40 and MaxTotal - T = 60.
  c.tp.keys.Esc();
  Withdraw(c.console, c.host, c.bank);
  EXPECT_EQ(c.tp.Row(6), "You may withdraw 40 minutes.");
  EXPECT_EQ(c.tp.Row(5), "You have 60 minutes left this session.");
}

// --- A transaction reaches every file, or none ----------------------------

TEST(TransactionTest, ACompletedTransactionIsInAllThreeFilesBeforeTheConfirmation) {
  for (const bool deposit : {true, false}) {
    SCOPED_TRACE(deposit ? "deposit" : "withdrawal");
    Caller c(30, 60, 20, Limits(120, 60, 120));
    const Caller::Files before = c.Snapshot();
    c.tp.keys.Type("10\r").Type(" ");
    RunTransaction(c, deposit);
    const int sign = deposit ? -1 : 1;
    EXPECT_EQ(c.StoredS(), 30 + sign * 10);
    EXPECT_EQ(c.StoredT(), 60 + sign * 10);
    EXPECT_TRUE(testing::SameAccount(c.Stored(), c.bank.account));
    EXPECT_EQ(c.Stored().Balance, 20 - sign * 10);
    // Only those two fields changed in the host's files.
    EXPECT_TRUE(testing::OnlyDiffersWithin(ReadFileBytes(c.ConfigPath()), before.config,
                                           fixture_offsets::kSessionMinutesLeft, 2));
    EXPECT_TRUE(testing::OnlyDiffersWithin(ReadFileBytes(c.UserPath()), before.user,
                                           Caller::kCallerTimeAt, 2));
    // Each of the three made durable once.
    EXPECT_EQ(c.tp.files.Calls(FileOperation::kSync, kAccountFileName), 1);
    EXPECT_EQ(c.tp.files.Calls(FileOperation::kSync, "CONFIG.SL2"), 1);
    EXPECT_EQ(c.tp.files.Calls(FileOperation::kSync, "USER.SL2"), 1);
    // And told in the bank's log.
    const std::vector<std::string> log = testing::LogLines(c.bank);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(testing::LogLineTells(
        log[0], deposit
                    ? "caller=\"JOHN CALLER\" event=deposit account=\"JOHN CALLER\" amount=10 "
                      "balance=20>30 session=30>20 today=60>50"
                    : "caller=\"JOHN CALLER\" event=withdrawal account=\"JOHN CALLER\" amount=10 "
                      "balance=20>10 session=30>40 today=60>70"));
  }
}

// A failure at any write or sync of a transaction ends the door (a fault, or
// the host file's stop with code 2) with all three files as they were before
// it and the call time in memory as it was, so that nothing a later write-back
// does can create or lose a minute; the confirmation never shows. The account
// record goes first, so a failing account save never touches the host's
// files; a close failing after everything is durable leaves the transaction
// complete everywhere.
TEST(TransactionTest, AFailureAtAnyWriteOrSyncPutsEveryFileBack) {
  struct Case {
    const char* label;
    FileOperation operation;
    const char* file;
    int code;
    bool half_written = false;  // the write moves half the record and answers success
    int expected_fault = 0;     // a runtime fault with this number, or 0 for the stop
    bool completed = false;     // the transaction is in all three files regardless
  };
  const Case cases[] = {
      {"account write, disk full", FileOperation::kWrite, kAccountFileName, kDosDiskFull, false,
       kDosDiskFull},
      {"account write, half a record", FileOperation::kWrite, kAccountFileName, 0, true,
       kDiskWriteError},
      {"account sync", FileOperation::kSync, kAccountFileName, kDosWriteFault, false,
       kDosWriteFault},
      {"CONFIG.SL2 write", FileOperation::kWrite, "CONFIG.SL2", kDosWriteFault, false,
       kDosWriteFault},
      {"CONFIG.SL2 half written", FileOperation::kWrite, "CONFIG.SL2", 0, true, kDiskWriteError},
      {"CONFIG.SL2 sync", FileOperation::kSync, "CONFIG.SL2", kDosDiskFull, false, kDosDiskFull},
      {"USER.SL2 write", FileOperation::kWrite, "USER.SL2", kDosDiskFull, false, 0},
      {"USER.SL2 sync", FileOperation::kSync, "USER.SL2", kDosWriteFault, false, 0},
      {"account close, afterwards", FileOperation::kClose, kAccountFileName, kDosInvalidHandle,
       false, kDosInvalidHandle, true},
  };
  for (const Case& k : cases) {
    for (const bool deposit : {true, false}) {
      SCOPED_TRACE(std::string(k.label) + (deposit ? ", deposit" : ", withdrawal"));
      Caller c(30, 60, 20, Limits(120, 60, 120));
      const Caller::Files before = c.Snapshot();
      const AccountRecord account_before = c.bank.account;
      if (k.half_written) {
        c.tp.files.ShortTransfer(k.operation, k.file, {testing::kHalfTransfer});
      } else if (k.operation == FileOperation::kClose) {
        // The reload before the screen closes the file once; the transaction's is the second close.
        c.tp.files.Fail(k.operation, k.file, {0, k.code});
      } else {
        c.tp.files.Fail(k.operation, k.file, {k.code});
      }
      c.tp.keys.Type("10\r").Type(" ");
      int fault = 0, stop = -1;
      try {
        RunTransaction(c, deposit);
        ADD_FAILURE() << "the transaction did not fail";
      } catch (const RuntimeFault& f) {
        fault = f.number;
      } catch (const ProgramStop& s) {
        stop = s.exit_code;
      }
      EXPECT_EQ(fault, k.expected_fault);
      EXPECT_EQ(stop, k.expected_fault == 0 ? 2 : -1);
      EXPECT_EQ(c.tp.keys.remaining(), 1u) << "no pause";
      const std::string dump = c.tp.Dump();
      EXPECT_EQ(dump.find("Your account has been updated."), std::string::npos);
      if (k.expected_fault == 0) {
        EXPECT_NE(dump.find("WRITE Error " + std::to_string(k.code) + " on file " + c.UserPath()),
                  std::string::npos)
            << dump;
      }
      // Only a transaction that is in every file is in the log.
      EXPECT_EQ(testing::LogLines(c.bank).size(), k.completed ? 1u : 0u);
      if (k.completed) {
        EXPECT_EQ(c.StoredS(), c.S());
        EXPECT_EQ(c.StoredT(), c.T());
        EXPECT_TRUE(testing::SameAccount(c.Stored(), c.bank.account));
        EXPECT_EQ(c.S(), deposit ? 20 : 40);
        continue;
      }
      EXPECT_TRUE(c.Snapshot() == before) << "a file kept part of the failed transaction";
      EXPECT_EQ(c.S(), 30);
      EXPECT_EQ(c.T(), 60);
      EXPECT_TRUE(testing::SameAccount(c.bank.account, account_before));
    }
  }
}

// The account file is let go for the syncs, so a sysop on another node may
// change the record before one of them fails: taking the transaction back
// must keep that change, not write the record as it was over it.
TEST(TransactionTest, ASyncFailingAfterAnotherNodesChangeTakesBackOnlyThisOne) {
  for (const bool deposit : {true, false}) {
    for (const char* failing : {kAccountFileName, "CONFIG.SL2", "USER.SL2"}) {
      SCOPED_TRACE(std::string(failing) + (deposit ? " sync, deposit" : " sync, withdrawal"));
      Caller c(30, 60, 20, Limits(120, 60, 120));
      const std::vector<uint8_t> config_before = ReadFileBytes(c.ConfigPath());
      const std::vector<uint8_t> user_before = ReadFileBytes(c.UserPath());
      AccountRecord edited = MakeAccount("JOHN CALLER", 20, 7, 100, 50);
      edited.Balance = 25;
      c.tp.files.BeforeNext(FileOperation::kSync, kAccountFileName, [&] {
        // The sysop's edit as another node makes it: this transaction's
        // change, with the balance raised by 5.
        AccountRecord now = c.Stored();
        now.Balance = static_cast<uint16_t>(now.Balance + 5);
        WriteFileBytes(c.AccountPath(), EncodeAll({MakeAccount("ANN", 9, 1, 2, 3), now}));
      });
      c.tp.files.Fail(FileOperation::kSync, failing, {kDosWriteFault});
      c.tp.keys.Type("10\r").Type(" ");
      try {
        RunTransaction(c, deposit);
        ADD_FAILURE() << "the transaction did not fail";
      } catch (const RuntimeFault&) {
      } catch (const ProgramStop&) {
      }
      EXPECT_TRUE(testing::SameAccount(c.Stored(), edited));
      EXPECT_TRUE(testing::SameAccount(c.bank.account, edited));
      EXPECT_EQ(DecodeAt(c.AccountBytes(), 0).Balance, 9) << "another caller's record changed";
      EXPECT_EQ(ReadFileBytes(c.ConfigPath()), config_before);
      EXPECT_EQ(ReadFileBytes(c.UserPath()), user_before);
      EXPECT_EQ(c.S(), 30);
      EXPECT_EQ(c.T(), 60);
    }
  }
}

// --- The caller's record in another's place -------------------------------

// Two nodes whose file system cached the file's size may both have appended
// into one record number: the caller's record is then not where the call
// found it, and the record there is somebody else's.
TEST(TransactionTest, AnotherAccountInTheCallersPlaceIsLeftAlone) {
  for (const bool deposit : {true, false}) {
    SCOPED_TRACE(deposit ? "deposit" : "withdrawal");
    Caller c(30, 60, 20, Limits(120, 60, 120));
    const AccountRecord bob = MakeAccount("BOB", 40, 3, 60, 20);
    WriteFileBytes(c.AccountPath(), EncodeAll({MakeAccount("ANN", 9, 1, 2, 3), bob,
                                               MakeAccount("JOHN CALLER", 20, 7, 100, 50)}));
    c.tp.keys.Type("10\r").Type(" ");
    RunTransaction(c, deposit);
    EXPECT_TRUE(testing::SameAccount(DecodeAt(c.AccountBytes(), 1), bob));
    const AccountRecord john = DecodeAt(c.AccountBytes(), 2);
    EXPECT_EQ(john.Name.str(), "JOHN CALLER");
    EXPECT_EQ(john.Balance, deposit ? 30 : 10);
    EXPECT_EQ(john.Transactions, 8);
    EXPECT_EQ(c.bank.AccountIndex, 2);
    EXPECT_TRUE(testing::SameAccount(c.bank.account, john));
    EXPECT_EQ(c.StoredS(), deposit ? 20 : 40);
  }
}

TEST(TransactionTest, ACallerWhoseAccountIsGoneFaultsAndWritesNothing) {
  Caller c(30, 60, 20, Limits(120, 60, 120));
  WriteFileBytes(c.AccountPath(),
                 EncodeAll({MakeAccount("ANN", 9, 1, 2, 3), MakeAccount("BOB", 40, 3, 60, 20)}));
  const Caller::Files before = c.Snapshot();
  c.tp.keys.Type("10\r").Type(" ");
  try {
    RunTransaction(c, true);
    ADD_FAILURE() << "no fault";
  } catch (const RuntimeFault& fault) {
    EXPECT_EQ(fault.number, kDiskReadError);
    EXPECT_EQ(fault.file, c.AccountPath());
    EXPECT_NE(fault.failed.text().find("JOHN CALLER"), std::string::npos) << fault.failed;
  }
  EXPECT_TRUE(c.Snapshot() == before);
}

// --- The account file's lock on file systems that cannot lock ---------------

// On a multinode host the lock keeps two nodes' changes apart: one lock
// call the file system refuses, even once, stops the door before anything
// is read for the change, as the host's own lock service does.
TEST(TransactionTest, OnAMultinodeHostARefusedLockStopsBeforeAnyWrite) {
  for (const int code : {kDosInvalidFunction, kDosSharingBufferExceeded}) {
    SCOPED_TRACE("the lock answers " + std::to_string(code));
    Caller c(30, 60, 20, Limits(120, 60, 120));
    c.host.MultinodeMode = true;
    const Caller::Files before = c.Snapshot();
    // The screen's read goes through; the transaction's own lock fails.
    c.tp.files.Fail(FileOperation::kLock, kAccountFileName, {0, code});
    c.tp.keys.Type("10\r").Type(" ");
    try {
      RunTransaction(c, true);
      ADD_FAILURE() << "the transaction went on without the lock";
    } catch (const ProgramStop& stop) {
      EXPECT_EQ(stop.exit_code, 2);
    }
    EXPECT_TRUE(c.Snapshot() == before);
    EXPECT_EQ(c.S(), 30);
    EXPECT_EQ(c.T(), 60);
    EXPECT_TRUE(testing::LogLines(c.bank).empty());
  }
}

// A single-node host locks nothing by the host's rules, so a file system
// without locks (every lock and unlock refused) must still bank minutes.
TEST(TransactionTest, OnASingleNodeHostAFileSystemWithoutLocksWorks) {
  Caller c(30, 60, 20, Limits(120, 60, 120));
  c.tp.files.Fail(FileOperation::kLock, kAccountFileName, std::deque<int>(8, kDosInvalidFunction));
  c.tp.files.Fail(FileOperation::kUnlock, kAccountFileName,
                  std::deque<int>(8, kDosInvalidFunction));
  c.tp.keys.Type("10\r").Type(" ");
  RunTransaction(c, true);
  EXPECT_EQ(c.Stored().Balance, 30);
  EXPECT_EQ(c.StoredS(), 20);
  EXPECT_EQ(c.StoredT(), 50);
  EXPECT_EQ(c.tp.machine.tick_reads(), 0) << "no wait for a lock that cannot be had";
}

// --- Running totals at the edge of 32 bits ---------------------------------

TEST(TransactionTest, TheTotalsWrapAtTheirLimitLikeTheFilesFields) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct {
    bool deposit;
    int32_t time_in, time_out;
    int32_t expected_in, expected_out;
  } const cases[] = {
      {true, kMax - 9, kMax, kMin + 15, kMax},   // 25 in: TimeIn passes the top
      {false, kMax, kMax - 9, kMax, kMin + 15},  // 25 out: TimeOut passes the top
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deposit ? "deposit" : "withdrawal");
    Caller caller(100, 20, 50, Limits(120, 60, 120));
    WriteFileBytes(caller.AccountPath(),
                   EncodeAll({MakeAccount("ANN", 9, 1, 2, 3),
                              MakeAccount("JOHN CALLER", 50, kMax, c.time_in, c.time_out)}));
    caller.tp.keys.Type("25\r").Type(" ");
    RunTransaction(caller, c.deposit);
    EXPECT_EQ(caller.bank.account.Transactions, kMin);
    EXPECT_EQ(caller.bank.account.TimeIn, c.expected_in);
    EXPECT_EQ(caller.bank.account.TimeOut, c.expected_out);
    EXPECT_TRUE(testing::SameAccount(caller.Stored(), caller.bank.account));
  }
}

// --- The limits as numbers ------------------------------------------------

TEST(LimitTest, DepositLimit) {
  struct {
    int16_t s;
    uint16_t balance, max_time;
    int32_t expected;
  } const cases[] = {
      {30, 93, 120, 25},    {30, 100, 120, 20},     {30, 150, 120, 0}, {6, 0, 120, 1},
      {30, 120, 120, 0},    {5, 0, 120, 0},         {-300, 0, 120, 0}, {32767, 0, 65535, 255},
      {260, 0, 65535, 255}, {261, 65535, 65535, 0}, {30, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DepositLimit(c.s, c.balance, Limits(c.max_time, 60, 120)), c.expected)
        << "S " << c.s << " balance " << c.balance << " MaxTime " << c.max_time;
  }
}

TEST(LimitTest, WithdrawalLimitNeverWrapsTheHostsTimes) {
  struct {
    int16_t s, t;
    uint16_t balance, max_out, max_total;
    int32_t expected;
  } const cases[] = {
      {20, 20, 90, 60, 120, 60},
      {20, 20, 15, 60, 120, 15},
      {20, 100, 90, 60, 120, 20},
      {20, 120, 90, 60, 120, 0},
      {20, 200, 90, 60, 120, 0},
      {-32768, -32768, 65535, 65535, 65535, 255},
      {32700, 32700, 1000, 1000, 65535, 67},
      {10, 32760, 1000, 1000, 65535, 7},
      {32767, 10, 1000, 1000, 65535, 0},
      {20, -10, 90, 60, 0, 10},
  };
  for (const auto& c : cases) {
    const int32_t limit = WithdrawalLimit(c.s, c.t, c.balance, Limits(120, c.max_out, c.max_total));
    EXPECT_EQ(limit, c.expected) << "S " << c.s << " T " << c.t;
    EXPECT_LE(c.s + limit, 32767);
    EXPECT_LE(c.t + limit, 32767);
  }
}

}  // namespace
}  // namespace tolvar
