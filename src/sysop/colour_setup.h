// Picking a colour for each of the eleven colour roles.
#pragma once

#include <array>
#include <cstdint>

#include "bank/bank.h"
#include "console/console.h"

namespace tolvar {

// Edits `colours` (slot 1 at [0]) in place; the screen's own banner uses the
// live settings' colours.
void ColourSetup(Console& console, const Bank& bank,
                 std::array<uint8_t, kColourSlotCount>& colours);

}  // namespace tolvar
