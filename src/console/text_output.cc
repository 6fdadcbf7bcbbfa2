#include "console/text_output.h"

#include <algorithm>
#include <string>

#include "console/keys.h"

namespace tolvar {

namespace {

// Texts are counted strings of at most 255 characters; a longer view keeps
// its first 255, as assigning it to one would.
std::string_view Counted(std::string_view text, size_t capacity) {
  return text.substr(0, std::min(text.size(), capacity));
}

}  // namespace

void SetTextColour(Console& console, int16_t colour) { console.screen().SetForeground(colour); }

void SetBackColour(Console& console, int16_t colour) { console.screen().SetBackground(colour); }

void WriteCentred(Console& console, int16_t row, std::string_view text, bool new_line) {
  text = Counted(text, 255);
  Screen& screen = console.screen();
  int column = (Screen::kColumns - static_cast<int>(text.size())) / 2;
  // A text of 79 characters or more has no centre on the row: it starts at
  // the left edge (and wraps, as any long text does).
  if (column < 1) column = 1;
  screen.GotoXY(column, row);
  screen.Write(text);
  if (new_line) screen.WriteLine();
}

void PressAnyKey(Console& console) {
  Screen& screen = console.screen();
  screen.SetForeground(7);
  screen.Write("Press ");
  screen.SetForeground(14);
  screen.Write("ANY");
  screen.SetForeground(7);
  screen.Write(" key to continue...");
  ReadKeyCode(console);  // the key itself is not echoed
  screen.WriteLine();
}

void DrawBanner(Console& console, std::string_view title, uint8_t rule_colour, uint8_t title_colour,
                uint8_t title_background) {
  static const std::string kUpperRule(60, static_cast<char>(220));
  static const std::string kLowerRule(60, static_cast<char>(223));
  // Each line goes on the row where the line end before it left the cursor
  // (a banner begun on row 25 scrolls instead of running off the screen).
  auto row = [&console] { return static_cast<int16_t>(console.screen().WhereY()); };

  SetBackColour(console, 0);
  SetTextColour(console, rule_colour);
  WriteCentred(console, row(), kUpperRule, true);

  SetBackColour(console, title_background);
  SetTextColour(console, title_colour);
  WriteCentred(console, row(), Counted(title, 60), true);

  SetBackColour(console, 0);
  SetTextColour(console, rule_colour);
  WriteCentred(console, row(), kLowerRule, true);
}

}  // namespace tolvar
