/*
 * Foreground changes and writes alternate on one screen, so each write takes the colour set just
 * before it, and nothing restores the earlier one.
 */
#include "console/labelled_number.h"

#include "console/text_output.h"

namespace tolvar {

void WriteLabelledNumber(Console& console, const LabelColours& colours, std::string_view label,
                         long long number, int width) {
  Screen& screen = console.screen();
  SetTextColour(console, colours.label);
  screen.Write(label);
  SetTextColour(console, colours.number);
  screen.WriteNumber(number, width);
}

}  // namespace tolvar
