#include "sysop/sysop_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/termination.h"
#include "testing/bank_world.h"
#include "testing/sysop_world.h"

namespace tolvar {
namespace {

using testing::AccountBytes;
using testing::kPausePrompt;

class SysopMenuTest : public testing::SysopScreenTest {};

// One row of the account list as it must read: a blank, the name, the
// balance from column 32.
std::string ListRow(const std::string& name, uint16_t balance) {
  std::string row = " " + name;
  row.resize(31, ' ');
  return row + std::to_string(balance);
}

TEST_F(SysopMenuTest, MenuScreenAndQuitByHotkey) {
  WriteAccounts({});
  keys().Type("q\r");
  SysopMenu(console, host, bank);
  EXPECT_EQ(keys().remaining(), 0u);

  // Banner: rules in AlternateColour, the 60-character title with its caption
  // after 17 blanks, in InverseText on InverseBackground.
  EXPECT_EQ(Row(1), std::string(9, ' ') + std::string(60, '\xDC'));
  EXPECT_EQ(Row(2), std::string(26, ' ') + "-=- Tolvar Sysop Menu -=-");
  EXPECT_EQ(Row(3), std::string(9, ' ') + std::string(60, '\xDF'));
  EXPECT_EQ(tp.Foreground(1, 10), Colour(AlternateColour));
  EXPECT_EQ(tp.Background(2, 10), Colour(InverseBackground));
  EXPECT_EQ(tp.Background(2, 69), Colour(InverseBackground));
  EXPECT_EQ(tp.Background(2, 70), 0);
  EXPECT_EQ(tp.Foreground(2, 27), Colour(InverseText));
  EXPECT_EQ(Row(4), "");

  // The command bar ran right behind the prompt on row 5: the chosen word is
  // left there in PromptColour, its description below in SpecialMessages.
  EXPECT_EQ(Row(5), "Command: Quit");
  EXPECT_EQ(tp.Foreground(5, 1), Colour(NormalText));
  EXPECT_EQ(tp.Foreground(5, 10), Colour(PromptColour));
  EXPECT_EQ(Row(6), "Quit from Sysop functions");
  EXPECT_EQ(tp.Foreground(6, 1), Colour(SpecialMessages));
}

// After each command the menu is drawn afresh with View highlighted. The key
// script ends in a hang-up so that the redrawn menu can be looked at.
TEST_F(SysopMenuTest, CommandsReturnToFreshMenuWithViewHighlighted) {
  WriteAccounts({AccountBytes("THE SYSOP", 5, 1)});
  struct Case {
    const char* name;
    std::string keys;
  };
  const std::vector<Case> cases = {
      {"view", "\r "},                     // View, then the list's closing pause
      {"edit", "e\rnobody\r "},            // Edit, a name that is not there, its pause
      {"stats", "s\r "},                   // Stats, then its closing pause
      {"view after moving", "  \b\b\r "},  // highlight moved away and back first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScreenSession session;
    testing::TestPlatform& fresh = session.tp;
    testing::OpenHost(session.host, dir.path());
    fresh.keys.Type(c.keys);
    fresh.keys.HangUpWhenExhausted();
    EXPECT_THROW(SysopMenu(session.console, session.host, bank), CallerHangUp);

    EXPECT_EQ(fresh.Row(2), std::string(26, ' ') + "-=- Tolvar Sysop Menu -=-");
    EXPECT_EQ(fresh.Row(5), "Command:  View  Edit  Stats  Quit");
    EXPECT_EQ(fresh.Background(5, 10), Colour(InverseBackground));
    EXPECT_EQ(fresh.Background(5, 15), Colour(InverseBackground));
    EXPECT_EQ(fresh.Background(5, 16), 0);
    EXPECT_EQ(fresh.Row(6), "List user records and balances");
    // Nothing of the command's own screen is left below the menu.
    for (int row = 7; row <= 25; ++row) EXPECT_EQ(fresh.Row(row), "") << "row " << row;
  }
}

// Each command opens its own screen: hanging up at its first key shows it.
TEST_F(SysopMenuTest, CommandsOpenTheirScreens) {
  WriteAccounts({AccountBytes("THE SYSOP", 5, 1)});
  struct Case {
    std::string keys;
    int row;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"\r", 1, " User Name                   Balance"},
      {"e\r", 8, "User to Edit:"},
      {"s\r", 2, std::string(23, ' ') + "-=- Tolvar Usage Statistics -=-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    testing::ScreenSession session;
    testing::OpenHost(session.host, dir.path());
    session.tp.keys.Type(c.keys);
    session.tp.keys.HangUpWhenExhausted();
    EXPECT_THROW(SysopMenu(session.console, session.host, bank), CallerHangUp);
    EXPECT_EQ(session.tp.Row(c.row), c.text);
  }
}

TEST_F(SysopMenuTest, AccountListRowsAndColours) {
  const std::string longest = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25 characters
  WriteAccounts(
      {AccountBytes(longest, 65535, 1), AccountBytes("", 0, 2), AccountBytes("mixed Case", 7, 3)},
      /*tail=*/10);
  keys().Type(" ");
  ListAccounts(console, host, bank);
  EXPECT_EQ(keys().remaining(), 0u);

  EXPECT_EQ(Row(1), " User Name                   Balance");
  EXPECT_EQ(Cells(1, 30, 7), "Balance");
  for (int column = 1; column <= 37; ++column) {
    EXPECT_EQ(tp.Background(1, column), Colour(InverseBackground)) << "column " << column;
    EXPECT_EQ(tp.Foreground(1, column), Colour(HeadingColour)) << "column " << column;
  }
  EXPECT_EQ(tp.Background(1, 38), 0);

  EXPECT_EQ(Row(2), ListRow(longest, 65535));
  EXPECT_EQ(Row(3), ListRow("", 0));
  EXPECT_EQ(Row(4), ListRow("mixed Case", 7));
  // The 10 bytes of a partial record are no account: the pause follows.
  EXPECT_EQ(Row(5), kPausePrompt);
  EXPECT_EQ(Row(6), "");

  EXPECT_EQ(tp.Foreground(2, 2), Colour(SpecialMessages));
  EXPECT_EQ(tp.Foreground(2, 26), Colour(SpecialMessages));
  for (int row = 2; row <= 4; ++row) {
    EXPECT_EQ(tp.Foreground(row, 32), Colour(AlternateColour)) << "row " << row;
    EXPECT_EQ(tp.Background(row, 32), 0) << "row " << row;
  }
}

// The first pause comes after 23 rows, every later one after 22 more, and the
// list always ends with one more pause. Each script holds exactly as many
// keys as there must be pauses; a missing pause leaves a key over, an extra
// one hangs up.
TEST_F(SysopMenuTest, AccountListPausesPerScreenful) {
  struct Case {
    int accounts;
    int pauses;
  };
  for (const Case c :
       {Case{0, 1}, Case{22, 1}, Case{23, 2}, Case{44, 2}, Case{45, 3}, Case{67, 4}}) {
    SCOPED_TRACE(c.accounts);
    std::vector<std::vector<uint8_t>> records;
    records.reserve(c.accounts);
    for (int i = 0; i < c.accounts; ++i)
      records.push_back(AccountBytes("USER " + std::to_string(i), 1, 1));
    WriteAccounts(records);
    testing::ScreenSession session;
    testing::TestPlatform& fresh = session.tp;
    fresh.keys.Type(std::string(c.pauses, 'x'));
    fresh.keys.HangUpWhenExhausted();
    EXPECT_NO_THROW(ListAccounts(session.console, session.host, bank));
    EXPECT_EQ(fresh.keys.remaining(), 0u);
    EXPECT_EQ(fresh.keys.reads(), c.pauses);
  }
}

// Each pause stands right below the row that ends its screenful: hanging up
// at the first, second and third pause of a 45-account list shows the row of
// record 22, of record 44, and the pause after 44, above the prompt.
TEST_F(SysopMenuTest, AccountListPausesBelowTheRightRows) {
  std::vector<std::vector<uint8_t>> records;
  records.reserve(45);
  for (int i = 0; i < 45; ++i)
    records.push_back(AccountBytes("USER " + std::to_string(i), 100 + i, 1));
  WriteAccounts(records);
  struct Case {
    int keys_before_hang_up;
    std::string row_above_prompt;
  };
  const std::vector<Case> cases = {
      {0, ListRow("USER 22", 122)},
      {1, ListRow("USER 44", 144)},
      {2, std::string(kPausePrompt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys_before_hang_up);
    testing::ScreenSession session;
    testing::TestPlatform& fresh = session.tp;
    fresh.keys.Type(std::string(c.keys_before_hang_up, ' '));
    fresh.keys.HangUpWhenExhausted();
    EXPECT_THROW(ListAccounts(session.console, session.host, bank), CallerHangUp);
    EXPECT_EQ(fresh.Row(24), c.row_above_prompt);
    EXPECT_EQ(fresh.Row(25), kPausePrompt);
  }
  // The first screenful: the heading still on row 1, record 0 on row 2.
  testing::ScreenSession session;
  testing::TestPlatform& first = session.tp;
  first.keys.HangUpWhenExhausted();
  EXPECT_THROW(ListAccounts(session.console, session.host, bank), CallerHangUp);
  EXPECT_EQ(first.Row(1), " User Name                   Balance");
  EXPECT_EQ(first.Row(2), ListRow("USER 0", 100));
}

// The list read across the boundaries between the scan's reads: at every
// pause the row above the prompt is the record the pause follows, and the
// last row is the last whole record, never the partial one behind it. A
// record lost, repeated or misplaced at a boundary shifts the rows after it.
TEST_F(SysopMenuTest, AccountListAcrossReadBlocks) {
  // Keeps the row above the prompt (on the cursor's row) at every pause,
  // then plays a key.
  struct RowAtPause : Keyboard {
    explicit RowAtPause(Screen& s) : screen(s) {}
    KeyRead ReadByte() override {
      rows.push_back(screen.RowText(screen.WhereY() - 1));
      return KeyRead{KeyEvent::kByte, ' '};
    }
    Screen& screen;
    std::vector<std::string> rows;
  };
  auto trimmed = [](std::string row) { return row.erase(row.find_last_not_of(' ') + 1); };
  for (int count : testing::CountsAroundReadBlocks(300)) {
    SCOPED_TRACE(count);
    std::vector<std::vector<uint8_t>> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
      records.push_back(AccountBytes("USER " + std::to_string(i), static_cast<uint16_t>(i), 1));
    }
    WriteAccounts(records, /*tail=*/30);
    std::vector<std::string> expected;
    for (int n = 22; n < count; n += 22)
      expected.push_back(ListRow("USER " + std::to_string(n), n));
    if (count == 0) {
      expected.push_back(" User Name                   Balance");
    } else if ((count - 1) % 22 != 0 || count == 1) {
      expected.push_back(ListRow("USER " + std::to_string(count - 1), count - 1));
    } else {
      expected.push_back(std::string(kPausePrompt));  // the final pause right below the last one
    }

    Screen screen;
    RowAtPause keys(screen);
    testing::FaultyFileSystem files;
    testing::FakeMachine machine;
    SignalFlags signals;
    Platform platform{screen, keys, files, machine, signals};
    Console fresh{platform};
    Host fresh_host{platform};
    ListAccounts(fresh, fresh_host, bank);
    std::vector<std::string> rows;
    for (const std::string& row : keys.rows) rows.push_back(trimmed(row));
    EXPECT_EQ(rows, expected);
  }
}

TEST_F(SysopMenuTest, AccountListWithoutFileIsRuntimeFault) {
  try {
    ListAccounts(console, host, bank);
    ADD_FAILURE() << "no fault";
  } catch (const RuntimeFault& fault) {
    EXPECT_EQ(fault.number, 2);
    EXPECT_NE(fault.file.find("TOLVAR.DAT"), std::string::npos);
  }
  EXPECT_FALSE(testing::FileExists(bank.AccountFilePath()));
}

}  // namespace
}  // namespace tolvar
