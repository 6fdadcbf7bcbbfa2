#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_error.h"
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
    for (int i = 0; i < 4; ++i) sigaction(kSignals[i], nullptr, &saved_[i]);
  }
  void TearDown() override {
    for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }
  static constexpr int kSignals[4] = {SIGINT, SIGHUP, SIGTERM, SIGPIPE};
  struct sigaction saved_[4];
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

TEST(FaultTextTest, RuntimeFaultCauses) {
  const struct {
    int number;
    const char* cause;
  } cases[] = {
      {2, "file not found"},      {3, "path not found"},      {4, "too many open files"},
      {5, "file access denied"},  {6, "invalid file handle"}, {33, "lock violation"},
      {100, "disk read error"},   {101, "disk write error"},  {103, "file not open"},
      {1, "I/O error"},           {39, "I/O error"},          {0, "I/O error"},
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

}  // namespace
}  // namespace tolvar
