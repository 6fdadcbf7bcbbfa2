// The production ScreenSink: renders the screen model as ANSI-BBS on a file
// descriptor (standard output). It sends an attribute only when it changes and
// a cursor move only when the terminal's cursor is not already where the next
// character goes, never relies on the terminal's own wrap at column 80, and
// buffers everything until Flush.
#pragma once

#include <cstdint>
#include <string>

#include "platform/screen.h"
#include "platform/signals.h"

namespace tolvar {

enum class TerminalEncoding {
  kUtf8,   // CP437 glyphs as UTF-8 (a sysop's modern terminal)
  kCp437,  // raw CP437 bytes (a BBS host or caller terminal that speaks CP437)
};

// UTF-8 when the locale's codeset is UTF-8 (setlocale + nl_langinfo), else CP437.
TerminalEncoding EncodingFromLocale();

class AnsiTerminal : public ScreenSink {
 public:
  // A failed write counts as a hang-up and is flagged in `signals`.
  AnsiTerminal(int fd, TerminalEncoding encoding, SignalFlags& signals);
  ~AnsiTerminal() override;

  void PutCell(int row, int column, Cell cell) override;
  void ClearScreen(uint8_t attribute) override;
  void ClearToEndOfLine(int row, int column, uint8_t attribute) override;
  void ScrollUp(uint8_t attribute) override;
  void Flush(int cursor_row, int cursor_column) override;

  // Bytes handed to write(2) so far, for measurements.
  uint64_t bytes_written() const { return bytes_written_; }

 private:
  void MoveTo(int row, int column);
  void SetAttribute(uint8_t attribute);
  void EmitGlyph(uint8_t character);
  void WriteOut();

  int fd_;
  TerminalEncoding encoding_;
  SignalFlags& signals_;
  std::string buffer_;
  int row_ = 0;     // where the terminal's cursor is; 0 = unknown
  int column_ = 0;
  int attribute_ = -1;  // -1 = unknown
  bool failed_ = false;
  uint64_t bytes_written_ = 0;
};

// The CP437 glyph of a byte as UTF-8 (complete 256-entry table; 0-31 and 127
// are the PC's glyphs for those codes, never control codes).
std::string_view Cp437ToUtf8(uint8_t character);

}  // namespace tolvar
