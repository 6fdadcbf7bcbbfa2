// The one way the program asks for a number: a fixed-width field with a
// default, a range check with a timed "Out of Range [" message, and a
// right-aligned finish.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/console.h"

namespace tolvar {

struct NumberField {
  uint8_t Column = 1;
  uint8_t Row = 1;
  uint8_t FieldColour = 15;
  uint8_t FieldBackground = 1;
  uint8_t Width = 11;  // 0 or above 11 means 11
  int32_t Low = 0;
  int32_t High = 0;
  std::string_view Initial = "0";
  bool CheckRange = true;
};

// Returns the accepted number, or 0 for Esc. Text that is no number (see
// NumberFromText) counts as 0 and is refused only when 0 is out of range.
int32_t EditNumberField(Console& console, const NumberField& field);

// "Out of Range [Low-High]" over the field for a while, then the field's row
// cleared from its column: what the field shows for a number it refuses. Also
// for a number the field took that turns out not to fit once checked again.
void ShowRangeMessage(Console& console, const NumberField& field);

// How long the range message stays.
inline constexpr uint32_t kRangeMessageMs = 1500;

}  // namespace tolvar
