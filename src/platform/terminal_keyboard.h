// The production Keyboard: standard input, in raw mode when it is a tty (the
// previous mode restored on every way out), plain bytes from a pipe or socket.
// Decodes the ANSI/VT cursor, editing and function-key sequences into 0 +
// scan code, maps DEL to Backspace and CR, CR LF, CR NUL and a lone LF to one
// Enter. Ctrl-C from the caller is an ordinary key byte.
#pragma once

#include <termios.h>

#include <cstdint>
#include <deque>
#include <optional>

#include "platform/keyboard.h"
#include "platform/signals.h"

namespace tolvar {

// How long the decoder waits for each further byte of an escape sequence
// before a lone Esc counts as the Esc key. A terminal sends a whole sequence
// at once, but over a network its bytes can arrive in separate packets;
// 250 ms covers that comfortably (it is also what long-standing door kits
// wait), while an Esc press still feels immediate.
inline constexpr int kEscapeSequenceTimeoutMs = 250;

class TerminalKeyboard : public Keyboard {
 public:
  TerminalKeyboard(int fd, SignalFlags& signals);
  ~TerminalKeyboard() override;  // restores the terminal mode
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  KeyRead ReadByte() override;

  // Restores the saved tty mode; safe to call more than once and from the
  // shutdown path.
  void RestoreMode();

  // True while the tty is in the raw mode this keyboard set.
  bool raw_mode() const { return raw_mode_; }

 private:
  enum class Raw { kByte, kTimeout, kHangUp, kBreak };

  // The next input byte, waiting at most `timeout_ms` (-1: without limit).
  Raw NextRaw(int timeout_ms, uint8_t& byte);
  // After an Esc: a decoded key, or nothing when a sequence was swallowed.
  std::optional<KeyRead> DecodeEscape();
  std::optional<KeyRead> DecodeCsi();
  std::optional<KeyRead> DecodeSs3();
  KeyRead Extended(uint8_t scan_code);
  KeyRead HangUp();

  int fd_;
  SignalFlags& signals_;
  std::deque<uint8_t> pending_;  // key bytes decoded but not yet delivered
  std::deque<uint8_t> input_;    // bytes read from the fd but not yet decoded
  bool after_cr_ = false;        // an LF or NUL right after a CR is dropped
  bool hung_up_ = false;
  bool raw_mode_ = false;
  termios saved_mode_{};
};

// Restores the tty mode saved by the live TerminalKeyboard, if any; for
// fatal-signal and atexit paths.
void RestoreTerminalMode();

}  // namespace tolvar
