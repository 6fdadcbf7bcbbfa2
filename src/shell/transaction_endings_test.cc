// How a transaction and the ways a call ends meet in the three files. A
// deposit or withdrawal that is not refused reaches TOLVAR.DAT, CONFIG.SL2 and
// the caller's USER.SL2 record at once and on the disk, before it is
// confirmed, so that whatever ends the call afterwards (Ctrl-Break, a fault,
// a stop, Quit, a hang-up) the account and the host agree. One that cannot be
// written whole leaves all three as they were. Every file is compared byte
// for byte with its start bytes in which exactly the changed fields changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bank/bank.h"
#include "platform/dos_error.h"
#include "platform/signals.h"
#include "platform/termination.h"
#include "testing/door_world.h"
#include "testing/faulty_file_system.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"
#include "testing/sysop_world.h"  // AccountBytes
#include "testing/temp_dir.h"
#include "testing/test_platform.h"

namespace tolvar {
namespace {

using testing::DoorTest;
using testing::FaultyFileSystem;
using testing::FileOperation;
using testing::Get16;
using testing::Get32;
using testing::HostFixture;
using testing::ReadFileBytes;
using testing::SameBytes;
using testing::TestPlatform;
using testing::With16;
using testing::With32;
using testing::WriteFileBytes;
namespace off = testing::fixture_offsets;

constexpr const char* kConfirmation = "Your account has been updated.";

// The call as DemoBbs starts it: JOHN CALLER, record 1 of USER.SL2, right
// after its 12-byte header.
constexpr int kSessionMinutes = 60;
constexpr int kTimeLeftToday = 90;
constexpr size_t kCallerTimeLeftAt = 12 + off::kTimeLeftToday;

// TOLVAR.DAT holds another caller's account first, then JOHN CALLER's; the
// fields at their byte offsets in a record.
constexpr size_t kCallerAccountAt = 1 * kAccountRecordSize;
constexpr size_t kBalanceAt = 26, kTransactionsAt = 28, kTimeInAt = 32, kTimeOutAt = 36;

// What the transactions that reached the files moved, in all.
struct Moved {
  int in = 0;
  int out = 0;
  int transactions = 0;
};
constexpr Moved kNothing{};
constexpr Moved kDepositOf10{10, 0, 1};

// How the run ends and what it reports.
enum class Ending {
  kQuiet,      // exit code 0, no report
  kBreak,      // exit code 255, "ERROR [255]:" right above the box
  kFault,      // exit code `code`, "Runtime error <code>: <cause> (<path of file>)" after the box
  kWriteStop,  // exit code 2, "WRITE Error <code> on file <path of file>", "ERROR [2]:", the box
};

struct Outcome {
  Ending ending;
  int code = 0;
  const char* file = "";  // "TOLVAR.DAT", "CONFIG.SL2" or "USER.SL2"
};

class TransactionEndingTest : public DoorTest {
 protected:
  TransactionEndingTest() {
    // Retries wait on the tick service, which moves one tick per reading, so
    // that every wait ends at once; a test may act at the first wait.
    tp_.machine.OnInterrupt(0x1A, [this](Registers& r) {
      ++ticks_;
      r.cx = 0;
      r.dx = static_cast<uint16_t>(ticks_);
      r.set_al(0);
      if (at_first_wait_) std::exchange(at_first_wait_, nullptr)();
    });
    HostFixture fixture = testing::DemoBbs();
    fixture.timing_method = 0;
    WriteHost(fixture);
    // Records whose every byte but the name and balance is a pattern, so that
    // a rewrite of more than the changed fields shows.
    accounts_ = testing::AccountBytes("ANOTHER CALLER", 40, 1);
    const std::vector<uint8_t> caller = testing::AccountBytes("JOHN CALLER", 12, 2);
    accounts_.insert(accounts_.end(), caller.begin(), caller.end());
    WriteFileBytes(dir_.File("TOLVAR.DAT"), accounts_);
    // A run that wants more keys than scripted ends as a hang-up there: the
    // files and the exit code then tell what went wrong, rather than an
    // exception out of the run.
    tp_.keys.HangUpWhenExhausted();
  }

  std::string PathOf(const std::string& name) const {
    return name == kAccountFileName ? dir_.File(name) : bbs_ + name;
  }

