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
// came before the call slept would be lost like the signal itself.
void HurryCallTimer() {
  if (!g_call_timer_armed) return;
  const itimerspec soon{{0, 1000000}, {0, 1000000}};
  timer_settime(g_call_timer, 0, &soon, nullptr);  // async-signal-safe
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
// restored and the door ends, as for the other ending signals).
void OnCallTimer(int) {}
int CallTimerSignal() { return SIGRTMIN + 1; }

void RouteCallTimerOnce() {
  static bool routed = false;  // inherited by forked children, as handlers are
  if (routed) return;
  struct sigaction action {};
  action.sa_handler = OnCallTimer;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the call must come back with EINTR
  sigaction(CallTimerSignal(), &action, nullptr);
  routed = true;
}

timespec TimespecOf(std::chrono::nanoseconds duration) {
  const long long ns = duration.count() > 0 ? duration.count() : 0;
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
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

int PollUnlessSignalled(pollfd* fds, nfds_t count, const timespec* timeout,
                        const SignalFlags& flags) {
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

int SleepUnlessSignalled(std::chrono::nanoseconds duration, const SignalFlags& flags) {
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal_number : {SIGINT, SIGHUP, SIGTERM}) sigaddset(&ending, signal_number);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &ending, &previous);
  if (EndingSignalPending(flags)) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return kSignalFlagged;
  }
  const timespec timeout = TimespecOf(duration);
  ppoll(nullptr, 0, &timeout, &previous);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return 0;
}

int CallWithin(std::chrono::nanoseconds longest, const SignalFlags& flags,
               const std::function<int()>& call) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + longest;
  RouteCallTimerOnce();
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal_number : {SIGINT, SIGHUP, SIGTERM, CallTimerSignal()})
    sigaddset(&blocked, signal_number);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  sigset_t during = previous;
  sigdelset(&during, CallTimerSignal());

  // One timer for this thread alone: a process-wide alarm could interrupt
  // another thread's call instead.
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = CallTimerSignal();
  event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
  timer_t timer{};
  const bool have_timer = timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;

  int result = kCallTimedOut;
  int error = 0;
  for (;;) {
    if (EndingSignalPending(flags)) {
      result = kSignalFlagged;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !have_timer) break;  // no timer: no call that could outlast its time
    // Repeating after the first expiry: one that fell between the unblocking
    // and the call going to sleep must not leave the call without an end.
    const itimerspec expiry{TimespecOf(std::chrono::milliseconds(1)), TimespecOf(left)};
    timer_settime(timer, 0, &expiry, nullptr);
    g_call_timer = timer;
    g_call_timer_armed = 1;
    pthread_sigmask(SIG_SETMASK, &during, nullptr);
    const int done = call();
    error = errno;
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    g_call_timer_armed = 0;
    const itimerspec off{};
    timer_settime(timer, 0, &off, nullptr);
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
  // An expiry still pending is taken by its empty handler here, not by a
  // later call of the program.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return result;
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
