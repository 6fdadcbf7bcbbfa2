#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/dos_error.h"
#include "platform/signal_waits.h"
#include "platform/termination.h"

namespace tolvar {
namespace {

TEST(CheckSignalsTest, NothingPendingReturnsQuietly) {
  SignalFlags flags;
  EXPECT_NO_THROW(CheckSignals(flags));
  EXPECT_FALSE(flags.hang_up_raised);
}

TEST(CheckSignalsTest, BreakStopsWithCode255Once) {
  SignalFlags flags;
  flags.break_requested = 1;
  try {
    CheckSignals(flags);
    FAIL() << "no stop";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.exit_code, 255);
  }
  EXPECT_NO_THROW(CheckSignals(flags));  // consumed
}

TEST(CheckSignalsTest, HangUpIsRaisedOnlyOnceSoTheWriteBackCanWait) {
  SignalFlags flags;
  flags.hang_up_requested = 1;
  EXPECT_THROW(CheckSignals(flags), CallerHangUp);
  EXPECT_TRUE(flags.hang_up_raised);
  EXPECT_EQ(flags.hang_up_requested, 1);  // the caller stays gone
  EXPECT_NO_THROW(CheckSignals(flags));
  // A break during the write-back still stops the program.
  flags.break_requested = 1;
  EXPECT_THROW(CheckSignals(flags), ProgramStop);
}

// Puts back whatever handlers the test binary had, so no handler is left
// pointing at flags that went out of scope.
class InstalledHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 5; ++i) sigaction(kSignals[i], nullptr, &saved_[i]);
  }
  void TearDown() override {
    for (int i = 0; i < 5; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }
  static constexpr int kSignals[5] = {SIGINT, SIGHUP, SIGTERM, SIGPIPE, SIGXFSZ};
  struct sigaction saved_[5];
};

TEST_F(InstalledHandlersTest, SignalsOnlySetFlags) {
  SignalFlags flags;
  InstallSignalHandlers(flags);
  raise(SIGINT);
  EXPECT_EQ(flags.break_requested, 1);
  EXPECT_EQ(flags.hang_up_requested, 0);
  raise(SIGHUP);
  EXPECT_EQ(flags.hang_up_requested, 1);
  flags.hang_up_requested = 0;
  raise(SIGTERM);
  EXPECT_EQ(flags.hang_up_requested, 1);

  struct sigaction action;
  sigaction(SIGINT, nullptr, &action);
  EXPECT_EQ(action.sa_flags & SA_RESTART, 0) << "a blocked read must come back with EINTR";
}

TEST_F(InstalledHandlersTest, WriteToAClosedPipeFailsInsteadOfKilling) {
  SignalFlags flags;
  InstallSignalHandlers(flags);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);
}

// A file-size limit set by the host must end in a short write the file layer
// can report, not in the door being killed. The limit is set in a child so
// that the test binary keeps writing freely.
TEST_F(InstalledHandlersTest, WritePastTheFileSizeLimitIsShortInsteadOfKilling) {
  signal(SIGXFSZ, SIG_DFL);  // the default kills
  SignalFlags flags;
  InstallSignalHandlers(flags);
  struct sigaction action;
  sigaction(SIGXFSZ, nullptr, &action);
  EXPECT_EQ(action.sa_handler, SIG_IGN);

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = fileno(file);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{4, 4};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    if (write(fd, "abcdef", 6) != 4) _exit(11);  // short: up to the limit
    if (write(fd, "g", 1) != -1 || errno != EFBIG) _exit(12);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::fclose(file);
}

TEST(FaultTextTest, RuntimeFaultCauses) {
  const struct {
    int number;
    const char* cause;
  } cases[] = {
      {2, "file not found"},     {3, "path not found"},      {4, "too many open files"},
      {5, "file access denied"}, {6, "invalid file handle"}, {33, "lock violation"},
      {100, "disk read error"},  {101, "disk write error"},  {103, "file not open"},
      {1, "I/O error"},          {39, "I/O error"},          {0, "I/O error"},
  };
  for (const auto& c : cases) EXPECT_EQ(RuntimeFaultCause(c.number), c.cause) << c.number;
}

TEST(FaultTextTest, DosErrorTexts) {
  EXPECT_EQ(DosErrorText(kDosFileNotFound), "file not found");
  EXPECT_EQ(DosErrorText(kDosLockViolation), "lock violation");
  EXPECT_EQ(DosErrorText(kDosDiskFull), "disk full");
  EXPECT_EQ(DosErrorText(kDiskWriteError), "disk write error");
  EXPECT_EQ(DosErrorText(12345), "unknown error");
}

TEST(RequestSignalTest, ARequestIsRaisedByCheckSignalsLikeTheSignalItself) {
  const struct {
    void (*request)(SignalFlags&);
    const char* unwinds_by;
  } cases[] = {{RequestBreak, "ProgramStop"}, {RequestHangUp, "CallerHangUp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unwinds_by);
    SignalFlags flags;
    c.request(flags);
    EXPECT_EQ(PollUnlessSignalled(nullptr, 0, nullptr, flags), kSignalFlagged);
    const char* unwound = "nothing";
    try {
      CheckSignals(flags);
    } catch (const ProgramStop& stop) {
      unwound = "ProgramStop";
      EXPECT_EQ(stop.exit_code, 255);
    } catch (const CallerHangUp&) {
      unwound = "CallerHangUp";
    }
    EXPECT_STREQ(unwound, c.unwinds_by);
    // Raised once: the shutdown that follows may wait and retry.
    EXPECT_NO_THROW(CheckSignals(flags));
  }
}

// The timer that bounds a blocked call has a signal of its own: SIGALRM
// keeps whatever handler the door gave it (the terminal's restore).
TEST(CallWithinTest, LeavesTheHandlerOfSIGALRMAsItWas) {
  struct sigaction saved {};
  sigaction(SIGALRM, nullptr, &saved);
  struct sigaction mine {};
  mine.sa_handler = [](int) {};
  sigemptyset(&mine.sa_mask);
  sigaction(SIGALRM, &mine, nullptr);

  SignalFlags flags;
  const int result = CallWithin(std::chrono::milliseconds(5), flags, [] { return pause(); });
  struct sigaction after {};
  sigaction(SIGALRM, nullptr, &after);
  sigaction(SIGALRM, &saved, nullptr);

  EXPECT_EQ(result, kCallTimedOut);
  EXPECT_EQ(after.sa_handler, mine.sa_handler);
}

}  // namespace
}  // namespace tolvar
