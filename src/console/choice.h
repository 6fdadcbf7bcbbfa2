// The option bar (one value at a time from a MenuTable) and the choice bar
// with its yes/no form.
#pragma once

#include <array>
#include <cstdint>

#include "console/console.h"
#include "console/menu.h"
#include "platform/counted_string.h"

namespace tolvar {

struct OptionBarStyle {
  uint8_t Column = 1;
  uint8_t Row = 1;
  uint8_t ItemColour = 15;
  uint8_t ItemBackground = 1;
  uint8_t DescriptionColour = 4;
  uint8_t DescriptionBackground = 0;
  uint8_t ItemCount = 1;
  uint8_t DefaultItem = 1;
  bool ShowDescription = false;
  bool UseHotkeys = false;
};

// Shows one name at a time and returns the number of the one on screen when
// Enter is pressed. DefaultItem outside 1..ItemCount means item 1; ItemCount
// is taken as 1 to 20.
int OptionBar(Console& console, const OptionBarStyle& style, const MenuTable& menu);

using ChoiceList = std::array<CountedString<30>, 20>;  // entries 1..20 at [0..19]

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
// takes it. Returns the entry's number. DefaultItem and ItemCount as for
// OptionBar; an empty entry shows as two blanks and cannot be typed.
int ChoiceBar(Console& console, const ChoiceBarStyle& style, ChoiceList choices);

// "Yes"/"No" at the cursor; true for Yes.
bool AskYesNo(Console& console);

}  // namespace tolvar
