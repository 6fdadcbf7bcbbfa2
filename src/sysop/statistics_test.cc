/*
 * Checks the rounding of both formatters on tables of values, then the finished screen against
 * real files in a directory of its own. A world object writes the user file and opens it; the test
 * itself then writes the account file, queues a key and lets the screen run. Parameterised cases
 * cover the two rows with ratios, one test goes through the whole layout with its colours, and the
 * last leaves the account file out.
 */
#include "sysop/statistics.h"

#include <gtest/gtest.h>

#include "host/host_config.h"
#include "host/user_file.h"
#include "platform/termination.h"
#include "testing/bank_world.h"
#include "testing/host_fixture.h"

namespace tolvar {
namespace {

using testing::BankWorld;
using testing::EncodeAll;
using testing::FixtureUser;
using testing::HostFixture;
using testing::MakeAccount;
using testing::WriteFileBytes;

// A host with `users` user records and the bank's files beside it; colour
// slot k shows as colour k.
struct Stats : BankWorld {
  // The order matters: the files must be on disk and the directory set before the host opens them.
  // A constructor cannot use ASSERT_TRUE, so the outcome goes into `ok` for the test to check.
  explicit Stats(int users) {
    HostFixture fixture;
    // The fixture's own users go first, so that the file holds exactly `users` records, none at
    // all for 0.
    fixture.users.clear();
    for (int i = 0; i < users; ++i) fixture.users.push_back(FixtureUser{"USER", 10, 60});
    fixture.Write(dir.path());
    SetConfigDir(host, dir.path());
    ok = OpenHostFiles(host) && OpenUserFile(host);
    // With a different colour in each slot, a cell drawn in the wrong role shows up, and the tests
    // can compare a cell with the ColourSlot value itself.
    for (int k = 1; k <= kColourSlotCount; ++k)
      bank.settings.Colours[k - 1] = static_cast<uint8_t>(k);
  }
  // The key is queued beforehand because the screen ends by waiting for one.
  void Show() {
    tp.keys.Type(" ");
    ShowUsageStatistics(console, host, bank);
  }
  bool ok = false;
};

TEST(FormatOneDecimalTest, RoundsOnTheSecondDecimalExactly) {
  // The cases sit on the edges of the rule: 99 / 2000 is 0.0495, whose second decimal 4 keeps it
  // at 0.0, while 100 / 2000 is 0.05 and goes up to 0.1. 9995 / 100 carries through both nines, -1
  // / 1440 must lose its minus, and the last numerator needs more than 32 bits.
  struct {
    int64_t numerator, denominator;
    const char* expected;
  } const cases[] = {
      {1000, 200, "5.0"},
      {1200, 8, "150.0"},
      {100, 16, "6.3"},
      {100, 2000, "0.1"},
      {99, 2000, "0.0"},
      {2880, 1440, "2.0"},
      {100, 1440, "0.1"},
      {196605, 1440, "136.5"},
      {100, 3, "33.3"},
      {200, 3, "66.7"},
      {0, 7, "0.0"},
      {9995, 100, "100.0"},
      {9994, 100, "99.9"},
      {5, 0, "0.0"},
      {-100, 16, "-6.3"},
      {-1, 1440, "0.0"},
      {INT64_C(214748364700), 1, "214748364700.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatOneDecimal(c.numerator, c.denominator), c.expected)
        << c.numerator << " / " << c.denominator;
  }
}

TEST(FormatOneDecimalTest, ADoubleRoundsOnItsDecimalDigits) {
  // 0.15 is stored slightly below its decimal value, yet must give 0.2. 6.249 stays at 6.2 because
  // only the second decimal, 4, decides; rounding digit by digit from the end would wrongly reach
  // 6.3.
  struct {
    double value;
    const char* expected;
  } const cases[] = {
      {6.25, "6.3"}, {0.05, "0.1"},   {0.04, "0.0"},    {150.0, "150.0"},   {0.0, "0.0"},
      {2.0, "2.0"},  {6.249, "6.2"},  {99.95, "100.0"}, {9.96, "10.0"},     {0.15, "0.2"},
      {1.45, "1.5"}, {-6.25, "-6.3"}, {-0.04, "0.0"},   {1e6, "1000000.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatOneDecimal(c.value), c.expected) << c.value;
}

// One account is written for each entry of `balances`. The label becomes part of the test's name,
// so it must be unique and made of letters and digits.
struct StatsCase {
  const char* label;
  int users;
  std::vector<uint16_t> balances;
  const char* users_row;
  const char* stored_row;
};

class UsageStatisticsTest : public ::testing::TestWithParam<StatsCase> {};

TEST_P(UsageStatisticsTest, UsersAndStoredRows) {
  const StatsCase& c = GetParam();
  Stats s(c.users);
  ASSERT_TRUE(s.ok);
  std::vector<AccountRecord> accounts;
  for (size_t i = 0; i < c.balances.size(); ++i)
    accounts.push_back(MakeAccount("A", c.balances[i]));
  // Written even when there are no accounts: an empty file counts as zero, a missing one is a
  // fault.
  WriteFileBytes(s.AccountPath(), EncodeAll(accounts));
  s.Show();
  EXPECT_EQ(s.tp.Row(6), c.users_row) << s.tp.Dump();
  EXPECT_EQ(s.tp.Row(7), c.stored_row) << s.tp.Dump();
}

// Listed by name, not as a dump of the case's bytes.
void PrintTo(const StatsCase& c, std::ostream* os) { *os << c.label; }
// The percentage and the days round separately. In AcrossReadBlocks 4065 accounts of 2000 users
// make 203.25, shown as 203.3, and 4065 x 65535 = 266399775 minutes make 184999.84 days, shown as
// 184999.8; a lost or doubled last account would change both rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageStatisticsTest,
    ::testing::Values(StatsCase{"TenOfTwoHundred", 200, std::vector<uint16_t>(10, 0),
                                "             Users: 10 of 200 = 5.0 % usage",
                                " Total Time Stored: 0 min = 0.0 days."},
                      StatsCase{"MoreAccountsThanUsers", 8, std::vector<uint16_t>(12, 240),
                                "             Users: 12 of 8 = 150.0 % usage",
                                " Total Time Stored: 2880 min = 2.0 days."},
                      StatsCase{"HalfRoundsUp",
                                16,
                                {100},
                                "             Users: 1 of 16 = 6.3 % usage",
                                " Total Time Stored: 100 min = 0.1 days."},
                      StatsCase{"FiveHundredthsRoundsUp",
                                2000,
                                {65535, 65535, 65535},
                                "             Users: 3 of 2000 = 0.2 % usage",
                                " Total Time Stored: 196605 min = 136.5 days."},
                      StatsCase{"OneOfTwoThousand",
                                2000,
                                {1},
                                "             Users: 1 of 2000 = 0.1 % usage",
                                " Total Time Stored: 1 min = 0.0 days."},
                      // One account more than the first reads of the scan hold together,
                      // so the last sits alone in a read of its own.
                      StatsCase{"AcrossReadBlocks", 2000, std::vector<uint16_t>(4065, 65535),
                                "             Users: 4065 of 2000 = 203.3 % usage",
                                " Total Time Stored: 266399775 min = 184999.8 days."},
                      StatsCase{"NoUsers",
                                0,
                                {},
                                "             Users: 0 of 0 = 0.0 % usage",
                                " Total Time Stored: 0 min = 0.0 days."}),
    [](const auto& info) { return std::string(info.param.label); });

// The two accounts add up to a balance of 30, 3 + 4 transactions and 5 + 6 minutes out. Their time
// in, 0x7FFFFFFF + 1, is one more than a signed 32-bit number holds and must wrap to the lowest
// one.
TEST(UsageStatisticsScreenTest, WholeScreenWithItsColoursAndWrappingTotals) {
  Stats s(3);
  ASSERT_TRUE(s.ok);
  std::vector<uint8_t> bytes =
      EncodeAll({MakeAccount("ANN", 10, 3, 0x7FFFFFFF, 5), MakeAccount("BOB", 20, 4, 1, 6)});
  bytes.resize(bytes.size() + 30, 0x77);  // a partial record counts for nothing
  // The filler bytes are not zero, so reading them as an account would disturb the totals.
  WriteFileBytes(s.AccountPath(), bytes);
  s.Show();
  SCOPED_TRACE(s.tp.Dump());

  const std::string blanks9(9, ' ');
  struct {
    int row;
    std::string text;
  } const rows[] = {
      {1, blanks9 + std::string(60, '\xDC')},
      {2, blanks9 + "              -=- Tolvar Usage Statistics -=-"},
      {3, blanks9 + std::string(60, '\xDF')},
      {4, ""},
      {5, ""},
      {6, "             Users: 2 of 3 = 66.7 % usage"},
      {7, " Total Time Stored: 30 min = 0.0 days."},
      {8, "     Total Time IN: -2147483648"},
      {9, "    Total Time OUT: 11"},
      {10, "Total Transactions: 7"},
      {11, ""},
      {12, "Press ANY key to continue..."},
  };
  for (const auto& r : rows) EXPECT_EQ(s.tp.Row(r.row), r.text) << "row " << r.row;

  // The labels of rows 6 to 10 are 20 characters long, so each first number starts in column 21.
  // In row 6 the 2 is followed by " of " from 22, the 3 at 26, " = " from 27, 66.7 from 30 and the
  // rest from 34.
  struct {
    int row, column, foreground, background;
  } const cells[] = {
      {1, 10, AlternateColour, 0},  {2, 30, InverseText, InverseBackground},
      {6, 1, NormalText, 0},        {6, 21, InverseText, 0},
      {6, 22, NormalText, 0},       {6, 26, SpecialMessages, 0},
      {6, 28, NormalText, 0},       {6, 30, SpecialMessages, 0},
      {6, 34, NormalText, 0},       {7, 21, InverseText, 0},
      {7, 24, NormalText, 0},       {7, 30, SpecialMessages, 0},
      {7, 34, NormalText, 0},       {8, 21, SpecialMessages, 0},
      {9, 21, SpecialMessages, 0},  {10, 1, NormalText, 0},
      {10, 21, SpecialMessages, 0},
  };
  for (const auto& c : cells) {
    EXPECT_EQ(s.tp.Foreground(c.row, c.column), c.foreground) << c.row << "," << c.column;
    EXPECT_EQ(s.tp.Background(c.row, c.column), c.background) << c.row << "," << c.column;
  }
  // The one queued key was taken by the closing prompt.
  EXPECT_EQ(s.tp.keys.remaining(), 0u);
  EXPECT_EQ(s.AccountBytes(), bytes) << "the statistics only read";
}

// Calls the screen directly, with no key queued, since the fault must come from the account scan,
// ahead of the closing prompt. It has to name the account file.
TEST(UsageStatisticsScreenTest, AMissingAccountFileIsAFault) {
  Stats s(3);
  ASSERT_TRUE(s.ok);
  try {
    ShowUsageStatistics(s.console, s.host, s.bank);
    FAIL() << "no fault raised";
  } catch (const RuntimeFault& fault) {
    EXPECT_EQ(fault.number, 2);
    EXPECT_EQ(fault.file, s.AccountPath());
  }
}

}  // namespace
}  // namespace tolvar
