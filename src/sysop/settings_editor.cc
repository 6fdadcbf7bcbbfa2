#include "sysop/settings_editor.h"

#include <string>
#include <string_view>

#include "bank/command_prompt.h"
#include "bank/settings.h"
#include "console/choice_bar.h"
#include "console/menu_table.h"
#include "console/number_field.h"
#include "console/text_output.h"
#include "platform/screen.h"
#include "sysop/colour_setup.h"

namespace tolvar {

namespace {

enum SettingsCommand : int {
  kMaxTime = 1,
  kMaxOut = 2,
  kMaxTotal = 3,
  kColours = 4,
  kSave = 5,
  kExit = 6
};
constexpr int kCommandCount = 6;

constexpr uint8_t kLimitColumn = 13;  // right behind the 12-character labels
constexpr int32_t kLowestLimit = 1;
constexpr int32_t kHighestLimit = 1440;  // a whole day

struct LimitRow {
  uint16_t BankSettings::*limit;
  uint8_t row;
  std::string_view label;
  ColourSlot value_colour;
};

// MaxTotal stands out: it caps the caller's whole day, not one transaction.
constexpr LimitRow kLimitRows[] = {
    {&BankSettings::MaxTime, 3, "   MaxTime: ", SpecialMessages},
    {&BankSettings::MaxOut, 4, "    MaxOut: ", SpecialMessages},
    {&BankSettings::MaxTotal, 5, "  MaxTotal: ", AlternateColour},
};

void FillMenu(MenuTable& menu) {
  ClearMenuTable(menu);
  SetMenuItem(menu, kMaxTime, "MaxTime", 'M', "Edit maximum storable time");
  SetMenuItem(menu, kMaxOut, "MaxOut", 'O', "Edit maximum withdrawl");
  SetMenuItem(menu, kMaxTotal, "MaxTotal", 'T', "Edit total allowable BBS time");
  SetMenuItem(menu, kColours, "Colors", 'C', "Edit Tolvar display colors");
  SetMenuItem(menu, kSave, "Save", 'S', "Save configuration and exit");
  SetMenuItem(menu, kExit, "Exit", 'E', "Exit without saving");
}

// The screen is drawn in the live colours, never in the ones being edited:
// the sysop keeps a readable screen whatever the working copy holds.
void DrawSettings(Console& console, const BankSettings& live, const BankSettings& working) {
  Screen& screen = console.screen();
  screen.ClearScreen();
  SetTextColour(console, live.Colour(HeadingColour));
  screen.Write(" Vesperhold Configuration:");
  screen.WriteLine();
  screen.WriteLine();
  for (const LimitRow& row : kLimitRows) {
    SetTextColour(console, live.Colour(NormalText));
    screen.Write(row.label);
    SetTextColour(console, live.Colour(row.value_colour));
    screen.WriteNumber(working.*row.limit);
    screen.WriteLine();
  }
  screen.WriteLine();
}

}  // namespace

void EditLimit(Console& console, const Bank& bank, uint16_t& limit, uint8_t row) {
  const std::string initial = std::to_string(limit);
  NumberField field;
  field.Column = kLimitColumn;
  field.Row = row;
  field.FieldColour = bank.settings.Colour(InverseText);
  field.FieldBackground = bank.settings.Colour(InverseBackground);
  field.Width = 5;
  field.Low = kLowestLimit;
  field.High = kHighestLimit;
  field.Initial = initial;
  field.CheckRange = true;
  // The field returns 1..1440, or 0 for Esc; both fit.
  limit = static_cast<uint16_t>(EditNumberField(console, field));
}

void EditSettings(Console& console, Host& host, Bank& bank) {
  MenuTable menu;
  FillMenu(menu);
  BankSettings working = bank.settings;

  for (;;) {
    DrawSettings(console, bank.settings, working);
    const BankSettings& live = bank.settings;
    const int command = CommandPrompt(console, live, menu, kCommandCount);
    if (command >= kMaxTime && command <= kMaxTotal) {
      const LimitRow& row = kLimitRows[command - kMaxTime];
      EditLimit(console, bank, working.*row.limit, row.row);
    } else if (command == kColours) {
      ColourSetup(console, bank, working.Colours);
    } else if (command == kSave) {
      // The question goes where the bar left the cursor, over its description.
      SetTextColour(console, live.Colour(PromptColour));
      console.screen().Write("Save these settings? ");
      if (AskYesNo(console)) {
        // Live first: the limits hold for this call even if the file then fails.
        bank.settings = working;
        SaveSettings(host, bank, working);
      }
      return;
    } else if (command == kExit) {
      return;
    }
  }
}

}  // namespace tolvar
