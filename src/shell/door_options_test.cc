/*
 * Checks the door's options at two levels. Tables of good arguments go straight to
 * TakeDoorOptions, while bad ones and the effect of the limit go through RunProgram, on a scripted
 * platform with real files in a temporary directory. The fixture keeps the bytes of both host
 * files from before the run, and the tests compare them with what the door leaves, along with the
 * screen, the exit code, the lines told to the sysop and the log.
 */
#include "shell/door_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "bank/accounts.h"
#include "shell/door.h"
#include "shell/startup.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"
#include "testing/temp_dir.h"
#include "testing/test_platform.h"

namespace tolvar {
namespace {

using namespace std::chrono_literals;
using testing::FileExists;
using testing::FileOperation;
using testing::Get16;
using testing::OnlyDiffersWithin;
using testing::ReadFileBytes;
namespace off = testing::fixture_offsets;

// One argument list with the limit and the arguments that must remain after the call. A limit of 0
// means that no option was taken.
struct GoodCase {
  const char* name;
  std::vector<std::string> arguments;
  int seconds;
  std::vector<std::string> left;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class GoodOptionTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodOptionTest, IsTakenOffTheFrontAndTheRestStays) {
  std::vector<std::string> arguments = GetParam().arguments;
  DoorOptions options;
  EXPECT_EQ(TakeDoorOptions(arguments, options), std::nullopt);
  EXPECT_EQ(options.idle_limit_seconds, GetParam().seconds);
  EXPECT_EQ(arguments, GetParam().left);
}

// The leading zero does not make the number octal: 0300 is 300. The 5 after the directory is below
// the least limit yet gives no error, because reading stopped at /bbs. In --idle-limits=5 the text
// after the option's name is "s=5", which does not start with an equals sign, so the word stays as
// an argument.
INSTANTIATE_TEST_SUITE_P(
    Arguments, GoodOptionTest,
    ::testing::Values(
        GoodCase{"NoOption", {"/bbs"}, 0, {"/bbs"}}, GoodCase{"NoArgumentAtAll", {}, 0, {}},
        GoodCase{"Shortest", {"--idle-limit=10", "/bbs"}, 10, {"/bbs"}},
        GoodCase{"Longest", {"--idle-limit=7200", "/bbs"}, 7200, {"/bbs"}},
        GoodCase{"LeadingZero", {"--idle-limit=0300", "/bbs"}, 300, {"/bbs"}},
        GoodCase{"TheLastCounts", {"--idle-limit=60", "--idle-limit=90", "/bbs"}, 90, {"/bbs"}},
        GoodCase{"OptionWithoutDirectory", {"--idle-limit=60"}, 60, {}},
        // After the directory nothing is an option: the directory rule stays.
        GoodCase{"AfterTheDirectory", {"/bbs", "--idle-limit=5"}, 0, {"/bbs", "--idle-limit=5"}},
        GoodCase{"AnotherWord", {"--idle-limits=5"}, 0, {"--idle-limits=5"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Whole runs of the door as main() wires it, the sysop's lines kept.
class DoorOptionRunTest : public ::testing::Test {
 protected:
  // The BBS directory must exist before the demo files are written into it, and their bytes are
  // read back here, before any door runs, as the state to compare with.
  DoorOptionRunTest() {
    bbs_ = dir_.path() + "bbs/";
    ::mkdir(bbs_.c_str(), 0755);
    door_.bank.directory = dir_.path();
    // Each line is copied into a string, because the view need not outlive the call.
    door_.tell_sysop = [this](std::string_view line) { told_.emplace_back(line); };
    testing::DemoBbs().Write(bbs_);
    config_ = ReadFileBytes(bbs_ + "CONFIG.SL2");
    user_ = ReadFileBytes(bbs_ + "USER.SL2");
  }

  // A log that does not exist reads as an empty one, so a test for "" accepts both.
  std::string Log() const {
    if (!FileExists(dir_.File("TOLVAR.LOG"))) return "";
    const std::vector<uint8_t> bytes = ReadFileBytes(dir_.File("TOLVAR.LOG"));
    return std::string(bytes.begin(), bytes.end());
  }
  // Rows count from 1, which leaves 0 free to mean that no row holds the text.
  int RowContaining(const std::string& text) const {
    for (int row = 1; row <= Screen::kRows; ++row) {
      if (tp_.screen.RowText(row).find(text) != std::string::npos) return row;
    }
    return 0;
  }

  // Members are built in the order declared: platform_ takes parts of tp_, and door_ takes
  // platform_, so these three must keep their order.
  testing::TempDir dir_;
  std::string bbs_;
  testing::TestPlatform tp_;
  Platform platform_{tp_.screen, tp_.keys, tp_.files, tp_.machine, tp_.signals};
  Door door_{platform_};
  std::vector<std::string> told_;
  std::vector<uint8_t> config_, user_;
};

// The test appends the usage text to the cause itself, so the table holds only what differs from
// case to case.
struct BadCase {
  const char* name;
  std::string option;
  std::string cause;  // before the usage
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes in through WithParamInterface because the fixture is already a Test;
// TestWithParam would add a second Test base.
class BadOptionTest : public DoorOptionRunTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadOptionTest, EndsAsAMissingArgumentAndSaysWhatWasWrong) {
  // The directory after the bad option is a good one, so the ending can come only from the option.
  door_.arguments = {GetParam().option, bbs_};
  EXPECT_EQ(RunProgram(door_), 100);
  EXPECT_EQ(tp_.Row(1), "ERROR [100]: path to CONFIG.SL2 must be passed on command line")
      << tp_.Dump();
  EXPECT_EQ(RowContaining(" Credits "), 2) << tp_.Dump();
  // Nothing else is read or written: no host file, no bank file.
  EXPECT_EQ(tp_.files.Calls(FileOperation::kFindFirst, "CONFIG.SL2"), 0);
  EXPECT_EQ(tp_.files.Calls(FileOperation::kOpen, "CONFIG.SL2"), 0);
  EXPECT_FALSE(FileExists(dir_.File("TOLVAR.DAT")));
  EXPECT_FALSE(FileExists(dir_.File("TOLVACON.FIG")));
  EXPECT_EQ(ReadFileBytes(bbs_ + "CONFIG.SL2"), config_);
  EXPECT_EQ(ReadFileBytes(bbs_ + "USER.SL2"), user_);

  // The same cause must reach the sysop and the log, each with its own wording of the exit code
  // around it.
  const std::string cause = GetParam().cause + "; usage: tolvar [--idle-limit=SECONDS] CONFIG-DIR";
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0], "tolvar: " + cause + " (exit code 100)");
  const std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  // The closing quote and line end are part of the search, so nothing may follow the cause in the
  // log line.
  EXPECT_NE(log.find(" event=ending exit=100 cause=\"" + cause + "\"\n"), std::string::npos) << log;
}

// The limits are spelled out instead of taken from the constants, so changing a constant fails
// these tests until the text here follows.
const std::string kRange = "a whole number from 10 to 7200";
const std::string kMissing =
    "--idle-limit needs a value: --idle-limit=SECONDS, SECONDS a whole number from 10 to 7200";

// 9 and 7201 lie just outside the range. The 20 digits are turned down by their length, before any
// arithmetic, and the signs, the blank, the unit and the fraction by the first character that is
// not a digit.
INSTANTIATE_TEST_SUITE_P(
    Values, BadOptionTest,
    ::testing::Values(
        BadCase{"NoValue", "--idle-limit", kMissing},
        BadCase{"EmptyValue", "--idle-limit=", kMissing},
        BadCase{"BelowTen", "--idle-limit=9", "--idle-limit=9: SECONDS must be " + kRange},
        BadCase{"Zero", "--idle-limit=0", "--idle-limit=0: SECONDS must be " + kRange},
        BadCase{"AboveTwoHours", "--idle-limit=7201",
                "--idle-limit=7201: SECONDS must be " + kRange},
        BadCase{"Huge", "--idle-limit=99999999999999999999",
                "--idle-limit=99999999999999999999: SECONDS must be " + kRange},
        BadCase{"Negative", "--idle-limit=-60", "--idle-limit=-60: SECONDS must be " + kRange},
        BadCase{"Plus", "--idle-limit=+60", "--idle-limit=+60: SECONDS must be " + kRange},
        BadCase{"Blank", "--idle-limit= 60", "--idle-limit= 60: SECONDS must be " + kRange},
        BadCase{"Unit", "--idle-limit=60s", "--idle-limit=60s: SECONDS must be " + kRange},
        BadCase{"Fraction", "--idle-limit=60.5", "--idle-limit=60.5: SECONDS must be " + kRange},
        BadCase{"Word", "--idle-limit=five", "--idle-limit=five: SECONDS must be " + kRange}),
    [](const auto& info) { return std::string(info.param.name); });

// The option itself is good and is taken, which leaves an empty list. The sysop therefore reads
// about the missing directory, without the usage text of a bad option.
TEST_F(DoorOptionRunTest, TheOptionWithoutADirectoryIsAMissingArgument) {
  door_.arguments = {"--idle-limit=60"};
  EXPECT_EQ(RunProgram(door_), 100);
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0],
            "tolvar: no argument: the directory of CONFIG.SL2 must be passed on the command line "
            "(exit code 100)");
}

TEST_F(DoorOptionRunTest, AtTheLimitTheCallEndsAsOnAHangUpAndTheSysopIsTold) {
  door_.arguments = {"--idle-limit=60", bbs_};
  // A deposit, then the caller walks away on the main screen.
  tp_.keys.Type("D\r").Type("10\r").Type(" ").Pause(60s);
  EXPECT_EQ(RunProgram(door_), 0) << tp_.Dump();
  // The scripted clock stands at exactly the limit: the door left neither earlier nor later.
  EXPECT_EQ(tp_.keys.now(), 60s);
  EXPECT_NE(RowContaining(" Credits "), 0) << tp_.Dump();
  EXPECT_EQ(RowContaining("ERROR ["), 0) << tp_.Dump();

  // The call time is written back as on a hang-up.
  const std::vector<uint8_t> config = ReadFileBytes(bbs_ + "CONFIG.SL2");
  // The time is a 16-bit value, so two bytes may differ and no others. The deposit of 10 takes the
  // call from 60 minutes to 50.
  EXPECT_TRUE(OnlyDiffersWithin(config, config_, off::kSessionMinutesLeft, 2));
  EXPECT_EQ(Get16(config, off::kSessionMinutesLeft), 50);
  EXPECT_EQ(Get16(ReadFileBytes(bbs_ + "USER.SL2"), 12 + off::kTimeLeftToday), 80);

  const std::string cause = "no key from the caller for 60 seconds";
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0], "tolvar: " + cause + " (exit code 0)");
  const std::string log = Log();
  EXPECT_NE(log.find(" event=ending exit=0 cause=\"" + cause + "\"\n"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << "the deposit and the ending: " << log;
}

// The 1 is typed without Enter, so no deposit is made: the call keeps its 60 minutes and the
// balance stays 0, although the account file has been created by then.
TEST_F(DoorOptionRunTest, AtTheLimitAHalfTypedAmountIsDropped) {
  door_.arguments = {"--idle-limit=10", bbs_};
  tp_.keys.Type("D\r").Type("1").Pause(10s);
  EXPECT_EQ(RunProgram(door_), 0) << tp_.Dump();
  const std::vector<uint8_t> config = ReadFileBytes(bbs_ + "CONFIG.SL2");
  EXPECT_EQ(Get16(config, off::kSessionMinutesLeft), 60);
  ASSERT_TRUE(FileExists(dir_.File("TOLVAR.DAT")));
  std::vector<uint8_t> accounts = ReadFileBytes(dir_.File("TOLVAR.DAT"));
  ASSERT_GE(accounts.size(), kAccountRecordSize);
  AccountRecord account;
  // The bank starts without a file here, so the caller's account is the first record.
  DecodeAccount(std::span<const uint8_t>(accounts).first(kAccountRecordSize), account);
  EXPECT_EQ(account.Balance, 0);
  EXPECT_NE(Log().find("cause=\"no key from the caller for 10 seconds\""), std::string::npos);
}

// The hang-up comes one second before the limit. The exit code is 0 as at the limit, so only the
// silence towards the sysop and the empty log tell the two endings apart.
TEST_F(DoorOptionRunTest, AHangUpUnderTheLimitIsStillNotReported) {
  door_.arguments = {"--idle-limit=60", bbs_};
  tp_.keys.Pause(59s).HangUp();
  EXPECT_EQ(RunProgram(door_), 0) << tp_.Dump();
  EXPECT_TRUE(told_.empty());
  EXPECT_EQ(Log(), "");
}

}  // namespace
}  // namespace tolvar
