// Key reading: one way to read a key that tells ordinary characters from
// extended keys.
#pragma once

#include <cstdint>

#include "console/console.h"

namespace tolvar {

inline constexpr uint8_t kKeyBackspace = 8;
inline constexpr uint8_t kKeyEnter = 13;
inline constexpr uint8_t kKeyEsc = 27;
inline constexpr uint8_t kKeySpace = 32;

// One key as the keyboard delivered it. A scan code can equal a character
// code (72 is Up and "H"): only `extended` tells them apart, so the two
// travel together.
struct Key {
  uint8_t code = 0;       // the character code, or the scan code when extended
  bool extended = false;  // ExtendedKey: a cursor, function or other extended key

  // This ordinary character, never an extended key with the same number.
  bool Is(uint8_t character) const { return !extended && code == character; }
  // This extended key, never the character with the same number.
  bool IsScan(uint8_t scan_code) const { return extended && code == scan_code; }

  friend bool operator==(const Key&, const Key&) = default;
};

// Flushes the screen, then waits for one key. An ordinary key comes back as
// its byte, an extended key (0 and then a scan code) as its scan code with
// `extended` set. A hang-up (pending, found by the flush, or read from the
// keyboard) throws CallerHangUp and is marked raised; the local Ctrl-Break,
// pending or read, throws ProgramStop{255}. No key is read when a signal is
// pending. Under the console's idle limit (idle_limit.h) the wait warns on
// row 25 after IdleWarningAfter seconds with no byte from the caller, and at
// the limit ends the call as a hang-up does, with `console.idle.reached` set.
Key ReadKeyCode(Console& console);

// Only "a".."z" become "A".."Z"; every other code, CP437 letters included, stays.
inline uint8_t UpCase(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}

// Flushes the screen and sleeps; a pending break or hang-up is raised first.
void Delay(Console& console, uint32_t milliseconds);

}  // namespace tolvar
