/*
 * Runs the log reader on files written to a temporary directory and compares the lines and the
 * error it ends with. ReadAll does the open, the loop and the copying for whole-file checks, while
 * batches and a missing file use a reader directly. The inputs cover plain and gzip logs, lines at
 * the length limit, and compressed data that is cut, damaged or followed by other bytes.
 */
#include "bank/log_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/audit_books.h"
#include "testing/temp_dir.h"
#include "testing/test_platform.h"

namespace tolvar {
namespace {

using testing::Gzip;
using testing::TempDir;
using testing::WriteFileBytes;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

struct ReadBack {
  bool opened = false;
  std::vector<std::string> lines;
  std::string error;
};

// Each line is copied before the next call, which may move the text under the view. Lines read
// before a failure stay in the result beside the error.
ReadBack ReadAll(const std::string& path) {
  testing::TestPlatform tp;
  LogReader reader(tp.files, path);
  ReadBack back;
  back.opened = reader.Open();
  std::string_view line;
  while (back.opened && reader.NextLine(line)) back.lines.emplace_back(line);
  back.error = reader.error();
  return back;
}

// Far more than one block of the file and of the decompressed text, so that
// lines cross every boundary.
std::string ManyLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + " of the log\n";
  return text;
}

TEST(LogReaderTest, PlainAndCompressedLogsGiveTheSameLinesInOrder) {
  TempDir dir;
  // That is 17 x 50000 characters plus 238890 digits, 1088890 bytes in all: more than eight blocks
  // of 128 KiB.
  const std::string text = ManyLines(50000);
  WriteFileBytes(dir.File("plain"), Bytes(text));
  WriteFileBytes(dir.File("packed.gz"), Gzip(text));
  // `cat a.gz b.gz` is one gzip file of two members.
  std::vector<uint8_t> two = Gzip("first\n");
  const std::vector<uint8_t> second = Gzip("second\nthird");
  two.insert(two.end(), second.begin(), second.end());
  WriteFileBytes(dir.File("two.gz"), two);

  for (const char* name : {"plain", "packed.gz"}) {
    const ReadBack back = ReadAll(dir.File(name));
    ASSERT_TRUE(back.opened) << name;
    EXPECT_EQ(back.error, "") << name;
    ASSERT_EQ(back.lines.size(), 50000u) << name;
    EXPECT_EQ(back.lines.front(), "line 0 of the log");
    EXPECT_EQ(back.lines[31337], "line 31337 of the log");
    EXPECT_EQ(back.lines.back(), "line 49999 of the log");
  }
  // In batches, the same lines.
  for (const char* name : {"plain", "packed.gz"}) {
    testing::TestPlatform tp;
    LogReader reader(tp.files, dir.File(name));
    ASSERT_TRUE(reader.Open());
    std::vector<std::string_view> batch;
    size_t count = 0;
    bool in_order = true;
    while (reader.NextLines(batch, 100)) {
      EXPECT_LE(batch.size(), 100u);
      // One flag stands for all lines, so a mismatch is reported once. After it, count stops
      // rising too.
      for (const std::string_view line : batch)
        in_order = in_order && line == "line " + std::to_string(count++) + " of the log";
    }
    EXPECT_TRUE(in_order) << name;
    EXPECT_EQ(count, 50000u) << name;
  }
  const ReadBack both = ReadAll(dir.File("two.gz"));
  // "third" has no line end but is still expected, because LeaveOutUnendedLastLine was not called.
  EXPECT_EQ(both.lines, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(both.error, "");
}

TEST(LogReaderTest, ALastLineWithoutItsEndAndAnOverlongLineAreHandedOn) {
  TempDir dir;
  const std::string longest(kLongestLogLine, 'x');
  // The third line has 4096 + 2 characters, so it must come back as the full piece and "yz". The
  // empty line must not be dropped.
  WriteFileBytes(dir.File("log"), Bytes("a\n\n" + longest + "yz\nlast"));
  const ReadBack back = ReadAll(dir.File("log"));
  EXPECT_EQ(back.lines, (std::vector<std::string>{"a", "", longest, "yz", "last"}));
  EXPECT_EQ(back.error, "");
}

TEST(LogReaderTest, ABrokenCompressedLogOrAMissingOneSaysWhy) {
  TempDir dir;
  std::vector<uint8_t> cut = Gzip(ManyLines(2000));
  cut.resize(cut.size() / 2);
  WriteFileBytes(dir.File("cut.gz"), cut);
  std::vector<uint8_t> trailing = Gzip("one\n");
  trailing.push_back('!');
  WriteFileBytes(dir.File("trailing.gz"), trailing);
  std::vector<uint8_t> damaged = Gzip(ManyLines(100));
  // Flipping a byte in the middle leaves the gzip magic whole, so the damage has to be found while
  // inflating or by gzip's checksum.
  damaged[damaged.size() / 2] ^= 0xFF;
  WriteFileBytes(dir.File("damaged.gz"), damaged);

  for (const char* name : {"cut.gz", "trailing.gz", "damaged.gz"}) {
    const ReadBack back = ReadAll(dir.File(name));
    // Opening does not look at the content, so these faults show up only on reading.
    EXPECT_TRUE(back.opened) << name;
    EXPECT_NE(back.error, "") << name;
  }
  testing::TestPlatform tp;
  LogReader missing(tp.files, dir.File("none"));
  EXPECT_FALSE(missing.Open());
  EXPECT_TRUE(missing.missing());
  EXPECT_NE(missing.error(), "");
}

}  // namespace
}  // namespace tolvar
