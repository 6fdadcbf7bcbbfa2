#include "sysop/colour_setup.h"

#include <string_view>

#include "console/menu_table.h"
#include "console/number_field.h"
#include "console/option_bar.h"
#include "console/text_output.h"
#include "platform/screen.h"

namespace tolvar {

namespace {

constexpr std::string_view kTitle = "                -=- Tolvar Color Setup -=-                  ";
static_assert(kTitle.size() == 60);

// The palette in colour-number order: entry n + 1 of the option bar names colour n.
constexpr std::string_view kColourNames[16] = {
    "Black",   "Blue",    "Green",    "Cyan",    "Red",    "Magenta",    "Brown",  "Lt Gray",
    "Dk Gray", "Lt Blue", "Lt Green", "Lt Cyan", "Lt Red", "Lt Magenta", "Yellow", "White",
};

// Number and dotted label of each slot; the dots carry every label to column
// 35, so the colour names line up at column 36.
struct SlotLine {
  std::string_view number;
  std::string_view label;
};
constexpr SlotLine kSlotLines[kColourSlotCount] = {
    {" 1. ", "Normal Text Color ............ "}, {" 2. ", "Inverse Text Color ........... "},
    {" 3. ", "Inverse Background Color ..... "}, {" 4. ", "Command Color ................ "},
    {" 5. ", "Subboard Highlight Color ..... "}, {" 6. ", "Heading Color ................ "},
    {" 7. ", "Input/Chat Mode Color ........ "}, {" 8. ", "Special Messages Color ....... "},
    {" 9. ", "Error Messages Color ......... "}, {"10. ", "Alternate Color .............. "},
    {"11. ", "Prompt Color ................. "},
};

// The screen's own colours are fixed, so that a sysop who has set two roles
// to the same colour can still read the list.
constexpr uint8_t kNumberColour = 5;
constexpr uint8_t kLabelColour = 3;
constexpr uint8_t kNameColour = 15;

constexpr uint8_t kFirstSlotRow = 5;  // slot k on row k + 4
constexpr uint8_t kNameColumn = 36;
constexpr int kPaletteSize = 16;
// The slot question accepts up to 16: 12 to 16 only redraw the screen.
constexpr int32_t kHighestSlotAnswer = 16;

}  // namespace

void ColourSetup(Console& console, const Bank& bank,
                 std::array<uint8_t, kColourSlotCount>& colours) {
  Screen& screen = console.screen();
  MenuTable colour_names;
  ClearMenuTable(colour_names);
  for (int n = 0; n < kPaletteSize; ++n) SetMenuItem(colour_names, n + 1, kColourNames[n], 0, "");

  for (;;) {
    const BankSettings& live = bank.settings;
    screen.ClearScreen();
    DrawBanner(console, kTitle, live.Colour(AlternateColour), live.Colour(InverseText),
               live.Colour(InverseBackground));
    screen.WriteLine();

    for (int k = 0; k < kColourSlotCount; ++k) {
      SetTextColour(console, kNumberColour);
      screen.Write(kSlotLines[k].number);
      SetTextColour(console, kLabelColour);
      screen.Write(kSlotLines[k].label);
      SetTextColour(console, kNameColour);
      // A value off the palette (only a hand-made settings file or the
      // host's scheme can hold one) has no name: entries 17 to 20 of the
      // table are empty, and anything beyond them is shown the same way.
      if (colours[k] < kPaletteSize) screen.Write(colour_names.Item(colours[k] + 1).Name.view());
      screen.WriteLine();
    }

    screen.WriteLine();
    SetTextColour(console, kLabelColour);
    screen.Write("Change Which Color [0 Exits]: ");

    NumberField question;
    question.Column = static_cast<uint8_t>(screen.WhereX());
    question.Row = static_cast<uint8_t>(screen.WhereY());
    question.FieldColour = 14;
    question.FieldBackground = 1;
    question.Width = 2;
    question.Low = 0;
    question.High = kHighestSlotAnswer;
    question.Initial = "0";
    question.CheckRange = true;
    const int32_t slot = EditNumberField(console, question);
    if (slot == 0) return;

    if (slot <= kColourSlotCount) {
      OptionBarStyle bar;
      bar.Column = kNameColumn;
      bar.Row = static_cast<uint8_t>(kFirstSlotRow + slot - 1);
      bar.ItemColour = 15;
      bar.ItemBackground = 1;
      bar.DescriptionColour = 4;
      bar.DescriptionBackground = 0;
      bar.ItemCount = kPaletteSize;
      bar.DefaultItem = 1;  // always opens on Black, not on the slot's colour
      bar.ShowDescription = false;
      bar.UseHotkeys = false;
      colours[slot - 1] = static_cast<uint8_t>(OptionBar(console, bar, colour_names) - 1);
    }
  }
}

}  // namespace tolvar
