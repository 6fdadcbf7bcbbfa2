// The built door in a real terminal emulator (tmux at 80x25), against host
// directories made by the fixture tool: what a caller sees, the exit codes,
// and the host's files byte for byte after each way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bank/accounts.h"
#include "testing/bank_world.h"
#include "testing/file_compare.h"
#include "testing/header_lock_holder.h"
#include "testing/host_fixture.h"
#include "testing/temp_dir.h"
#include "testing/tmux_session.h"

namespace tolvar {
namespace {

using namespace std::chrono_literals;
using testing::EncodeAll;
using testing::FileExists;
using testing::Get16;
using testing::HeaderLockHolder;
using testing::MakeAccount;
using testing::OnlyDiffersWithin;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::TmuxSession;
using testing::TwoColumns;
using testing::WriteFileBytes;
namespace off = testing::fixture_offsets;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The box's rules as a UTF-8 terminal shows them.
const std::string kTopRule = Repeat("\u2584", 33) + " Credits " + Repeat("\u2584", 33);
const std::string kBottomRule = Repeat("\u2580", 75);

bool WaitUntilGone(const TmuxSession& door, const std::string& text,
                   std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (door.ScreenText().find(text) != std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class DoorEndToEndTest : public ::testing::Test {
 protected:
  DoorEndToEndTest() : bbs_(work_.path() + "bbs") {}
  void SetUp() override {
    if (!testing::TmuxInstalled()) GTEST_SKIP() << testing::kNoTmux;
  }

  // Runs the fixture tool on the host directory with extra flags.
  void MakeHost(const std::string& flags = "") {
    const std::string command =
        std::string("'") + TOLVAR_FIXTURE_TOOL + "' '" + bbs_ + "' " + flags;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    Snapshot();
  }

  void Snapshot() {
    config_ = ReadFileBytes(bbs_ + "/CONFIG.SL2");
    user_ = ReadFileBytes(bbs_ + "/USER.SL2");
  }

  // The door in the work directory (where TOLVAR.DAT and TOLVACON.FIG go),
  // with the host directory as its argument, the way a BBS starts it.
  std::unique_ptr<TmuxSession> Start(std::vector<std::string> arguments = {"bbs"}) {
    std::vector<std::string> argv{TOLVAR_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<TmuxSession>(argv, work_.path(),
                                         std::vector<std::string>{"LC_ALL=C.UTF-8"});
  }

  void ExpectHostFilesUnchanged() {
    EXPECT_EQ(ReadFileBytes(bbs_ + "/CONFIG.SL2"), config_);
    EXPECT_EQ(ReadFileBytes(bbs_ + "/USER.SL2"), user_);
  }

  static void ExpectBoxFrom(const std::vector<std::string>& rows, size_t first,
                            const std::string& screen) {
    ASSERT_LT(first + 3, rows.size()) << screen;
    EXPECT_EQ(rows[first], kTopRule) << screen;
    EXPECT_NE(rows[first + 1].find("Version 1.5\u00DF"), std::string::npos) << screen;
    EXPECT_EQ(rows[first + 3], kBottomRule) << screen;
  }

  TempDir work_;
  std::string bbs_;
  std::vector<uint8_t> config_, user_;
};

TEST_F(DoorEndToEndTest, NoArgumentShowsTheReportAndTheBox) {
  MakeHost();
  auto door = Start({});
  ASSERT_EQ(door->WaitForExit(), 100) << door->ScreenText();
  const auto rows = door->Capture();
  EXPECT_EQ(rows[0], "ERROR [100]: path to CONFIG.SL2 must be passed on command line");
  ExpectBoxFrom(rows, 1, door->ScreenText());
  ExpectHostFilesUnchanged();
  EXPECT_FALSE(FileExists(work_.File("TOLVAR.DAT")));
}

TEST_F(DoorEndToEndTest, DirectoryWithoutConfigEndsWithTheBoxOnly) {
  ASSERT_EQ(::mkdir(bbs_.c_str(), 0755), 0);
  auto door = Start();
  ASSERT_EQ(door->WaitForExit(), 0) << door->ScreenText();
  const auto rows = door->Capture();
  ExpectBoxFrom(rows, 0, door->ScreenText());
  EXPECT_EQ(door->ScreenText().find("ERROR"), std::string::npos);
}

struct MismatchCase {
  const char* name;
  const char* flags;
};

class DoorMismatchTest : public DoorEndToEndTest,
                         public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(DoorMismatchTest, StopsWithCode1AndLeavesTheConfigAlone) {
  MakeHost(GetParam().flags);
  auto door = Start();
  ASSERT_EQ(door->WaitForExit(), 1) << door->ScreenText();
  const auto rows = door->Capture();
  EXPECT_EQ(rows[0], "Version mismatch -- Please run CONFIG program") << door->ScreenText();
  EXPECT_EQ(rows[1], "ERROR [1]:") << door->ScreenText();  // the blank after ":" is trailing
  ExpectBoxFrom(rows, 2, door->ScreenText());
  ExpectHostFilesUnchanged();
}

// Listed by name, not as a dump of the case's bytes.
void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(Configs, DoorMismatchTest,
                         ::testing::Values(MismatchCase{"Size6857", "--config-size 6857"},
                                           MismatchCase{"Size6859", "--config-size 6859"},
                                           MismatchCase{"Version199", "--config-version 199"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DoorEndToEndTest, CtrlBreakEndsWith255AndWritesNothingBack) {
  MakeHost("--time-left 30");  // Quit would have raised the time left today
  auto door = Start();
  ASSERT_TRUE(door->WaitForText("Command:")) << door->ScreenText();
  door->Signal(SIGINT);
  ASSERT_EQ(door->WaitForExit(), 255) << door->ScreenText();
  const auto rows = door->Capture();
  size_t report = 0;
  while (report < rows.size() && rows[report].find("ERROR [255]:") == std::string::npos) ++report;
  ASSERT_LT(report, rows.size()) << door->ScreenText();
  ExpectBoxFrom(rows, report + 1, door->ScreenText());
  ExpectHostFilesUnchanged();
}

TEST_F(DoorEndToEndTest, TheCallersCtrlCIsAKeyNotABreak) {
  MakeHost("--time-left 30");
  auto door = Start();
  ASSERT_TRUE(door->WaitForText("Command:")) << door->ScreenText();
  // On a tty whose interrupt character were still live this would be SIGINT,
  // a Ctrl-Break that skips the write-back: a remote caller must not have that.
  door->SendKey("C-c");
  door->SendText("q");
  door->SendKey("Enter");
  ASSERT_EQ(door->WaitForExit(), 0) << door->ScreenText();
  EXPECT_EQ(door->ScreenText().find("ERROR ["), std::string::npos) << door->ScreenText();
  // Quit raised the time left today to the call's minutes and wrote it back.
  EXPECT_EQ(Get16(ReadFileBytes(bbs_ + "/USER.SL2"), 12 + off::kTimeLeftToday), 60);
}

TEST_F(DoorEndToEndTest, HeaderLockHeldByAnotherNodeIsReportedAndTheDoorGoesOn) {
  // Wait method 3 means no pause between the retries, so this is quick.
  MakeHost("--node-count 2 --timing-method 3");
  HeaderLockHolder other_node(bbs_ + "/USER.SL2");
  ASSERT_TRUE(other_node.locked());
  auto door = Start();
  // The main screen clears the report away at once; tmux keeps it in its history.
  ASSERT_TRUE(door->WaitForTextInHistory("LOCK Error 33 on file " + bbs_ + "/USER.SL2"))
      << door->ScreenText();
  ASSERT_TRUE(door->WaitForText("Command:")) << door->ScreenText();
  door->Signal(SIGINT);
  ASSERT_EQ(door->WaitForExit(), 255) << door->ScreenText();
  ExpectHostFilesUnchanged();
}

TEST_F(DoorEndToEndTest, CallerDepositsWithdrawsAndQuits) {
  MakeHost();
  // Somebody else's account first: it must come through untouched.
  const std::vector<uint8_t> accounts = EncodeAll(
      {MakeAccount("ANOTHER CALLER", 77, 3, 80, 3), MakeAccount("JOHN CALLER", 20, 1, 20, 0)});
  WriteFileBytes(work_.File("TOLVAR.DAT"), accounts);
  auto door = Start();

  ASSERT_TRUE(door->WaitForText("Command:")) << door->ScreenText();
  auto rows = door->Capture();
  EXPECT_NE(rows[1].find("-=- Marlex SL Vesperhold -=-"), std::string::npos) << door->ScreenText();
  EXPECT_EQ(rows[4], " Vesperhold Information:");
  EXPECT_EQ(rows[6], "                   Name: JOHN CALLER");
  EXPECT_EQ(rows[7], "                Balance: 20");
  EXPECT_EQ(rows[8], TwoColumns("Maximum Balance Allowed: 120", "Total Transactions:   1"));
  EXPECT_EQ(rows[10], TwoColumns("        Time Left Today: 90", "     Total Time IN:  20"));
  EXPECT_EQ(rows[11], TwoColumns("Total Time This Session: 60", "    Total Time OUT:   0"));
  EXPECT_EQ(rows[13].rfind("Command:  Deposit  Withdraw  TolStats  Quit", 0), 0u) << rows[13];
  EXPECT_EQ(rows[14].rfind("Deposit time to your account", 0), 0u) << rows[14];

  // A deposit, with one refused entry first.
  door->SendText("D");
  door->SendKey("Enter");
  ASSERT_TRUE(door->WaitForText("Deposit How Much?")) << door->ScreenText();
  rows = door->Capture();
  EXPECT_EQ(rows[0], "Maximum Balance: 120");
  EXPECT_EQ(rows[1], "Current Balance: 20");
  EXPECT_EQ(rows[3], "You have 60 minutes left this session.");
  EXPECT_EQ(rows[4], "You may deposit 55 minutes.");
  door->SendText("99");
  door->SendKey("Enter");
  ASSERT_TRUE(door->WaitForText("Out of Range [0-55]")) << door->ScreenText();
  // The message goes after its pause (1.5 s) and the field asks again.
  ASSERT_TRUE(WaitUntilGone(*door, "Out of Range", 20s)) << door->ScreenText();
  EXPECT_EQ(door->Capture()[6], "Deposit How Much? 0");
  door->SendText("10");
  door->SendKey("Enter");
  ASSERT_TRUE(door->WaitForText("Your account has been updated.")) << door->ScreenText();
  door->SendText(" ");
  ASSERT_TRUE(door->WaitForText("Balance: 30")) << door->ScreenText();
  EXPECT_TRUE(door->WaitForText("Total Time This Session: 50")) << door->ScreenText();

  // A withdrawal.
  door->SendText("W");
  door->SendKey("Enter");
  ASSERT_TRUE(door->WaitForText("Withdraw How Much?")) << door->ScreenText();
  EXPECT_TRUE(door->WaitForText("You may withdraw 30 minutes.")) << door->ScreenText();
  door->SendText("4");
  door->SendKey("Enter");
  ASSERT_TRUE(door->WaitForText("Your account has been updated.")) << door->ScreenText();
  door->SendText(" ");
  ASSERT_TRUE(door->WaitForText("Balance: 26")) << door->ScreenText();

  door->SendText("Q");
  door->SendKey("Enter");
  ASSERT_EQ(door->WaitForExit(), 0) << door->ScreenText();
  rows = door->Capture();
  size_t box = 0;
  while (box < rows.size() && rows[box] != kTopRule) ++box;
  ExpectBoxFrom(rows, box, door->ScreenText());

  const std::vector<uint8_t> config = ReadFileBytes(bbs_ + "/CONFIG.SL2");
  EXPECT_TRUE(OnlyDiffersWithin(config, config_, off::kSessionMinutesLeft, 2));
  EXPECT_EQ(Get16(config, off::kSessionMinutesLeft), 54);
  const std::vector<uint8_t> user = ReadFileBytes(bbs_ + "/USER.SL2");
  const size_t time_left = 12 + off::kTimeLeftToday;  // record 1 at DataOffset 12
  EXPECT_TRUE(OnlyDiffersWithin(user, user_, time_left, 2));
  EXPECT_EQ(Get16(user, time_left), 84);
  const std::vector<uint8_t> after = ReadFileBytes(work_.File("TOLVAR.DAT"));
  EXPECT_TRUE(OnlyDiffersWithin(after, accounts, kAccountRecordSize, kAccountRecordSize));
  AccountRecord john;
  ASSERT_EQ(after.size(), 2 * kAccountRecordSize);
  DecodeAccount(std::span<const uint8_t>(after).subspan(kAccountRecordSize, kAccountRecordSize),
                john);
  EXPECT_EQ(john.Balance, 26);
  EXPECT_EQ(john.Transactions, 3);
  EXPECT_EQ(john.TimeIn, 30);
  EXPECT_EQ(john.TimeOut, 4);
}

TEST_F(DoorEndToEndTest, SysopChangesALimitAndABalanceThenQuits) {
  MakeHost("--sysop");
  WriteFileBytes(work_.File("TOLVAR.DAT"), EncodeAll({MakeAccount("JOHN CALLER", 20, 1, 20, 0)}));
  auto door = Start();
  ASSERT_TRUE(door->WaitForText("Command:  Deposit  Withdraw  TolStats  Config  Sysop  Quit"))
      << door->ScreenText();

  // Config: MaxTime from 120 to 200, saved.
  door->SendText("C");
  door->SendKey("Enter");
  ASSERT_TRUE(door->WaitForText(" Vesperhold Configuration:")) << door->ScreenText();
  door->SendKey("Enter");  // MaxTime is highlighted first
  door->SendText("200");
  door->SendKey("Enter");
  ASSERT_TRUE(door->WaitForText("   MaxTime: 200")) << door->ScreenText();
  door->SendText("S");
  door->SendKey("Enter");
  ASSERT_TRUE(door->WaitForText("Save these settings?")) << door->ScreenText();
  door->SendText("Y");
  ASSERT_TRUE(door->WaitForText("Maximum Balance Allowed: 200")) << door->ScreenText();

  // Sysop menu: the account list, then JOHN CALLER's balance set to 75.
  door->SendText("S");
  door->SendKey("Enter");
  ASSERT_TRUE(door->WaitForText("-=- Tolvar Sysop Menu -=-")) << door->ScreenText();
  door->SendKey("Enter");  // View
  ASSERT_TRUE(door->WaitForText(" User Name                   Balance")) << door->ScreenText();
  EXPECT_TRUE(door->WaitForText(" JOHN CALLER                   20")) << door->ScreenText();
  door->SendText(" ");
  ASSERT_TRUE(door->WaitForText("Command:  View  Edit  Stats  Quit")) << door->ScreenText();
  door->SendText("E");
  door->SendKey("Enter");
  ASSERT_TRUE(door->WaitForText("User to Edit:")) << door->ScreenText();
  door->SendText("john caller");  // typed small, entered in capitals
  door->SendKey("Enter");
  ASSERT_TRUE(door->WaitForText("Record Found.")) << door->ScreenText();
  door->SendKey("Enter");  // Adjust? Yes
  door->SendText("75");
  door->SendKey("Enter");
  ASSERT_TRUE(door->WaitForText("Command:  View  Edit  Stats  Quit")) << door->ScreenText();
  door->SendText("Q");
  door->SendKey("Enter");
  ASSERT_TRUE(door->WaitForText("Maximum Balance Allowed: 200")) << door->ScreenText();
  door->SendText("Q");
  door->SendKey("Enter");
  ASSERT_EQ(door->WaitForExit(), 0) << door->ScreenText();

  const std::vector<uint8_t> settings = ReadFileBytes(work_.File("TOLVACON.FIG"));
  ASSERT_EQ(settings.size(), 17u);
  EXPECT_EQ(Get16(settings, 0), 200);
  EXPECT_EQ(Get16(settings, 2), 60);
  for (const auto& entry : std::filesystem::directory_iterator(work_.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("TOLVACON.FIG") && name != "TOLVACON.FIG")
        << name << " left behind";
  }
  const std::vector<uint8_t> accounts = ReadFileBytes(work_.File("TOLVAR.DAT"));
  ASSERT_EQ(accounts.size(), 2 * kAccountRecordSize);  // the sysop's own account was added
  AccountRecord john;
  DecodeAccount(std::span<const uint8_t>(accounts).subspan(0, kAccountRecordSize), john);
  EXPECT_EQ(john.Balance, 75);
  EXPECT_EQ(john.Transactions, 1);
}

TEST_F(DoorEndToEndTest, HangUpAfterADepositWritesBackAndEnds) {
  MakeHost();
  auto door = Start();
  ASSERT_TRUE(door->WaitForText("Command:")) << door->ScreenText();
  door->SendText("D");
  door->SendKey("Enter");
  ASSERT_TRUE(door->WaitForText("Deposit How Much?")) << door->ScreenText();
  door->SendText("10");
  door->SendKey("Enter");
  ASSERT_TRUE(door->WaitForText("Your account has been updated.")) << door->ScreenText();
  door->SendText(" ");
  ASSERT_TRUE(door->WaitForText("Balance: 10")) << door->ScreenText();

  const auto hang_up = std::chrono::steady_clock::now();
  door->Signal(SIGHUP);
  ASSERT_EQ(door->WaitForExit(30s), 0) << door->ScreenText();
  const auto took = std::chrono::steady_clock::now() - hang_up;
  // A door that missed the hang-up would wait for its key for good. The
  // time also holds tmux's polling for the exit and, on a loaded machine,
  // every process's wait for a CPU and the disk, so the bound only tells a
  // door that lingers from one that ends.
  EXPECT_LT(took, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                       << " ms";

  const std::vector<uint8_t> config = ReadFileBytes(bbs_ + "/CONFIG.SL2");
  EXPECT_TRUE(OnlyDiffersWithin(config, config_, off::kSessionMinutesLeft, 2));
  EXPECT_EQ(Get16(config, off::kSessionMinutesLeft), 50);
  const std::vector<uint8_t> user = ReadFileBytes(bbs_ + "/USER.SL2");
  EXPECT_TRUE(OnlyDiffersWithin(user, user_, 12 + off::kTimeLeftToday, 2));
  EXPECT_EQ(Get16(user, 12 + off::kTimeLeftToday), 80);
}

TEST_F(DoorEndToEndTest, AnIdleCallerIsWarnedWithABellThenTheCallEndsAsOnAHangUp) {
  MakeHost("--time-left 30");  // the write-back raises the time left today
  auto door = Start({"--idle-limit=10", "bbs"});
  ASSERT_TRUE(door->WaitForText("Command:")) << door->ScreenText();
  const std::string row25 = door->Capture()[24];
  EXPECT_FALSE(door->BellRang());

  // Half the limit: the warning on row 25, with one bell.
  const std::string warning =
      "Are you still there? Press a key, or this call leaves the bank in 5 seconds.";
  ASSERT_TRUE(door->WaitForText(warning, 15s)) << door->ScreenText();
  EXPECT_EQ(door->Capture()[24], warning);
  EXPECT_TRUE(door->BellRang());
  EXPECT_NE(row25, warning);

  ASSERT_EQ(door->WaitForExit(15s), 0) << door->ScreenText();
  const auto rows = door->Capture();
  size_t box = 0;
  while (box < rows.size() && rows[box] != kTopRule) ++box;
  ExpectBoxFrom(rows, box, door->ScreenText());
  EXPECT_EQ(door->ScreenText().find("ERROR ["), std::string::npos) << door->ScreenText();

  const std::vector<uint8_t> log = ReadFileBytes(work_.File("TOLVAR.LOG"));
  const std::string text(log.begin(), log.end());
  EXPECT_NE(text.find(" event=ending exit=0 cause=\"no key from the caller for 10 seconds\"\n"),
            std::string::npos)
      << text;
  // The host's files are written back as Quit writes them.
  EXPECT_EQ(ReadFileBytes(bbs_ + "/CONFIG.SL2"), config_);
  const std::vector<uint8_t> user = ReadFileBytes(bbs_ + "/USER.SL2");
  EXPECT_TRUE(OnlyDiffersWithin(user, user_, 12 + off::kTimeLeftToday, 2));
  EXPECT_EQ(Get16(user, 12 + off::kTimeLeftToday), 60);
}

}  // namespace
}  // namespace tolvar
