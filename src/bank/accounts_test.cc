#include "bank/accounts.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "platform/dos_error.h"
#include "platform/posix_file_system.h"
#include "platform/termination.h"
#include "testing/bank_world.h"
#include "testing/child_process.h"

namespace tolvar {
namespace {

using testing::BankWorld;
using testing::CountsAroundReadBlocks;
using testing::DecodeAt;
using testing::EncodeAll;
using testing::FileExists;
using testing::FileOperation;
using testing::MakeAccount;
using testing::ReadFileBytes;
using testing::SameAccount;
using testing::SetUserName;
using testing::WaitForChild;
using testing::WriteFileBytes;

// --- Record layout ---------------------------------------------------------

// The caller's record written the way a transaction writes it: the file
// opened and locked, the record written, the file closed.
void SaveLocked(BankWorld& w) {
  BankFile file(w.AccountPath());
  OpenLockedAccountFile(w.host, file);
  SaveCallerAccount(file, w.bank);
  file.Close();
}

TEST(AccountRecordTest, FieldsSitAtTheirOffsetsLittleEndian) {
  AccountRecord record = MakeAccount("ANN", 0x1234, 0x01020304, -2, 0x7FFFFFFF);
  uint8_t bytes[kAccountRecordSize];
  EncodeAccount(record, bytes);
  struct {
    size_t at;
    std::vector<uint8_t> expected;
  } const fields[] = {
      {0, {3, 'A', 'N', 'N'}},
      {26, {0x34, 0x12}},
      {28, {0x04, 0x03, 0x02, 0x01}},
      {32, {0xFE, 0xFF, 0xFF, 0xFF}},
      {36, {0xFF, 0xFF, 0xFF, 0x7F}},
      {40, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB}},
  };
  for (const auto& field : fields) {
    for (size_t i = 0; i < field.expected.size(); ++i) {
      EXPECT_EQ(bytes[field.at + i], field.expected[i]) << "byte " << field.at + i;
    }
  }
}

TEST(AccountRecordTest, EveryByteIsCarriedThroughDecodeAndEncode) {
  // Name bytes past the length and the reserved bytes are not interpreted,
  // yet a record read and rewritten must come back byte for byte.
  uint8_t original[kAccountRecordSize];
  for (size_t i = 0; i < kAccountRecordSize; ++i) original[i] = static_cast<uint8_t>(i * 7 + 1);
  original[0] = 5;
  AccountRecord record;
  DecodeAccount(original, record);
  uint8_t again[kAccountRecordSize];
  EncodeAccount(record, again);
  EXPECT_TRUE(std::equal(std::begin(original), std::end(original), std::begin(again)));
}

TEST(AccountRecordTest, ClearAccountZeroesAllButTheNameCharacters) {
  AccountRecord record = MakeAccount("SOMEBODY", 500, 7, 80, 90);
  ClearAccount(record);
  EXPECT_EQ(record.Name.length, 0);
  EXPECT_EQ(std::string(record.Name.chars.begin(), record.Name.chars.begin() + 8), "SOMEBODY");
  EXPECT_EQ(record.Balance, 0);
  EXPECT_EQ(record.Transactions, 0);
  EXPECT_EQ(record.TimeIn, 0);
  EXPECT_EQ(record.TimeOut, 0);
  EXPECT_EQ(record.Reserved, (std::array<uint8_t, 12>{}));
}

// --- FindOrCreateAccount ---------------------------------------------------

// prefix followed by n in decimal.
std::string Numbered(const std::string& prefix, int n) {
  std::string name = prefix;
  name += std::to_string(n);
  return name;
}

const std::string kLongName = "BARTHOLOMEW MAXIMILIAN VANDERHOOF";  // 33 characters

struct FindCase {
  const char* label;
  bool file_exists;
  std::vector<std::string> stored;
  size_t trailing_bytes;  // a partial record after the whole ones
  std::string caller;
  int32_t expected_index;
  bool appended;
};

class FindOrCreateTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindOrCreateTest, FindsTheFirstMatchOrAppends) {
  const FindCase& c = GetParam();
  BankWorld w;
  SetUserName(w.host.user_record, c.caller);
  std::vector<AccountRecord> records;
  for (size_t i = 0; i < c.stored.size(); ++i) {
    records.push_back(MakeAccount(c.stored[i], static_cast<uint16_t>(100 + i),
                                  static_cast<int32_t>(10 + i), static_cast<int32_t>(20 + i),
                                  static_cast<int32_t>(30 + i)));
  }
  std::vector<uint8_t> before = EncodeAll(records);
  for (size_t i = 0; i < c.trailing_bytes; ++i) before.push_back(0xEE);
  if (c.file_exists) WriteFileBytes(w.AccountPath(), before);

