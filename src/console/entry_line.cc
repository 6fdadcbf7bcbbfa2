#include "console/entry_line.h"

#include <algorithm>

namespace tolvar {

std::string_view CountedDefault(std::string_view initial) {
  return initial.substr(0, std::min<size_t>(initial.size(), 255));
}

void ShowDefault(Screen& screen, EntryLine& line, uint8_t colour, uint8_t background,
                 std::string_view initial, size_t width) {
  screen.SetBackground(background);
  screen.SetForeground(colour);
  screen.GotoXY(line.column, line.row);
  screen.Write(initial);
  if (initial.size() < width) screen.Write(std::string(width - initial.size(), ' '));
  screen.GotoXY(line.column, line.row);
  line.text.assign(initial);
}

void WipeDefault(Screen& screen, EntryLine& line, size_t default_length) {
  line.text.clear();
  screen.Write(std::string(default_length, ' '));
  screen.GotoXY(line.column, line.row);
}

bool TakeBackLast(Screen& screen, EntryLine& line) {
  if (line.text.empty()) return false;
  line.text.pop_back();
  // The cursor stands right behind the text, so its column follows from the
  // length; stepping back from the cursor would go wrong after a write into
  // column 80 has moved it on to the next row.
  const int column = line.column + static_cast<int>(line.text.size());
  screen.GotoXY(column, line.row);
  screen.WriteChar(' ');
  screen.GotoXY(column, line.row);
  return true;
}

}  // namespace tolvar
