/*
 * Tests the steps of a caller's session on real files in a directory of its own: preparing the
 * caller, showing the main screen and writing the call time back. The Session fixture writes the
 * host files and opens them, and each test then adds settings or account files before it calls
 * PrepareCaller, which reads them. Later changes are made either to the records in memory or to
 * the files, and so show which of the two a step uses. The write-back test compares whole files
 * byte for byte.
 */
#include "bank/session.h"

#include <gtest/gtest.h>

#include "bank/settings.h"
#include "host/host_config.h"
#include "host/user_file.h"
#include "testing/bank_world.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"

namespace tolvar {
namespace {

using testing::BankWorld;
using testing::DecodeAt;
using testing::EncodeAll;
using testing::FileExists;
using testing::FixtureUser;
using testing::HostFixture;
using testing::MakeAccount;
using testing::ReadFileBytes;
using testing::TwoColumns;
using testing::WriteFileBytes;

// A host directory (which is also the bank's) with one caller on line, the
// host files opened as the bank's run finds them.
struct Session : BankWorld {
  // The order matters: the fixture's fields are set before it writes the files, and the directory
  // is set before the host files are opened from it. The defaults give a call of 45 minutes and a
  // user file that exists.
  explicit Session(const FixtureUser& user, int16_t session_minutes = 45,
                   bool write_user_file = true) {
    fixture.users = {user};
    fixture.session_minutes_left = session_minutes;
    fixture.write_user_file = write_user_file;
    fixture.Write(dir.path());
    SetConfigDir(host, dir.path());
    // Kept in a field for the tests to check, because the fatal ASSERT macros of GoogleTest cannot
    // be used in a constructor.
    opened = OpenHostFiles(host);
  }
  // Settings with slot k in colour k, so every cell tells which role drew it.
  void WriteSettings() {
    // Three 16-bit limits, low byte first: MaxTime 120, MaxOut 60 and MaxTotal 120. With the
    // eleven colour bytes that follow, this makes the 17 bytes of a whole settings record.
    std::vector<uint8_t> bytes = {120, 0, 60, 0, 120, 0};
    for (int k = 1; k <= 11; ++k) bytes.push_back(static_cast<uint8_t>(k));
    WriteFileBytes(SettingsPath(), bytes);
  }
  HostFixture fixture;
  bool opened = false;
};

// An ordinary caller: access level 10, with 60 minutes left today against the 45 of the call, so
// preparing leaves both times as they are.
const FixtureUser kCaller{"JOHN CALLER", 10, 60};

TEST(PrepareCallerTest, MenuHasFourCommandsForCallersAndSixForSysops) {
  struct {
    uint16_t access_level;
    bool sysop;
  } const cases[] = {{255, true}, {254, false}, {511, false}, {10, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.access_level);
    Session s({"JOHN CALLER", c.access_level, 60});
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
    // Stops before the last item, because Quit stands at 4 or 6 and is checked by itself below.
    // For an ordinary caller the loop covers the first three entries and never reaches Config and
    // Sysop in the table.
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

// The time left today becomes the larger of the two times, also below zero: 30 against 45 gives
// 45, 10 against -3 stays 10, and -20 against -10 gives -10. The session time itself must not
// change.
TEST(PrepareCallerTest, TimeLeftTodayIsNeverBelowTheCallsTime) {
  struct {
    int16_t today, session, expected;
  } const cases[] = {{30, 45, 45}, {90, 45, 90}, {45, 45, 45}, {-5, 10, 10}, {-20, -10, -10},
                     {10, -3, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "T " << c.today << " S " << c.session);
    Session s({"JOHN CALLER", 10, c.today}, c.session);
    ASSERT_TRUE(PrepareCaller(s.host, s.bank));
    EXPECT_EQ(TimeLeftToday(s.host.user_record), c.expected);
    EXPECT_EQ(SessionMinutesLeft(s.host.config), c.session);
  }
}

TEST(PrepareCallerTest, LoadsTheSettingsAndTheCallersAccount) {
  Session s(kCaller);
  // The caller is the second record, so the expected index 1 shows both that the index counts from
  // zero and that the record is found by name and not taken from the front.
  WriteFileBytes(s.AccountPath(), EncodeAll({MakeAccount("ANN", 1), MakeAccount("JOHN CALLER", 77)}));
  ASSERT_TRUE(PrepareCaller(s.host, s.bank));
  EXPECT_TRUE(s.bank.settings_loaded);
  EXPECT_EQ(s.bank.settings.MaxTime, 120);
  // No settings file was written here, so loading makes one from the defaults: a maximum of 120
  // and the colours of the host's scheme, where slot 1 is element 0 of the fixture's array.
  EXPECT_EQ(s.bank.settings.Colour(NormalText), s.fixture.colour_scheme[0]);
  EXPECT_EQ(s.bank.AccountIndex, 1);
  EXPECT_EQ(s.bank.account.Balance, 77);
  EXPECT_EQ(UserName(s.host.user_record), "JOHN CALLER");
}

// Loading the settings creates the file when there is none. That neither bank file exists
// afterwards therefore shows that the user file is opened before the bank's own files are touched.
TEST(PrepareCallerTest, NoUserFileEndsTheRunBeforeTheBanksFiles) {
  Session s(kCaller, 45, /*write_user_file=*/false);
  // The host files open even without USER.SL2, so the failure below comes from PrepareCaller.
  ASSERT_TRUE(s.opened);
  EXPECT_FALSE(PrepareCaller(s.host, s.bank));
  EXPECT_FALSE(FileExists(s.AccountPath()));
  EXPECT_FALSE(FileExists(s.SettingsPath()));
  EXPECT_FALSE(s.bank.settings_loaded);
}

TEST(MainScreenTest, InformationScreenCellForCell) {
  Session s(kCaller);
  s.WriteSettings();
  AccountRecord account = MakeAccount("JOHN CALLER", 40, 7, 25, 1234);
  WriteFileBytes(s.AccountPath(), EncodeAll({account}));
  ASSERT_TRUE(PrepareCaller(s.host, s.bank));
  // Queued before the call, which returns once an entry is chosen; Enter alone takes item 1.
  s.tp.keys.Enter();
  EXPECT_EQ(MainScreen(s.console, s.host, s.bank), kDeposit);
  SCOPED_TRACE(s.tp.Dump());

  // The banner starts at column 10, hence nine blanks before it.
  const std::string blanks9(9, ' ');
  struct {
    int row;
    std::string text;
  } const rows[] = {
      {1, blanks9 + std::string(60, '\xDC')},
      {2, blanks9 + "               -=- Marlex SL Vesperhold -=-"},
      {3, blanks9 + std::string(60, '\xDF')},
      {4, ""},
      {5, " Vesperhold Information:"},
      {6, ""},
      {7, "                   Name: JOHN CALLER"},
      {8, "                Balance: 40"},
      {9, TwoColumns("Maximum Balance Allowed: 120", "Total Transactions:   7")},
      {10, ""},
      {11, TwoColumns("        Time Left Today: 60", "     Total Time IN:  25")},
      {12, TwoColumns("Total Time This Session: 45", "    Total Time OUT: 1234")},
      {13, ""},
      {14, "Command: Deposit"},
      {15, "Deposit time to your account"},
  };
  for (const auto& r : rows) EXPECT_EQ(s.tp.Row(r.row), r.text) << "row " << r.row;

  // Colours are compared with slot names because WriteSettings gives slot k colour k. The value
  // columns follow from the label lengths: 25 characters on the left put values at column 26, and
  // 20 characters from column 40 put the counts in columns 60 to 62. Row 12, column 59 is the
  // blank that ends the right label, so it still has the label's colour, while column 60 holds the
  // first digit of 1234.
  struct {
    int row, column, foreground, background;
  } const cells[] = {
      {1, 10, AlternateColour, 0},   {1, 69, AlternateColour, 0},
      {2, 10, InverseText, InverseBackground}, {2, 69, InverseText, InverseBackground},
      {3, 10, AlternateColour, 0},   {5, 2, HeadingColour, 0},
      {7, 1, NormalText, 0},         {7, 26, SpecialMessages, 0},
      {8, 26, SpecialMessages, 0},   {9, 26, AlternateColour, 0},
      {9, 40, NormalText, 0},        {9, 62, SpecialMessages, 0},
      {11, 1, NormalText, 0},        {11, 26, SpecialMessages, 0},
      {11, 61, SpecialMessages, 0},  {12, 26, SpecialMessages, 0},
      {12, 60, SpecialMessages, 0},  {12, 59, NormalText, 0},
      {14, 1, NormalText, 0},        {14, 10, PromptColour, 0},
      {15, 1, SpecialMessages, 0},
  };
  for (const auto& c : cells) {
    EXPECT_EQ(s.tp.Foreground(c.row, c.column), c.foreground) << c.row << "," << c.column;
    EXPECT_EQ(s.tp.Background(c.row, c.column), c.background) << c.row << "," << c.column;
  }
  EXPECT_EQ(s.tp.screen.WhereY(), 15);
  EXPECT_EQ(s.tp.screen.WhereX(), 1);
}

// Spaces step the highlight along from item 1, so the same three spaces give Quit in the
// four-entry menu and Config in the six-entry one.
TEST(MainScreenTest, TheBarStartsAtColumn10OfRow14AndReturnsTheCommandChosen) {
  struct {
    uint16_t access_level;
    const char* keys;
    MainCommand expected;
    const char* shown;
  } const cases[] = {
      {10, "q\r", kQuit, "Command: Quit"},
      {10, "t\r", kTolStats, "Command: TolStats"},
      {10, " \r", kWithdraw, "Command: Withdraw"},
      // A caller's menu has no Config or Sysop: their hotkeys move nothing,
      // and the fourth item along is Quit.
      {10, "c\r", kDeposit, "Command: Deposit"},
      {10, "s\r", kDeposit, "Command: Deposit"},
      {10, "   \r", kQuit, "Command: Quit"},
      {255, "c\r", kConfig, "Command: Config"},
      {255, "s\r", kSysop, "Command: Sysop"},
      {255, "   \r", kConfig, "Command: Config"},
      {255, "q\r", kQuit, "Command: Quit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    // A new session for each case, so the keys, the screen and the menu of one access level cannot
    // carry over into the next.
    Session s({"JOHN CALLER", c.access_level, 60});
    s.WriteSettings();
    ASSERT_TRUE(PrepareCaller(s.host, s.bank));
    s.tp.keys.Type(c.keys);
    EXPECT_EQ(MainScreen(s.console, s.host, s.bank), c.expected);
    EXPECT_EQ(s.tp.Row(14), c.shown);
  }
}

// The call time as this node holds it, the account as the file holds it at
// the drawing: another node may have changed the record since it was read.
TEST(MainScreenTest, ShowsTheFiguresAsTheyNowStand) {
  Session s(kCaller);
  s.WriteSettings();
  ASSERT_TRUE(PrepareCaller(s.host, s.bank));
  // These two go into the host records in memory after PrepareCaller; set earlier, the time left
  // today could have been raised by it. The screen has to show them without reading the host files
  // again.
  SetSessionMinutesLeft(s.host.config, -3);
  SetTimeLeftToday(s.host.user_record, 1000);
  // Written behind the bank's back: the record in memory is now out of date, and the expected rows
  // hold only if drawing reloads the account. The 12345 transactions also run past the
  // three-column field and must not be cut.
  WriteFileBytes(s.bank.AccountFilePath(), EncodeAll({MakeAccount(kCaller.name, 65535, 12345)}));
  s.tp.keys.Enter();
  MainScreen(s.console, s.host, s.bank);
  EXPECT_EQ(s.tp.Row(8), "                Balance: 65535");
  EXPECT_EQ(s.tp.Row(9), TwoColumns("Maximum Balance Allowed: 120", "Total Transactions: 12345"));
  EXPECT_EQ(s.tp.Row(11), TwoColumns("        Time Left Today: 1000", "     Total Time IN:   0"));
  EXPECT_EQ(s.tp.Row(12), TwoColumns("Total Time This Session: -3", "    Total Time OUT:   0"));
}

TEST(WriteBackCallTimeTest, WritesTheCallTimeIntoBothHostFilesAndNothingElse) {
  Session s({"JOHN CALLER", 10, 30}, 45);
  ASSERT_TRUE(PrepareCaller(s.host, s.bank));
  // The snapshots are taken after PrepareCaller, so whatever it wrote itself is already in them
  // and the differences below belong to the write-back alone.
  const std::vector<uint8_t> config_before = ReadFileBytes(s.dir.File("CONFIG.SL2"));
  const std::vector<uint8_t> users_before = ReadFileBytes(s.dir.File("USER.SL2"));
  const std::vector<uint8_t> accounts_before = s.AccountBytes();
  SetSessionMinutesLeft(s.host.config, 33);

  WriteBackCallTime(s.host);

  namespace off = testing::fixture_offsets;
  std::vector<uint8_t> config_expected = config_before;
  // Low byte first, so 33 is stored as 33 and 0. The rest of the expected file is the snapshot, so
  // a change to another byte fails the comparison.
  config_expected[off::kSessionMinutesLeft] = 33;
  config_expected[off::kSessionMinutesLeft + 1] = 0;
  EXPECT_EQ(ReadFileBytes(s.dir.File("CONFIG.SL2")), config_expected);
  // The raised time left today goes back although no transaction was made.
  // The caller is the first record, right after the header.
  const size_t time_left_at = s.fixture.user_data_offset + off::kTimeLeftToday;
  std::vector<uint8_t> users_expected = users_before;
  // PrepareCaller raised the 30 minutes to the 45 of the call. Lowering the session time to 33
  // afterwards does not bring this figure down, so 45 is what goes back.
  users_expected[time_left_at] = 45;
  users_expected[time_left_at + 1] = 0;
  EXPECT_EQ(ReadFileBytes(s.dir.File("USER.SL2")), users_expected);
  EXPECT_EQ(s.AccountBytes(), accounts_before);
}

}  // namespace
}  // namespace tolvar