  FindOrCreateAccount(w.host, w.bank);

  EXPECT_EQ(w.bank.AccountIndex, c.expected_index);
  std::vector<uint8_t> after = w.AccountBytes();
  if (!c.appended) {
    EXPECT_EQ(after, before) << "a found account writes nothing";
    EXPECT_TRUE(SameAccount(w.bank.account, records[c.expected_index]));
    return;
  }
  ASSERT_EQ(after.size(), (c.expected_index + 1) * kAccountRecordSize);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + c.expected_index * kAccountRecordSize,
                         after.begin()))
      << "the records before the new one are untouched";
  AccountRecord created = DecodeAt(after, c.expected_index);
  EXPECT_EQ(created.Name.view(), std::string_view(c.caller).substr(0, 25));
  EXPECT_EQ(created.Balance, 0);
  EXPECT_EQ(created.Transactions, 0);
  EXPECT_EQ(created.TimeIn, 0);
  EXPECT_EQ(created.TimeOut, 0);
  EXPECT_EQ(created.Reserved, (std::array<uint8_t, 12>{}));
  EXPECT_TRUE(SameAccount(w.bank.account, created));
}

// Listed by name, not as a dump of the case's bytes.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.label; }
// Left unformatted: one case per line; the formatter splits the long ones field by field.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, FindOrCreateTest,
    ::testing::Values(
        FindCase{"NoFile", false, {}, 0, "JOHN CALLER", 0, true},
        FindCase{"EmptyFile", true, {}, 0, "JOHN CALLER", 0, true},
        FindCase{"OnlyRecordIsFirst", true, {"JOHN CALLER"}, 0, "JOHN CALLER", 0, false},
        FindCase{"LastOfMany", true, {"ANN", "BOB", "JOHN CALLER"}, 0, "JOHN CALLER", 2, false},
        FindCase{"NoMatchAppends", true, {"ANN", "BOB"}, 0, "JOHN CALLER", 2, true},
        FindCase{"PartialRecordOverwritten", true, {"ANN", "BOB"}, 10, "JOHN CALLER", 2, true},
        FindCase{"OnlyAPartialRecord", true, {}, 51, "JOHN CALLER", 0, true},
        FindCase{"CaseDistinct", true, {"john caller"}, 0, "JOHN CALLER", 1, true},
        FindCase{"LongerStoredNameIsNoMatch", true, {"JOHN CALLERS"}, 0, "JOHN CALLER", 1, true},
        FindCase{"ShorterStoredNameIsNoMatch", true, {"JOHN"}, 0, "JOHN CALLER", 1, true},
        FindCase{"FirstOfTwoEqualNames", true, {"ANN", "JOHN CALLER", "JOHN CALLER"}, 0,
                 "JOHN CALLER", 1, false},
        FindCase{"LongNameFoundByItsStoredForm", true, {"ANN", kLongName.substr(0, 25)}, 0,
                 kLongName, 1, false},
        FindCase{"LongNameCreatedCut", true, {"ANN"}, 0, kLongName, 1, true}),
    [](const auto& info) { return std::string(info.param.label); });
// clang-format on

TEST(FindOrCreateAccountTest, StoredLengthDecidesNotTheBytesBeyondIt) {
  // A record whose name is "JOHN" but whose stale bytes spell a longer name
  // must not be taken for that longer name.
  BankWorld w;
  AccountRecord stale = MakeAccount("JOHN CALLER");
  stale.Name.length = 4;
  WriteFileBytes(w.AccountPath(), EncodeAll({stale}));
  SetUserName(w.host.user_record, "JOHN CALLER");
  FindOrCreateAccount(w.host, w.bank);
  EXPECT_EQ(w.bank.AccountIndex, 1);
}

TEST(FindOrCreateAccountTest, LongNameKeepsItsBalanceFromCallToCall) {
  BankWorld w;
  SetUserName(w.host.user_record, kLongName);
  FindOrCreateAccount(w.host, w.bank);
  w.bank.account.Balance = 77;
  SaveLocked(w);

  Bank next_call;
  next_call.directory = w.bank.directory;
  FindOrCreateAccount(w.host, next_call);
  EXPECT_EQ(next_call.AccountIndex, 0);
  EXPECT_EQ(next_call.account.Balance, 77);
  EXPECT_EQ(w.AccountBytes().size(), kAccountRecordSize);
}

