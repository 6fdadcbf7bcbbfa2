// Outside events that end the door. Handlers only set these flags; the key
// read and the waits look at them and unwind (see termination.h).
#pragma once

#include <poll.h>
#include <time.h>

#include <csignal>

namespace tolvar {

struct SignalFlags {
  volatile std::sig_atomic_t break_requested = 0;    // SIGINT: local Ctrl-Break
  volatile std::sig_atomic_t hang_up_requested = 0;  // SIGHUP, SIGTERM, end of input
  bool hang_up_raised = false;                       // CallerHangUp already thrown
};

// Throws ProgramStop{255} for a pending Ctrl-Break (and clears it: a later
// Ctrl-Break is a new one), or CallerHangUp for a hang-up that has not been
// raised yet (only once: the write-back that follows must be able to wait and
// retry without being interrupted again). A break is looked at first.
void CheckSignals(SignalFlags& flags);

// The result of PollUnlessSignalled when a flag was set before the wait.
inline constexpr int kSignalFlagged = -2;

// ppoll on `fds` (`count` may be 0: a plain sleep) for at most `timeout`
// (null: no limit), unless a break or hang-up is flagged. SIGINT, SIGHUP and
// SIGTERM stay blocked from the flag check until ppoll unblocks them
// atomically, so one that arrives just before the wait still ends it at once
// instead of after it. Returns kSignalFlagged without waiting when a flag is
// set, else what ppoll returns (-1 with errno, EINTR for a signal).
int PollUnlessSignalled(pollfd* fds, nfds_t count, const timespec* timeout, const SignalFlags& flags);

// Production only: routes SIGINT, SIGHUP and SIGTERM into `flags` (without
// SA_RESTART, so a blocked read returns) and ignores SIGPIPE and SIGXFSZ
// (failed and short writes are reported where they happen).
void InstallSignalHandlers(SignalFlags& flags);

// The keyboard's own news of a Ctrl-Break or of a caller gone (a read that
// met SIGINT, or the end of input), put into the same flags the handlers
// set, so that CheckSignals raises it exactly as it raises a signal.
void RequestBreak(SignalFlags& flags);
void RequestHangUp(SignalFlags& flags);

}  // namespace tolvar
