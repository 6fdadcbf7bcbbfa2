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
       {Case{"--help", "Usage: tolvar CONFIG-DIR\n"}, Case{"--version", "tolvar "}}) {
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
  const Finished version = RunDoor(dir.path(), {"--version"}, false);
  EXPECT_EQ(version.out, "tolvar " TOLVAR_VERSION "\n");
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
    const Finished run = RunDoor(dir.path(), c.arguments, false);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.out.find(kBoxTitle), std::string::npos) << run.out;
    EXPECT_TRUE(run.err.starts_with("tolvar: " + c.cause + " (")) << run.err;
  }
}

// The sysop's commands as a shell runs them: plain text on standard output,
// a `tolvar:` line on standard error for what cannot be read, the exit code
// that tells cron, and no file made or changed but the bulletin.
TEST(DoorSysopCommandTest, AuditAndBulletinAnswerOnTheSysopsStreamsAlone) {
  testing::TempDir dir;
  const Finished none = RunDoor(dir.path(), {"--audit"}, false);
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_TRUE(none.err.starts_with("tolvar: TOLVAR.DAT: ")) << none.err;
  EXPECT_FALSE(FileExists(dir.File("TOLVAR.DAT")));
  EXPECT_FALSE(FileExists(dir.File("TOLVAR.LOG")));

  // ANN: 30 minutes in the record, 25 as the log leaves them.
  std::vector<uint8_t> ann(52, 0);
  ann[0] = 3;
  ann[1] = 'A', ann[2] = 'N', ann[3] = 'N';
  ann[26] = 30;  // Balance
  ann[28] = 1;   // Transactions
  ann[32] = 30;  // TimeIn
  testing::WriteFileBytes(dir.File("TOLVAR.DAT"), ann);
  const std::string line =
      "2026-12-22T11:40:05 node=1 caller=\"ANN\" event=deposit account=\"ANN\" amount=25 "
      "balance=0>25 session=40>15 today=65>40\n";
  testing::WriteFileBytes(dir.File("TOLVAR.LOG"), std::vector<uint8_t>(line.begin(), line.end()));

  const Finished quiet = RunDoor(dir.path(), {"--audit", "--quiet"}, false);
  EXPECT_EQ(quiet.exit_code, 1);
  EXPECT_EQ(quiet.out,
            "TOLVAR.LOG:1: account \"ANN\" (record 0): the last line leaves balance 25, the "
            "record holds 30: 5 minutes changed where the log did not see\n");
  EXPECT_EQ(quiet.err, "");
  const Finished full = RunDoor(dir.path(), {"--audit", "--since=2026-12-01"}, false);
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_TRUE(full.out.starts_with("Tolvar audit of the bank's books\n")) << full.out;
  EXPECT_EQ(full.out.find(kBoxTitle), std::string::npos);
  EXPECT_EQ(full.out.find('\x1b'), std::string::npos) << "no terminal codes in a report";

  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--audit", "--since=22.12.2026"},
        std::vector<std::string>{"--audit", "--verbose"},
        std::vector<std::string>{"--audit", dir.File("TOLVAR.LOG.1")},
        std::vector<std::string>{"--bulletin"}}) {
    const Finished run = RunDoor(dir.path(), wrong, false);
    EXPECT_EQ(run.exit_code, 2) << wrong.back();
    EXPECT_TRUE(run.err.starts_with("tolvar: ")) << run.err;
    EXPECT_EQ(run.out, "");
  }
  const Finished bulletin = RunDoor(dir.path(), {"--bulletin-ascii", dir.File("B.TXT")}, false);
  EXPECT_EQ(bulletin.exit_code, 0) << bulletin.err;
  EXPECT_NE(Text(ReadFileBytes(dir.File("B.TXT"))).find("Users: 1"), std::string::npos);

  // Nothing but the bulletin written: the log is as it was, no other file came.
  EXPECT_EQ(Log(dir), line);
  EXPECT_EQ(ReadFileBytes(dir.File("TOLVAR.DAT")), ann);
  EXPECT_FALSE(FileExists(dir.File("TOLVACON.FIG")));
  EXPECT_FALSE(FileExists(dir.File("B.TXT.new")));

  ASSERT_EQ(::mkdir(dir.File("--audit").c_str(), 0755), 0);
  const Finished host_dir = RunDoor(dir.path(), {"--audit"}, false);
  EXPECT_NE(host_dir.out.find(kBoxTitle), std::string::npos)
      << "a directory so named is the host's";
}

}  // namespace
}  // namespace tolvar
