// Blocking system calls that a break or hang-up ends at once, for the
// platform's own use: the key read, the terminal's output, sleeps and lock
// waits. Kept apart from signals.h so that the layers above never see the
// POSIX types.
#pragma once

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include "platform/signals.h"

namespace tolvar {

// The result of PollUnlessSignalled and CallWithin when a flag was set before
// (or, for CallWithin, during) the wait.
inline constexpr int kSignalFlagged = -2;
// The result of CallWithin when its time ran out first.
inline constexpr int kCallTimedOut = -3;
// The result of CallWithin when it could not bound the call, which it then
// did not make: the caller waits some other way.
inline constexpr int kCallUnbounded = -4;

// ppoll on `fds` (`count` may be 0) for at most `timeout` (null: no limit),
// unless a break or hang-up is flagged (AnyEndingFlagged: for the caller's
// line, which a raised hang-up leaves gone; a sleep uses
// SleepUnlessSignalled). SIGINT, SIGHUP and
// SIGTERM stay blocked from the flag check until ppoll unblocks them
// atomically, so one that arrives just before the wait still ends it at once
// instead of after it. Returns kSignalFlagged without waiting when a flag is
// set, else what ppoll returns (-1 with errno, EINTR for a signal).
int PollUnlessSignalled(pollfd* fds, nfds_t count, const timespec* timeout,
                        const SignalFlags& flags);

// Sleeps for `duration` unless a break or hang-up is pending
// (UnraisedEndingPending), with the same care as PollUnlessSignalled for one
// that arrives just before: kSignalFlagged then, else 0 once the time has
// passed or any signal came (the caller looks at the flags and the clock).
int SleepUnlessSignalled(std::chrono::nanoseconds duration, const SignalFlags& flags);

// Runs `call`, one system call that sleeps until it can complete (a waiting
// lock) and fails with EINTR when a signal interrupts it, for at most
// `longest`: a timer of this thread interrupts it then. A pending break or
// hang-up (UnraisedEndingPending) ends it too, also one that arrives just
// before the call starts: the handlers then make the timer fire every
// millisecond until the call has returned. Returns 0 when the call
// succeeded, kCallTimedOut, kSignalFlagged (without calling when the flag was
// set before), kCallUnbounded (without calling) when no timer could be set
// to bound it, or -1 with the call's errno.
int CallWithin(std::chrono::nanoseconds longest, const SignalFlags& flags,
               const std::function<int()>& call);

// The one rule for a blocking system call that came back with EINTR (an
// `open`, `read` or `write` that a signal interrupted): it is made again,
// unless a break or hang-up is pending, which must end it, or the door would
// sit in the call until killed with the host's files open. The pending one is
// then raised as a key read raises it (CheckSignals); once the hang-up was
// raised already, the call fails instead (-1 with errno EINTR), so that the
// write-back after a hang-up is never held up. Without `signals` (nobody
// watching) an interrupted call is simply made again. `call` returns what
// the system call does: -1 with errno on failure.
template <typename Call>
auto RetryOnInterrupt(SignalFlags* signals, Call&& call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
    if (signals != nullptr && AnyEndingFlagged(*signals)) {
      CheckSignals(*signals);  // throws, unless the hang-up was raised already
      errno = EINTR;
      return result;
    }
  }
}

}  // namespace tolvar
