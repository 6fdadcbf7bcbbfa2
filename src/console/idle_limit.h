// The sysop's opt-in limit on how long a caller may leave the door waiting
// for a key. It lives in the key read and nowhere else: every screen waits
// for keys through ReadKeyCode, which takes the limit from the console, so
// no widget knows of it. Off by default: the door then waits for keys
// without limit.
#pragma once

#include <cstdint>
#include <string>

#include "platform/screen.h"

namespace tolvar {

inline constexpr int kShortestIdleLimit = 10;   // seconds
inline constexpr int kLongestIdleLimit = 7200;  // two hours

struct IdleLimit {
  int seconds = 0;  // 0: no limit
  // The warning's colour number, read each time it is drawn (the screen's
  // SpecialMessages, which the colour setup may change during the call).
  const uint8_t* warning_colour = nullptr;
  // The limit ended the call: the caller sent nothing for `seconds`.
  bool reached = false;
};

// The idle seconds after which the caller is warned: a minute before the
// end, or half way for a limit under two minutes, so the warning always
// leaves time to answer it.
int IdleWarningAfter(int limit_seconds);

// Row 25 while the warning stands: its text from column 1 in `colour` (a
// colour number, as SetTextColour takes it) on black, blanks after it.
FrameRow IdleWarningRow(int seconds_left, uint8_t colour);
std::string IdleWarningText(int seconds_left);

}  // namespace tolvar
