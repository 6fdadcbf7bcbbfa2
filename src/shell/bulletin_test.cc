/*
 * Checks the statistics bulletin at two levels: the bytes BulletinText draws from totals given by
 * hand, and the file WriteBulletin makes from an account file in a test bank. The second test runs
 * a success and then a failure over the same path, so its last checks rely on the bytes read after
 * the success.
 */
#include "shell/bulletin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bank/settings.h"
#include "testing/bank_world.h"

namespace tolvar {
namespace {

using testing::EncodeAll;
using testing::MakeAccount;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Moves on by one character, so overlapping finds would count too; a CR LF pair cannot overlap
  // itself.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

BankSettings Colours() {
  BankSettings settings;
  settings.Colours = {7, 15, 1, 14, 11, 14, 10, 11, 12, 9, 14};
  // 0x0C is colour 4 with the bright bit: Sgr writes ;1 for the bit, maps 4 to ANSI 1 and takes
  // background 0, giving 0;1;31;40.
  settings.Colours[SpecialMessages - 1] = 0x0C;  // bright red figures
  return settings;
}

TEST(BulletinTest, TheStatisticsScreenAsAnsiInTheBanksColoursOrAsPlainAscii) {
  testing::BankWorld world;
  AccountTotals totals;
  totals.accounts = 3;
  // 2880 minutes are two days of 1440, and also 4000 in less 1120 out.
  totals.balance = 2880;
  totals.time_in = 4000;
  totals.time_out = 1120;
  totals.transactions = 77;
  const std::string ansi = BulletinText(world.tp.platform, Colours(), totals, BulletinForm::kAnsi);
  const std::string ascii =
      BulletinText(world.tp.platform, Colours(), totals, BulletinForm::kAscii);

  for (const std::string* text : {&ansi, &ascii}) {
    // The last row has no line end, so 24 rows hold 23.
    EXPECT_EQ(Count(*text, "\r\n"), 23u) << "24 rows";
    EXPECT_NE(text->find("Tolvar Usage Statistics"), std::string::npos);
    EXPECT_NE(text->find("Users: "), std::string::npos);
    EXPECT_EQ(text->find(" of "), std::string::npos) << "no host: no share of its users";
  }
  EXPECT_TRUE(ansi.starts_with("\x1b[0m\x1b[2J\x1b[H"));
  // The days in SpecialMessages (12: bright red), the banner's rules as
  // CP437 half blocks.
  EXPECT_NE(ansi.find("\x1b[0;1;31;40m2.0"), std::string::npos) << ansi;
  EXPECT_NE(ansi.find("\xDC\xDC\xDC"), std::string::npos);

  // A CP437 byte above 0x7F fails here whether char is signed, and so negative, or unsigned.
  EXPECT_TRUE(std::all_of(ascii.begin(), ascii.end(), [](char c) {
    return c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F);
  }));
  EXPECT_NE(ascii.find("Total Time Stored: 2880 min = 2.0 days."), std::string::npos) << ascii;
  EXPECT_NE(ascii.find("Total Transactions: 77"), std::string::npos);
  EXPECT_NE(ascii.find("=========="), std::string::npos);
}

TEST(BulletinTest, WrittenWholeInPlaceOrNotAtAll) {
  testing::BankWorld world;
  WriteFileBytes(world.AccountPath(),
                 EncodeAll({MakeAccount("ANN", 30, 2, 40, 10), MakeAccount("BOB", 5, 1, 5, 0)}));
  const std::string path = world.dir.File("TOLSTATS.ANS");
  std::string error;
  ASSERT_TRUE(WriteBulletin(world.host, world.bank, path, BulletinForm::kAscii, error)) << error;
  const std::vector<uint8_t> first = ReadFileBytes(path);
  const std::string text(first.begin(), first.end());
  EXPECT_NE(text.find("Users: 2"), std::string::npos) << text;
  EXPECT_NE(text.find("Total Time Stored: 35 min"), std::string::npos) << text;
  EXPECT_FALSE(testing::FileExists(path + ".new"));
  EXPECT_FALSE(testing::FileExists(world.SettingsPath())) << "the bulletin made TOLVACON.FIG";

  // A bank whose account file cannot be read keeps the last bulletin whole.
  std::remove(world.AccountPath().c_str());
  // Summing the accounts fails before the new file is made. The form asked for is now ANSI, so a
  // replaced bulletin could not equal the ASCII bytes kept in first.
  EXPECT_FALSE(WriteBulletin(world.host, world.bank, path, BulletinForm::kAnsi, error));
  EXPECT_NE(error.find("TOLVAR.DAT"), std::string::npos) << error;
  EXPECT_EQ(ReadFileBytes(path), first);
  EXPECT_FALSE(testing::FileExists(path + ".new"));
}

}  // namespace
}  // namespace tolvar
