// Outside events that end the door. Handlers only set these flags; the key
// read and the waits look at them and unwind (see termination.h). The waits
// that block in the system are in signal_waits.h, for the platform alone.
#pragma once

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

// The two questions the door asks of the flags, which differ in a hang-up
// that was raised already:
// - UnraisedEndingPending: would CheckSignals throw (a break, or a hang-up
//   not yet raised)? A wait or sleep ends early for these only; one that
//   goes on after the hang-up was raised (the write-back's retries) must
//   wait its whole time, or its loop would spin.
// - AnyEndingFlagged: has a break or a hang-up come at all, raised or not?
//   The caller's line is then gone or going, so a key read or an output
//   wait ends at once, and a blocked file call is not made again.
inline bool UnraisedEndingPending(const SignalFlags& flags) {
  return flags.break_requested || (flags.hang_up_requested && !flags.hang_up_raised);
}
inline bool AnyEndingFlagged(const SignalFlags& flags) {
  return flags.break_requested || flags.hang_up_requested;
}

// Production only: routes SIGINT, SIGHUP and SIGTERM into `flags` (without
// SA_RESTART, so a blocked read returns) and ignores SIGPIPE and SIGXFSZ
// (failed and short writes are reported where they happen). False when the
// system refused one of them (the signal then keeps its old action).
bool InstallSignalHandlers(SignalFlags& flags);

// The keyboard's own news of a Ctrl-Break or of a caller gone (a read that
// met SIGINT, or the end of input), put into the same flags the handlers
// set, so that CheckSignals raises it exactly as it raises a signal.
void RequestBreak(SignalFlags& flags);
void RequestHangUp(SignalFlags& flags);

}  // namespace tolvar
