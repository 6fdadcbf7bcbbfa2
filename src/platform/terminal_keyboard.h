// The production Keyboard: standard input, in raw mode when it is a tty (the
// previous mode restored on every way out: destruction, RestoreTerminalMode,
// and with InstallTerminalRestoreOnCrash also exit(), std::terminate and the
// fatal signals), plain bytes from a pipe or socket.
// Decodes the ANSI/VT cursor, editing and function-key sequences into 0 +
// scan code, maps DEL to Backspace and CR, CR LF, CR NUL and a lone LF to one
// Enter. Ctrl-C from the caller is an ordinary key byte. On a UTF-8 terminal
// the letters and glyphs typed arrive as the CP437 bytes the door works in.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/keyboard.h"
#include "platform/raw_mode.h"
#include "platform/signals.h"
#include "platform/terminal_encoding.h"

namespace tolvar {

// How long the decoder waits for each further byte of an escape sequence
// before a lone Esc counts as the Esc key (and for each further byte of a
// UTF-8 character before the fragment is dropped). A terminal sends a whole
// sequence at once, but over a network its bytes can arrive in separate packets;
// 250 ms covers that comfortably (it is also what long-standing door kits
// wait), while an Esc press still feels immediate.
inline constexpr int kEscapeSequenceTimeoutMs = 250;

// At most one keyboard at a time holds a tty in raw mode.
class TerminalKeyboard : public Keyboard {
 public:
  // `encoding` is what the terminal sends: the same as its output encoding.
  // kCp437 passes every byte through; kUtf8 decodes characters into CP437.
  TerminalKeyboard(int fd, SignalFlags& signals,
                   TerminalEncoding encoding = TerminalEncoding::kCp437);
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  KeyRead ReadByte() override;
  KeyRead ReadByteWithin(std::chrono::milliseconds quiet) override;

  // Restores the saved tty mode; safe to call more than once and from the
  // shutdown path.
  void RestoreMode();

  // True while the tty is in the raw mode this keyboard set.
  bool raw_mode() const;

 private:
  enum class Raw { kByte, kTimeout, kHangUp, kBreak };
  using Clock = std::chrono::steady_clock;

  // ReadByte and ReadByteWithin: nullopt waits for the first byte of a key
  // without limit.
  KeyRead Read(std::optional<std::chrono::milliseconds> quiet);

  // The next input byte, waiting at most `timeout_ms` (-1: without limit).
  Raw NextRaw(int timeout_ms, uint8_t& byte);
  // After an Esc: a decoded key, or nothing when a sequence was swallowed.
  std::optional<KeyRead> DecodeEscape();
  std::optional<KeyRead> DecodeCsi();
  std::optional<KeyRead> DecodeSs3();
  // After a byte of 0x80 or more on a UTF-8 terminal: its CP437 byte, or
  // nothing when the character has none or the sequence is broken.
  std::optional<KeyRead> DecodeUtf8(uint8_t lead);
  KeyRead Extended(uint8_t scan_code);
  KeyRead HangUp();

  int fd_;
  SignalFlags& signals_;
  TerminalEncoding encoding_;
  std::deque<uint8_t> pending_;  // key bytes decoded but not yet delivered
  std::deque<uint8_t> input_;    // bytes read from the fd but not yet decoded
  // An LF or NUL that comes with a CR (already waiting, or within
  // kEscapeSequenceTimeoutMs of the next read) is the rest of its line end
  // and dropped; one typed later is a key.
  bool after_cr_ = false;
  bool hung_up_ = false;
  // When a byte last came from the fd: an idle wait counts from there.
  Clock::time_point last_input_{};
  RawMode raw_mode_;  // restores the terminal mode when the keyboard goes
};

}  // namespace tolvar
