// The built door as a host starts it, for what only the real process shows:
// where the sysop's line goes, and the arguments that ask about the door.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/door_run.h"
#include "testing/file_compare.h"
#include "testing/temp_dir.h"

namespace tolvar {
namespace {

using testing::DoorRun;
using testing::FileExists;
using testing::ReadFileBytes;

// Runs the door in `work` with `arguments` and no input. With `one_line`
// standard error is the very pipe standard output is, as under a host that
// hands the door one pty or socket.
DoorRun RunDoor(const std::string& work, const std::vector<std::string>& arguments, bool one_line) {
  testing::DoorOptions options;
  options.arguments = arguments;
  options.error = one_line ? testing::ErrorStream::kWithOutput : testing::ErrorStream::kOwnPipe;
  return testing::DoorProcess(TOLVAR_BINARY, work, options).Collect();
}

std::string Log(const testing::TempDir& dir) {
  if (!FileExists(dir.File("TOLVAR.LOG"))) return "";
  const std::vector<uint8_t> bytes = ReadFileBytes(dir.File("TOLVAR.LOG"));
  return std::string(bytes.begin(), bytes.end());
}

constexpr char kBoxTitle[] = " Credits ";

TEST(DoorSysopLineTest, GoesToStandardErrorUnlessThatIsTheCallersLine) {
  for (const bool one_line : {false, true}) {
    testing::TempDir dir;
    const std::string typo = dir.path() + "bbz";
    const DoorRun run = RunDoor(dir.path(), {typo}, one_line);
    const std::string line =
        "tolvar: no directory " + typo + "/ (No such file or directory) (exit code 0)\n";
    EXPECT_EQ(run.ExitCode(), 0);
    // What the caller sees stays the closing box alone.
    EXPECT_NE(run.output.find(kBoxTitle), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("tolvar:"), std::string::npos)
        << "on the caller's line: " << run.output;
    EXPECT_EQ(run.error, one_line ? "" : line);
    EXPECT_NE(Log(dir).find(" event=ending exit=0 cause=\"no directory " + typo +
                            "/ (No such file or directory)\"\n"),
              std::string::npos)
        << Log(dir);
  }
}

TEST(DoorCommandLineTest, HelpAndVersionAnswerOnStandardOutputAlone) {
  struct Case {
    const char* argument;
    const char* starts_with;
  };
  for (const Case& c :
       {Case{"--help", "Usage: tolvar CONFIG-DIR\n"}, Case{"--version", "tolvar "}}) {
    testing::TempDir dir;
    const DoorRun run = RunDoor(dir.path(), {c.argument}, false);
    EXPECT_EQ(run.ExitCode(), 0) << c.argument;
    EXPECT_TRUE(run.output.starts_with(c.starts_with)) << run.output;
    EXPECT_EQ(run.output.find(kBoxTitle), std::string::npos) << run.output;
    EXPECT_EQ(run.error, "") << c.argument;
    // Nothing read or written: not even the log.
    EXPECT_FALSE(FileExists(dir.File("TOLVAR.LOG"))) << c.argument;
    EXPECT_FALSE(FileExists(dir.File("TOLVAR.DAT"))) << c.argument;
  }
  testing::TempDir dir;
  const DoorRun version = RunDoor(dir.path(), {"--version"}, false);
  EXPECT_EQ(version.output, "tolvar " TOLVAR_VERSION "\n");
}

TEST(DoorCommandLineTest, ADirectoryNamedLikeAnOptionIsAHostDirectory) {
  testing::TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("--help").c_str(), 0755), 0);
  // With another argument too, --version is no question either.
  struct Case {
    std::vector<std::string> arguments;
    std::string cause;
  };
  for (const Case& c : {Case{{"--help"}, "no CONFIG.SL2 in " + dir.File("--help/")},
                        Case{{"--version", "x"}, "no directory " + dir.File("--version/")}}) {
    const DoorRun run = RunDoor(dir.path(), c.arguments, false);
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_NE(run.output.find(kBoxTitle), std::string::npos) << run.output;
    EXPECT_TRUE(run.error.starts_with("tolvar: " + c.cause + " (")) << run.error;
  }
}

}  // namespace
}  // namespace tolvar
