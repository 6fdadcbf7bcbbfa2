#include "console/number_field.h"

#include <algorithm>
#include <string>

#include "console/entry_line.h"
#include "console/keys.h"
#include "console/number_text.h"

namespace tolvar {

namespace {

constexpr uint8_t kMaxWidth = 11;  // "-2147483648"

// Only the keys a number can be made of; every other key, and every extended
// key, is no key.
uint8_t FilterKey(Key read) {
  if (read.extended) return 0;
  const uint8_t key = read.code;
  if (key == kKeyBackspace || key == kKeyEnter || key == kKeyEsc || key == '-') return key;
  if (key >= '0' && key <= '9') return key;
  return 0;
}

}  // namespace

void ShowRangeMessage(Console& console, const NumberField& field) {
  Screen& screen = console.screen();
  screen.GotoXY(field.Column, field.Row);
  screen.SetBackground(0);
  screen.SetForeground(7);
  screen.ClearToEndOfLine();
  screen.Write("Out of Range [");
  screen.WriteNumber(field.Low);
  screen.Write("-");
  screen.WriteNumber(field.High);
  screen.Write("]");
  Delay(console, kRangeMessageMs);
  screen.GotoXY(field.Column, field.Row);
  screen.ClearToEndOfLine();
}

int32_t EditNumberField(Console& console, const NumberField& field) {
  Screen& screen = console.screen();
  const uint8_t width = (field.Width == 0 || field.Width > kMaxWidth) ? kMaxWidth : field.Width;
  const std::string_view initial = CountedDefault(field.Initial);
  int32_t result = 0;
  EntryLine line{field.Column, field.Row, {}};

  for (bool finished = false; !finished;) {
    ShowDefault(screen, line, field.FieldColour, field.FieldBackground, initial, width);
    bool started = false;

    for (;;) {
      const uint8_t key = FilterKey(ReadKeyCode(console));
      if (!started && key != kKeyEnter) {
        // The first key other than Enter wipes the default, also a key that
        // was filtered away.
        started = true;
        WipeDefault(screen, line, initial.size());
      }
      if (key == 0) continue;
      if (key == kKeyEsc) {
        result = 0;
        finished = true;
        break;
      }
      if (key == kKeyEnter) {
        const int32_t number = NumberFromText(line.text);
        if (field.CheckRange && (number < field.Low || number > field.High)) {
          ShowRangeMessage(console, field);
          break;  // a fresh attempt, from the default again
        }
        result = number;
        finished = true;
        break;
      }
      if (key == kKeyBackspace) {
        TakeBackLast(screen, line);
        continue;
      }
      if (line.text.size() >= width) {
        // Dropped; the cursor goes to just behind the field.
        screen.GotoXY(field.Column + width, field.Row);
        continue;
      }
      screen.WriteChar(key);
      line.text.push_back(static_cast<char>(key));
    }
  }

  screen.SetBackground(0);
  screen.GotoXY(field.Column, field.Row);
  screen.WriteNumber(result, width);
  screen.WriteLine();
  return result;
}

}  // namespace tolvar
