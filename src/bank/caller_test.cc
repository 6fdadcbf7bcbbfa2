/*
 * Runs the start and the end of a caller's visit against host files built for each test.
 * PrepareCaller is checked through what it leaves in memory: the sysop flag and menu, the time
 * left today, the settings and the account. WriteBackCallTime is checked on disk, by comparing
 * whole files with copies in which only the expected bytes were changed. Each test builds its own
 * OnLineCaller, so no state passes between them.
 */
#include "bank/caller.h"

#include <gtest/gtest.h>

#include "bank/main_screen.h"
#include "bank/settings.h"
#include "host/host_config.h"
#include "host/user_file.h"
#include "testing/bank_world.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"

namespace tolvar {
namespace {

using testing::EncodeAll;
using testing::FileExists;
using testing::FixtureUser;
using testing::MakeAccount;
using testing::OnLineCaller;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// Access level 10, an ordinary caller, with 60 minutes left today.
const FixtureUser kCaller{"JOHN CALLER", 10, 60};

TEST(PrepareCallerTest, MenuHasFourCommandsForCallersAndSixForSysops) {
  // Only exactly 255 makes a sysop. 254 is one short, and 511 (1FFh) has 255 in its low byte, so a
  // test of that byte alone would let it through.
  struct {
    uint16_t access_level;
    bool sysop;
  } const cases[] = {{255, true}, {254, false}, {511, false}, {10, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.access_level);
    OnLineCaller s({"JOHN CALLER", c.access_level, 60});
    ASSERT_TRUE(s.opened);
    ASSERT_TRUE(PrepareCaller(s.host, s.bank));
    EXPECT_EQ(s.bank.IsSysop, c.sysop);
    const int n = FilledItemCount(s.bank.MainMenu);
    EXPECT_EQ(n, c.sysop ? 6 : 4);
    struct {
      const char* name;
      uint8_t hotkey;
      const char* description;
      MainCommand command;
    } const items[] = {
        {"Deposit", 'D', "Deposit time to your account", kDeposit},
        {"Withdraw", 'W', "Withdraw time from your account", kWithdraw},
        {"TolStats", 'T', "Tolvar Statistics", kTolStats},
        {"Config", 'C', "Tolvar Configuration", kConfig},
        {"Sysop", 'S', "Sysop functions", kSysop},
    };
    // Menu items count from 1 and the table from 0, hence i - 1. Quit is item n and is checked
    // after the loop: a caller's n of 4 covers the first three rows, a sysop's 6 all five.
    for (int i = 1; i < n; ++i) {
      const auto& expected = items[i - 1];
      EXPECT_EQ(s.bank.MainMenu.Item(i).Name.view(), expected.name);
      EXPECT_EQ(s.bank.MainMenu.Item(i).Hotkey, expected.hotkey);
      EXPECT_EQ(s.bank.MainMenu.Item(i).Description.view(), expected.description);
      EXPECT_EQ(s.bank.MainMenu.Item(i).Command, expected.command) << expected.name;
    }
    EXPECT_EQ(s.bank.MainMenu.Item(n).Name.view(), "Quit");
    EXPECT_EQ(s.bank.MainMenu.Item(n).Hotkey, 'Q');
    EXPECT_EQ(s.bank.MainMenu.Item(n).Description.view(), "Quit to BBS");
    EXPECT_EQ(s.bank.MainMenu.Item(n).Command, kQuit);
  }
}

TEST(PrepareCallerTest, TimeLeftTodayIsNeverBelowTheCallsTime) {
  // The expected value is the larger of the two as signed numbers. With -20 and -10 it is still
  // negative, -10; with 10 and -3 it stays 10, whereas an unsigned comparison would take -3 for
  // 65533 and replace it.
  struct {
    int16_t today, session, expected;
  } const cases[] = {{30, 45, 45}, {90, 45, 90},    {45, 45, 45},
                     {-5, 10, 10}, {-20, -10, -10}, {10, -3, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "T " << c.today << " S " << c.session);
    OnLineCaller s({"JOHN CALLER", 10, c.today}, c.session);
    ASSERT_TRUE(PrepareCaller(s.host, s.bank));
    EXPECT_EQ(TimeLeftToday(s.host.user_record), c.expected);
    // Only the user record is raised; the call's own time must come through unchanged.
    EXPECT_EQ(SessionMinutesLeft(s.host.config), c.session);
  }
}

TEST(PrepareCallerTest, LoadsTheSettingsAndTheCallersAccount) {
  OnLineCaller s(kCaller);
  WriteFileBytes(s.AccountPath(),
                 EncodeAll({MakeAccount("ANN", 1), MakeAccount("JOHN CALLER", 77)}));
  ASSERT_TRUE(PrepareCaller(s.host, s.bank));
  EXPECT_TRUE(s.bank.settings_loaded);
  EXPECT_EQ(s.bank.settings.MaxTime, 120);
  EXPECT_EQ(s.bank.settings.Colour(NormalText), s.fixture.colour_scheme[0]);
  // The index counts from 0: ANN is record 0 and the caller record 1. The balance of 77 shows that
  // the record was loaded and not just found.
  EXPECT_EQ(s.bank.AccountIndex, 1);
  EXPECT_EQ(s.bank.account.Balance, 77);
  EXPECT_EQ(UserName(s.host.user_record), "JOHN CALLER");
}

TEST(PrepareCallerTest, NoUserFileEndsTheRunBeforeTheBanksFiles) {
  OnLineCaller s(kCaller, 45, /*write_user_file=*/false);
  // The host itself did open, so the false below comes from the missing user file.
  ASSERT_TRUE(s.opened);
  EXPECT_FALSE(PrepareCaller(s.host, s.bank));
  // The user file is opened before the settings and accounts are touched, so a run that ends here
  // must not have created either file.
  EXPECT_FALSE(FileExists(s.AccountPath()));
  EXPECT_FALSE(FileExists(s.SettingsPath()));
  EXPECT_FALSE(s.bank.settings_loaded);
}

TEST(WriteBackCallTimeTest, WritesTheCallTimeIntoBothHostFilesAndNothingElse) {
  OnLineCaller s({"JOHN CALLER", 10, 30}, 45);
  ASSERT_TRUE(PrepareCaller(s.host, s.bank));
  // Copied after PrepareCaller, so that an account it creates does not count as a change made by
  // the write-back.
  const std::vector<uint8_t> config_before = ReadFileBytes(s.dir.File("CONFIG.SL2"));
  const std::vector<uint8_t> users_before = ReadFileBytes(s.dir.File("USER.SL2"));
  const std::vector<uint8_t> accounts_before = s.AccountBytes();
  // Changes the image in memory only. Today's time was raised from 30 to 45 earlier and does not
  // follow the call's time down to 33.
  SetSessionMinutesLeft(s.host.config, 33);

  WriteBackCallTime(s.host);

  namespace off = testing::fixture_offsets;
  std::vector<uint8_t> config_expected = config_before;
  // The minutes are a 16-bit number with the low byte first, so 33 is stored as 33, 0. Comparing
  // the whole file then catches a stray write anywhere else.
  config_expected[off::kSessionMinutesLeft] = 33;
  config_expected[off::kSessionMinutesLeft + 1] = 0;
  EXPECT_EQ(ReadFileBytes(s.dir.File("CONFIG.SL2")), config_expected);
  // The raised time left today goes back although no transaction was made.
  // The caller is the first record, right after the header.
  const size_t time_left_at = s.fixture.user_data_offset + off::kTimeLeftToday;
  std::vector<uint8_t> users_expected = users_before;
  users_expected[time_left_at] = 45;
  users_expected[time_left_at + 1] = 0;
  EXPECT_EQ(ReadFileBytes(s.dir.File("USER.SL2")), users_expected);
  EXPECT_EQ(s.AccountBytes(), accounts_before);
}

}  // namespace
}  // namespace tolvar
