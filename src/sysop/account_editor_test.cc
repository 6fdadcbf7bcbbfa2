#include "sysop/account_editor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/termination.h"
#include "testing/bank_world.h"
#include "testing/faulty_file_system.h"
#include "testing/sysop_world.h"

namespace tolvar {
namespace {

using testing::AccountBytes;
using testing::BalanceAt;
using testing::kPausePrompt;

// The editor writes below the sysop menu, from where its command bar leaves
// the cursor: column 1 of the description row 6. Its rows are then 8 (name),
// 9 (found or not), 10 (user), 11 (balance), 12 (blank) and 13 (question).
class AccountEditorTest : public testing::SysopScreenTest {
 protected:
  void Run(testing::ScreenSession& session) {
    session.tp.screen.GotoXY(1, 6);
    EditAccountBalance(session.console, session.host, bank);
  }
  void Run() {
    tp.screen.GotoXY(1, 6);
    EditAccountBalance(console, host, bank);
  }
  // Sentinel caller record, to tell whether the editor reloaded it.
  void MarkCallerAccount() {
    bank.account.Name.Assign("SENTINEL");
    bank.account.Balance = 4321;
    bank.AccountIndex = 99;
  }
};

// Typed in small letters, the name is looked for in capitals; the first of
// two accounts of that name is edited, and only its two balance bytes change.
// The caller is BOB, so the reload brings the new balance to the main screen.
TEST_F(AccountEditorTest, YesRewritesOnlyTheBalanceOfTheFirstMatch) {
  const std::vector<uint8_t> before =
      WriteAccounts({AccountBytes("ALICE", 10, 1), AccountBytes("THE SYSOP", 100, 2),
                     AccountBytes("BOB", 20, 3), AccountBytes("BOB", 30, 4)},
                    /*tail=*/7);
  testing::SetUserName(host, "BOB");
  MarkCallerAccount();
  keys().Type("bob\r").Enter().Type("777\r");
  Run();
  EXPECT_EQ(keys().remaining(), 0u);

  std::vector<uint8_t> expected = before;
  expected[2 * 52 + 26] = 777 & 0xFF;
  expected[2 * 52 + 27] = 777 >> 8;
  EXPECT_EQ(AccountFile(), expected);

  EXPECT_EQ(bank.AccountIndex, 2);
  EXPECT_EQ(bank.account.Name.view(), "BOB");
  EXPECT_EQ(bank.account.Balance, 777);
  // The edit is told in the bank's log, with the sysop's own call time.
  const std::vector<std::string> log = testing::LogLines(bank);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(testing::LogLineTells(log[0],
                                    "caller=\"BOB\" event=balance-edit account=\"BOB\" amount=757 "
                                    "balance=20>777 session=0>0 today=0>0"));

  EXPECT_EQ(Row(8), "User to Edit: BOB");
  EXPECT_EQ(tp.Foreground(8, 1), Colour(NormalText));
  EXPECT_EQ(Row(9), "Record Found.");
  EXPECT_EQ(tp.Foreground(9, 1), Colour(HeadingColour));
  EXPECT_EQ(Row(10), "   User: BOB");
  EXPECT_EQ(tp.Foreground(10, 1), Colour(NormalText));
  EXPECT_EQ(tp.Foreground(10, 10), Colour(SpecialMessages));
  // The field opened over the balance figure and left the new one there,
  // right-aligned in its five columns.
  EXPECT_EQ(Row(11), "Balance:   777");
  EXPECT_EQ(tp.Foreground(11, 12), Colour(InverseText));
  EXPECT_EQ(tp.Background(11, 12), 0);
  EXPECT_EQ(Row(12), "");
  EXPECT_EQ(Row(13), "Adjust? Yes");
  EXPECT_EQ(tp.screen.WhereY(), 12);
}

TEST_F(AccountEditorTest, NoWritesNothingButReloadsTheCaller) {
  const std::vector<uint8_t> before =
      WriteAccounts({AccountBytes("ALICE", 10, 1), AccountBytes("THE SYSOP", 100, 2)});
  MarkCallerAccount();
  keys().Type("ALICE\r").Type("n");
  Run();
  EXPECT_EQ(keys().remaining(), 0u);

  EXPECT_EQ(AccountFile(), before);
  EXPECT_TRUE(testing::LogLines(bank).empty());
  EXPECT_EQ(bank.AccountIndex, 1);
  EXPECT_EQ(bank.account.Name.view(), "THE SYSOP");
  EXPECT_EQ(bank.account.Balance, 100);

  EXPECT_EQ(Row(11), "Balance: 10");
  EXPECT_EQ(tp.Foreground(11, 1), Colour(NormalText));
  EXPECT_EQ(tp.Foreground(11, 10), Colour(AlternateColour));
  EXPECT_EQ(Row(13), "Adjust? No");
}

// A name that matches nothing changes nothing, not even the caller record.
TEST_F(AccountEditorTest, NotFoundReportsAndLeavesEverything) {
  const std::vector<uint8_t> before =
      WriteAccounts({AccountBytes("alice", 10, 1), AccountBytes("THE SYSOP", 100, 2)});
  struct Case {
    const char* why;
    std::string keys;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"no such account", "carol\r", "CAROL"},
      {"empty entry", "\r", ""},
      {"stored in small letters, typed the same", "alice\r", "ALICE"},
      {"one letter short", "THE SYSO\r", "THE SYSO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::ScreenSession session;
    MarkCallerAccount();
    session.tp.keys.Type(c.keys).Type(" ");
    Run(session);
    EXPECT_EQ(session.tp.keys.remaining(), 0u);

    // Row() drops trailing blanks, so an empty entry leaves "User to Edit:".
    EXPECT_EQ(session.tp.Row(8), c.shown.empty() ? "User to Edit:" : "User to Edit: " + c.shown);
    EXPECT_EQ(session.tp.Row(9), "User not found.  Use the View command for a list of users.");
    EXPECT_EQ(session.tp.Foreground(9, 1), Colour(ErrorMessages));
    EXPECT_EQ(session.tp.Row(10), kPausePrompt);
    EXPECT_EQ(AccountFile(), before);
    EXPECT_EQ(bank.account.Name.view(), "SENTINEL");
    EXPECT_EQ(bank.AccountIndex, 99);
  }
}

// The field holds the balance to 0..65530; a refusal starts again from the
// current balance, and Esc stores 0.
TEST_F(AccountEditorTest, BalanceFieldBounds) {
  struct Case {
    std::string field_keys;
    uint16_t stored;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"65530\r", 65530, false}, {"65531\r\r", 500, true}, {"99999\r3\r", 3, true},
      {"0\r", 0, false},         {"\x1b", 0, false},       {"\r", 500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field_keys);
    const std::vector<uint8_t> before =
        WriteAccounts({AccountBytes("ALICE", 10, 1), AccountBytes("THE SYSOP", 500, 2)});
    testing::ScreenSession session;
    session.tp.keys.Type("the sysop\r").Enter().Type(c.field_keys);
    Run(session);
    EXPECT_EQ(session.tp.keys.remaining(), 0u);

    std::vector<uint8_t> expected = before;
    expected[52 + 26] = static_cast<uint8_t>(c.stored);
    expected[52 + 27] = static_cast<uint8_t>(c.stored >> 8);
    EXPECT_EQ(AccountFile(), expected);
    EXPECT_EQ(BalanceAt(AccountFile(), 1), c.stored);
    EXPECT_EQ(bank.account.Balance, c.stored);
    EXPECT_EQ(session.tp.machine.total_delay_ms() > 0, c.refused);
  }
}

// Failures on the account file are runtime faults naming it, and a failed
// write leaves the file as it was.
TEST_F(AccountEditorTest, FileFailuresAreRuntimeFaults) {
  struct Case {
    testing::FileOperation operation;
    int code;
    std::string keys;
  };
  const std::vector<Case> cases = {
      {testing::FileOperation::kOpen, 5, "ALICE\r"},
      {testing::FileOperation::kRead, 30, "ALICE\r"},
      {testing::FileOperation::kWrite, 5, "ALICE\r\r1\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::vector<uint8_t> before = WriteAccounts({AccountBytes("ALICE", 10, 1)});
    testing::ScreenSession session;
    session.tp.files.Fail(c.operation, "TOLVAR.DAT", {c.code});
    session.tp.keys.Type(c.keys);
    try {
      Run(session);
      ADD_FAILURE() << "no fault";
    } catch (const RuntimeFault& fault) {
      EXPECT_EQ(fault.number, c.code);
      EXPECT_EQ(fault.file, bank.AccountFilePath());
    }
    EXPECT_EQ(AccountFile(), before);
  }

  // No account file at all: file not found.
  testing::ScreenSession session;
  session.tp.keys.Type("ALICE\r");
  std::remove(bank.AccountFilePath().c_str());
  try {
    Run(session);
    ADD_FAILURE() << "no fault";
  } catch (const RuntimeFault& fault) {
    EXPECT_EQ(fault.number, 2);
  }
  EXPECT_FALSE(testing::FileExists(bank.AccountFilePath()));
}

}  // namespace
}  // namespace tolvar
