// The choice bar: a few words side by side, each opened by its letter, and
// its yes/no form that answers every yes/no question.
#pragma once

#include <array>
#include <cstdint>

#include "console/console.h"
#include "platform/counted_string.h"

namespace tolvar {

inline constexpr int kChoiceListSize = 20;
using ChoiceList = std::array<CountedString<30>, kChoiceListSize>;  // entries 1..20 at [0..19]

struct ChoiceBarStyle {
  uint8_t Column = 1;
  uint8_t Row = 1;
  uint8_t ItemColour = 15;
  uint8_t ItemBackground = 0;
  uint8_t LetterColour = 14;
  uint8_t HighlightBackground = 1;
  uint8_t ItemCount = 1;
  uint8_t DefaultItem = 1;
};

// Typing an entry's first letter chooses it at once; the arrows, Space,
// Backspace, Esc, Ctrl-Z and the keypad's "4"/"6" move the highlight and Enter
// takes it. Returns the entry's number. DefaultItem outside 1..ItemCount
// means item 1; ItemCount is taken as 1 to 20. An empty entry shows as two
// blanks and cannot be typed.
int ChoiceBar(Console& console, const ChoiceBarStyle& style, ChoiceList choices);

// "Yes"/"No" at the cursor; true for Yes.
bool AskYesNo(Console& console);

}  // namespace tolvar
