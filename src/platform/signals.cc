#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/signal_waits.h"
#include "platform/termination.h"

namespace tolvar {

namespace {

// A signal handler receives no argument of ours, so the flags it sets have to
// be reachable from a static. This is the only such pointer in the program; it
// is set once, before any handler is installed, and only ever written to
// sig_atomic_t members.
SignalFlags* g_handler_flags = nullptr;

// The timer of the CallWithin under way, if any, so that the handlers can
// make it interrupt the call: a break or hang-up that arrives after the flags
// were looked at but before the call went to sleep interrupts nothing by
// itself. Set and cleared with the ending signals blocked.
timer_t g_call_timer{};
volatile std::sig_atomic_t g_call_timer_armed = 0;

// Every millisecond from now on, until CallWithin disarms it: one expiry that
// came before the call slept would be lost like the signal itself. A handler
// can do nothing about a failure; the call then ends at its own time.
void HurryCallTimer() {
  if (!g_call_timer_armed) return;
  const itimerspec soon{{0, 1000000}, {0, 1000000}};
  (void)timer_settime(g_call_timer, 0, &soon, nullptr);  // async-signal-safe
}

void OnBreak(int) {
  if (!g_handler_flags) return;
  g_handler_flags->break_requested = 1;
  HurryCallTimer();
}

void OnHangUp(int) {
  if (!g_handler_flags) return;
  g_handler_flags->hang_up_requested = 1;
  // A hang-up raised already ends no wait (the write-back's retries go on).
  if (!g_handler_flags->hang_up_raised) HurryCallTimer();
}

// The timer's signal only has to interrupt the call. A real-time signal of
// its own, not SIGALRM: that one keeps its meaning for the host (the tty is
// restored and the door ends, as for the other ending signals). One above
// SIGRTMIN, since SIGRTMIN itself is the one a library that wants a signal
// of its own takes first (timer and I/O completion notices); others count
// down from SIGRTMAX.
void OnCallTimer(int) {}
int CallTimerSignal() { return SIGRTMIN + 1; }

// No SA_RESTART: a call blocked on the caller's keyboard or on a lock must
// come back with EINTR so that it can act on the flag.
bool Route(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  return sigaction(signal_number, &action, nullptr) == 0;
}

// False when the signal could not be routed: its default action would end
// the process, so no timer may then send it.
bool RouteCallTimerOnce() {
  static bool routed = false;  // inherited by forked children, as handlers are
  if (!routed) routed = Route(CallTimerSignal(), OnCallTimer);
  return routed;
}

timespec TimespecOf(std::chrono::nanoseconds duration) {
  const long long ns = duration.count() > 0 ? duration.count() : 0;
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// The ending signals (SIGINT, SIGHUP, SIGTERM, and `extra` when not 0)
// blocked for this thread while it lives, the mask as it was put back after:
// a flag is looked at with them blocked, and the wait that follows unblocks
// them in the same step (ppoll's mask), so one that arrives between the look
// and the wait still ends the wait.
class EndingSignalsBlocked {
 public:
  explicit EndingSignalsBlocked(int extra = 0) {
    sigemptyset(&blocked_);
    for (int signal_number : {SIGINT, SIGHUP, SIGTERM}) sigaddset(&blocked_, signal_number);
    if (extra != 0) sigaddset(&blocked_, extra);
    pthread_sigmask(SIG_BLOCK, &blocked_, &previous_);
  }
  // A signal that was held back is handled as the mask comes off; errno
  // stays what the wait left.
  ~EndingSignalsBlocked() {
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = error;
  }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

  // The mask from before: what a wait unblocks to.
  const sigset_t& previous() const { return previous_; }
  // Blocks them again after a stretch with another mask.
  void Reblock() const { pthread_sigmask(SIG_BLOCK, &blocked_, nullptr); }

 private:
  sigset_t blocked_;
  sigset_t previous_;
};

}  // namespace

void CheckSignals(SignalFlags& flags) {
  if (flags.break_requested) {
    // Consumed: the stop unwinds to main(), and a second Ctrl-Break pressed
    // later must be a new request rather than this one raised again.
    flags.break_requested = 0;
    throw ProgramStop{ExitCode::kCtrlBreak};
  }
  if (flags.hang_up_requested && !flags.hang_up_raised) {
    flags.hang_up_raised = true;
    throw CallerHangUp{};
  }
}

int PollUnlessSignalled(pollfd* fds, nfds_t count, const timespec* timeout,
                        const SignalFlags& flags) {
  const EndingSignalsBlocked blocked;
  if (AnyEndingFlagged(flags)) return kSignalFlagged;
  return ppoll(fds, count, timeout, &blocked.previous());
}

int SleepUnlessSignalled(std::chrono::nanoseconds duration, const SignalFlags& flags) {
  const EndingSignalsBlocked blocked;
  if (UnraisedEndingPending(flags)) return kSignalFlagged;
  const timespec timeout = TimespecOf(duration);
  ppoll(nullptr, 0, &timeout, &blocked.previous());
  return 0;
}

int CallWithin(std::chrono::nanoseconds longest, const SignalFlags& flags,
               const std::function<int()>& call) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + longest;
  const bool routed = RouteCallTimerOnce();
  const EndingSignalsBlocked blocked(CallTimerSignal());
  sigset_t during = blocked.previous();
  sigdelset(&during, CallTimerSignal());

