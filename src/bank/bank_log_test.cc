/*
 * Checks the bank's log from both ends: the text that the formatting functions build, what
 * ParseLogLine takes back or refuses, and what AppendBankLog leaves on disk. The formatting and
 * parsing tests work on strings alone, with the date, time and node passed in. The append tests go
 * through LogWorld, which answers the DOS clock interrupts from its own fields, so a stamp is
 * known beforehand and can be moved between two lines. Expected lines are mostly spelled out in
 * full, so a change to the log's format has to be made here as well.
 */
#include "bank/bank_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "host/host_config.h"
#include "platform/coding.h"
#include "platform/dos_error.h"
#include "platform/file_system.h"
#include "testing/bank_world.h"

namespace tolvar {
namespace {

using testing::BankWorld;
using testing::EncodeAll;
using testing::FileOperation;
using testing::MakeAccount;
using testing::ReadFileBytes;
using testing::SetUserName;
using testing::WriteFileBytes;

// The arguments follow the order in which a line shows them, each change as before and then after.
// Nothing checks that the amount agrees with the balances, so a test may pass values that no real
// transaction would give, just to reach a field's limits.
BankLogEntry Entry(BankEvent event, std::string account, int32_t amount, uint16_t balance_before,
                   uint16_t balance_after, int16_t session_before, int16_t session_after,
                   int16_t today_before, int16_t today_after) {
  BankLogEntry entry;
  entry.event = event;
  entry.account = std::move(account);
  entry.amount = amount;
  entry.balance_before = balance_before;
  entry.balance_after = balance_after;
  entry.session_before = session_before;
  entry.session_after = session_after;
  entry.today_before = today_before;
  entry.today_after = today_after;
  // Only a settings save logs these; every other event must leave them out.
  entry.settings.MaxTime = 120;
  entry.settings.MaxOut = 60;
  entry.settings.MaxTotal = 100;
  return entry;
}

// Turns a file's raw bytes into a string, so that a failed comparison with an expected log prints
// as text.
std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(BankLogTest, EachEventIsOneLineWithItsFieldsInOrder) {
  // Some times carry hundredths (99 and 50) that must not show up, since a stamp stops at whole
  // seconds. The 1999 case has single digits throughout, so it fails if the zero padding is lost:
  // 0, 7, 9 must come out as 00:07:09.
  const struct {
    DosDate date;
    DosTime time;
    int node;
    const char* caller;
    BankLogEntry entry;
    const char* line;
  } cases[] = {
      {{2026, 12, 22},
       {11, 40, 5, 99},
       1,
       "JOHN CALLER",
       Entry(BankEvent::kDeposit, "JOHN CALLER", 10, 25, 35, 40, 30, 65, 55),
       "2026-12-22T11:40:05 node=1 caller=\"JOHN CALLER\" event=deposit account=\"JOHN CALLER\" "
       "amount=10 balance=25>35 session=40>30 today=65>55\n"},
      {{1999, 1, 2},
       {0, 7, 9, 0},
       12,
       "ANN",
       Entry(BankEvent::kWithdrawal, "ANN", 20, 35, 15, 30, 50, 55, 75),
       "1999-01-02T00:07:09 node=12 caller=\"ANN\" event=withdrawal account=\"ANN\" "
       "amount=20 balance=35>15 session=30>50 today=55>75\n"},
      {{2026, 3, 1},
       {23, 59, 59, 50},
       2,
       "THE SYSOP",
       Entry(BankEvent::kBalanceEdit, "ANN", -15, 40, 25, 40, 40, 65, 65),
       "2026-03-01T23:59:59 node=2 caller=\"THE SYSOP\" event=balance-edit account=\"ANN\" "
       "amount=-15 balance=40>25 session=40>40 today=65>65\n"},
      {{2026, 12, 22},
       {11, 40, 5, 0},
       1,
       "THE SYSOP",
       Entry(BankEvent::kSettingsSave, "THE SYSOP", 0, 5, 5, 40, 40, 65, 65),
       "2026-12-22T11:40:05 node=1 caller=\"THE SYSOP\" event=settings-save account=\"THE SYSOP\" "
       "amount=0 balance=5>5 session=40>40 today=65>65 MaxTime=120 MaxOut=60 MaxTotal=100\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatBankLogLine(c.date, c.time, c.node, c.caller, c.entry), c.line);
  }
}

// What the writer writes, the reader reads back field for field: the one
// definition of the fields cannot drift between them.
TEST(BankLogTest, ParseLogLineReadsBackEveryEventTheWriterWrites) {
  // Four of the five bytes need an escape, one for each reason: the quote, the backslash, a
  // control byte and a byte above 7Eh. Only the Z stands for itself, so the name takes 4 * 4 + 1 =
  // 17 characters in the line.
  const std::string odd_name("Z\"\\\x01\xFF", 5);
  for (const BankEvent event : {BankEvent::kDeposit, BankEvent::kWithdrawal,
                                BankEvent::kBalanceEdit, BankEvent::kSettingsSave}) {
    // The balances and the session minutes sit exactly on the ends of the ranges ParseLogLine
    // accepts, 0 to 65535 and -32768 to 32767, and so does node 65535 below. A limit drawn one too
    // tight in the reader fails here.
    const BankLogEntry entry = Entry(event, odd_name, -7, 65535, 0, -32768, 32767, 5, -5);
    std::string text = FormatBankLogLine({2031, 2, 28}, {23, 59, 58, 0}, 65535, "THE SYSOP", entry);
    // ParseLogLine takes a line without its line end; a "\n" left on would count as something
    // after the last field and the line would be refused.
    text.pop_back();
    // The texts in the parsed line are views into the string it was read from, so that string has
    // to stay alive and unchanged until the last check.
    LogLine line;
    ASSERT_TRUE(ParseLogLine(text, line)) << text;
    EXPECT_FALSE(line.ending);
    EXPECT_EQ(line.event, event);
    EXPECT_EQ(line.stamp.Text(), "2031-02-28T23:59:58");
    EXPECT_EQ(line.node, 65535);
    EXPECT_EQ(line.caller, "THE SYSOP");
    EXPECT_EQ(line.account, EscapedLogText(odd_name));
    EXPECT_EQ(line.account, "Z\\x22\\x5C\\x01\\xFF");
    EXPECT_EQ(line.amount, -7);
    EXPECT_EQ(line.balance_before, 65535);
    EXPECT_EQ(line.balance_after, 0);
    EXPECT_EQ(line.session_before, -32768);
    EXPECT_EQ(line.session_after, 32767);
    EXPECT_EQ(line.today_before, 5);
    EXPECT_EQ(line.today_after, -5);
    // The reader touches the limits only for a settings save; for the other events they keep the
    // defaults of LogLine, so there is nothing to compare.
    if (event == BankEvent::kSettingsSave) {
      EXPECT_EQ(line.settings.MaxTime, 120);
      EXPECT_EQ(line.settings.MaxOut, 60);
      EXPECT_EQ(line.settings.MaxTotal, 100);
    }
  }
  std::string ending =
      FormatEndingLogLine({2026, 12, 22}, {11, 40, 5, 0}, 0, "", 2, "READ Error 5 on \"X\"");
  ending.pop_back();
  LogLine line;
  ASSERT_TRUE(ParseLogLine(ending, line)) << ending;
  EXPECT_TRUE(line.ending);
  EXPECT_EQ(line.exit_code, 2);
  EXPECT_EQ(line.caller, "");
  EXPECT_EQ(line.cause, "READ Error 5 on \\x22X\\x22");
}

// Days from 1970 there and back, across leap days and centuries.
TEST(BankLogTest, AStampsDayNumberGoesBackToItsDate) {
  // 2000-02-29 is the last day of a 400-year era, whose years are counted from March: day_of_era
  // is 146096. FromDay then takes (146096 - 100 + 4 - 1) / 365 = 399 as the year of the era;
  // without the final - 1 it would get 400 and a wrong date. 2100-03-01 follows a February without
  // a leap day, and 1969-12-31 needs a number below zero.
  for (const auto& [year, month, day, number] :
       {std::tuple{1970, 1, 1, 0}, std::tuple{2000, 2, 29, 11016}, std::tuple{2026, 12, 22, 20809},
        std::tuple{2100, 3, 1, 47541}, std::tuple{1969, 12, 31, -1}}) {
    LogStamp stamp;
    stamp.year = year;
    stamp.month = month;
    stamp.day = day;
    EXPECT_EQ(stamp.Day(), number) << stamp.DateText();
    EXPECT_EQ(LogStamp::FromDay(number).DateText(), stamp.DateText());
  }
}

TEST(BankLogTest, ParseLogLineRefusesWhatTheWriterNeverWrites) {
  const std::string good =
      "2026-12-22T11:40:05 node=1 caller=\"JOHN\" event=deposit account=\"JOHN\" amount=10 "
      "balance=25>35 session=40>30 today=65>55";
  LogLine line;
  // The untouched line has to parse first. Otherwise the refusals below could all come from one
  // mistake in this text and would prove nothing about the single change made in each.
  ASSERT_TRUE(ParseLogLine(good, line));
  // Replaces the first match only, so "25>35" hits the balance, and "JOHN" with its quotes and "
  // event" after it picks the caller, not the account. The text searched for must occur in the
  // good line: if find misses, replace throws std::out_of_range.
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The line cut short loses exactly the 12 characters of " today=65>55", so what remains is well
  // formed and only the missing field can refuse it. In "amount=1O" the number is read as 1, and
  // it is the letter left over that stops the next key from matching.
  for (const std::string& bad : {
           // Shorter than the 19 characters of a stamp, so it must be turned away before any fixed
           // position in it is looked at.
           std::string(""),
           good.substr(0, good.size() - 1) + "x",  // trailing junk
           good + " ",                             // a blank after the end
           good.substr(0, good.size() - 12),       // cut short
           with("2026-12-22", "2026-13-22"),       // no such month
           with("T11", " 11"),                     // not the stamp's shape
           with("event=deposit", "event=gift"),    // no such event
           with("amount=10 balance", "balance"),   // a field missing
           with("balance=25>35 session=40>30", "session=40>30 balance=25>35"),  // order
           with("25>35", "25>65536"),                                           // beyond the field
           with("\"JOHN\" event", "\"JO\\xg1N\" event"),                        // a bad escape
           with("\"JOHN\" event", "\"JO\\x1aN\" event"),                        // lower-case hex
           with("\"JOHN\" event", "\"JO\tHN\" event"),  // a raw control byte
           with("\"JOHN\" event", "\"JOHN event"),      // no closing quote
           with("amount=10", "amount=1O"),              // not a number
           with("amount=10", "amount=--10"),
       }) {
    // Only the result counts here: a refused line may leave some fields of the parsed one already
    // overwritten, which is why nothing else is checked after a failure.
    EXPECT_FALSE(ParseLogLine(bad, line)) << bad;
  }
}

TEST(BankLogTest, NamesShowEveryByteThatIsNotPlainPrintableAsHex) {
  // A tab, a line end, a quote, a backslash, DEL and CP437 letters (0x80, 0x94).
  const std::string caller = "A\tB\"C\\D\x7F\x80\n\x94Z ~";
  BankLogEntry entry =
      Entry(BankEvent::kBalanceEdit, std::string("\x01x\xFF", 3), 0, 0, 0, 0, 0, 0, 0);
  const std::string line = FormatBankLogLine({2026, 1, 1}, {}, 1, caller, entry);
  // The blank and the tilde near the caller's end are the first and last printable ASCII
  // characters, 20h and 7Eh, and must stay plain, while 7Fh, just past them, is escaped.
  EXPECT_EQ(
      line,
      "2026-01-01T00:00:00 node=1 caller=\"A\\x09B\\x22C\\x5CD\\x7F\\x80\\x0A\\x94Z ~\" "
      "event=balance-edit account=\"\\x01x\\xFF\" amount=0 balance=0>0 session=0>0 today=0>0\n");
}

// The largest line there can be: the longest names, every byte escaped, and
// every number at its widest.
TEST(BankLogTest, TheLongestLineStaysOnePrintableLineBelowTheAtomicAppendLimit) {
  // Far longer than kLoggedNameLimit, so the cut is tested too: 36 bytes are kept and each becomes
  // four characters, which with the quotes makes 146 for each of the two names.
  const std::string name(255, '\xFF');
  // INT32_MIN is the widest amount, 11 characters with its sign. ParseLogLine would refuse it as
  // out of range; this line is built only for its length.
  BankLogEntry entry = Entry(BankEvent::kSettingsSave, name, INT32_MIN, 65535, 65535, INT16_MIN,
                             INT16_MIN, INT16_MIN, INT16_MIN);
  entry.settings.MaxTime = entry.settings.MaxOut = entry.settings.MaxTotal = 65535;
  // Register-wide date and time: what a machine could answer at worst.
  const std::string line =
      FormatBankLogLine({65535, 255, 255}, {255, 255, 255, 255}, INT_MIN, name, entry);
  // By the widths of its fields the line comes to 495 bytes, line end included. A new field or a
  // larger kLoggedNameLimit uses up what is left below the limit.
  EXPECT_LT(line.size(), kAtomicAppendLimit);
  EXPECT_EQ(line.back(), '\n');
  // Stops before the line end, the one byte that is not printable. A raw byte of 80h or above
  // fails whether char is signed, where it is negative, or unsigned.
  EXPECT_TRUE(
      std::all_of(line.begin(), line.end() - 1, [](char c) { return c >= 0x20 && c < 0x7F; }));
  std::string cut;
  for (size_t i = 0; i < kLoggedNameLimit; ++i) cut += "\\xFF";
  // The closing quote directly after the last escape shows that the name was cut to its first 36
  // bytes, not shortened to fit with "..." at its end.
  EXPECT_NE(line.find(" caller=\"" + cut + "\" "), std::string::npos) << line;
  EXPECT_NE(line.find(" account=\"" + cut + "\" "), std::string::npos) << line;
}

// A caller on node 3 whose machine says the date and time the test sets.
struct LogWorld : BankWorld {
  DosDate date{2026, 12, 22};
  DosTime time{11, 40, 5, 0};
  // A midnight that falls between the next date read and the time read.
  bool midnight_after_date_read = false;

  LogWorld() {
    SetUserName(host.user_record, "JOHN CALLER");
    EncodeI16(host.config.image, host_config_offsets::kNodeNumber, 3);
    // The handler keeps a pointer to this object, so a LogWorld must stay where it was built.
    // Functions 2Ah and 2Ch of interrupt 21h answer in the registers as DOS does: year in CX,
    // month and day in DH and DL; hour and minute in CH and CL, second and hundredths in DH and
    // DL.
    tp.machine.OnInterrupt(0x21, [this](Registers& r) {
      if (r.ah() == 0x2A) {
        r.cx = static_cast<uint16_t>(date.year);
        r.set_dh(static_cast<uint8_t>(date.month));
        r.set_dl(static_cast<uint8_t>(date.day));
        // The registers already hold the old day when the clock moves, so the caller sees the old
        // date first and the new time next. The flag clears itself, so the clock jumps once.
        if (midnight_after_date_read) {
          midnight_after_date_read = false;
          // Does not carry into the next month, so a test using this must not start from a month's
          // last day.
          date.day += 1;
          time = DosTime{0, 0, 0, 1};
        }
      } else if (r.ah() == 0x2C) {
        r.set_ch(static_cast<uint8_t>(time.hour));
        r.set_cl(static_cast<uint8_t>(time.minute));
        r.set_dh(static_cast<uint8_t>(time.second));
        r.set_dl(static_cast<uint8_t>(time.hundredths));
      }
    });
  }
  std::string Log() const { return Text(ReadFileBytes(bank.LogFilePath())); }
};

TEST(BankLogTest, AppendBankLogAddsALineToTheLogBesideTheAccounts) {
  LogWorld w;
  EXPECT_EQ(w.bank.LogFilePath(), w.dir.File("TOLVAR.LOG"));
  WriteFileBytes(w.bank.LogFilePath(), {'o', 'l', 'd', '\n'});  // what the log held is kept

  AppendBankLog(w.host, w.bank,
                Entry(BankEvent::kDeposit, "JOHN CALLER", 10, 25, 35, 40, 30, 65, 55));
  w.time = DosTime{11, 41, 0, 0};
  AppendBankLog(w.host, w.bank,
                Entry(BankEvent::kWithdrawal, "JOHN CALLER", 5, 35, 30, 30, 35, 55, 60));
  // Midnight between the date and the time: the line takes the new day.
  w.time = DosTime{23, 59, 59, 99};
  // The first date read gives the 22nd, the time read then gives 00:00:00, and the second date
  // read gives the 23rd. Without that second read the line would say 2026-12-22T00:00:00, almost a
  // day too early.
  w.midnight_after_date_read = true;
  AppendBankLog(w.host, w.bank,
                Entry(BankEvent::kDeposit, "JOHN CALLER", 1, 30, 31, 35, 34, 60, 59));

  EXPECT_EQ(
      w.Log(),
      "old\n"
      "2026-12-22T11:40:05 node=3 caller=\"JOHN CALLER\" event=deposit account=\"JOHN CALLER\" "
      "amount=10 balance=25>35 session=40>30 today=65>55\n"
      "2026-12-22T11:41:00 node=3 caller=\"JOHN CALLER\" event=withdrawal account=\"JOHN CALLER\" "
      "amount=5 balance=35>30 session=30>35 today=55>60\n"
      "2026-12-23T00:00:00 node=3 caller=\"JOHN CALLER\" event=deposit account=\"JOHN CALLER\" "
      "amount=1 balance=30>31 session=35>34 today=60>59\n");
  // One append for each line: a line written in pieces could be mixed with another node's.
  EXPECT_EQ(w.tp.files.Calls(FileOperation::kAppend, "TOLVAR.LOG"), 3);
}

// A log that cannot be written loses its line; the bank's files, the screen
// and the host's state stay exactly as they were.
TEST(BankLogTest, ALogThatCannotBeWrittenLosesTheLineAndNothingElse) {
  LogWorld w;
  WriteFileBytes(w.AccountPath(), EncodeAll({MakeAccount("JOHN CALLER", 35, 7, 100, 50)}));
  const std::vector<uint8_t> accounts = w.AccountBytes();
  const std::string screen = w.tp.Dump();
  // AppendBankLog gets the host by a reference it could write through, so copies are kept to
  // compare with afterwards.
  const HostConfig config = w.host.config;
  const HostUserRecord user = w.host.user_record;
  const BankLogEntry entry = Entry(BankEvent::kDeposit, "JOHN CALLER", 10, 25, 35, 40, 30, 65, 55);

  // A full disk, as the file system reports it, then a directory where the
  // log should be, which really fails.
  w.tp.files.Fail(FileOperation::kAppend, "TOLVAR.LOG", {kDosDiskFull});
  EXPECT_NO_THROW(AppendBankLog(w.host, w.bank, entry));
  EXPECT_FALSE(testing::FileExists(w.bank.LogFilePath()));
  // A directory cannot be opened for writing whatever the user's rights, so this also fails when
  // the tests run as root, where a read-only file would not.
  ASSERT_EQ(::mkdir(w.bank.LogFilePath().c_str(), 0755), 0);
  EXPECT_NO_THROW(AppendBankLog(w.host, w.bank, entry));

  // One attempt for each call: a failed append is not tried again.
  EXPECT_EQ(w.tp.files.Calls(FileOperation::kAppend, "TOLVAR.LOG"), 2);
  EXPECT_EQ(w.tp.files.Calls(FileOperation::kWrite, ""), 0);
  EXPECT_EQ(w.tp.files.Calls(FileOperation::kCreate, ""), 0);
  EXPECT_EQ(w.AccountBytes(), accounts);
  EXPECT_EQ(w.tp.Dump(), screen);
  EXPECT_EQ(w.host.config.image, config.image);
  EXPECT_EQ(w.host.user_record.bytes, user.bytes);
}

}  // namespace
}  // namespace tolvar
