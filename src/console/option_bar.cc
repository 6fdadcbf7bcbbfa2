#include "console/option_bar.h"

#include <algorithm>
#include <string>

#include "console/keys.h"
#include "platform/keyboard.h"

namespace tolvar {

namespace {

// Counts and defaults outside what the table holds fall back to one item and
// item 1: the bar must always leave with a number it showed.
int ClampCount(uint8_t count) { return std::clamp<int>(count, 1, kMenuTableSize); }
int ClampDefault(uint8_t item, int count) { return (item < 1 || item > count) ? 1 : item; }

void WriteValue(Screen& screen, const OptionBarStyle& style, const MenuItem& item) {
  screen.SetForeground(style.ItemColour);
  screen.SetBackground(style.ItemBackground);
  screen.GotoXY(style.Column, style.Row);
  screen.WriteChar(' ');
  screen.Write(item.Name.view());
  screen.WriteChar(' ');
}

void WriteDescription(Screen& screen, const OptionBarStyle& style, const MenuItem& item) {
  screen.SetForeground(style.DescriptionColour);
  screen.SetBackground(style.DescriptionBackground);
  screen.GotoXY(1, style.Row + 1);
  screen.Write(item.Description.view());
}

}  // namespace

int OptionBar(Console& console, const OptionBarStyle& style, const MenuTable& menu) {
  Screen& screen = console.screen();
  const int count = ClampCount(style.ItemCount);
  int current = ClampDefault(style.DefaultItem, count);

  if (style.ShowDescription) WriteDescription(screen, style, menu.Item(current));
  WriteValue(screen, style, menu.Item(current));

  for (;;) {
    const Key key = ReadKeyCode(console);
    int next = 0;
    if (!key.extended && style.UseHotkeys) {
      // Only the typed key is put in capitals: a hotkey stored in small
      // letters never matches.
      for (int n = 1; n <= count && next == 0; ++n) {
        if (menu.Item(n).Hotkey == UpCase(key.code)) next = n;
      }
    }
    if (next == 0) {
      const bool forward =
          key.IsScan(scan::kRight) || key.IsScan(scan::kUp) || key.Is(kKeySpace) || key.Is(']');
      const bool back = key.IsScan(scan::kLeft) || key.IsScan(scan::kDown) ||
                        key.Is(kKeyBackspace) || key.Is('[');
      if (key.Is(kKeyEnter)) break;
      if (forward) {
        next = current == count ? 1 : current + 1;
      } else if (back) {
        next = current == 1 ? count : current - 1;
      } else {
        continue;
      }
    }

    // Blank out the old name behind the first two columns, which the new
    // value covers at once, so a shorter name leaves nothing behind.
    screen.SetBackground(0);
    screen.GotoXY(style.Column + 2, style.Row);
    screen.Write(std::string(menu.Item(current).Name.size(), ' '));
    if (style.ShowDescription) {
      screen.GotoXY(1, style.Row + 1);
      screen.ClearToEndOfLine();
    }
    current = next;
    if (style.ShowDescription) WriteDescription(screen, style, menu.Item(current));
    WriteValue(screen, style, menu.Item(current));
  }

  screen.SetBackground(0);
  screen.WriteLine();
  return current;
}

}  // namespace tolvar
