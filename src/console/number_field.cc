#include "console/number_field.h"

#include <algorithm>
#include <string>

#include "console/keys.h"
#include "console/number_text.h"

namespace tolvar {

namespace {

constexpr uint8_t kMaxWidth = 11;  // "-2147483648"

// Only the keys a number can be made of; every other key, and every extended
// key, is no key.
uint8_t FilterKey(uint8_t key, bool extended) {
  if (extended) return 0;
  if (key == kKeyBackspace || key == kKeyEnter || key == kKeyEsc || key == '-') return key;
  if (key >= '0' && key <= '9') return key;
  return 0;
}

void ShowRangeMessage(Console& console, const NumberFieldSpec& spec) {
  Screen& screen = console.screen();
  screen.GotoXY(spec.Column, spec.Row);
  screen.SetBackground(0);
  screen.SetForeground(7);
  screen.ClearToEndOfLine();
  screen.Write("Out of Range [");
  screen.WriteNumber(spec.Low);
  screen.Write("-");
  screen.WriteNumber(spec.High);
  screen.Write("]");
  Delay(console, kRangeMessageMs);
  screen.GotoXY(spec.Column, spec.Row);
  screen.ClearToEndOfLine();
}

}  // namespace

int32_t EditNumberField(Console& console, const NumberFieldSpec& spec) {
  Screen& screen = console.screen();
  const uint8_t width = (spec.Width == 0 || spec.Width > kMaxWidth) ? kMaxWidth : spec.Width;
  const std::string_view initial = spec.Initial.substr(0, std::min<size_t>(spec.Initial.size(), 255));
  int32_t result = 0;

  for (bool finished = false; !finished;) {
    std::string entry(initial);
    screen.SetBackground(spec.FieldBackground);
    screen.SetForeground(spec.FieldColour);
    screen.GotoXY(spec.Column, spec.Row);
    screen.Write(initial);
    if (initial.size() < width) screen.Write(std::string(width - initial.size(), ' '));
    screen.GotoXY(spec.Column, spec.Row);
    bool started = false;

    for (;;) {
      const uint8_t code = ReadKeyCode(console);
      const uint8_t key = FilterKey(code, console.ExtendedKey);
      if (!started && key != kKeyEnter) {
        // The first key other than Enter wipes the default, also a key that
        // was filtered away.
        started = true;
        entry.clear();
        screen.Write(std::string(initial.size(), ' '));
        screen.GotoXY(spec.Column, spec.Row);
      }
      if (key == 0) continue;
      if (key == kKeyEsc) {
        result = 0;
        finished = true;
        break;
      }
      if (key == kKeyEnter) {
        const int32_t number = NumberFromText(entry);
        if (spec.CheckRange && (number < spec.Low || number > spec.High)) {
          ShowRangeMessage(console, spec);
          break;  // a fresh attempt, from the default again
        }
        result = number;
        finished = true;
        break;
      }
      if (key == kKeyBackspace) {
        if (entry.empty()) continue;
        entry.pop_back();
        // Placed from the length rather than stepped back from the cursor,
        // which a write into column 80 has already moved to the next row.
        const int column = spec.Column + static_cast<int>(entry.size());
        screen.GotoXY(column, spec.Row);
        screen.WriteChar(' ');
        screen.GotoXY(column, spec.Row);
        continue;
      }
      if (entry.size() >= width) {
        // Dropped; the cursor goes to just behind the field.
        screen.GotoXY(spec.Column + width, spec.Row);
        continue;
      }
      screen.WriteChar(key);
      entry.push_back(static_cast<char>(key));
    }
  }

  screen.SetBackground(0);
  screen.GotoXY(spec.Column, spec.Row);
  screen.WriteNumber(result, width);
  screen.WriteLine();
  return result;
}

}  // namespace tolvar
