/*
 * Checks the order in which a script is played, the bytes it can carry, its clock and the two ways
 * it can end. Each test queues its own script on a new keyboard and compares what the reads
 * return, along with the counters where they matter.
 */
#include "testing/scripted_keyboard.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tolvar::testing {
namespace {

// Stops when the script is empty, before a read could fail the test. A script for it must not end
// in a pause: ReadByte would play the pause and then find nothing.
std::vector<KeyRead> ReadAll(ScriptedKeyboard& keys) {
  std::vector<KeyRead> reads;
  while (keys.remaining() > 0) reads.push_back(keys.ReadByte());
  return reads;
}

TEST(ScriptedKeyboardTest, PlaysKeysExtendedKeysAndEventsInOrder) {
  ScriptedKeyboard keys;
  // Five calls make seven reads, since Type queues two keys here and an extended key is 0 and then
  // its scan code.
  keys.Type("4\x1b").Extended(scan::kUp).Enter().Break().HangUp();
  const std::vector<KeyRead> reads = ReadAll(keys);
  const std::vector<std::pair<KeyEvent, uint8_t>> expected = {
      {KeyEvent::kByte, '4'}, {KeyEvent::kByte, 0x1b}, {KeyEvent::kByte, 0},
      {KeyEvent::kByte, 72},  {KeyEvent::kByte, '\r'}, {KeyEvent::kBreak, 0},
      {KeyEvent::kHangUp, 0}};
  // Fatal on a mismatch, because the loop indexes both vectors by the same count.
  ASSERT_EQ(reads.size(), expected.size());
  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].event, expected[i].first) << "read " << i;
    if (reads[i].event == KeyEvent::kByte) {
      EXPECT_EQ(reads[i].byte, expected[i].second) << "read " << i;
    }
  }
  EXPECT_EQ(keys.reads(), 7);
}

TEST(ScriptedKeyboardTest, TypesEveryByteIncludingNul) {
  ScriptedKeyboard keys;
  // The explicit length keeps the NUL, at which a view made from the bare literal would end.
  keys.Type(std::string_view("a\0\xff", 3));
  const std::vector<KeyRead> reads = ReadAll(keys);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[1].byte, 0);
  EXPECT_EQ(reads[2].byte, 0xff);
}

TEST(ScriptedKeyboardTest, PausesRunOutOnlyInAReadWithAQuietLimit) {
  using std::chrono::milliseconds;
  ScriptedKeyboard keys;
  keys.Pause(milliseconds(500)).Type("a").Pause(milliseconds(1000)).Type("b");
  keys.Pause(milliseconds(999)).Type("c").Pause(milliseconds(5000)).Type("d");
  // No limit: the pause passes unseen.
  EXPECT_EQ(keys.ReadByte().byte, 'a');
  EXPECT_EQ(keys.now(), milliseconds(500));
  // A key at the very deadline is late; the rest of the pause stays.
  EXPECT_EQ(keys.ReadByteWithin(milliseconds(1000)).event, KeyEvent::kIdle);
  // 500 + 1000: the limit used up the pause exactly, so 'b' is next and the clock stands still for
  // it.
  EXPECT_EQ(keys.now(), milliseconds(1500));
  EXPECT_EQ(keys.ReadByteWithin(milliseconds(1000)).byte, 'b');
  // Just before it, the key is in time.
  EXPECT_EQ(keys.ReadByteWithin(milliseconds(1000)).byte, 'c');
  EXPECT_EQ(keys.now(), milliseconds(2499));
  // The 5000 ms pause outlasts two limits of 2000; the 1000 left is shorter than the third, so 'd'
  // arrives at 2499 + 5000 = 7499.
  EXPECT_EQ(keys.ReadByteWithin(milliseconds(2000)).event, KeyEvent::kIdle);
  EXPECT_EQ(keys.ReadByteWithin(milliseconds(2000)).event, KeyEvent::kIdle);
  EXPECT_EQ(keys.ReadByteWithin(milliseconds(2000)).byte, 'd');
  EXPECT_EQ(keys.now(), milliseconds(7499));
  EXPECT_EQ(keys.remaining(), 0u);
}

TEST(ScriptedKeyboardTest, RunningOutFailsTheTestAndUnwinds) {
  ScriptedKeyboard keys;
  keys.Type("x");
  EXPECT_EQ(keys.ReadByte().byte, 'x');
  bool thrown = false;
  // Takes the expected failure so that it does not count against this test. The exception is
  // caught inside the statement, so the macro still gets to check the message.
  EXPECT_NONFATAL_FAILURE(
      {
        try {
          keys.ReadByte();
        } catch (const KeyScriptExhausted&) {
          thrown = true;
        }
      },
      "key script ran out");
  EXPECT_TRUE(thrown);
}

TEST(ScriptedKeyboardTest, RunningOutCanMeanHangUp) {
  ScriptedKeyboard keys;
  keys.HangUpWhenExhausted();
  keys.Type("y");
  EXPECT_EQ(keys.ReadByte().byte, 'y');
  // Every further read is a hang-up, as a caller who is gone stays gone.
  EXPECT_EQ(keys.ReadByte().event, KeyEvent::kHangUp);
  EXPECT_EQ(keys.ReadByte().event, KeyEvent::kHangUp);
}

}  // namespace
}  // namespace tolvar::testing
