// The terminal's bytes shown by a real terminal emulator: this test binary
// runs itself inside tmux at 80x25 to draw a scene, and the capture of the
// pane must read like the model's rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ansi_terminal.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/terminal_keyboard.h"
#include "testing/temp_dir.h"
#include "testing/tmux_session.h"

namespace tolvar {
namespace {

constexpr const char* kChildVariable = "TOLVAR_RENDER_IN_TMUX";

// Wraps at column 80, scrolls by a write into the bottom right corner and by
// line ends on row 25, and shows a name full of control bytes.
void DrawScene(Screen& screen) {
  screen.SetBackground(1);
  screen.ClearScreen();
  screen.SetForeground(14);
  screen.Write("Row one");
  screen.GotoXY(70, 2);
  screen.SetBackground(0);
  screen.Write("wrapping across the edge");
  screen.GotoXY(1, 5);
  screen.SetForeground(12);
  screen.Write(std::string("Name:\x1b[2J\x1b]0;title\x07\r\n*", 21));
  screen.GotoXY(1, 24);
  screen.Write("bottom line");
  screen.GotoXY(75, 25);
  screen.SetBackground(4);
  screen.Write("corner!");  // "corne" up to column 79, "r" in the corner, "!" on the new row
  screen.WriteLine();
  screen.SetBackground(0);
  screen.SetForeground(10);
  screen.Write("READY");
}

std::vector<std::string> ExpectedRows(const Screen& screen) {
  std::vector<std::string> rows;
  for (int row = 1; row <= Screen::kRows; ++row) {
    std::string text;
    for (char c : screen.RowText(row)) text += Cp437ToUtf8(static_cast<uint8_t>(c));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    rows.push_back(text);
  }
  return rows;
}

// The half that runs inside tmux, started by the test below; disabled so
// that an ordinary run leaves it out.
TEST(AnsiTerminalInTmuxChild, DISABLED_DrawAndWaitForAKey) {
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "runs inside tmux only";
  SignalFlags signals;
  TerminalKeyboard keyboard(0, signals);
  AnsiTerminal terminal(1, EncodingFromLocale(), signals);
  Screen screen(&terminal);
  DrawScene(screen);
  screen.Flush();
  keyboard.ReadByte();
}

TEST(AnsiTerminalInTmux, PaneShowsTheModel) {
  if (!testing::TmuxInstalled()) GTEST_SKIP() << testing::kNoTmux;
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  testing::TempDir directory;
  testing::TmuxSession session(
      {self, "--gtest_also_run_disabled_tests",
       "--gtest_filter=AnsiTerminalInTmuxChild.DISABLED_DrawAndWaitForAKey"},
      directory.path(), {std::string(kChildVariable) + "=1", "LC_ALL=C.UTF-8"});
  ASSERT_TRUE(session.WaitForText("READY")) << session.ScreenText();

  Screen model;
  DrawScene(model);
  const std::vector<std::string> expected = ExpectedRows(model);
  const std::vector<std::string> shown = session.Capture();
  ASSERT_EQ(shown.size(), expected.size()) << session.ScreenText();
  for (size_t row = 0; row < expected.size(); ++row) {
    EXPECT_EQ(shown[row], expected[row]) << "row " << row + 1;
  }
  session.SendKey("Enter");
  EXPECT_EQ(session.WaitForExit(), 0);
}

}  // namespace
}  // namespace tolvar
