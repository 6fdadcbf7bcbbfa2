#include "console/choice_bar.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "console/keys.h"
#include "platform/keyboard.h"

namespace tolvar {

namespace {

// Counts and defaults outside what the list holds fall back to one choice
// and choice 1: the bar must always leave with a number it showed.
int ClampCount(uint8_t count) { return std::clamp<int>(count, 1, kChoiceListSize); }
int ClampDefault(uint8_t item, int count) { return (item < 1 || item > count) ? 1 : item; }

struct Choices {
  const ChoiceBarStyle& style;
  const ChoiceList& list;
  int count = 1;
  std::array<int, kChoiceListSize> start{};
};

// The letter is the entry's first character; the tail the rest and a blank.
// An empty entry has no letter: it shows as two blanks and no key picks it.
void WriteChoice(Screen& screen, const Choices& choices, int n, bool highlighted) {
  const ChoiceBarStyle& style = choices.style;
  const std::string_view entry = choices.list[n - 1].view();
  const uint8_t letter_colour = highlighted ? style.ItemColour : style.LetterColour;
  const uint8_t tail_colour = highlighted ? style.LetterColour : style.ItemColour;
  screen.GotoXY(choices.start[n - 1], style.Row);
  screen.SetBackground(highlighted ? style.HighlightBackground : style.ItemBackground);
  screen.SetForeground(letter_colour);
  screen.WriteChar(' ');
  if (!entry.empty()) screen.WriteChar(static_cast<uint8_t>(entry[0]));
  screen.SetForeground(tail_colour);
  if (!entry.empty()) screen.Write(entry.substr(1));
  screen.WriteChar(' ');
}

int FindLetter(const Choices& choices, uint8_t key) {
  for (int n = 1; n <= choices.count; ++n) {
    const std::string_view entry = choices.list[n - 1].view();
    // The letter is compared as written: an entry starting with a small
    // letter cannot be typed.
    if (!entry.empty() && static_cast<uint8_t>(entry[0]) == UpCase(key)) return n;
  }
  return 0;
}

}  // namespace

int ChoiceBar(Console& console, const ChoiceBarStyle& style, ChoiceList list) {
  Screen& screen = console.screen();
  Choices choices{style, list};
  choices.count = ClampCount(style.ItemCount);
  int selected = ClampDefault(style.DefaultItem, choices.count);

  choices.start[0] = style.Column;
  for (int n = 2; n <= choices.count; ++n) {
    choices.start[n - 1] = choices.start[n - 2] + static_cast<int>(list[n - 2].size()) + 2;
  }

  for (int n = 1; n <= choices.count; ++n) WriteChoice(screen, choices, n, false);
  WriteChoice(screen, choices, selected, true);

  for (;;) {
    const Key read = ReadKeyCode(console);
    // The keypad's arrows count as the digits the numeric keypad sends;
    // every other extended key is no key.
    uint8_t key = read.code;
    if (read.extended) {
      key = read.code == scan::kRight ? '6' : read.code == scan::kLeft ? '4' : 0;
    } else if (key >= '0' && key <= 'z') {
      const int chosen = FindLetter(choices, key);
      if (chosen != 0) {
        selected = chosen;
        break;
      }
    }
    if (key == kKeyEnter) break;
    if (key == kKeySpace || key == 26 || key == '6') {
      WriteChoice(screen, choices, selected, false);
      selected = selected == choices.count ? 1 : selected + 1;
    } else if (key == kKeyBackspace || key == kKeyEsc || key == '4') {
      WriteChoice(screen, choices, selected, false);
      selected = selected == 1 ? choices.count : selected - 1;
    }
    WriteChoice(screen, choices, selected, true);
  }

  screen.SetBackground(0);
  screen.SetForeground(style.ItemColour);
  screen.GotoXY(style.Column, style.Row);
  screen.ClearToEndOfLine();
  screen.Write(list[selected - 1].view());
  screen.WriteLine();
  return selected;
}

bool AskYesNo(Console& console) {
  Screen& screen = console.screen();
  ChoiceBarStyle style;
  style.Column = static_cast<uint8_t>(screen.WhereX());
  style.Row = static_cast<uint8_t>(screen.WhereY());
  style.ItemColour = 15;
  style.ItemBackground = 0;
  style.LetterColour = 14;
  style.HighlightBackground = 1;
  style.ItemCount = 2;
  style.DefaultItem = 1;
  ChoiceList list;
  list[0].Assign("Yes");
  list[1].Assign("No");
  return ChoiceBar(console, style, list) == 1;
}

}  // namespace tolvar
