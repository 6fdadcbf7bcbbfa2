#include "console/text_field.h"

#include <algorithm>
#include <string>

#include "console/keys.h"

namespace tolvar {

std::string EditTextField(Console& console, const TextFieldSpec& spec) {
  Screen& screen = console.screen();
  // The default is a counted string: at most 255 characters.
  const std::string_view initial = spec.Initial.substr(0, std::min<size_t>(spec.Initial.size(), 255));
  const size_t width = spec.Width;

  std::string entry(initial);
  screen.SetBackground(spec.FieldBackground);
  screen.SetForeground(spec.FieldColour);
  screen.GotoXY(spec.Column, spec.Row);
  screen.Write(initial);
  if (initial.size() < width) screen.Write(std::string(width - initial.size(), ' '));
  screen.GotoXY(spec.Column, spec.Row);
  bool started = false;

  for (;;) {
    uint8_t key = ReadKeyCode(console);
    if (spec.CaseMode == 2 || (spec.CaseMode == 1 && !started)) key = UpCase(key);
    if (console.ExtendedKey) key = 0;

    if (!started && key != kKeyEnter) {
      // The first key other than Enter wipes the default, whatever it is.
      started = true;
      entry.clear();
      screen.Write(std::string(initial.size(), ' '));
      screen.GotoXY(spec.Column, spec.Row);
    }

    if (key == 0) continue;
    if (key == kKeyEnter || key == kKeyEsc) break;
    if (key == kKeyBackspace) {
      if (entry.empty()) continue;
      entry.pop_back();
      // The cursor stands right behind the text, so the column is known from
      // the length; this also holds after a write into column 80 has moved
      // the cursor on to the next row.
      const int column = spec.Column + static_cast<int>(entry.size());
      screen.GotoXY(column, spec.Row);
      screen.WriteChar(' ');
      screen.GotoXY(column, spec.Row);
      // An emptied entry starts afresh: CaseMode 1 capitalises again.
      if (entry.empty()) started = false;
      continue;
    }
    if (entry.size() >= width) continue;  // the field is full: dropped
    screen.WriteChar(key);
    entry.push_back(static_cast<char>(key));
  }

  screen.SetBackground(0);
  screen.GotoXY(spec.Column, spec.Row);
  screen.ClearToEndOfLine();
  screen.Write(entry);
  screen.WriteLine();
  return entry;
}

}  // namespace tolvar
