/*
 * Runs a one-row menu until Enter picks an item. CommandBar works out where each item starts,
 * draws them all plain and then draws the selected one again highlighted. Each pass of its loop
 * reads a key, turns it into a hotkey item or a movement, puts the old item back in plain colours
 * and highlights the new one. The Bar struct carries the style, menu and start columns to the
 * drawing helpers, so count and start must be filled before anything is drawn.
 */
#include "console/command_bar.h"

#include <algorithm>
#include <array>

#include "console/keys.h"
#include "platform/keyboard.h"

namespace tolvar {

namespace {

// What the bar keeps while it runs.
struct Bar {
  // Both are borrowed from the caller, so a Bar must not outlive the CommandBar call that made it.
  const CommandBarStyle& style;
  const MenuTable& menu;
  int count = 1;
  std::array<int, kMenuTableSize> start{};  // start column of item i at [i - 1]
};

// The item in its plain colours, its hotkey letter picked out.
void WriteHotkeyName(Screen& screen, const Bar& bar, int n) {
  const CommandBarStyle& style = bar.style;
  const MenuItem& item = bar.menu.Item(n);
  const std::string_view name = item.Name.view();
  screen.GotoXY(bar.start[n - 1], style.Row);
  screen.SetBackground(style.ItemBackground);
  screen.SetForeground(style.ItemColour);

  // npos means no letter to colour: the item has no hotkey, or its name lacks that letter. The
  // hotkey still works in the second case, because FindHotkey does not look at the name.
  size_t letter = std::string_view::npos;
  if (item.Hotkey != 0) {
    for (size_t i = 0; i < name.size(); ++i) {
      // Both sides are compared in capitals and the first match wins: T in "MaxTotal" colours the
      // letter at index 3, not the later t.
      if (UpCase(static_cast<uint8_t>(name[i])) == UpCase(item.Hotkey)) {
        letter = i;
        break;
      }
    }
  }
  screen.WriteChar(' ');
  if (letter == std::string_view::npos) {
    screen.Write(name);
  } else {
    screen.Write(name.substr(0, letter));
    screen.SetForeground(style.HighlightColour);
    screen.WriteChar(static_cast<uint8_t>(name[letter]));
    // Back to the plain colour before the tail, which would otherwise be highlighted as well.
    screen.SetForeground(style.ItemColour);
    screen.Write(name.substr(letter + 1));
  }
  screen.WriteChar(' ');
}

// Covers the same cells as the plain form, the name and a blank on each side. It must be the last
// thing drawn before a key is read, because it leaves the cursor right behind the item: Deposit at
// column 10 is nine wide, so the cursor waits at 19.
void WriteHighlighted(Screen& screen, const Bar& bar, int n) {
  screen.GotoXY(bar.start[n - 1], bar.style.Row);
  screen.SetBackground(bar.style.HighlightBackground);
  screen.SetForeground(bar.style.HighlightColour);
  screen.WriteChar(' ');
  screen.Write(bar.menu.Item(n).Name.view());
  screen.WriteChar(' ');
}

void SetDescriptionColours(Screen& screen, const CommandBarStyle& style) {
  screen.SetBackground(style.DescriptionBackground);
  screen.SetForeground(style.DescriptionColour);
}

// The first item whose hotkey is `key`, letters compared in capitals; 0 when
// none has it.
int FindHotkey(const Bar& bar, uint8_t key) {
  for (int n = 1; n <= bar.count; ++n) {
    const uint8_t hotkey = bar.menu.Item(n).Hotkey;
    if (hotkey != 0 && UpCase(hotkey) == UpCase(key)) return n;
  }
  return 0;
}

enum class Move { kNone, kNext, kPrevious, kFinish };

// Up goes forward and Down goes back, like Right and Left. IsScan accepts only extended keys and
// Is only ordinary ones, so a typed "H" is not taken for Up.
Move Movement(Key key) {
  if (key.IsScan(scan::kRight) || key.IsScan(scan::kUp) || key.Is(kKeySpace)) return Move::kNext;
  if (key.IsScan(scan::kLeft) || key.IsScan(scan::kDown) || key.Is(kKeyBackspace))
    return Move::kPrevious;
  if (key.Is(kKeyEnter)) return Move::kFinish;
  return Move::kNone;
}

}  // namespace

int CommandBar(Console& console, const CommandBarStyle& style, const MenuTable& menu) {
  Screen& screen = console.screen();
  Bar bar{style, menu};
  // A table holds 20 entries; a count outside 1..20 would read past it or
  // leave nothing to choose.
  bar.count = std::clamp<int>(style.ItemCount, 1, kMenuTableSize);
  int selected = style.DefaultItem;
  // Checked against the clamped count: a default of 9 with six items becomes 1.
  if (selected < 1 || selected > bar.count) selected = 1;

  bar.start[0] = style.Column;
  for (int n = 2; n <= bar.count; ++n) {
    // Each item is its name plus two blanks: Deposit at 10 puts the next item at 10 + 7 + 2 = 19.
    bar.start[n - 1] = bar.start[n - 2] + static_cast<int>(menu.Item(n - 1).Name.size()) + 2;
  }

  for (int n = 1; n <= bar.count; ++n) WriteHotkeyName(screen, bar, n);
  if (style.ShowDescription) {
    SetDescriptionColours(screen, style);
    screen.GotoXY(1, style.Row + 1);
    screen.Write(menu.Item(selected).Description.view());
  }
  WriteHighlighted(screen, bar, selected);

  for (;;) {
    // Flushes the drawing before it waits. A break or hang-up throws from here and leaves the bar
    // on the screen as it stands.
    const Key key = ReadKeyCode(console);
    // An extended key is never a hotkey: Up (72) is not "H".
    const int hotkey_item = key.extended ? 0 : FindHotkey(bar, key.code);
    if (hotkey_item != 0) {
      // The selected item's own hotkey needs no plain redraw, since the highlight is written over
      // the same cells again. A hotkey only selects; Enter is still needed to finish.
      if (hotkey_item != selected) WriteHotkeyName(screen, bar, selected);
      selected = hotkey_item;
    } else {
      const Move move = Movement(key);
      // Nothing has been written yet, so an ignored key leaves the screen and the cursor alone.
      if (move == Move::kNone) continue;
      if (move == Move::kFinish) break;
      // Must come before selected changes, or the old item would keep its highlight.
      WriteHotkeyName(screen, bar, selected);
      if (move == Move::kNext) {
        // Wraps at both ends: with six items, next from 6 gives 1 and previous from 1 gives 6.
        // With a single item both stay on 1.
        selected = selected == bar.count ? 1 : selected + 1;
      } else {
        selected = selected == 1 ? bar.count : selected - 1;
      }
    }
    if (style.ShowDescription) {
      screen.GotoXY(1, style.Row + 1);
      SetDescriptionColours(screen, style);
      // Without the clear, the end of a longer description would remain behind a shorter one.
      screen.ClearToEndOfLine();
      screen.Write(menu.Item(selected).Description.view());
    }
    WriteHighlighted(screen, bar, selected);
  }

  // Black whatever ItemBackground is, and set before the clear so that no bar colour stays on the
  // row. Text to the left of Column is kept.
  screen.SetBackground(0);
  screen.SetForeground(style.ItemColour);
  screen.GotoXY(style.Column, style.Row);
  screen.ClearToEndOfLine();
  screen.Write(menu.Item(selected).Name.view());
  // Ends the row and leaves the cursor at the start of the row below, where the last description
  // is still shown.
  screen.WriteLine();
  return selected;
}

}  // namespace tolvar
