// The README shows a sysop what the caller sees. Those screens are run here
// as the demo would run them, in tmux at 80x25, and compared row by row, so
// that a change of a screen cannot leave the README telling of the old one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "testing/tmux_session.h"

namespace tolvar {
namespace {

using testing::TempDir;
using testing::TmuxSession;

// The fenced blocks of the README's section `heading`, each as its lines.
std::vector<std::vector<std::string>> BlocksOfSection(const std::string& heading) {
  std::ifstream readme(TOLVAR_README);
  std::vector<std::vector<std::string>> blocks;
  bool in_section = false, in_block = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("## ")) {
      in_section = line == "## " + heading;
      continue;
    }
    if (!in_section) continue;
    if (line.starts_with("```")) {
      in_block = !in_block;
      if (in_block) blocks.emplace_back();
      continue;
    }
    if (in_block) blocks.back().push_back(line);
  }
  return blocks;
}

std::string Lines(const std::vector<std::string>& rows) {
  std::ostringstream text;
  for (const std::string& row : rows) text << row << "\n";
  return text.str();
}

// Where `block` stands on the screen as consecutive rows, or -1.
int RowOf(const std::vector<std::string>& rows, const std::vector<std::string>& block) {
  for (size_t first = 0; first + block.size() <= rows.size(); ++first) {
    if (std::equal(block.begin(), block.end(), rows.begin() + static_cast<ptrdiff_t>(first))) {
      return static_cast<int>(first);
    }
  }
  return -1;
}

TEST(ReadmeScreensTest, WhatTheCallerSeesIsWhatTheDoorShows) {
  const auto blocks = BlocksOfSection("What the caller sees");
  ASSERT_EQ(blocks.size(), 2u) << "the main screen after a deposit, and the screen after Quit";
  const std::vector<std::string>& after_deposit = blocks[0];
  const std::vector<std::string>& after_quit = blocks[1];

  // The demo's host and bank: the demo caller, no account yet.
  TempDir work;
  const std::string command =
      std::string("'") + TOLVAR_FIXTURE_TOOL + "' '" + work.File("bbs") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  TmuxSession door({TOLVAR_BINARY, "bbs"}, work.path(), {"LC_ALL=C.UTF-8"});

  // "after a deposit of 25 minutes"
  ASSERT_TRUE(door.WaitForText("Command:")) << door.ScreenText();
  door.SendText("D");
  door.SendKey("Enter");
  ASSERT_TRUE(door.WaitForText("Deposit How Much?")) << door.ScreenText();
  door.SendText("25");
  door.SendKey("Enter");
  ASSERT_TRUE(door.WaitForText("Your account has been updated.")) << door.ScreenText();
  door.SendText(" ");
  ASSERT_TRUE(door.WaitForText("Balance: 25")) << door.ScreenText();
  ASSERT_TRUE(door.WaitForText("Deposit time to your account")) << door.ScreenText();
  std::vector<std::string> rows = door.Capture();
  ASSERT_GE(rows.size(), after_deposit.size());
  rows.resize(after_deposit.size());
  EXPECT_EQ(Lines(rows), Lines(after_deposit)) << "the README's main screen after the deposit";

  door.SendText("Q");
  door.SendKey("Enter");
  ASSERT_EQ(door.WaitForExit(), 0) << door.ScreenText();
  EXPECT_GE(RowOf(door.Capture(), after_quit), 0) << "the README's screen after Quit:\n"
                                                  << Lines(after_quit) << "is not on the screen:\n"
                                                  << door.ScreenText();
}

}  // namespace
}  // namespace tolvar
