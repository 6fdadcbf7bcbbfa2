// A figure as every information screen shows one: a label, then a number in
// a colour of its own ("Balance: 25").
#pragma once

#include <cstdint>
#include <string_view>

#include "console/console.h"

namespace tolvar {

struct LabelColours {
  uint8_t label = 7;
  uint8_t number = 7;
};

// `label` in the label's colour, then `number` in decimal in the number's
// colour, right-aligned in at least `width` columns. The background stays as
// it is, the foreground stays the number's, and the cursor stands right
// behind the number, so more text or a line end may follow.
void WriteLabelledNumber(Console& console, const LabelColours& colours, std::string_view label,
                         long long number, int width = 0);

}  // namespace tolvar
