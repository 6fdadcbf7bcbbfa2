#include "console/text_field.h"

#include <string>

#include "console/entry_line.h"
#include "console/keys.h"

namespace tolvar {

std::string EditTextField(Console& console, const TextField& field) {
  Screen& screen = console.screen();
  const std::string_view initial = CountedDefault(field.Initial);
  const size_t width = field.Width;

  EntryLine line{field.Column, field.Row, {}};
  ShowDefault(screen, line, field.FieldColour, field.FieldBackground, initial, width);
  bool started = false;

  for (;;) {
    const Key read = ReadKeyCode(console);
    // An extended key is no key, but it still counts as the first key.
    uint8_t key = read.extended ? 0 : read.code;
    if (field.CaseMode == 2 || (field.CaseMode == 1 && !started)) key = UpCase(key);

    if (!started && key != kKeyEnter) {
      // The first key other than Enter wipes the default, whatever it is.
      started = true;
      WipeDefault(screen, line, initial.size());
    }

    if (key == 0) continue;
    if (key == kKeyEnter || key == kKeyEsc) break;
    if (key == kKeyBackspace) {
      // An emptied entry starts afresh: CaseMode 1 capitalises again.
      if (TakeBackLast(screen, line) && line.text.empty()) started = false;
      continue;
    }
    if (line.text.size() >= width) continue;  // the field is full: dropped
    screen.WriteChar(key);
    line.text.push_back(static_cast<char>(key));
  }

  screen.SetBackground(0);
  screen.GotoXY(field.Column, field.Row);
  screen.ClearToEndOfLine();
  screen.Write(line.text);
  screen.WriteLine();
  return line.text;
}

}  // namespace tolvar
