// What the bytes of the screen's text become on the wire: code page 437 is the
// program's own character set; a modern terminal is sent the same glyphs as
// UTF-8 instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvar {

enum class TerminalEncoding {
  kUtf8,   // CP437 glyphs as UTF-8 (a sysop's modern terminal)
  kCp437,  // raw CP437 bytes (a BBS host or caller terminal that speaks CP437)
};

// UTF-8 when the codeset of the locale's character type (LC_CTYPE) is UTF-8,
// else CP437.
TerminalEncoding EncodingFromLocale();

// What a CP437 terminal is sent for the bytes 0-31 and 127, which it would
// otherwise take as control codes: the CP437 middle dot, so that a stand-in
// reads as "something unprintable was here" and never as a real full stop.
inline constexpr uint8_t kCp437ControlStandIn = 0xFA;

// The CP437 glyph of a byte as UTF-8 (complete 256-entry table; 0-31 and 127
// are the PC's glyphs for those codes, never control codes).
std::string_view Cp437ToUtf8(uint8_t character);

// The reverse: the CP437 byte whose glyph is `code_point`, or nothing when
// code page 437 has no such glyph. U+0020 is the space (0x20), not the blank
// that 0 is drawn as.
std::optional<uint8_t> Cp437FromCodePoint(char32_t code_point);

// The bytes that show `character` in `encoding`; never a control code.
std::string_view GlyphBytes(uint8_t character, TerminalEncoding encoding);

}  // namespace tolvar
