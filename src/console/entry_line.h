// What the text field and the number field share: one line of typing in a
// fixed place, started from a default that the first key wipes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen.h"

namespace tolvar {

struct EntryLine {
  int column = 1;
  int row = 1;
  std::string text;  // what has been typed so far
};

// A default is a counted string: at most its first 255 characters count.
std::string_view CountedDefault(std::string_view initial);

// Writes `initial` in the field's colours, blanks to `width` behind it, puts
// the cursor back at the start and makes it the entry.
void ShowDefault(Screen& screen, EntryLine& line, uint8_t colour, uint8_t background,
                 std::string_view initial, size_t width);

// The first key: blanks the default's characters and empties the entry.
void WipeDefault(Screen& screen, EntryLine& line, size_t default_length);

// Backspace: takes the last character off the entry and the screen. False
// when the entry is empty.
bool TakeBackLast(Screen& screen, EntryLine& line);

}  // namespace tolvar
