// The prompt of every command menu of the program: "Command: " and the
// command bar behind it, in the colours of the live settings.
#pragma once

#include "bank/bank.h"
#include "console/console.h"
#include "console/menu_table.h"

namespace tolvar {

// "Command: " in NormalText, then the command bar right behind it in the
// colours every command menu of the program uses: PromptColour items on black,
// the highlight in InverseText on InverseBackground, the description in
// SpecialMessages on the row below; item 1 highlighted first. Returns the
// chosen item number.
int CommandPrompt(Console& console, const BankSettings& settings, const MenuTable& menu,
                  int item_count);

}  // namespace tolvar
