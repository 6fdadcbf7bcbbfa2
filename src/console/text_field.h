// One line of free text in a fixed-width field, with optional capitals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"

namespace tolvar {

struct TextField {
  uint8_t Column = 1;
  uint8_t Row = 1;
  uint8_t FieldColour = 15;
  uint8_t FieldBackground = 1;
  uint8_t Width = 25;
  std::string_view Initial;
  uint8_t CaseMode = 0;  // 1 capital first letter, 2 all capitals
};

// Returns what was typed (Esc included: it keeps the typed text), or Initial
// when Enter is the first key. Width is not clamped: 0 takes nothing. Initial
// beyond 255 characters is cut, as a counted string would.
std::string EditTextField(Console& console, const TextField& field);

}  // namespace tolvar
