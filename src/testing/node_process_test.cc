#include "testing/node_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "testing/temp_dir.h"

namespace tolvar::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Appends every key it reads to `path` at once, so the parent can see what
// the node has read; at the hang-up reports the keys and exits with 7.
NodeProcess::Body KeyLogger(const std::string& path) {
  return [path](PipeKeyboard& keys, std::string& report) {
    for (;;) {
      const KeyRead read = keys.ReadByte();
      if (read.event == KeyEvent::kHangUp) break;
      std::ofstream(path, std::ios::app) << static_cast<char>(read.byte);
      report += static_cast<char>(read.byte);
    }
    report += " hang-up";
    return 7;
  };
}

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(NodeProcessTest, AWaitForAKeyComesOnlyAfterEveryKeyTypedWasRead) {
  TempDir dir;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  NodeProcess first(KeyLogger(dir.File("first")), deadline);
  // A later node holds copies of nothing of the first's: the first still
  // sees the end of its keys while this one runs.
  NodeProcess second(KeyLogger(dir.File("second")), deadline);
  ASSERT_TRUE(first.AwaitKeyWait());
  EXPECT_EQ(Contents(dir.File("first")), "");
  EXPECT_TRUE(first.Type("ab"));
  ASSERT_TRUE(first.AwaitKeyWait());
  EXPECT_EQ(Contents(dir.File("first")), "ab");
  EXPECT_EQ(first.waits(), 3);
  EXPECT_TRUE(first.Type("c"));
  ASSERT_TRUE(first.AwaitKeyWait());
  EXPECT_EQ(Contents(dir.File("first")), "abc");

  const NodeProcess::Outcome& outcome = first.Finish();
  EXPECT_EQ(outcome.exit_code, 7);
  EXPECT_EQ(outcome.report, "abc hang-up");
  EXPECT_TRUE(second.AwaitKeyWait());
  EXPECT_EQ(second.Finish().exit_code, 7);
}

TEST(NodeProcessTest, ANodeThatEndsInsteadOfWaitingIsOneFailure) {
  NodeProcess node(
      [](PipeKeyboard&, std::string& report) -> int {
        report += "before\n";
        throw std::runtime_error("no account file");
      },
      Clock::now() + std::chrono::seconds(20));
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(node.AwaitKeyWait()), "ended after 0 key reads");
  EXPECT_FALSE(node.AwaitKeyWait());
  EXPECT_FALSE(node.Type("x"));
  const NodeProcess::Outcome& outcome = node.Finish();
  EXPECT_EQ(outcome.exit_code, 125);
  EXPECT_EQ(outcome.report, "before\nexception: no account file\n");
}

TEST(NodeProcessTest, ANodeStillBusyAtTheDeadlineIsKilled) {
  NodeProcess node(
      [](PipeKeyboard&, std::string&) {
        for (;;) pause();
        return 0;
      },
      Clock::now() + std::chrono::milliseconds(200));
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(node.AwaitKeyWait()), "at the deadline");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(node.Finish().exit_code, -1), "killed");
}

}  // namespace
}  // namespace tolvar::testing
