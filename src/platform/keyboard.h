// Key bytes the way the PC keyboard service delivers them: an ordinary key is
// its byte, an extended key is a 0 followed, on the next read, by its scan code.
#pragma once

#include <chrono>
#include <cstdint>

namespace tolvar {

enum class KeyEvent {
  kByte,    // `byte` holds the next key byte
  kHangUp,  // end of input, or a hang-up signal: the caller is gone
  kBreak,   // the local Ctrl-Break (SIGINT)
  kIdle,    // ReadByteWithin only: the caller sent nothing for that long
};

struct KeyRead {
  KeyEvent event = KeyEvent::kByte;
  uint8_t byte = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Blocks until a byte, a hang-up or a break. Callers flush the screen first.
  // Never fails as such: end of input or a failed read is kHangUp, and every
  // read after that answers kHangUp again; a signal that interrupts the read
  // is retried unless it flagged a break or a hang-up.
  virtual KeyRead ReadByte() = 0;
  // The same, except that it gives up with kIdle once `quiet` has passed
  // without a byte from the caller. Every byte received starts that time
  // again, one that is only part of a key (an Esc, the start of a sequence)
  // or that makes no key at all included: only a caller who sends nothing
  // is idle. A keyboard without a clock of its own waits as ReadByte does.
  virtual KeyRead ReadByteWithin(std::chrono::milliseconds /*quiet*/) { return ReadByte(); }
};

// PC scan codes of the keys the program or its terminal decoder knows.
namespace scan {
inline constexpr uint8_t kF1 = 59;  // F1..F10 are 59..68
inline constexpr uint8_t kHome = 71;
inline constexpr uint8_t kUp = 72;
inline constexpr uint8_t kPageUp = 73;
inline constexpr uint8_t kLeft = 75;
inline constexpr uint8_t kRight = 77;
inline constexpr uint8_t kEnd = 79;
inline constexpr uint8_t kDown = 80;
inline constexpr uint8_t kPageDown = 81;
inline constexpr uint8_t kInsert = 82;
inline constexpr uint8_t kDelete = 83;
}  // namespace scan

}  // namespace tolvar
