/*
 * Runs the main screen against a prepared caller and a captured screen, and checks text, colours,
 * cursor and returned command. Each test writes the settings, prepares the caller, which also
 * fills the menu, queues its keys and then draws. The keys have to be queued beforehand because
 * the screen call returns with a choice already made. The last test changes the figures between
 * preparing and drawing to show which source each one is read from.
 */
#include "bank/main_screen.h"

#include <gtest/gtest.h>

#include "bank/caller.h"
#include "bank/settings.h"
#include "host/host_config.h"
#include "host/user_file.h"
#include "testing/bank_world.h"
#include "testing/file_compare.h"
#include "testing/host_fixture.h"

namespace tolvar {
namespace {

using testing::EncodeAll;
using testing::FixtureUser;
using testing::MakeAccount;
using testing::OnLineCaller;
using testing::TwoColumns;
using testing::WriteFileBytes;

// Access level 10 gives the four-entry menu; 60 is the time left today.
const FixtureUser kCaller{"JOHN CALLER", 10, 60};

TEST(MainScreenTest, InformationScreenCellForCell) {
  OnLineCaller s(kCaller);
  s.WriteSettings();
  // Balance 40, 7 transactions, 25 in and 1234 out: different numbers, so a figure drawn in the
  // wrong place shows up, and of one to four digits, so the three-column field is tried with
  // padding and with overflow.
  AccountRecord account = MakeAccount("JOHN CALLER", 40, 7, 25, 1234);
  WriteFileBytes(s.AccountPath(), EncodeAll({account}));
  ASSERT_TRUE(PrepareCaller(s.host, s.bank));
  // Enter alone takes item 1, which is highlighted at the start.
  s.tp.keys.Enter();
  EXPECT_EQ(MainScreen(s.console, s.host, s.bank), kDeposit);
  SCOPED_TRACE(s.tp.Dump());

  const std::string blanks9(9, ' ');
  // The title is expected without its trailing blanks, so the row text cannot show how wide the
  // bar is; the colour checks at columns 10 and 69 below do that.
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

  // The slot names stand here as colour numbers, which works because the test settings give slot k
  // colour k. Left labels are 25 characters long, so their values start at column 26. Right labels
  // fill columns 40 to 59 and the counts start at 60: the 7 lands in column 62, 25 in column 61
  // and 1234 in column 60.
  struct {
    int row, column, foreground, background;
  } const cells[] = {
      {1, 10, AlternateColour, 0},
      {1, 69, AlternateColour, 0},
      {2, 10, InverseText, InverseBackground},
      {2, 69, InverseText, InverseBackground},
      {3, 10, AlternateColour, 0},
      {5, 2, HeadingColour, 0},
      {7, 1, NormalText, 0},
      {7, 26, SpecialMessages, 0},
      {8, 26, SpecialMessages, 0},
      {9, 26, AlternateColour, 0},
      {9, 40, NormalText, 0},
      {9, 62, SpecialMessages, 0},
      {11, 1, NormalText, 0},
      {11, 26, SpecialMessages, 0},
      {11, 61, SpecialMessages, 0},
      {12, 26, SpecialMessages, 0},
      {12, 60, SpecialMessages, 0},
      {12, 59, NormalText, 0},
      {14, 1, NormalText, 0},
      {14, 10, PromptColour, 0},
      {15, 1, SpecialMessages, 0},
  };
  for (const auto& c : cells) {
    EXPECT_EQ(s.tp.Foreground(c.row, c.column), c.foreground) << c.row << "," << c.column;
    EXPECT_EQ(s.tp.Background(c.row, c.column), c.background) << c.row << "," << c.column;
  }
  // The cursor ends at the start of the description row, below the prompt.
  EXPECT_EQ(s.tp.screen.WhereY(), 15);
  EXPECT_EQ(s.tp.screen.WhereX(), 1);
}

// The highlight starts on item 1 and a space moves it one along, so three spaces reach item 4:
// Quit at level 10 but Config at level 255. That pair shows that the command comes from the menu
// entry and not from the item number.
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
    OnLineCaller s({"JOHN CALLER", c.access_level, 60});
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
  OnLineCaller s(kCaller);
  s.WriteSettings();
  ASSERT_TRUE(PrepareCaller(s.host, s.bank));
  // Set after the caller is prepared, since preparing raises the time left today to at least the
  // session time. The negative session time has to appear with its sign.
  SetSessionMinutesLeft(s.host.config, -3);
  SetTimeLeftToday(s.host.user_record, 1000);
  // The file is replaced while the bank still holds the record it read earlier, so these figures
  // appear only if the screen reloads it. 65535 is the largest 16-bit balance and is shown as it
  // is, although it exceeds the maximum of 120.
  WriteFileBytes(s.bank.AccountFilePath(), EncodeAll({MakeAccount(kCaller.name, 65535, 12345)}));
  s.tp.keys.Enter();
  MainScreen(s.console, s.host, s.bank);
  EXPECT_EQ(s.tp.Row(8), "                Balance: 65535");
  EXPECT_EQ(s.tp.Row(9), TwoColumns("Maximum Balance Allowed: 120", "Total Transactions: 12345"));
  EXPECT_EQ(s.tp.Row(11), TwoColumns("        Time Left Today: 1000", "     Total Time IN:   0"));
  EXPECT_EQ(s.tp.Row(12), TwoColumns("Total Time This Session: -3", "    Total Time OUT:   0"));
}

}  // namespace
}  // namespace tolvar
