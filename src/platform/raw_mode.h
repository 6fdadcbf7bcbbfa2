// Raw mode for the keyboard's tty, and putting the previous mode back on
// every way out: the keyboard going, the shutdown path, and with
// InstallTerminalRestoreOnCrash also exit(), std::terminate and the fatal
// signals.
#pragma once

#include <termios.h>

namespace tolvar {

// The tty mode to put back: the one thing the crash paths need, kept apart
// so that a signal handler can reach it without the keyboard.
struct SavedTtyMode {
  int fd = -1;
  termios mode{};
};

// Puts a tty in raw mode for as long as it lives (a pipe or socket is left
// as it is). At most one at a time holds a tty in raw mode.
class RawMode {
 public:
  explicit RawMode(int fd);
  ~RawMode();  // restores the saved mode
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  // Restores the saved tty mode; safe to call more than once and from the
  // shutdown path.
  void Restore();
  // True while the tty is in the raw mode this one set.
  bool active() const;

 private:
  SavedTtyMode saved_;
};

// Restores the tty mode saved by the live TerminalKeyboard, if any; for the
// shutdown path.
void RestoreTerminalMode();

// Production only, once (later calls do nothing): puts the saved tty mode back
// also when the process ends without unwinding to the keyboard's destructor:
// exit() (atexit), an uncaught exception (a terminate handler that then hands
// on to the previous one), and every signal whose default action ends the
// process and that the door does not handle itself (faults, abort, SIGQUIT,
// limits, SIGALRM, SIGUSR1/2, ...; not those the host set to be ignored).
// They are then raised again with their default action, so that the exit
// status and core dump stay what they would have been.
void InstallTerminalRestoreOnCrash();

}  // namespace tolvar
