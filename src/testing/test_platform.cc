/*
 * Renders screen rows as text: a blank row becomes an empty string, and Dump ends every row,
 * including the last, with a newline.
 */
#include "testing/test_platform.h"

namespace tolvar::testing {

std::string TestPlatform::Row(int row) const {
  std::string text = screen.RowText(row);
  const size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

std::string TestPlatform::Dump() const {
  std::string dump;
  for (int row = 1; row <= Screen::kRows; ++row) {
    dump += Row(row);
    dump += '\n';
  }
  return dump;
}

}  // namespace tolvar::testing
