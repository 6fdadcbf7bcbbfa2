// Writing text in the colour of a role of the live settings: the
// screens of the bank and of the sysop take every colour from there at the
// moment of drawing.
#pragma once

#include <string_view>

#include "bank/bank.h"
#include "console/console.h"
#include "console/text_output.h"

namespace tolvar {

inline void WriteInRole(Console& console, const BankSettings& settings, ColourSlot slot,
                        std::string_view text) {
  SetTextColour(console, settings.Colour(slot));
  console.screen().Write(text);
}

}  // namespace tolvar
