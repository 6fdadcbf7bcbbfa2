#include "console/idle_limit.h"

#include <algorithm>

namespace tolvar {

int IdleWarningAfter(int limit_seconds) { return std::max(limit_seconds - 60, limit_seconds / 2); }

std::string IdleWarningText(int seconds_left) {
  return "Are you still there? Press a key, or this call leaves the bank in " +
         std::to_string(seconds_left) + " seconds.";
}

FrameRow IdleWarningRow(int seconds_left, uint8_t colour) {
  // The colour number as the screens' SetTextColour reads it: 16 and up
  // blink. The screen's own attribute is not touched to work it out.
  const uint8_t attribute = colour <= 15 ? colour : static_cast<uint8_t>(0x80 | (colour & 0x0F));
  FrameRow row;
  row.fill(Cell{' ', attribute});
  const std::string text = IdleWarningText(seconds_left);
  for (size_t i = 0; i < text.size() && i < row.size(); ++i) {
    row[i].character = static_cast<uint8_t>(text[i]);
  }
  return row;
}

}  // namespace tolvar