TEST(FindOrCreateAccountTest, SearchesAcrossReadBlocks) {
  // More records than several reads hold, so matches sit on both sides of
  // every boundary between two reads and in the final, shorter read.
  BankWorld w;
  constexpr int kCount = 50000;
  std::vector<AccountRecord> records;
  records.reserve(kCount);
  for (int i = 0; i < kCount; ++i) records.push_back(MakeAccount(Numbered("U", i)));
  const std::vector<uint8_t> bytes = EncodeAll(records);
  WriteFileBytes(w.AccountPath(), bytes);
  static_assert(kCount > 4 * kAccountReadBlockRecords, "the file must span several largest reads");
  std::vector<int> indices = {kCount - 1};
  for (int count : CountsAroundReadBlocks(kCount)) {
    if (count > 0) indices.push_back(count - 1);
  }
  for (int index : indices) {
    SetUserName(w.host.user_record, Numbered("U", index));
    FindOrCreateAccount(w.host, w.bank);
    EXPECT_EQ(w.bank.AccountIndex, index);
    EXPECT_EQ(w.bank.account.Name.view(), Numbered("U", index));
  }
  EXPECT_EQ(w.AccountBytes(), bytes);
  SetUserName(w.host.user_record, "NEWCOMER");
  FindOrCreateAccount(w.host, w.bank);
  EXPECT_EQ(w.bank.AccountIndex, kCount);
  EXPECT_EQ(w.AccountBytes().size(), (kCount + 1) * kAccountRecordSize);
}

// Record by record would be one read per account. The reads double from a
// small first one, so a scan makes one read per doubling on the way to the
// largest block and one per largest block after that.
TEST(FindOrCreateAccountTest, ReadsInBlocksNotRecordByRecord) {
  int doublings = 0;
  for (size_t read = kAccountFirstReadRecords; read < kAccountReadBlockRecords; read *= 2)
    ++doublings;
  for (int count : {1, 5000, 50000}) {
    SCOPED_TRACE(count);
    BankWorld w;
    std::vector<AccountRecord> records;
    records.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) records.push_back(MakeAccount(Numbered("U", i)));
    WriteFileBytes(w.AccountPath(), EncodeAll(records));
    SetUserName(w.host.user_record, "NOBODY");
    FindOrCreateAccount(w.host, w.bank);
    EXPECT_LE(w.tp.files.Calls(FileOperation::kRead, kAccountFileName),
              doublings + 1 + count / static_cast<int>(kAccountReadBlockRecords));
  }
}

TEST(FindOrCreateAccountTest, ClosesTheFileAndItsLock) {
  BankWorld w;
  SetUserName(w.host.user_record, "JOHN CALLER");
  FindOrCreateAccount(w.host, w.bank);
  PosixFileSystem files;
  std::unique_ptr<File> other;
  ASSERT_EQ(files.OpenExisting(w.AccountPath(), &other), 0);
  EXPECT_EQ(other->LockRegion(0, 0), 0) << "the lock must be gone with the operation";
  EXPECT_EQ(w.tp.files.Calls(FileOperation::kClose, kAccountFileName), 1);
}

struct FaultCase {
  const char* label;
  bool file_exists;
  FileOperation operation;
  int code;                     // the fault injected, or with short_transfer the one expected
  bool short_transfer = false;  // the call succeeds but moves half the bytes
};

class FindOrCreateFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FindOrCreateFaultTest, IsARuntimeFaultNamingTheFileAndLosesNothing) {
  const FaultCase& c = GetParam();
  BankWorld w;
  SetUserName(w.host.user_record, "JOHN CALLER");
  const std::vector<uint8_t> before = EncodeAll({MakeAccount("ANN", 5), MakeAccount("BOB", 6)});
  if (c.file_exists) WriteFileBytes(w.AccountPath(), before);
  if (c.short_transfer) {
    w.tp.files.ShortTransfer(c.operation, kAccountFileName, {testing::kHalfTransfer});
  } else {
    w.tp.files.Fail(c.operation, kAccountFileName, {c.code});
  }
  try {
    FindOrCreateAccount(w.host, w.bank);
    FAIL() << "no fault raised";
  } catch (const RuntimeFault& fault) {
    EXPECT_EQ(fault.number, c.code);
    EXPECT_EQ(fault.file, w.AccountPath());
  }
  if (c.file_exists) {
    // Nothing lost: the records are all there as they were (a fault at the
    // close may come after the new record went in).
    const std::vector<uint8_t> after = w.AccountBytes();
    ASSERT_GE(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    if (c.short_transfer && c.operation == FileOperation::kWrite) {
      // Half a record went in: a trailing partial record, which the next
      // append overwrites, not a record of its own.
      EXPECT_EQ(after.size() / kAccountRecordSize, before.size() / kAccountRecordSize);
    } else if (c.operation != FileOperation::kClose) {
      EXPECT_EQ(after.size(), before.size());
    }
  }
}

// Listed by name, not as a dump of the case's bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }
INSTANTIATE_TEST_SUITE_P(
    Cases, FindOrCreateFaultTest,
    ::testing::Values(FaultCase{"OpenDenied", true, FileOperation::kOpen, 5},
                      FaultCase{"OpenPathNotFound", false, FileOperation::kOpen, 3},
                      FaultCase{"CreateDenied", false, FileOperation::kCreate, 5},
                      FaultCase{"SizeFails", true, FileOperation::kSize, 6},
                      FaultCase{"SeekFails", true, FileOperation::kSeek, 6},
                      FaultCase{"ReadFails", true, FileOperation::kRead, 30},
                      FaultCase{"WriteFails", true, FileOperation::kWrite, 39},
                      FaultCase{"CloseFails", true, FileOperation::kClose, 6},
                      FaultCase{"ShortRead", true, FileOperation::kRead, kDiskReadError, true},
                      FaultCase{"ShortWrite", true, FileOperation::kWrite, kDiskWriteError, true},
                      FaultCase{"ShortWriteOfANewFile", false, FileOperation::kWrite,
                                kDiskWriteError, true}),
    [](const auto& info) { return std::string(info.param.label); });

// Also when the host asks for no waits (method 3): that choice is about the
// retries on its own files, and this lock is the bank's.
TEST(FindOrCreateAccountTest, WaitsWhileAnotherNodeHoldsTheFile) {
  for (const uint8_t method : {uint8_t{kWaitBiosTickCounter}, uint8_t{3}}) {
    SCOPED_TRACE(static_cast<int>(method));
    BankWorld w;
    // Ticks advance by one on every read, so each 9-tick wait is visible as
    // reads of the counter without taking real time.
    w.host.multitasker.WaitMethod = method;
    std::vector<uint32_t> ticks(2000);
    for (size_t i = 0; i < ticks.size(); ++i) ticks[i] = static_cast<uint32_t>(i);
    w.tp.machine.ScriptTicks(ticks);
    SetUserName(w.host.user_record, "JOHN CALLER");
    w.tp.files.Fail(FileOperation::kLock, kAccountFileName, {33, 33, 33});
    FindOrCreateAccount(w.host, w.bank);
    EXPECT_EQ(w.tp.files.Calls(FileOperation::kLock, kAccountFileName), 4);
    EXPECT_GE(w.tp.machine.tick_reads(), 3 * 10) << "three waits of 9 ticks";
    EXPECT_EQ(w.AccountBytes().size(), kAccountRecordSize);
  }
}

// A file system that takes the plain lock call but refuses the kernel's
// blocking wait: the attempts keep their 9-tick pauses by the clock instead
// of following one another back to back.
TEST(FindOrCreateAccountTest, ARefusedBlockingWaitWaitsByTheClock) {
  BankWorld w;
  w.host.multitasker.WaitMethod = kWaitBiosTickCounter;
  std::vector<uint32_t> ticks(2000);
  for (size_t i = 0; i < ticks.size(); ++i) ticks[i] = static_cast<uint32_t>(i);
  w.tp.machine.ScriptTicks(ticks);
  SetUserName(w.host.user_record, "JOHN CALLER");
  w.tp.files.Fail(FileOperation::kLock, kAccountFileName, {33, 33, 33});
  w.tp.files.Fail(FileOperation::kWaitForRegion, kAccountFileName,
                  {kDosInvalidFunction, kDosInvalidParameter, kDosInvalidFunction});
  FindOrCreateAccount(w.host, w.bank);
  EXPECT_EQ(w.tp.files.Calls(FileOperation::kWaitForRegion, kAccountFileName), 3);
  EXPECT_EQ(w.tp.files.Calls(FileOperation::kLock, kAccountFileName), 4);
  EXPECT_GE(w.tp.machine.tick_reads(), 3 * 10) << "three waits of 9 ticks";
}

// Another node makes TOLVAR.DAT between this one's failed open and its
// create, and the network file system answers the create "file exists":
// the file is opened as that node left it.
TEST(FindOrCreateAccountTest, AFileAnotherNodeMakesMeanwhileIsOpenedNotMade) {
  BankWorld w;
  SetUserName(w.host.user_record, "JOHN CALLER");
  const std::vector<uint8_t> made =
      EncodeAll({MakeAccount("ANN", 5), MakeAccount("JOHN CALLER", 12, 1, 12, 0)});
  w.tp.files.BeforeNext(FileOperation::kCreate, kAccountFileName,
                        [&] { WriteFileBytes(w.AccountPath(), made); });
  w.tp.files.Fail(FileOperation::kCreate, kAccountFileName, {kDosFileExists});
  FindOrCreateAccount(w.host, w.bank);
  EXPECT_EQ(w.bank.AccountIndex, 1);
  EXPECT_EQ(w.bank.account.Balance, 12);
  EXPECT_EQ(w.AccountBytes(), made);
}

TEST(FindOrCreateAccountTest, AFileSystemThatCannotLockGoesOnWithoutTheLock) {
  // The lock call answers 1 where the file system has no locks at all
  // (ENOLCK, EOPNOTSUPP): nothing to wait for, and the search goes on.
  BankWorld w;
  WriteFileBytes(w.AccountPath(), EncodeAll({MakeAccount("ANN", 5)}));
  SetUserName(w.host.user_record, "JOHN CALLER");
  w.tp.files.Fail(FileOperation::kLock, kAccountFileName, {kDosInvalidFunction});
  FindOrCreateAccount(w.host, w.bank);
  EXPECT_EQ(w.tp.files.Calls(FileOperation::kLock, kAccountFileName), 1);
  EXPECT_EQ(w.tp.machine.tick_reads(), 0) << "no wait";
  EXPECT_EQ(w.bank.AccountIndex, 1);
  EXPECT_EQ(w.AccountBytes().size(), 2 * kAccountRecordSize);
}

TEST(FindOrCreateAccountTest, AnyOtherLockFailureIsAFaultThatWritesNothing) {
  // Going on unlocked after an unexplained failure could give two new callers
  // the same record; the fault loses nothing instead.
  for (const int code : {kDosAccessDenied, kDosInvalidHandle}) {
    SCOPED_TRACE("lock answers " + std::to_string(code));
    BankWorld w;
    const std::vector<uint8_t> before = EncodeAll({MakeAccount("ANN", 5)});
    WriteFileBytes(w.AccountPath(), before);
    SetUserName(w.host.user_record, "JOHN CALLER");
    w.tp.files.Fail(FileOperation::kLock, kAccountFileName, {code});
    try {
      FindOrCreateAccount(w.host, w.bank);
      ADD_FAILURE() << "no fault raised";
    } catch (const RuntimeFault& fault) {
      EXPECT_EQ(fault.number, code);
      EXPECT_EQ(fault.file, w.AccountPath());
    }
    EXPECT_EQ(w.tp.files.Calls(FileOperation::kLock, kAccountFileName), 1);
    EXPECT_EQ(w.AccountBytes(), before);
  }
}

TEST(FindOrCreateAccountTest, GivesUpAfter121AttemptsAndWritesNothing) {
  BankWorld w;
  // One tick per read: the 120 waits of 9 ticks pass without real time.
  std::vector<uint32_t> ticks(121 * 20);
  for (size_t i = 0; i < ticks.size(); ++i) ticks[i] = static_cast<uint32_t>(i);
  w.tp.machine.ScriptTicks(ticks);
  const std::vector<uint8_t> before = EncodeAll({MakeAccount("ANN", 5)});
  WriteFileBytes(w.AccountPath(), before);
  PosixFileSystem files;
  std::unique_ptr<File> other_node;
  ASSERT_EQ(files.OpenExisting(w.AccountPath(), &other_node), 0);
  ASSERT_EQ(other_node->LockRegion(0, 0), 0);

  SetUserName(w.host.user_record, "JOHN CALLER");
  try {
    FindOrCreateAccount(w.host, w.bank);
    FAIL() << "no fault raised";
  } catch (const RuntimeFault& fault) {
    EXPECT_EQ(fault.number, 33);
    EXPECT_EQ(fault.file, w.AccountPath());
  }
  EXPECT_EQ(w.tp.files.Calls(FileOperation::kLock, kAccountFileName), 121);
  EXPECT_EQ(w.AccountBytes(), before);
}

// --- Two nodes at once, as real processes ----------------------------------

// A machine whose BIOS ticks run at 1 kHz, so a 9-tick wait lasts 9 ms and a
// node that finds the file locked really pauses before it tries again.
class MillisecondTicks : public Machine {
 public:
  void Interrupt(uint8_t number, Registers& registers) override {
    if (number == 0x2F) registers.set_al(0x80);  // no multiplex idle support
    if (number == 0x28) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  uint32_t ReadVector(uint8_t) override { return 0; }
  uint32_t ReadBiosTickCounter() override {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  void EnableInterrupts() override {}
  void Delay(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

// Runs in a forked child: one node that opens `rounds` accounts named
// prefix + round. Exit status 0 when every call went through.
[[noreturn]] void RunNode(const std::string& directory, const std::string& prefix, int rounds,
                          int start_fd) {
  int status = 0;
  try {
    Screen screen;
    testing::ScriptedKeyboard keys;
    PosixFileSystem files;
    MillisecondTicks machine;
    SignalFlags signals;
    Platform platform{screen, keys, files, machine, signals};
    Host host(platform);
    host.multitasker.WaitMethod = kWaitBiosTickCounter;
    Bank bank;
    bank.directory = directory;
    char go = 0;
    if (start_fd >= 0 && read(start_fd, &go, 1) != 1) _exit(3);
    for (int round = 0; round < rounds; ++round) {
      testing::SetUserName(host.user_record, Numbered(prefix, round));
      FindOrCreateAccount(host, bank);
      if (bank.account.Name.view() != Numbered(prefix, round)) status = 2;
    }
  } catch (...) {
    status = 1;
  }
  _exit(status);
}

// Starts the nodes, releases them together and waits for all of them.
std::vector<int> RunNodesAtOnce(const std::string& directory,
                                const std::vector<std::string>& prefixes, int rounds) {
  int start[2];
  if (pipe(start) != 0) return {};
  std::vector<pid_t> children;
  for (const std::string& prefix : prefixes) {
    pid_t pid = fork();
    if (pid == 0) {
      close(start[1]);
      RunNode(directory, prefix, rounds, start[0]);
    }
    if (pid < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      break;
    }
    children.push_back(pid);
  }
  close(start[0]);
  std::string go(prefixes.size(), 'g');
  EXPECT_EQ(write(start[1], go.data(), go.size()), static_cast<ssize_t>(go.size()));
  close(start[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<int> statuses;
  for (pid_t pid : children) {
    const int status = WaitForChild(pid, deadline);
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + status);
  }
  return statuses;
}

// Every name of every node once, in a file of exactly that many records.
void ExpectEveryAccountOnce(const std::string& path, const std::vector<std::string>& prefixes,
                            int rounds) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), prefixes.size() * rounds * kAccountRecordSize);
  std::map<std::string, int> seen;
  for (size_t i = 0; i < bytes.size() / kAccountRecordSize; ++i)
    ++seen[DecodeAt(bytes, i).Name.str()];
  for (const std::string& prefix : prefixes) {
    for (int round = 0; round < rounds; ++round) {
      EXPECT_EQ(seen[Numbered(prefix, round)], 1) << prefix << round;
    }
  }
}

TEST(FindOrCreateAccountProcessTest, TwoNodesAppendingNeverShareARecord) {
  testing::TempDir dir;
  const std::vector<std::string> prefixes = {"ALPHA ", "BETA "};
  constexpr int kRounds = 300;
  EXPECT_EQ(RunNodesAtOnce(dir.path(), prefixes, kRounds), (std::vector<int>{0, 0}));
  ExpectEveryAccountOnce(dir.File(kAccountFileName), prefixes, kRounds);
}

TEST(FindOrCreateAccountProcessTest, NodesCreatingTheFileTogetherKeepEachOthersRecords) {
  const std::vector<std::string> prefixes = {"A", "B", "C", "D", "E", "F", "G", "H"};
  for (int attempt = 0; attempt < 50; ++attempt) {
    testing::TempDir dir;
    EXPECT_EQ(RunNodesAtOnce(dir.path(), prefixes, 1), std::vector<int>(prefixes.size(), 0));
    ExpectEveryAccountOnce(dir.File(kAccountFileName), prefixes, 1);
  }
}

// --- SaveCallerAccount and ForEachAccount ---------------------------------

TEST(SaveCallerAccountTest, RewritesOnlyTheCallersRecord) {
  BankWorld w;
  std::vector<AccountRecord> records = {MakeAccount("ANN", 1), MakeAccount("JOHN CALLER", 2),
                                        MakeAccount("BOB", 3)};
  WriteFileBytes(w.AccountPath(), EncodeAll(records));
  SetUserName(w.host.user_record, "JOHN CALLER");
  FindOrCreateAccount(w.host, w.bank);
  w.bank.account.Balance = 4000;
  w.bank.account.TimeIn = 123456;
  SaveLocked(w);
  records[1].Balance = 4000;
  records[1].TimeIn = 123456;
  EXPECT_EQ(w.AccountBytes(), EncodeAll(records));
}

TEST(SaveCallerAccountTest, FailuresAreFaultsNamingTheFile) {
  struct {
    bool file_exists;
    FileOperation operation;
    int code;  // 0: no injected fault
    int expected;
    bool short_transfer = false;  // the call succeeds but moves half the bytes
  } const cases[] = {
      {false, FileOperation::kOpen, 0, 2},  // the file went away: not created again
      {true, FileOperation::kOpen, 5, 5},
      {true, FileOperation::kSeek, 6, 6},
      {true, FileOperation::kWrite, 39, 39},
      {true, FileOperation::kWrite, 0, kDiskWriteError, true},
      {true, FileOperation::kClose, 6, 6},  // after the record was written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    BankWorld w;
    if (c.file_exists) WriteFileBytes(w.AccountPath(), EncodeAll({MakeAccount("ANN")}));
    if (c.code != 0) w.tp.files.Fail(c.operation, kAccountFileName, {c.code});
    if (c.short_transfer) {
      w.tp.files.ShortTransfer(c.operation, kAccountFileName, {testing::kHalfTransfer});
    }
    try {
      SaveLocked(w);
      ADD_FAILURE() << "no fault";
    } catch (const RuntimeFault& fault) {
      EXPECT_EQ(fault.number, c.expected);
      EXPECT_EQ(fault.file, w.AccountPath());
    }
    EXPECT_EQ(FileExists(w.AccountPath()), c.file_exists);
    if (c.file_exists) {
      EXPECT_EQ(w.AccountBytes().size(), kAccountRecordSize);
    }
  }
}

TEST(ForEachAccountTest, VisitsWholeRecordsInOrderAndStopsOnRequest) {
  BankWorld w;
  std::vector<uint8_t> bytes =
      EncodeAll({MakeAccount("ANN", 1), MakeAccount("BOB", 2), MakeAccount("CAT", 3)});
  bytes.resize(bytes.size() + 20, 0x55);  // a partial record is not visited
  WriteFileBytes(w.AccountPath(), bytes);

  std::vector<std::pair<int32_t, std::string>> visited;
  ForEachAccount(w.host, w.bank, [&](int32_t index, const AccountRecord& record) {
    visited.emplace_back(index, record.Name.str() + "=" + std::to_string(record.Balance));
    return true;
  });
  EXPECT_EQ(visited, (std::vector<std::pair<int32_t, std::string>>{
                         {0, "ANN=1"}, {1, "BOB=2"}, {2, "CAT=3"}}));

  int calls = 0;
  ForEachAccount(w.host, w.bank, [&](int32_t index, const AccountRecord&) {
    ++calls;
    return index < 1;
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(w.AccountBytes(), bytes);
}

TEST(ForEachAccountTest, FailuresAreFaultsAndVisitNothingUnread) {
  struct {
    const char* label;
    FileOperation operation;
    int code;  // the fault injected, or with short_transfer the one expected
    bool short_transfer;
    int visits;
  } const cases[] = {
      {"size fails", FileOperation::kSize, 6, false, 0},
      {"read fails", FileOperation::kRead, 30, false, 0},
      {"short read", FileOperation::kRead, kDiskReadError, true, 0},
      {"close fails", FileOperation::kClose, 6, false, 3},  // every record was read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BankWorld w;
    const std::vector<uint8_t> bytes =
        EncodeAll({MakeAccount("ANN", 1), MakeAccount("BOB", 2), MakeAccount("CAT", 3)});
    WriteFileBytes(w.AccountPath(), bytes);
    if (c.short_transfer) {
      w.tp.files.ShortTransfer(c.operation, kAccountFileName, {testing::kHalfTransfer});
    } else {
      w.tp.files.Fail(c.operation, kAccountFileName, {c.code});
    }
    int visits = 0;
    try {
      ForEachAccount(w.host, w.bank, [&](int32_t, const AccountRecord&) {
        ++visits;
        return true;
      });
      ADD_FAILURE() << "no fault raised";
    } catch (const RuntimeFault& fault) {
      EXPECT_EQ(fault.number, c.code);
      EXPECT_EQ(fault.file, w.AccountPath());
    }
    EXPECT_EQ(visits, c.visits);
    EXPECT_EQ(w.AccountBytes(), bytes);
  }
}

TEST(ForEachAccountTest, AMissingFileIsAFault) {
  BankWorld w;
  try {
    ForEachAccount(w.host, w.bank, [](int32_t, const AccountRecord&) { return true; });
    FAIL() << "no fault raised";
  } catch (const RuntimeFault& fault) {
    EXPECT_EQ(fault.number, 2);
    EXPECT_EQ(fault.file, w.AccountPath());
  }
  EXPECT_FALSE(FileExists(w.AccountPath()));
}

// --- SumAccounts -----------------------------------------------------------

// Every whole record counts once, across every boundary between two reads,
// and a partial record at the end counts for nothing. The fields are chosen
// so that the sums overflow 16 bits (Balance) and wrap at 32 bits.
TEST(SumAccountsTest, SumsEveryWholeRecordOnceAcrossReadBlocks) {
  for (int count : CountsAroundReadBlocks(7000)) {
    for (size_t tail : {size_t{0}, kAccountRecordSize - 1}) {
      SCOPED_TRACE("count " + std::to_string(count) + ", tail " + std::to_string(tail));
      BankWorld w;
      std::vector<AccountRecord> records;
      AccountTotals expected;
      for (int i = 0; i < count; ++i) {
        // TimeIn runs past INT32_MAX, wrapping as the file's field does.
        records.push_back(MakeAccount(
            "A", static_cast<uint16_t>(65535 - i % 7), i,
            static_cast<int32_t>(uint32_t{INT32_MAX} - 3 + static_cast<uint32_t>(i)), -i));
        expected.balance += records.back().Balance;
        expected.transactions += static_cast<uint32_t>(records.back().Transactions);
        expected.time_in += static_cast<uint32_t>(records.back().TimeIn);
        expected.time_out += static_cast<uint32_t>(records.back().TimeOut);
      }
      std::vector<uint8_t> bytes = EncodeAll(records);
      bytes.resize(bytes.size() + tail, 0xFF);  // a partial record of all ones would show
      WriteFileBytes(w.AccountPath(), bytes);

      const AccountTotals totals = SumAccounts(w.host, w.bank);
      EXPECT_EQ(totals.accounts, count);
      EXPECT_EQ(totals.balance, expected.balance);
      EXPECT_EQ(totals.transactions, expected.transactions);
      EXPECT_EQ(totals.time_in, expected.time_in);
      EXPECT_EQ(totals.time_out, expected.time_out);
      EXPECT_EQ(w.AccountBytes(), bytes) << "the sums only read";
    }
  }
}

TEST(SumAccountsTest, FailuresAreFaultsNamingTheFile) {
  struct {
    const char* label;
    FileOperation operation;
    int code;  // the fault injected, or with short_transfer the one expected
    bool short_transfer;
  } const cases[] = {
      {"size fails", FileOperation::kSize, 6, false},
      {"read fails", FileOperation::kRead, 30, false},
      {"short read", FileOperation::kRead, kDiskReadError, true},
      {"close fails", FileOperation::kClose, 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BankWorld w;
    const std::vector<uint8_t> bytes = EncodeAll({MakeAccount("ANN", 1), MakeAccount("BOB", 2)});
    WriteFileBytes(w.AccountPath(), bytes);
    if (c.short_transfer) {
      w.tp.files.ShortTransfer(c.operation, kAccountFileName, {testing::kHalfTransfer});
    } else {
      w.tp.files.Fail(c.operation, kAccountFileName, {c.code});
    }
    try {
      SumAccounts(w.host, w.bank);
      ADD_FAILURE() << "no fault raised";
    } catch (const RuntimeFault& fault) {
      EXPECT_EQ(fault.number, c.code);
      EXPECT_EQ(fault.file, w.AccountPath());
    }
    EXPECT_EQ(w.AccountBytes(), bytes);
  }
  BankWorld w;
  try {
    SumAccounts(w.host, w.bank);
    ADD_FAILURE() << "no fault raised for a missing file";
  } catch (const RuntimeFault& fault) {
    EXPECT_EQ(fault.number, 2);
  }
  EXPECT_FALSE(FileExists(w.AccountPath()));
}

}  // namespace
}  // namespace tolvar