  // One timer for this thread alone: a process-wide alarm could interrupt
  // another thread's call instead.
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = CallTimerSignal();
  event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
  timer_t timer{};
  const bool have_timer = routed && timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;

  int result = have_timer ? kCallTimedOut : kCallUnbounded;
  int error = 0;
  for (;;) {
    if (UnraisedEndingPending(flags)) {
      result = kSignalFlagged;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !have_timer) break;  // no timer: no call that could outlast its time
    // Repeating after the first expiry: one that fell between the unblocking
    // and the call going to sleep must not leave the call without an end.
    const itimerspec expiry{TimespecOf(std::chrono::milliseconds(1)), TimespecOf(left)};
    if (timer_settime(timer, 0, &expiry, nullptr) != 0) {
      result = kCallUnbounded;  // a call nothing would end is not made
      break;
    }
    g_call_timer = timer;
    g_call_timer_armed = 1;
    pthread_sigmask(SIG_SETMASK, &during, nullptr);
    const int done = call();
    error = errno;
    blocked.Reblock();
    g_call_timer_armed = 0;
    // A disarm that fails leaves an expiry or two, taken by the empty
    // handler at the latest when the timer is deleted below.
    const itimerspec off{};
    (void)timer_settime(timer, 0, &off, nullptr);
    if (done == 0) {
      result = 0;
      break;
    }
    if (error != EINTR) {
      result = -1;
      break;
    }
    // Interrupted: the time is up, a flag is set, or another signal came;
    // the next round tells which.
  }
  if (have_timer) timer_delete(timer);
  // An expiry still pending is taken by its empty handler when `blocked` puts
  // the mask back, not by a later call of the program.
  errno = error;
  return result;
}

bool InstallSignalHandlers(SignalFlags& flags) {
  g_handler_flags = &flags;
  bool routed = Route(SIGINT, OnBreak);
  routed = Route(SIGHUP, OnHangUp) && routed;
  routed = Route(SIGTERM, OnHangUp) && routed;
  // A caller gone from the other end of a pipe or socket shows up as a failed
  // write (EPIPE), which the terminal turns into a hang-up; the signal would
  // kill the door before the write-back. Likewise a file-size limit set by
  // the host: ignored, the write that crosses it comes back short (or EFBIG),
  // which the file layer reports, instead of the door dying with nothing
  // written back and the tty left raw.
  routed = Route(SIGPIPE, SIG_IGN) && routed;
  routed = Route(SIGXFSZ, SIG_IGN) && routed;
  return routed;
}

void RequestBreak(SignalFlags& flags) { flags.break_requested = 1; }

void RequestHangUp(SignalFlags& flags) { flags.hang_up_requested = 1; }

}  // namespace tolvar
