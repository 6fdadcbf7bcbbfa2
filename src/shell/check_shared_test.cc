/*
 * Judges the shared-directory check by its exit code, the report it prints and the files left in a
 * fresh temporary directory. Tests that need two processes or the real command line start the
 * built program through a pipe and collect it afterwards. Tests that inject faults or expect a
 * refusal call RunCheckShared in this process with a file system of their own. Both routes end in
 * the same CheckRun, so the expectations read alike.
 */
#include "shell/check_shared.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "platform/posix_file_system.h"
#include "testing/faulty_file_system.h"
#include "testing/temp_dir.h"

namespace tolvar {
namespace {

using testing::FaultyFileSystem;
using testing::FileOperation;
using testing::TempDir;
using testing::WriteFileBytes;

// Names come in readdir's order, which is unspecified, so a whole list is compared only where at
// most one name is expected. A directory that cannot be opened gives an empty list.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

// Counts occurrences, not lines: a word found twice on one line counts twice. The search resumes
// one character on, so overlapping matches count too ("aa" in "aaa" gives 2).
int Lines(const std::string& text, const std::string& word) {
  int count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

struct CheckRun {
  // No exit status is negative, so -1 cannot be mistaken for one of the check's verdicts.
  int exit_code = -1;
  std::string out;
};

CheckRun RunHere(FileSystem& files, const std::string& dir, std::chrono::milliseconds wait) {
  CheckSharedOptions options;
  options.directory = dir;
  options.partner_wait = wait;
  options.step_wait = std::chrono::milliseconds(5000);
  CheckRun run;
  // The newline added to each reported line gives text that can be searched like the piped output
  // of the built program.
  run.exit_code = RunCheckShared(files, options, [&](std::string_view line) {
    run.out += line;
    run.out += '\n';
  });
  return run;
}

// The built program, as a sysop starts it, with the wait for the partner
// shortened through the environment.
FILE* StartBinary(const std::string& dir, int wait_ms) {
  // popen hands this to a shell, which is what makes the leading assignment an environment
  // variable for this one command. The single quotes keep spaces in a path together; neither path
  // may itself hold a single quote.
  const std::string command = "TOLVAR_CHECK_SHARED_WAIT_MS=" + std::to_string(wait_ms) + " '" +
                              TOLVAR_BINARY + "' --check-shared '" + dir + "'";
  return ::popen(command.c_str(), "r");
}

// Reads to end of file before closing: pclose waits for the command to end, and a pipe closed
// early could stop it in mid-report. A status that is not a normal exit becomes -1.
CheckRun Finish(FILE* pipe) {
  CheckRun run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A local file system is coherent: two instances on one machine must find
// every property holding, and leave nothing behind.
TEST(CheckSharedTest, TwoInstancesOnALocalDirectoryFindEverythingHolding) {
  TempDir dir;
  FILE* first = StartBinary(dir.path(), 20000);
  ASSERT_NE(first, nullptr);
  // Both must be started before either is finished, because Finish blocks until its program ends
  // and the first would otherwise wait out its 20 seconds alone.
  FILE* second = StartBinary(dir.path(), 20000);
  ASSERT_NE(second, nullptr);
  const CheckRun a = Finish(first);
  const CheckRun b = Finish(second);
  for (const CheckRun* run : {&a, &b}) {
    SCOPED_TRACE(run->out);
    EXPECT_EQ(run->exit_code, kCheckSharedAllHold);
    // Nine is the sum of the lone run's figures in the next test: 4 properties checked on one
    // machine and 5 that need a second.
    EXPECT_EQ(Lines(run->out, ": holds"), 9);
    EXPECT_EQ(Lines(run->out, "FAILS"), 0);
    EXPECT_NE(run->out.find("reads under a lock see the other machine's writes: holds (20 of 20)"),
              std::string::npos);
    EXPECT_NE(run->out.find("verdict: safe"), std::string::npos);
  }
  // Whichever started first: one of each.
  EXPECT_EQ(Lines(a.out + b.out, "as the first"), 1);
  EXPECT_EQ(Lines(a.out + b.out, "as the second"), 1);
  EXPECT_TRUE(Entries(dir.path()).empty());
}

TEST(CheckSharedTest, AloneItChecksWhatOneMachineCanAndExitsThree) {
  TempDir dir;
  WriteFileBytes(dir.File("TOLVAR.DAT"), {1, 2, 3});  // the bank's own files stay
  const CheckRun run = Finish(StartBinary(dir.path(), 100));
  SCOPED_TRACE(run.out);
  EXPECT_EQ(run.exit_code, kCheckSharedAloneHolds);
  EXPECT_EQ(Lines(run.out, ": holds"), 4);
  EXPECT_EQ(Lines(run.out, "not checked (needs a second machine)"), 5);
  EXPECT_NE(run.out.find("need a second machine"), std::string::npos);
  // Comparing the whole list proves two things at once: the bank's file survived and no file of
  // the check remains.
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"TOLVAR.DAT"});
}

// What fails on one machine already is reported with its figure, and the
// verdict is not safe: a file system without locks, appends that fail.
TEST(CheckSharedTest, WhatFailsOnOneMachineFailsTheCheck) {
  TempDir dir;
  FaultyFileSystem files;
  files.Fail(FileOperation::kLock, "TOLVAR-CHECK.L1", {kDosInvalidFunction});
  files.Fail(FileOperation::kAppend, "TOLVAR-CHECK.LOG1", {0, 0, kDosWriteFault});
  const CheckRun run = RunHere(files, dir.path(), std::chrono::milliseconds(0));
  SCOPED_TRACE(run.out);
  // No partner comes here either, yet the code is 1 and not 3: a failure outranks having run
  // alone.
  EXPECT_EQ(run.exit_code, kCheckSharedFails);
  EXPECT_NE(run.out.find("locks between two open files on this machine: FAILS (lock refused: 1 "
                         "(invalid function))"),
            std::string::npos);
  EXPECT_NE(run.out.find("whole-line appends on this machine: FAILS (an append failed)"),
            std::string::npos);
  EXPECT_NE(run.out.find("verdict: NOT SAFE"), std::string::npos);
  EXPECT_TRUE(Entries(dir.path()).empty());
}

TEST(CheckSharedTest, RefusesWithoutTheDirectoryOrWhileAnotherCheckRuns) {
  TempDir dir;
  PosixFileSystem files;
  CheckRun run = RunHere(files, dir.File("missing"), std::chrono::milliseconds(0));
  EXPECT_EQ(run.exit_code, kCheckSharedCouldNotRun);
  EXPECT_NE(run.out.find("no directory"), std::string::npos);
  // Files by these two names are enough to make a newcomer refuse, whatever instance made them, so
  // no second process is needed here.
  WriteFileBytes(dir.File("TOLVAR-CHECK.ROLE1"), {'x'});
  WriteFileBytes(dir.File("TOLVAR-CHECK.ROLE2"), {'y'});
  run = RunHere(files, dir.path(), std::chrono::milliseconds(0));
  EXPECT_EQ(run.exit_code, kCheckSharedCouldNotRun);
  EXPECT_NE(run.out.find("another check is under way"), std::string::npos);
  EXPECT_EQ(Entries(dir.path()).size(), 2u) << "the other check's files stay";
}

}  // namespace
}  // namespace tolvar
