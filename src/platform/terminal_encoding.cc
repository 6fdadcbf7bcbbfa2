#include "platform/terminal_encoding.h"

#include <langinfo.h>

#include <array>
#include <clocale>
#include <cstring>
#include <string>

namespace tolvar {

namespace {

// Raw CP437 on the wire: every byte is itself, except the control codes,
// which go out as the stand-in.
constexpr std::array<char, 256> kRawBytes = [] {
  std::array<char, 256> bytes{};
  for (int i = 0; i < 256; ++i) {
    const bool control = i < 0x20 || i == 0x7F;
    bytes[i] = static_cast<char>(control ? kCp437ControlStandIn : i);
  }
  return bytes;
}();

}  // namespace

TerminalEncoding EncodingFromLocale() {
  // Only the codeset is wanted, so only the character type is taken from the
  // environment; the rest of the program formats in the "C" locale, and even
  // that one category is put back afterwards.
  std::string previous;
  if (const char* current = std::setlocale(LC_CTYPE, nullptr)) previous = current;
  TerminalEncoding encoding = TerminalEncoding::kCp437;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0)
      encoding = TerminalEncoding::kUtf8;
  }
  if (!previous.empty()) std::setlocale(LC_CTYPE, previous.c_str());
  return encoding;
}

std::string_view GlyphBytes(uint8_t character, TerminalEncoding encoding) {
  if (encoding == TerminalEncoding::kUtf8) return Cp437ToUtf8(character);
  return std::string_view(&kRawBytes[character], 1);
}

}  // namespace tolvar
