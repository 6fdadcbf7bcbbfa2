#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "platform/termination.h"

namespace tolvar {

namespace {

// A signal handler receives no argument of ours, so the flags it sets have to
// be reachable from a static. This is the only such pointer in the program; it
// is set once, before any handler is installed, and only ever written to
// sig_atomic_t members.
SignalFlags* g_handler_flags = nullptr;

void OnBreak(int) {
  if (g_handler_flags) g_handler_flags->break_requested = 1;
}

void OnHangUp(int) {
  if (g_handler_flags) g_handler_flags->hang_up_requested = 1;
}

void Route(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read blocked on the caller's keyboard must come back
  // with EINTR so that it can act on the flag.
  action.sa_flags = 0;
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void CheckSignals(SignalFlags& flags) {
  if (flags.break_requested) {
    // Consumed: the stop unwinds to main(), and a second Ctrl-Break pressed
    // later must be a new request rather than this one raised again.
    flags.break_requested = 0;
    throw ProgramStop{255};
  }
  if (flags.hang_up_requested && !flags.hang_up_raised) {
    flags.hang_up_raised = true;
    throw CallerHangUp{};
  }
}

int PollUnlessSignalled(pollfd* fds, nfds_t count, const timespec* timeout, const SignalFlags& flags) {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  sigaddset(&ending, SIGTERM);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &ending, &previous);
  if (flags.break_requested || flags.hang_up_requested) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return kSignalFlagged;
  }
  const int ready = ppoll(fds, count, timeout, &previous);
  const int poll_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = poll_error;
  return ready;
}

void InstallSignalHandlers(SignalFlags& flags) {
  g_handler_flags = &flags;
  Route(SIGINT, OnBreak);
  Route(SIGHUP, OnHangUp);
  Route(SIGTERM, OnHangUp);
  // A caller gone from the other end of a pipe or socket shows up as a failed
  // write (EPIPE), which the terminal turns into a hang-up; the signal would
  // kill the door before the write-back. Likewise a file-size limit set by
  // the host: ignored, the write that crosses it comes back short (or EFBIG),
  // which the file layer reports, instead of the door dying with nothing
  // written back and the tty left raw.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void RequestBreak(SignalFlags& flags) { flags.break_requested = 1; }

void RequestHangUp(SignalFlags& flags) { flags.hang_up_requested = 1; }

}  // namespace tolvar
