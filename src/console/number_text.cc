#include "console/number_text.h"

#include <cstdint>
#include <limits>

namespace tolvar {

int32_t NumberFromText(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return 0;
  // Accumulated in 64 bits and checked against the 32-bit range digit by
  // digit, so that text of any length (a default can be 255 characters)
  // cannot overflow; the magnitude of the smallest number is one more than
  // the largest.
  const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                 : int64_t{std::numeric_limits<int32_t>::max()};
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > limit) return 0;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace tolvar
