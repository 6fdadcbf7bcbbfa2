// The reading of typed number text: an optional minus sign and one or more
// decimal digits, as a signed 32-bit number.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolvar {

// Anything else (empty text, a lone minus, a minus after a digit, blanks,
// a plus sign) and a value outside the signed 32-bit range count as 0.
int32_t NumberFromText(std::string_view text);

}  // namespace tolvar
