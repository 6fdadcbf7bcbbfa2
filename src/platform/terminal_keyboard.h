// The production Keyboard: standard input, in raw mode when it is a tty (the
// previous mode restored on every way out), plain bytes from a pipe or socket.
// Decodes the ANSI/VT cursor, editing and function-key sequences into 0 +
// scan code, maps DEL to Backspace and CR, CR LF, CR NUL and a lone LF to one
// Enter. Ctrl-C from the caller is an ordinary key byte.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/keyboard.h"
#include "platform/signals.h"

namespace tolvar {

// How long a lone Esc waits for the rest of a sequence before it counts as
// the Esc key.
inline constexpr int kEscapeSequenceTimeoutMs = 250;

class TerminalKeyboard : public Keyboard {
 public:
  TerminalKeyboard(int fd, SignalFlags& signals);
  ~TerminalKeyboard() override;  // restores the terminal mode

  KeyRead ReadByte() override;

  // Restores the saved tty mode; safe to call more than once and from the
  // shutdown path.
  void RestoreMode();

 private:
  int fd_;
  SignalFlags& signals_;
  std::deque<uint8_t> pending_;
  // ... decoder state is the implementer's
};

// Restores the tty mode saved by the live TerminalKeyboard, if any; for
// fatal-signal and atexit paths.
void RestoreTerminalMode();

}  // namespace tolvar