  // The start bytes of TOLVAR.DAT with the caller's balance and totals moved by `m`.
  std::vector<uint8_t> AccountsAfter(const Moved& m) const {
    const size_t at = kCallerAccountAt;
    const int balance = static_cast<uint16_t>(Get16(accounts_, at + kBalanceAt));
    std::vector<uint8_t> bytes = With16(accounts_, at + kBalanceAt, balance + m.in - m.out);
    bytes = With32(bytes, at + kTransactionsAt,
                   int64_t{Get32(accounts_, at + kTransactionsAt)} + m.transactions);
    bytes = With32(bytes, at + kTimeInAt, int64_t{Get32(accounts_, at + kTimeInAt)} + m.in);
    return With32(bytes, at + kTimeOutAt, int64_t{Get32(accounts_, at + kTimeOutAt)} + m.out);
  }

  // CONFIG.SL2, USER.SL2 and TOLVAR.DAT each hold exactly what `m` moved.
  void ExpectFilesHold(const Moved& m) {
    const int call_change = m.out - m.in;
    EXPECT_TRUE(SameBytes(ReadFileBytes(bbs_ + "CONFIG.SL2"),
                          With16(config_, off::kSessionMinutesLeft, kSessionMinutes + call_change)))
        << "CONFIG.SL2";
    EXPECT_TRUE(SameBytes(ReadFileBytes(bbs_ + "USER.SL2"),
                          With16(user_, kCallerTimeLeftAt, kTimeLeftToday + call_change)))
        << "USER.SL2";
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir_.File("TOLVAR.DAT")), AccountsAfter(m)))
        << "TOLVAR.DAT";
  }

  void ExpectEnding(int exit_code, const Outcome& o) {
    switch (o.ending) {
      case Ending::kQuiet:
        EXPECT_EQ(exit_code, 0);
        EXPECT_EQ(RowContaining("ERROR ["), 0) << tp_.Dump();
        EXPECT_EQ(RowContaining("Runtime error"), 0) << tp_.Dump();
        break;
      case Ending::kBreak: {
        EXPECT_EQ(exit_code, 255);
        const int report = RowContaining("ERROR [255]:");
        ASSERT_NE(report, 0) << tp_.Dump();
        EXPECT_EQ(BoxTopRow(), report + 1) << tp_.Dump();
        EXPECT_EQ(RowContaining("Runtime error"), 0) << tp_.Dump();
        break;
      }
      case Ending::kFault: {
        EXPECT_EQ(exit_code, o.code);
        const int box = BoxTopRow();
        ASSERT_NE(box, 0) << tp_.Dump();
        EXPECT_EQ(tp_.Row(box + 4), "Runtime error " + std::to_string(o.code) + ": " +
                                        RuntimeFaultCause(o.code) + " (" + PathOf(o.file) + ")")
            << tp_.Dump();
        EXPECT_EQ(RowContaining("ERROR ["), 0) << tp_.Dump();
        EXPECT_EQ(RowContaining("WRITE Error"), 0) << tp_.Dump();
        break;
      }
      case Ending::kWriteStop: {
        EXPECT_EQ(exit_code, 2);
        const std::string line =
            "WRITE Error " + std::to_string(o.code) + " on file " + PathOf(o.file);
        const int report = RowContaining(line);
        ASSERT_NE(report, 0) << tp_.Dump();
        EXPECT_EQ(tp_.Row(report), line);
        EXPECT_EQ(tp_.Row(report + 1), "ERROR [2]:") << tp_.Dump();
        EXPECT_EQ(BoxTopRow(), report + 2) << tp_.Dump();
        EXPECT_EQ(RowContaining("Runtime error"), 0) << tp_.Dump();
        break;
      }
    }
  }

  std::vector<uint8_t> accounts_;
  uint32_t ticks_ = 0;
  std::function<void()> at_first_wait_;
};

// --- Ctrl-Break, a fault or a stop later in the call -----------------------

struct LaterEndCase {
  const char* name;
  std::function<void(TestPlatform&)> arrange;  // the keys after the deposit, and the faults
  Outcome outcome;
};

void PrintTo(const LaterEndCase& c, std::ostream* os) { *os << c.name; }

class TransactionThenEndingTest : public TransactionEndingTest,
                                  public ::testing::WithParamInterface<LaterEndCase> {};

