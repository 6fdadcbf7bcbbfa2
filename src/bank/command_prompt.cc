/*
 * Writes the prompt, sets up the style of the command bar and hands back the bar's result
 * unchanged as the chosen item number.
 */
#include "bank/command_prompt.h"

#include "bank/role_text.h"
#include "console/command_bar.h"

namespace tolvar {

int CommandPrompt(Console& console, const BankSettings& settings, const MenuTable& menu,
                  int item_count) {
  WriteInRole(console, settings, NormalText, "Command: ");
  CommandBarStyle bar;
  // Read after the prompt is written, so the bar starts right behind it: nine characters from
  // column 1 leave the cursor at column 10.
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
