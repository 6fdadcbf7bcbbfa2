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

#include "testing/bank_world.h"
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

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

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
       {Case{"--help", "Usage: tolvar CONFIG-DIR\n"}, Case{"-h", "Usage: tolvar CONFIG-DIR\n"},
        Case{"--version", "tolvar "}, Case{"-V", "tolvar "}}) {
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
  for (const char* argument : {"--version", "-V"}) {
    const DoorRun version = RunDoor(dir.path(), {argument}, false);
    EXPECT_EQ(version.output, "tolvar " TOLVAR_VERSION "\n") << argument;
  }
}

TEST(DoorCommandLineTest, ADirectoryNamedLikeAnOptionIsAHostDirectory) {
  testing::TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("--help").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.File("-V").c_str(), 0755), 0);
  // With another argument too, --version is no question either: the second
  // argument is then ignored with a warning before the session's own line.
  const std::string ignored =
      "tolvar: warning: ignored the argument after the directory of "
      "CONFIG.SL2: x\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string err_start;
  };
  for (const Case& c :
       {Case{{"--help"}, "tolvar: no CONFIG.SL2 in " + dir.File("--help/")},
        Case{{"-V"}, "tolvar: no CONFIG.SL2 in " + dir.File("-V/")},
        Case{{"--version", "x"}, ignored + "tolvar: no directory " + dir.File("--version/")},
        Case{{"-h", "x"}, ignored + "tolvar: no directory " + dir.File("-h/")}}) {
    const DoorRun run = RunDoor(dir.path(), c.arguments, false);
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_NE(run.output.find(kBoxTitle), std::string::npos) << run.output;
    EXPECT_TRUE(run.error.starts_with(c.err_start + " (")) << run.error;
  }
  EXPECT_NE(Log(dir).find(" event=warning message=\"ignored the argument after the directory of "
                          "CONFIG.SL2: x\"\n"),
            std::string::npos)
      << Log(dir);
}

// The sysop's commands as a shell runs them: plain text on standard output,
// a `tolvar:` line on standard error for what cannot be read, the exit code
// that tells cron, and no file made or changed but the bulletin.
TEST(DoorSysopCommandTest, AuditAndBulletinAnswerOnTheSysopsStreamsAlone) {
  testing::TempDir dir;
  const DoorRun none = RunDoor(dir.path(), {"--audit"}, false);
  EXPECT_EQ(none.ExitCode(), 2);
  EXPECT_EQ(none.output, "");
  EXPECT_TRUE(none.error.starts_with("tolvar: TOLVAR.DAT: ")) << none.error;
  EXPECT_FALSE(FileExists(dir.File("TOLVAR.DAT")));
  EXPECT_FALSE(FileExists(dir.File("TOLVAR.LOG")));

  // ANN: 30 minutes in the record, 25 as the log leaves them.
  const std::vector<uint8_t> ann = testing::EncodeAll({testing::MakeAccount("ANN", 30, 1, 30)});
  testing::WriteFileBytes(dir.File("TOLVAR.DAT"), ann);
  const std::string line =
      "2026-12-22T11:40:05 node=1 caller=\"ANN\" event=deposit account=\"ANN\" amount=25 "
      "balance=0>25 session=40>15 today=65>40\n";
  testing::WriteFileBytes(dir.File("TOLVAR.LOG"), std::vector<uint8_t>(line.begin(), line.end()));

  const DoorRun quiet = RunDoor(dir.path(), {"--audit", "--quiet"}, false);
  EXPECT_EQ(quiet.ExitCode(), 1);
  EXPECT_EQ(quiet.output,
            "TOLVAR.LOG:1: account \"ANN\" (record 0): the last line leaves balance 25, the "
            "record holds 30: 5 minutes changed where the log did not see\n");
  EXPECT_EQ(quiet.error, "");
  const DoorRun full = RunDoor(dir.path(), {"--audit", "--since=2026-12-01"}, false);
  EXPECT_EQ(full.ExitCode(), 1);
  EXPECT_TRUE(full.output.starts_with("Tolvar audit of the bank's books\n")) << full.output;
  EXPECT_EQ(full.output.find(kBoxTitle), std::string::npos);
  EXPECT_EQ(full.output.find('\x1b'), std::string::npos) << "no terminal codes in a report";

  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--audit", "--since=22.12.2026"},
        std::vector<std::string>{"--audit", "--verbose"},
        std::vector<std::string>{"--audit", dir.File("TOLVAR.LOG.1")},
        std::vector<std::string>{"--bulletin"}}) {
    const DoorRun run = RunDoor(dir.path(), wrong, false);
    EXPECT_EQ(run.ExitCode(), 2) << wrong.back();
    EXPECT_TRUE(run.error.starts_with("tolvar: ")) << run.error;
    EXPECT_EQ(run.output, "");
  }
  const DoorRun bulletin = RunDoor(dir.path(), {"--bulletin-ascii", dir.File("B.TXT")}, false);
  EXPECT_EQ(bulletin.ExitCode(), 0) << bulletin.error;
  EXPECT_NE(Text(ReadFileBytes(dir.File("B.TXT"))).find("Users: 1"), std::string::npos);

  // Nothing but the bulletin written: the log is as it was, no other file came.
  EXPECT_EQ(Log(dir), line);
  EXPECT_EQ(ReadFileBytes(dir.File("TOLVAR.DAT")), ann);
  EXPECT_FALSE(FileExists(dir.File("TOLVACON.FIG")));
  EXPECT_FALSE(FileExists(dir.File("B.TXT.new")));

  ASSERT_EQ(::mkdir(dir.File("--audit").c_str(), 0755), 0);
  const DoorRun host_dir = RunDoor(dir.path(), {"--audit"}, false);
  EXPECT_NE(host_dir.output.find(kBoxTitle), std::string::npos)
      << "a directory so named is the host's";
}

}  // namespace
}  // namespace tolvar
