// Writing text and numbers in the colour of a role of the live settings: the
// screens of the bank and of the sysop take every colour from there at the
// moment of drawing.
#pragma once

#include <string_view>

#include "bank/bank.h"
#include "console/console.h"
#include "console/menu.h"
#include "console/text_output.h"

namespace tolvar {

inline void WriteInRole(Console& console, const BankSettings& settings, ColourSlot slot,
                        std::string_view text) {
  SetTextColour(console, settings.Colour(slot));
  console.screen().Write(text);
}

// Decimal, right-aligned in at least `width` columns.
inline void WriteNumberInRole(Console& console, const BankSettings& settings, ColourSlot slot,
                              long long value, int width = 0) {
  SetTextColour(console, settings.Colour(slot));
  console.screen().WriteNumber(value, width);
}

// "Command: " in NormalText, then the command bar right behind it in the
// colours every command menu of the program uses: PromptColour items on black,
// the highlight in InverseText on InverseBackground, the description in
// SpecialMessages on the row below; item 1 highlighted first. Returns the
// chosen item number.
inline int CommandPrompt(Console& console, const BankSettings& settings, const MenuTable& menu,
                         int item_count) {
  WriteInRole(console, settings, NormalText, "Command: ");
  CommandBarStyle bar;
  bar.Column = static_cast<uint8_t>(console.screen().WhereX());
  bar.Row = static_cast<uint8_t>(console.screen().WhereY());
  bar.ItemColour = settings.Colour(PromptColour);
  bar.ItemBackground = 0;
  bar.HighlightColour = settings.Colour(InverseText);
  bar.HighlightBackground = settings.Colour(InverseBackground);
  bar.DescriptionColour = settings.Colour(SpecialMessages);
  bar.DescriptionBackground = 0;
  bar.ItemCount = static_cast<uint8_t>(item_count);
  bar.DefaultItem = 1;
  bar.ShowDescription = true;
  return CommandBar(console, bar, menu);
}

}  // namespace tolvar