TEST_P(TransactionThenEndingTest, TheCompletedDepositIsInAllThreeFiles) {
  tp_.keys.Type("D\r10\r ");  // deposit 10, the pause
  GetParam().arrange(tp_);
  const int code = Run();
  ExpectEnding(code, GetParam().outcome);
  ExpectFilesHold(kDepositOf10);
  EXPECT_EQ(RowContaining(kConfirmation), 0) << tp_.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Door, TransactionThenEndingTest,
    ::testing::Values(
        LaterEndCase{"CtrlBreak", [](TestPlatform& tp) { tp.keys.Break(); }, {Ending::kBreak}},
        // The account file's size is asked by the search for the caller's
        // account at the start, then only by the statistics' scan (the
        // screens' and transactions' reads of the caller's record need none).
        LaterEndCase{"StatisticsReadFault",
                     [](TestPlatform& tp) {
                       tp.files.Fail(FileOperation::kSize, "TOLVAR.DAT", {0, kDosReadFault});
                       tp.keys.Type("T\r");
                     },
                     {Ending::kFault, kDosReadFault, "TOLVAR.DAT"}},
        // Write 1 is the first deposit's.
        LaterEndCase{"SecondDepositAccountWriteFault",
                     [](TestPlatform& tp) {
                       tp.files.Fail(FileOperation::kWrite, "TOLVAR.DAT", {0, kDosAccessDenied});
                       tp.keys.Type("D\r10\r");
                     },
                     {Ending::kFault, kDosAccessDenied, "TOLVAR.DAT"}},
        LaterEndCase{"SecondDepositUserRecordWriteStop",
                     [](TestPlatform& tp) {
                       tp.files.Fail(FileOperation::kWrite, "USER.SL2", {0, kDosDiskFull});
                       tp.keys.Type("D\r10\r");
                     },
                     {Ending::kWriteStop, kDosDiskFull, "USER.SL2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A transaction whose writes fail ----------------------------------------

struct Transaction {
  const char* name;
  const char* keys;
};

struct FailureCase {
  const char* name;
  std::function<void(FaultyFileSystem&)> fail;
  Outcome outcome;
  std::vector<std::string>
      never_written;  // the files after the failing one, in the order they are written
};

void PrintTo(const Transaction& t, std::ostream* os) { *os << t.name; }
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class TransactionFailureTest
    : public TransactionEndingTest,
      public ::testing::WithParamInterface<std::tuple<Transaction, FailureCase>> {};

TEST_P(TransactionFailureTest, LeavesAllThreeFilesAsTheyWereAndIsNotConfirmed) {
  const auto& [transaction, failure] = GetParam();
  failure.fail(tp_.files);
  tp_.keys.Type(transaction.keys);
  const int code = Run();
  ExpectEnding(code, failure.outcome);
  ExpectFilesHold(kNothing);
  EXPECT_EQ(RowContaining(kConfirmation), 0) << tp_.Dump();
  for (const std::string& name : failure.never_written) {
    EXPECT_EQ(tp_.files.Calls(FileOperation::kWrite, name), 0) << name;
  }
}

const FailureCase kFailures[] = {
    {"AccountWriteShort",
     [](FaultyFileSystem& files) {
       files.ShortTransfer(FileOperation::kWrite, "TOLVAR.DAT", {testing::kHalfTransfer});
     },
     {Ending::kFault, kDiskWriteError, "TOLVAR.DAT"},
     {"CONFIG.SL2", "USER.SL2"}},
    {"AccountSync",
     [](FaultyFileSystem& files) {
       files.Fail(FileOperation::kSync, "TOLVAR.DAT", {kDosWriteFault});
     },
     {Ending::kFault, kDosWriteFault, "TOLVAR.DAT"},
     {}},
    {"ConfigWrite",
     [](FaultyFileSystem& files) {
       files.Fail(FileOperation::kWrite, "CONFIG.SL2", {kDosAccessDenied});
     },
     {Ending::kFault, kDosAccessDenied, "CONFIG.SL2"},
     {"USER.SL2"}},
    // The write stops part way, and so does the first attempt to put the
    // old bytes back: the call's minutes must still end as they were.
    {"ConfigWriteStopsPartWayAndSoDoesItsPutBack",
     [](FaultyFileSystem& files) {
       files.ShortTransfer(FileOperation::kWrite, "CONFIG.SL2", {testing::kHalfTransfer, 0});
     },
     {Ending::kFault, kDiskWriteError, "CONFIG.SL2"},
     {"USER.SL2"}},
    {"ConfigSync",
     [](FaultyFileSystem& files) {
       files.Fail(FileOperation::kSync, "CONFIG.SL2", {kDosDiskFull});
     },
     {Ending::kFault, kDosDiskFull, "CONFIG.SL2"},
     {}},
    {"UserRecordWriteDiskFull",
     [](FaultyFileSystem& files) { files.Fail(FileOperation::kWrite, "USER.SL2", {kDosDiskFull}); },
     {Ending::kWriteStop, kDosDiskFull, "USER.SL2"},
     {}},
    // Another node holding the record on every one of the 121 attempts.
    {"UserRecordWriteDeniedOnEveryAttempt",
     [](FaultyFileSystem& files) {
       files.Fail(FileOperation::kWrite, "USER.SL2", std::deque<int>(121, kDosAccessDenied));
     },
     {Ending::kWriteStop, kDosAccessDenied, "USER.SL2"},
     {}},
    {"UserSync",
     [](FaultyFileSystem& files) {
       files.Fail(FileOperation::kSync, "USER.SL2", {kDosWriteFault});
     },
     {Ending::kWriteStop, kDosWriteFault, "USER.SL2"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Door, TransactionFailureTest,
                         ::testing::Combine(::testing::Values(Transaction{"Deposit", "D\r10\r"},
                                                              Transaction{"Withdrawal", "W\r4\r"}),
                                            ::testing::ValuesIn(kFailures)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

// A caller with less time left today than the call has is raised to the
// call's in memory. A fault after the writes puts the files back, and
// USER.SL2 must then hold the host's own figure again, not the raised one.
TEST_F(TransactionEndingTest, AFaultAfterTheWritesLeavesTheHostsOwnTimeLeftToday) {
  HostFixture fixture = testing::DemoBbs();
  fixture.timing_method = 0;
  fixture.users[0].time_left_today = kSessionMinutes - 15;
  WriteHost(fixture);
  tp_.files.Fail(FileOperation::kSync, "TOLVAR.DAT", {kDosWriteFault});
  tp_.keys.Type("D\r10\r");
  ExpectEnding(Run(), {Ending::kFault, kDosWriteFault, "TOLVAR.DAT"});
  EXPECT_EQ(Get16(ReadFileBytes(bbs_ + "USER.SL2"), kCallerTimeLeftAt), kSessionMinutes - 15);
  EXPECT_TRUE(SameBytes(ReadFileBytes(bbs_ + "USER.SL2"), user_));
  EXPECT_TRUE(SameBytes(ReadFileBytes(bbs_ + "CONFIG.SL2"), config_));
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir_.File("TOLVAR.DAT")), accounts_));
}

// --- Quit and a hang-up after a deposit ---------------------------------------

struct GoodEndCase {
  const char* name;
  std::function<void(TestPlatform&)> arrange;
};

void PrintTo(const GoodEndCase& c, std::ostream* os) { *os << c.name; }

class TransactionThenGoodEndTest : public TransactionEndingTest,
                                   public ::testing::WithParamInterface<GoodEndCase> {};

TEST_P(TransactionThenGoodEndTest, TheWriteBackLeavesTheDepositAsItWas) {
  tp_.keys.Type("D\r10\r ");
  GetParam().arrange(tp_);
  ExpectEnding(Run(), {Ending::kQuiet});
  ExpectFilesHold(kDepositOf10);
}

INSTANTIATE_TEST_SUITE_P(
    Door, TransactionThenGoodEndTest,
    ::testing::Values(GoodEndCase{"Quit", [](TestPlatform& tp) { tp.keys.Type("Q\r"); }},
                      GoodEndCase{"HangUp", [](TestPlatform& tp) { tp.keys.HangUp(); }},
                      // The deposit's record write waits out another node
                      // until the last of its 121 attempts.
                      GoodEndCase{"QuitAfterTheRecordWasWrittenOnTheLastAttempt",
                                  [](TestPlatform& tp) {
                                    tp.files.Fail(FileOperation::kWrite, "USER.SL2",
                                                  std::deque<int>(120, kDosLockViolation));
                                    tp.keys.Type("Q\r");
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Ctrl-Break or a hang-up while the record write waits for another node ----

struct InterruptCase {
  const char* name;
  void (*signal)(SignalFlags&);
  Outcome outcome;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class TransactionInterruptedTest : public TransactionEndingTest,
                                   public ::testing::WithParamInterface<InterruptCase> {};

// The deposit never completed: it is undone, and the call time in memory with
// it, so a hang-up's write-back gives the host its own figures back.
TEST_P(TransactionInterruptedTest, UndoesTheDeposit) {
  tp_.files.Fail(FileOperation::kWrite, "USER.SL2", {kDosLockViolation});
  at_first_wait_ = [this] { GetParam().signal(tp_.signals); };
  tp_.keys.Type("D\r10\r");
  ExpectEnding(Run(), GetParam().outcome);
  ExpectFilesHold(kNothing);
  EXPECT_EQ(RowContaining(kConfirmation), 0) << tp_.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Door, TransactionInterruptedTest,
    ::testing::Values(
        InterruptCase{"CtrlBreak", [](SignalFlags& s) { s.break_requested = 1; }, {Ending::kBreak}},
        InterruptCase{"HangUp", [](SignalFlags& s) { s.hang_up_requested = 1; }, {Ending::kQuiet}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvar
