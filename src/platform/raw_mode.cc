#include "platform/raw_mode.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>

namespace tolvar {

namespace {

// The shutdown path, atexit, the terminate handler and the fatal-signal
// handlers must be able to put the tty back without a reference to the
// keyboard, so the saved mode of the one keyboard in raw mode is reachable
// from here. It is the only global of the keyboard: set when raw mode is
// entered, taken (exchanged for null) by whoever restores the mode, so the
// mode goes back at most once even when a signal interrupts a restore (one
// that lands between the exchange and the tcsetattr finds nothing left to
// restore: a window of one system call). A
// lock-free atomic is safe to use in a signal handler, and tcsetattr is
// async-signal-safe.
std::atomic<const SavedTtyMode*> g_saved_mode{nullptr};
static_assert(std::atomic<const SavedTtyMode*>::is_always_lock_free);

void RestoreSavedMode() noexcept {
  if (const SavedTtyMode* saved = g_saved_mode.exchange(nullptr)) {
    tcsetattr(saved->fd, TCSANOW, &saved->mode);
  }
}

// Every catchable signal whose default action ends the process and that the
// door does not handle itself (SIGINT, SIGHUP, SIGTERM and SIGPIPE are): with
// a core dump (a fault, abort(), a CPU-time limit, a bad system call, a stray
// breakpoint, Ctrl-\ on a terminal not yet in raw mode) or without one (a
// host's watchdog timer or user signal, profiling timers, I/O and power
// notices).
constexpr std::array<int, 17> kFatalSignals = {
    SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT,   SIGQUIT, SIGXCPU, SIGSYS,   SIGTRAP,
    SIGALRM, SIGUSR1, SIGUSR2, SIGPROF, SIGVTALRM, SIGIO,   SIGPWR,  SIGSTKFLT};

void OnFatalSignal(int signal_number) {
  RestoreSavedMode();
  // SA_RESETHAND put the default action back on entry, and SA_NODEFER leaves
  // the signal unblocked: raised again, it ends the process as if it had
  // never been caught (for a fault, returning would also re-run the faulting
  // instruction).
  raise(signal_number);
}

// The terminate handler in place before ours (the runtime's, which reports
// the uncaught exception), handed on to after the restore.
std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void OnTerminate() {
  RestoreSavedMode();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

// A stack overflow is a SIGSEGV with no stack left for the handler, so the
// fatal-signal handlers run on a stack of their own.
alignas(16) char g_fatal_signal_stack[64 * 1024];

}  // namespace

RawMode::RawMode(int fd) {
  if (!isatty(fd) || tcgetattr(fd, &saved_.mode) != 0) return;  // pipe or socket
  termios raw = saved_.mode;
  // Every key comes as it is typed: no line editing, no echo, Ctrl-C and
  // Ctrl-Z are bytes rather than signals, Ctrl-S/Ctrl-Q are bytes, CR stays CR
  // and all eight bits arrive. Output processing is left as it was.
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT));
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return;
  saved_.fd = fd;
  g_saved_mode.store(&saved_);
}

RawMode::~RawMode() { Restore(); }

bool RawMode::active() const { return g_saved_mode.load() == &saved_; }

void RawMode::Restore() {
  const SavedTtyMode* ours = &saved_;
  if (g_saved_mode.compare_exchange_strong(ours, nullptr)) {
    tcsetattr(saved_.fd, TCSANOW, &saved_.mode);
  }
}

void RestoreTerminalMode() { RestoreSavedMode(); }

void InstallTerminalRestoreOnCrash() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit([] { RestoreSavedMode(); });
  g_previous_terminate = std::set_terminate(OnTerminate);
  stack_t stack{};
  stack.ss_sp = g_fatal_signal_stack;
  stack.ss_size = sizeof g_fatal_signal_stack;
  const bool own_stack = sigaltstack(&stack, nullptr) == 0;
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER | (own_stack ? SA_ONSTACK : 0);
  for (int signal_number : kFatalSignals) {
    // A signal the host set to be ignored stays ignored: catching it would
    // make it end the door.
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace tolvar
