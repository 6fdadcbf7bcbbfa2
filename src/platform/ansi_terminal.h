// The production ScreenSink: renders the screen model as ANSI-BBS on a file
// descriptor (standard output). It sends an attribute only when it changes and
// a cursor move only when the terminal's cursor is not already where the next
// character goes, never relies on the terminal's own wrap at column 80, and
// buffers everything until Flush. An erase to the end of a row waits until
// output leaves the row (or the flush), so that text written over the erased
// part right after makes it shorter or unneeded.
//
// The terminal is taken to be 80x25 with the whole screen as its scroll
// region, as the host BBS presents it: the one scroll the model asks for is a
// line feed on row 25.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/screen.h"
#include "platform/signals.h"

namespace tolvar {

enum class TerminalEncoding {
  kUtf8,   // CP437 glyphs as UTF-8 (a sysop's modern terminal)
  kCp437,  // raw CP437 bytes (a BBS host or caller terminal that speaks CP437)
};

// UTF-8 when the locale's codeset is UTF-8 (setlocale + nl_langinfo), else CP437.
TerminalEncoding EncodingFromLocale();

// What a CP437 terminal is sent for the bytes 0-31 and 127, which it would
// otherwise take as control codes: the CP437 middle dot, so that a stand-in
// reads as "something unprintable was here" and never as a real full stop.
inline constexpr uint8_t kCp437ControlStandIn = 0xFA;

// How long output may stand still (not one byte taken) before the caller is
// taken to be gone. A host that stops reading the door's output for this long
// has lost its caller; waiting on would keep the door, and its write-back of
// the call time, hanging until someone kills it.
inline constexpr int kStalledOutputTimeoutMs = 60000;

class AnsiTerminal : public ScreenSink {
 public:
  // A failed write counts as a hang-up and is flagged in `signals`. Before
  // each write the fd is waited on until it takes more (blocking or not; its
  // flags are never changed, since the host may share it with the input).
  // The wait ends at a hang-up (output failed and dropped from then on), at a
  // Ctrl-Break (the pending output is dropped, the break left for the key
  // read to raise), or after `stalled_output_timeout_ms` without progress
  // (taken as a hang-up).
  AnsiTerminal(int fd, TerminalEncoding encoding, SignalFlags& signals,
               int stalled_output_timeout_ms = kStalledOutputTimeoutMs);
  ~AnsiTerminal() override;  // writes out what is still buffered
  AnsiTerminal(const AnsiTerminal&) = delete;
  AnsiTerminal& operator=(const AnsiTerminal&) = delete;

  void PutCell(int row, int column, Cell cell) override;
  void ClearScreen(uint8_t attribute) override;
  void ClearToEndOfLine(int row, int column, uint8_t attribute) override;
  void ScrollUp(uint8_t attribute) override;
  void Flush(int cursor_row, int cursor_column) override;

  // At exit: everything still held goes out, then the terminal's own default
  // colours come back (what the screen shows stays), so whatever runs next on
  // the line does not inherit the door's last colour.
  void Finish(int cursor_row, int cursor_column);

  // Bytes handed to write(2) so far, and the number of write(2) calls, for
  // measurements.
  uint64_t bytes_written() const { return bytes_written_; }
  uint64_t write_calls() const { return write_calls_; }
  // True once a write failed; everything after that is dropped.
  bool failed() const { return failed_; }

 private:
  void SettleHeldOutput(int cursor_row, int cursor_column);
  void MoveTo(int row, int column);
  // Bytes that re-send the cells of `row` from column_ up to `column`, when
  // the terminal shows them known and in the current attribute; "" if not.
  std::string Resend(int row, int column) const;
  int32_t& Shown(int row, int column) { return shown_[row - 1][column - 1]; }
  void SetAttribute(uint8_t attribute);
  void SetBlankAttribute(uint8_t attribute);
  void SendCell(int row, int column, Cell cell);
  void SettleErase();
  void EmitGlyph(uint8_t character);
  void EmitHeldCorner();
  void WriteOut();
  // kGone: a hang-up, a failed line, or a stall past the limit; all three
  // end the output for good.
  enum class WaitResult { kWritable, kBreak, kGone };
  // Waits until the fd takes more, a signal flag is set, or `deadline_ns`
  // (steady clock) passes.
  WaitResult WaitUntilWritable(int64_t deadline_ns);
  // After output was dropped the terminal may show anything (even half an
  // escape sequence), so nothing about it is taken as known any more.
  void ForgetWhatIsShown();

  int fd_;
  // A socket is written with MSG_DONTWAIT, so that even a blocking one never
  // blocks in the write itself; only the wait before it does.
  bool is_socket_ = false;
  // A terminal is written through an open of its own in non-blocking mode,
  // so that no write blocks; -1 when the fd is no terminal (or it could not
  // be opened again, when writes wait as on any other fd).
  int own_tty_fd_ = -1;
  int stalled_output_timeout_ms_;
  TerminalEncoding encoding_;
  SignalFlags& signals_;
  std::string buffer_;
  int row_ = 0;     // where the terminal's cursor is; 0 = unknown
  int column_ = 0;
  int attribute_ = -1;  // -1 = unknown
  // The cell at row 25, column 80, held back until the scroll that the model
  // always does right after it (see PutCell).
  bool corner_held_ = false;
  Cell corner_{};
  // What the terminal shows in each cell (attribute << 8 | character), or
  // kUnknown before the first clear. Cells it already shows are not sent
  // again.
  static constexpr int32_t kUnknown = -1;
  std::array<std::array<int32_t, Screen::kColumns>, Screen::kRows> shown_;
  // An erase to the end of a row that is owed but not yet sent (row 0: none),
  // and what that row is to show once it is settled.
  int erase_row_ = 0;
  std::array<int32_t, Screen::kColumns> erase_target_{};
  uint8_t erase_attribute_ = 0x07;  // the attribute of the latest clear on that row
  bool failed_ = false;
  uint64_t bytes_written_ = 0;
  uint64_t write_calls_ = 0;
};

// The CP437 glyph of a byte as UTF-8 (complete 256-entry table; 0-31 and 127
// are the PC's glyphs for those codes, never control codes).
std::string_view Cp437ToUtf8(uint8_t character);

// The reverse: the CP437 byte whose glyph is `code_point`, or nothing when
// code page 437 has no such glyph. U+0020 is the space (0x20), not the blank
// that 0 is drawn as.
std::optional<uint8_t> Cp437FromCodePoint(char32_t code_point);

}  // namespace tolvar
