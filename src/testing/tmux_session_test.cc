/*
 * Runs small programs in real tmux sessions and checks their exit status, screen rows, typed
 * input, signals and colours. Tests wait for the polled status or text before reading the screen;
 * the wrapper keeps the pane open after the program ends, so a capture still works then.
 */
#include "testing/tmux_session.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "testing/temp_dir.h"

namespace tolvar::testing {
namespace {

using namespace std::chrono_literals;

class TmuxSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so the session constructor cannot throw
    // for want of tmux.
    if (!TmuxInstalled()) GTEST_SKIP() << kNoTmux;
  }
};

TEST_F(TmuxSessionTest, RunsInTheDirectoryWithTheEnvironmentAndRecordsTheStatus) {
  TempDir dir;
  TmuxSession session({"sh", "-c", "pwd; echo \"$TOLVAR_PROBE\"; tput lines; exit 7"}, dir.path(),
                      {"TOLVAR_PROBE=probe value"});
  ASSERT_EQ(session.WaitForExit(), 7) << session.ScreenText();
  const std::vector<std::string> rows = session.Capture();
  ASSERT_EQ(rows.size(), 25u);
  std::string path = dir.path();
  // pwd prints no trailing slash, so the last character goes before comparing.
  path.pop_back();
  EXPECT_EQ(rows[0], path);
  EXPECT_EQ(rows[1], "probe value");
  // All 25 rows are the program's: no status line.
  EXPECT_EQ(rows[2], "25");
}

TEST_F(TmuxSessionTest, KeysReachTheProgramAndSignalsReachItsPid) {
  TempDir dir;
  // Reads one line, shows it, then waits until SIGTERM ends it with 143.
  TmuxSession session(
      {"sh", "-c",
       "read line; echo \"got $line\"; trap 'exit 143' TERM; while :; do sleep 0.05; done"},
      dir.path());
  session.SendText("hello there");
  session.SendKey("Enter");
  ASSERT_TRUE(session.WaitForText("got hello there")) << session.ScreenText();
  EXPECT_FALSE(session.WaitForExit(100ms).has_value());
  session.Signal(SIGTERM);
  // 143 is 128 + 15, SIGTERM's number, but here the trap returns it itself.
  EXPECT_EQ(session.WaitForExit(), 143);
  EXPECT_FALSE(session.WaitForText("never shown", 50ms));
}

TEST_F(TmuxSessionTest, ColoursShowInTheEscapedCapture) {
  TempDir dir;
  // The doubled backslash leaves the escape for the printf program to turn into an ESC byte.
  TmuxSession session({"printf", "\\033[31mred\\033[0m plain"}, dir.path());
  ASSERT_EQ(session.WaitForExit(), 0);
  EXPECT_NE(session.CaptureWithEscapes().find("\033[31mred"), std::string::npos)
      << session.CaptureWithEscapes();
  EXPECT_EQ(session.Capture()[0], "red plain");
}

}  // namespace
}  // namespace tolvar::testing
