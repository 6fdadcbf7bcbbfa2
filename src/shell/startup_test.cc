#include "shell/startup.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "bank/accounts.h"
#include "host/driver_link.h"
#include "platform/dos_error.h"
#include "platform/termination.h"
#include "testing/bank_world.h"
#include "testing/door_world.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"
#include "testing/temp_dir.h"

namespace tolvar {
namespace {

using testing::DoorTest;
using testing::FileExists;
using testing::FileOperation;
using testing::Get16;
using testing::HostFixture;
using testing::OnlyDiffersWithin;
using testing::ReadFileBytes;
using testing::WriteFileBytes;
namespace off = testing::fixture_offsets;

TEST_F(DoorTest, NoArgumentStopsWith100BeforeAnyHostFile) {
  WriteHost(testing::DemoBbs());
  door_.arguments.clear();
  EXPECT_EQ(Run(), 100);
  EXPECT_EQ(tp_.Row(1), "ERROR [100]: path to CONFIG.SL2 must be passed on command line")
      << tp_.Dump();
  EXPECT_EQ(BoxTopRow(), 2) << tp_.Dump();
  EXPECT_EQ(tp_.files.Calls(FileOperation::kFindFirst, "CONFIG.SL2"), 0);
  EXPECT_EQ(tp_.files.Calls(FileOperation::kOpen, "CONFIG.SL2"), 0);
  EXPECT_FALSE(FileExists(dir_.File("TOLVAR.DAT")));
  ExpectHostFilesUntouched();
}

struct StopCase {
  const char* name;
  std::function<void(HostFixture&)> change;
  int exit_code;
  std::vector<std::string> rows;  // rows 1.. before the box
};

class DoorStopTest : public DoorTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(DoorStopTest, EndsWithoutTouchingTheHostFiles) {
  const StopCase& c = GetParam();
  HostFixture fixture = testing::DemoBbs();
  c.change(fixture);
  WriteHost(fixture);
  EXPECT_EQ(Run(), c.exit_code);
  for (size_t i = 0; i < c.rows.size(); ++i) {
    std::string row = c.rows[i];
    row.resize(Screen::kColumns, ' ');
    EXPECT_EQ(tp_.screen.RowText(static_cast<int>(i + 1)), row) << tp_.Dump();
  }
  EXPECT_EQ(BoxTopRow(), static_cast<int>(c.rows.size()) + 1) << tp_.Dump();
  EXPECT_EQ(RowContaining("ERROR [0]"), 0);
  ExpectHostFilesUntouched();
  EXPECT_FALSE(FileExists(dir_.File("TOLVAR.DAT")));
}

const std::vector<std::string> kMismatch = {"Version mismatch -- Please run CONFIG program",
                                            "ERROR [1]: "};

// Listed by name, not as a dump of the case's bytes.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(
    Endings, DoorStopTest,
    ::testing::Values(
        StopCase{"ConfigShortByOne", [](HostFixture& f) { f.config_size = 6857; }, 1, kMismatch},
        StopCase{"ConfigLongByOne", [](HostFixture& f) { f.config_size = 6859; }, 1, kMismatch},
        StopCase{"ConfigVersion199", [](HostFixture& f) { f.config_version = 199; }, 1, kMismatch},
        // The silent ends: a host without one of its files gets the box only.
        StopCase{"NoUserFile", [](HostFixture& f) { f.write_user_file = false; }, 0, {}},
        StopCase{"NoNodeFile", [](HostFixture& f) { f.node_records = -1; }, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DoorTest, DirectoryWithoutConfigEndsSilentlyWithTheBox) {
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(BoxTopRow(), 1) << tp_.Dump();
  EXPECT_EQ(RowContaining("ERROR ["), 0);
  EXPECT_FALSE(FileExists(bbs_ + "CONFIG.SL2"));
}

TEST_F(DoorTest, QuitWritesTheCallTimeBack) {
  HostFixture fixture = testing::DemoBbs();
  fixture.users[0].time_left_today = 30;  // below the 60 session minutes: raised
  WriteHost(fixture);
  const std::vector<uint8_t> accounts =
      testing::EncodeAll({testing::MakeAccount("JOHN CALLER", 12)});
  WriteFileBytes(dir_.File("TOLVAR.DAT"), accounts);
  tp_.keys.Type("Q\r");
  EXPECT_EQ(Run(), 0);
  // The account was found and never written: no transaction, no rewrite.
  EXPECT_EQ(tp_.files.Calls(FileOperation::kWrite, "TOLVAR.DAT"), 0);
  EXPECT_EQ(ReadFileBytes(dir_.File("TOLVAR.DAT")), accounts);
  EXPECT_EQ(ReadFileBytes(bbs_ + "CONFIG.SL2"), config_);
  const std::vector<uint8_t> user = ReadFileBytes(bbs_ + "USER.SL2");
  const size_t time_left = fixture.user_data_offset + off::kTimeLeftToday;
  EXPECT_TRUE(OnlyDiffersWithin(user, user_, time_left, 2));
  EXPECT_EQ(Get16(user, time_left), 60);
  EXPECT_EQ(RowContaining("ERROR ["), 0);
  EXPECT_NE(BoxTopRow(), 0);
}

TEST_F(DoorTest, CommandsRunUntilQuitThenTheHostSeesTheirSum) {
  WriteHost(testing::DemoBbs());
  tp_.keys.Type("D\r").Type("10\r").Type(" ");  // deposit 10, any key
  tp_.keys.Type("W\r").Type("4\r").Type(" ");   // withdraw 4, any key
  tp_.keys.Type("Q\r");
  EXPECT_EQ(Run(), 0) << tp_.Dump();

  const std::vector<uint8_t> config = ReadFileBytes(bbs_ + "CONFIG.SL2");
  EXPECT_TRUE(OnlyDiffersWithin(config, config_, off::kSessionMinutesLeft, 2));
  EXPECT_EQ(Get16(config, off::kSessionMinutesLeft), 60 - 10 + 4);
  EXPECT_EQ(Get16(ReadFileBytes(bbs_ + "USER.SL2"), 12 + off::kTimeLeftToday), 90 - 10 + 4);
  const AccountRecord account = AccountOnFile(0);
  EXPECT_EQ(account.Name.str(), "JOHN CALLER");
  EXPECT_EQ(account.Balance, 6);
  EXPECT_EQ(account.Transactions, 2);
  EXPECT_EQ(account.TimeIn, 10);
  EXPECT_EQ(account.TimeOut, 4);
}

TEST_F(DoorTest, HangUpAfterADepositDoesTheQuitWriteBack) {
  WriteHost(testing::DemoBbs());
  tp_.keys.Type("D\r").Type("10\r").Type(" ").HangUp();
  EXPECT_EQ(Run(), 0) << tp_.Dump();

  const std::vector<uint8_t> config = ReadFileBytes(bbs_ + "CONFIG.SL2");
  EXPECT_TRUE(OnlyDiffersWithin(config, config_, off::kSessionMinutesLeft, 2));
  EXPECT_EQ(Get16(config, off::kSessionMinutesLeft), 50);
  const std::vector<uint8_t> user = ReadFileBytes(bbs_ + "USER.SL2");
  const size_t time_left = 12 + off::kTimeLeftToday;
  EXPECT_TRUE(OnlyDiffersWithin(user, user_, time_left, 2));
  EXPECT_EQ(Get16(user, time_left), 80);
  EXPECT_EQ(AccountOnFile(0).Balance, 10);
  EXPECT_EQ(RowContaining("ERROR ["), 0) << tp_.Dump();
  EXPECT_NE(BoxTopRow(), 0);
}

TEST_F(DoorTest, HangUpInsideTheDepositFieldStillWritesBackTheCallAsItStands) {
  HostFixture fixture = testing::DemoBbs();
  fixture.users[0].time_left_today = 30;  // below the 60 session minutes: raised
  WriteHost(fixture);
  // Nothing was banked yet, so the host gets its own figures back, with the
  // time left today raised to the call's minutes.
  tp_.keys.Type("D\r").Type("1").HangUp();
  EXPECT_EQ(Run(), 0) << tp_.Dump();
  // CONFIG.SL2 holds the call's minutes already: no byte of it to write.
  EXPECT_EQ(tp_.files.Calls(FileOperation::kWrite, "CONFIG.SL2"), 0);
  const std::vector<uint8_t> config = ReadFileBytes(bbs_ + "CONFIG.SL2");
  EXPECT_TRUE(OnlyDiffersWithin(config, config_, off::kSessionMinutesLeft, 2));
  EXPECT_EQ(Get16(config, off::kSessionMinutesLeft), 60);
  const std::vector<uint8_t> user = ReadFileBytes(bbs_ + "USER.SL2");
  const size_t time_left = fixture.user_data_offset + off::kTimeLeftToday;
  EXPECT_TRUE(OnlyDiffersWithin(user, user_, time_left, 2));
  EXPECT_EQ(Get16(user, time_left), 60);
  EXPECT_EQ(AccountOnFile(0).Balance, 0);
}

// Ctrl-Break writes nothing further, but the deposit made before it is in all
// three files already: the account, and the call time (with the daily floor
// that raised today's 30 to the call's 60) in CONFIG.SL2 and USER.SL2.
TEST_F(DoorTest, BreakEndsWith255AndWritesNothingFurther) {
  HostFixture fixture = testing::DemoBbs();
  fixture.users[0].time_left_today = 30;
  WriteHost(fixture);
  tp_.keys.Type("D\r").Type("10\r").Type(" ").Break();
  EXPECT_EQ(Run(), 255) << tp_.Dump();
  // The report line stands where the cursor was, and the box follows it.
  const int report = RowContaining("ERROR [255]: ");
  ASSERT_NE(report, 0) << tp_.Dump();
  EXPECT_EQ(BoxTopRow(), report + 1) << tp_.Dump();
  EXPECT_EQ(AccountOnFile(0).Balance, 10);
  const std::vector<uint8_t> config = ReadFileBytes(bbs_ + "CONFIG.SL2");
  EXPECT_TRUE(OnlyDiffersWithin(config, config_, off::kSessionMinutesLeft, 2));
  EXPECT_EQ(Get16(config, off::kSessionMinutesLeft), 50);
  const std::vector<uint8_t> user = ReadFileBytes(bbs_ + "USER.SL2");
  constexpr size_t kCallerTime = 12 + off::kTimeLeftToday;  // record 1
  EXPECT_TRUE(OnlyDiffersWithin(user, user_, kCallerTime, 2));
  EXPECT_EQ(Get16(user, kCallerTime), 50);
}

TEST_F(DoorTest, FaultIsReportedOnceAfterTheBox) {
  WriteHost(testing::DemoBbs());
  // A settings file too short to hold its record.
  WriteFileBytes(dir_.File("TOLVACON.FIG"), {1, 2, 3, 4, 5});
  const int code = Run();
  EXPECT_EQ(code, 100);  // the runtime's disk read error: the read came back short
  EXPECT_EQ(RowContaining("ERROR ["), 0) << tp_.Dump();
  const int box = BoxTopRow();
  ASSERT_NE(box, 0) << tp_.Dump();
  const std::string report = tp_.Row(box + 4);
  EXPECT_EQ(
      report.rfind("Runtime error " + std::to_string(code) + ": " + RuntimeFaultCause(code), 0), 0u)
      << tp_.Dump();
  EXPECT_NE(report.find("TOLVACON.FIG"), std::string::npos) << report;
  EXPECT_EQ(RowContaining("Runtime error"), box + 4);
  ExpectHostFilesUntouched();
  EXPECT_EQ(ReadFileBytes(dir_.File("TOLVACON.FIG")), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

// Running out of memory is the runtime's heap fault, with the same orderly
// ending as any other fault: the box, the report, every file closed, the
// host's files as they were.
TEST_F(DoorTest, OutOfMemoryIsAFaultWithTheBoxAndTheReport) {
  WriteHost(testing::DemoBbs());
  tp_.keys.Type("D\r").RunOutOfMemory();
  EXPECT_EQ(Run(), kHeapOverflow);
  const int box = BoxTopRow();
  ASSERT_NE(box, 0) << tp_.Dump();
  EXPECT_EQ(tp_.Row(box + 4).rfind("Runtime error 203: heap overflow", 0), 0u) << tp_.Dump();
  ExpectHostFilesUntouched();
}

TEST_F(DoorTest, FaultInTheQuitWriteBackIsAFaultNotASuccess) {
  HostFixture fixture = testing::DemoBbs();
  fixture.users[0].time_left_today = 30;  // below the 60 session minutes: raised, written on Quit
  WriteHost(fixture);
  tp_.keys.Type("Q\r");
  // CONFIG.SL2 has nothing new; the caller's record has the raised day, and
  // its write fails with a code that is not waited on.
  tp_.files.Fail(FileOperation::kWrite, "USER.SL2", {kDosWriteFault});
  const int code = Run();
  EXPECT_EQ(code, 2) << tp_.Dump();
  EXPECT_NE(RowContaining("WRITE Error 29 on file "), 0) << tp_.Dump();
  EXPECT_EQ(tp_.files.Calls(FileOperation::kWrite, "CONFIG.SL2"), 0);
  EXPECT_EQ(ReadFileBytes(bbs_ + "CONFIG.SL2"), config_);
  EXPECT_EQ(ReadFileBytes(bbs_ + "USER.SL2"), user_);
}

// A deposit whose USER.SL2 write fails for good: a stop with code 2 and the
// WRITE report, not a quiet Quit, and all or nothing: the CONFIG.SL2 write
// and the account record that went first are put back, so the host's files
// and the bank agree about every minute.
TEST_F(DoorTest, UserRecordWriteFailingInADepositStopsWithCode2AndPutsEveryFileBack) {
  WriteHost(testing::DemoBbs());
  tp_.keys.Type("D\r").Type("10\r").Type(" ").Type("Q\r");
  constexpr int kWriteFault = 29;  // not one that another node's lock explains: no retries
  tp_.files.Fail(FileOperation::kWrite, "USER.SL2", {kWriteFault});
  EXPECT_EQ(Run(), 2) << tp_.Dump();
  const int report = RowContaining("WRITE Error 29 on file " + bbs_ + "USER.SL2");
  ASSERT_NE(report, 0) << tp_.Dump();
  EXPECT_EQ(tp_.Row(report + 1), "ERROR [2]:") << tp_.Dump();
  EXPECT_EQ(BoxTopRow(), report + 2) << tp_.Dump();
  EXPECT_EQ(RowContaining("Runtime error"), 0) << tp_.Dump();
  EXPECT_EQ(RowContaining("Your account has been updated."), 0) << tp_.Dump();
  ExpectHostFilesUntouched();
  EXPECT_EQ(AccountOnFile(0).Balance, 0);
  EXPECT_EQ(AccountOnFile(0).Transactions, 0);
}

// Another node keeps the caller's record from being read (the header was
// read at open): each read is waited on and tried again, 121 attempts in
// all, and then the READ report and a stop with code 2 end the call before
// anything was shown or written.
TEST_F(DoorTest, UserRecordThatCannotBeReadStopsWithCode2AfterItsRetries) {
  HostFixture fixture = testing::DemoBbs();
  fixture.timing_method = 0;  // the tick service
  WriteHost(fixture);
  // A clock that moves one tick per reading, so that the 121 waits of about
  // a minute in all pass at once; a 9-tick wait takes 2 readings to find the
  // clock's next change, then 9.
  uint32_t tick_readings = 0;
  tp_.machine.OnInterrupt(0x1A, [&tick_readings](Registers& r) {
    ++tick_readings;
    r.cx = 0;
    r.dx = static_cast<uint16_t>(tick_readings);
    r.set_al(0);
  });
  std::deque<int> reads(1 + 200, kDosAccessDenied);
  reads.front() = 0;  // the header
  tp_.files.Fail(FileOperation::kRead, "USER.SL2", reads);
  EXPECT_EQ(Run(), 2) << tp_.Dump();
  EXPECT_EQ(tp_.files.Calls(FileOperation::kRead, "USER.SL2"), 1 + 121);
  EXPECT_EQ(tick_readings, 121u * 11u);  // a wait after every failed attempt
  const int report = RowContaining("READ Error 5 on file " + bbs_ + "USER.SL2");
  ASSERT_NE(report, 0) << tp_.Dump();
  EXPECT_EQ(tp_.Row(report), "READ Error 5 on file " + bbs_ + "USER.SL2");
  EXPECT_EQ(tp_.Row(report + 1), "ERROR [2]:") << tp_.Dump();
  EXPECT_EQ(BoxTopRow(), report + 2) << tp_.Dump();
  EXPECT_EQ(RowContaining("Runtime error"), 0) << tp_.Dump();
  ExpectHostFilesUntouched();
  EXPECT_FALSE(FileExists(dir_.File("TOLVAR.DAT")));
}

// A multinode host whose lock service answers 1 has no file sharing loaded:
// the first header lock (USER.SL2 at open) stops the door with code 2 at
// once, before anything is written anywhere.
TEST_F(DoorTest, MultinodeHostWithoutShareStopsWithCode2) {
  HostFixture fixture = testing::DemoBbs();
  fixture.node_count = 2;
  fixture.node_records = 3;  // records 0 to 2 already there: NODES.SL2 is not extended
  WriteHost(fixture);
  tp_.files.Fail(FileOperation::kLock, "USER.SL2", {1});
  EXPECT_EQ(Run(), 2) << tp_.Dump();
  EXPECT_EQ(tp_.files.Calls(FileOperation::kLock, "USER.SL2"), 1);
  const int report = RowContaining("Share not detected.  Load SHARE.EXE or equivalent.");
  ASSERT_GT(report, 1) << tp_.Dump();
  EXPECT_EQ(tp_.Row(report), "Share not detected.  Load SHARE.EXE or equivalent.");
  EXPECT_EQ(tp_.Row(report - 1), "") << tp_.Dump();  // the empty line before it
  EXPECT_EQ(tp_.Row(report + 1), "ERROR [2]:") << tp_.Dump();
  EXPECT_EQ(BoxTopRow(), report + 2) << tp_.Dump();
  ExpectHostFilesUntouched();
  EXPECT_FALSE(FileExists(dir_.File("TOLVAR.DAT")));
}

struct DriverCase {
  uint32_t vector;
  bool present;
};

class DoorDriverTest : public DoorTest, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(DoorDriverTest, DirectVideoIsOffOnlyWithTheDriverSignature) {
  tp_.machine.SetVector(kDriverSignatureVector, GetParam().vector);
  door_.arguments.clear();
  EXPECT_EQ(Run(), 100);
  EXPECT_EQ(door_.host.DriverPresent, GetParam().present);
  EXPECT_EQ(tp_.screen.direct_video(), !GetParam().present);
  EXPECT_EQ(tp_.machine.CountCalls(kDriverServiceInterrupt), GetParam().present ? 1 : 0);
}

// Listed by what the vector holds, not as a dump of the case's bytes.
std::string VectorName(const DriverCase& c) {
  return c.present ? "Signature" : c.vector == 0 ? "NullVector" : "OtherVector";
}
void PrintTo(const DriverCase& c, std::ostream* os) { *os << VectorName(c); }
INSTANTIATE_TEST_SUITE_P(Vectors, DoorDriverTest,
                         ::testing::Values(DriverCase{FarPointer(0, 0x736C), true},
                                           DriverCase{0, false},
                                           DriverCase{FarPointer(1, 0x736C), false}),
                         [](const auto& info) { return VectorName(info.param); });

// What a caller must never meet at the start of a call: what the host left
// on the screen, or commands that are not theirs. Each run starts with the
// host's text on the screen; the ones that get to the main screen type the
// Sysop or Config hotkey and Enter, then hang up on whatever screen that led
// to.
struct FirstScreenCase {
  const char* name;
  int caller_record;  // in the demo BBS: 1 a caller, 2 the sysop; 0 no host files
  bool argument;
  const char* keys;
  int exit_code;
  const char* shown;
  int shown_row;  // 0: anywhere
  const char* never_shown;
};

void PrintTo(const FirstScreenCase& c, std::ostream* out) { *out << c.name; }

class DoorFirstScreenTest : public DoorTest,
                            public ::testing::WithParamInterface<FirstScreenCase> {};

TEST_P(DoorFirstScreenTest, ShowsNothingOfTheHostsScreenAndOnlyTheCallersCommands) {
  const FirstScreenCase& c = GetParam();
  if (c.caller_record != 0) WriteHost(testing::DemoBbs(c.caller_record));
  if (!c.argument) door_.arguments.clear();
  tp_.screen.GotoXY(1, 1);
  tp_.screen.Write("left by the host");
  tp_.keys.Type(c.keys).HangUp();
  EXPECT_EQ(Run(), c.exit_code);
  EXPECT_EQ(RowContaining("left by the host"), 0) << tp_.Dump();
  const int row = RowContaining(c.shown);
  EXPECT_NE(row, 0) << tp_.Dump();
  if (c.shown_row != 0) {
    EXPECT_EQ(row, c.shown_row) << tp_.Dump();
  }
  EXPECT_EQ(RowContaining(c.never_shown), 0) << tp_.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Starts, DoorFirstScreenTest,
    ::testing::Values(
        FirstScreenCase{"NoArgument", 1, false, "", 100, "ERROR [100]", 1, "Command:"},
        FirstScreenCase{"NoHostFiles", 0, true, "", 0, " Credits ", 1, "Command:"},
        FirstScreenCase{"CallerTypingS", 1, true, "s\r", 0, "Deposit How Much?", 0, "Sysop Menu"},
        FirstScreenCase{"CallerTypingC", 1, true, "c\r", 0, "Deposit How Much?", 0, "MaxTime"},
        FirstScreenCase{"SysopTypingS", 2, true, "s\r", 0, "-=- Tolvar Sysop Menu -=-", 2,
                        "Deposit How Much?"},
        FirstScreenCase{"SysopTypingC", 2, true, "c\r", 0, "MaxTime", 0, "Deposit How Much?"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DoorTest, SysopMenuHasConfigAndSysopBeforeQuit) {
  WriteHost(testing::DemoBbs(2));
  tp_.keys.Type("Q\r");
  EXPECT_EQ(Run(), 0) << tp_.Dump();
  EXPECT_TRUE(door_.bank.IsSysop);
  EXPECT_EQ(door_.bank.MainMenu.Item(6).Name.str(), "Quit");
  EXPECT_EQ(AccountOnFile(0).Name.str(), "SYSOP");
}

}  // namespace
}  // namespace tolvar
