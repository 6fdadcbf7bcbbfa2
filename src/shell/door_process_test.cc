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

#include "testing/file_compare.h"
#include "testing/temp_dir.h"

namespace tolvar {
namespace {

using testing::FileExists;
using testing::ReadFileBytes;

struct Finished {
  int exit_code = -1;
  std::string out;  // standard output, and standard error too when they share one pipe
  std::string err;
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Runs the door in `work` with `arguments`, input from /dev/null. With
// `one_line` standard error is the very pipe standard output is, as under a
// host that hands the door one pty or socket.
Finished RunDoor(const std::string& work, const std::vector<std::string>& arguments,
                 bool one_line) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(one_line ? out[1] : err[1], 2);
    for (int fd : {null, out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(work.c_str()) != 0) _exit(126);
    setenv("LC_ALL", "C", 1);
    std::vector<char*> argv{const_cast<char*>(TOLVAR_BINARY)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TOLVAR_BINARY, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Finished finished;
  finished.out = ReadAll(out[0]);
  finished.err = ReadAll(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  finished.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return finished;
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
    const Finished run = RunDoor(dir.path(), {typo}, one_line);
    const std::string line =
        "tolvar: no directory " + typo + "/ (No such file or directory) (exit code 0)\n";
    EXPECT_EQ(run.exit_code, 0);
    // What the caller sees stays the closing box alone.
    EXPECT_NE(run.out.find(kBoxTitle), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("tolvar:"), std::string::npos) << "on the caller's line: " << run.out;
    EXPECT_EQ(run.err, one_line ? "" : line);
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
    const Finished run = RunDoor(dir.path(), {c.argument}, false);
    EXPECT_EQ(run.exit_code, 0) << c.argument;
    EXPECT_TRUE(run.out.starts_with(c.starts_with)) << run.out;
    EXPECT_EQ(run.out.find(kBoxTitle), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "") << c.argument;
    // Nothing read or written: not even the log.
    EXPECT_FALSE(FileExists(dir.File("TOLVAR.LOG"))) << c.argument;
    EXPECT_FALSE(FileExists(dir.File("TOLVAR.DAT"))) << c.argument;
  }
  testing::TempDir dir;
  for (const char* argument : {"--version", "-V"}) {
    const Finished version = RunDoor(dir.path(), {argument}, false);
    EXPECT_EQ(version.out, "tolvar " TOLVAR_VERSION "\n") << argument;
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
    const Finished run = RunDoor(dir.path(), c.arguments, false);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.out.find(kBoxTitle), std::string::npos) << run.out;
    EXPECT_TRUE(run.err.starts_with(c.err_start + " (")) << run.err;
  }
  EXPECT_NE(Log(dir).find(" event=warning message=\"ignored the argument after the directory of "
                          "CONFIG.SL2: x\"\n"),
            std::string::npos)
      << Log(dir);
}

}  // namespace
}  // namespace tolvar
