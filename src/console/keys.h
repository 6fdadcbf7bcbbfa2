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

// Flushes the screen, then waits for one key. An ordinary key returns its
// byte with ExtendedKey false; an extended key its scan code with ExtendedKey
// true. A hang-up (pending, found by the flush, or read from the keyboard)
// throws CallerHangUp and is marked raised; the local Ctrl-Break, pending or
// read, throws ProgramStop{255}. No key is read when a signal is pending.
uint8_t ReadKeyCode(Console& console);

// Only "a".."z" become "A".."Z"; every other code, CP437 letters included, stays.
inline uint8_t UpCase(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

// Flushes the screen and sleeps; a pending break or hang-up is raised first.
void Delay(Console& console, uint32_t milliseconds);

}  // namespace tolvar
