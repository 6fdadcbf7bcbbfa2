// The 80x25 text screen as the old PC text mode kept it: a CP437 byte and an
// attribute per cell, a 1-based cursor and a current attribute. The same model
// runs in production (painted by AnsiTerminal) and in tests (which assert on
// its cells), so a test sees exactly what a caller would see.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tolvar {

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

// One row, column by column, and the whole screen, row by row:
// frame[row - 1][column - 1].
using FrameRow = std::array<Cell, kScreenColumns>;
using Frame = std::array<FrameRow, kScreenRows>;

// Receives the model's changes. Rows and columns are 1-based. Every change is
// reported in order (a test's log wants each one); a sink that only paints
// the result (the terminal) overrides Present alone and diffs whole frames.
class ScreenSink {
 public:
  virtual ~ScreenSink() = default;
  // Every call tells of a change the Screen has made already: the sink
  // reports no failure and cannot refuse one. A sink whose output fails (the
  // caller's line gone) keeps the failure to itself and turns it into a
  // hang-up, as the terminal does.
  // `cells` were written on `row` from `column` on (never past column 80).
  virtual void PutCells(int /*row*/, int /*column*/, std::span<const Cell> /*cells*/) {}
  // The whole screen was blanked in `attribute`; the cursor went home.
  virtual void ClearScreen(uint8_t /*attribute*/) {}
  // Columns `column` to 80 of `row` were blanked in `attribute`.
  virtual void ClearToEndOfLine(int /*row*/, int /*column*/, uint8_t /*attribute*/) {}
  // Rows 2 to 25 moved up one row; row 25 was blanked in `attribute`.
  virtual void ScrollUp(uint8_t /*attribute*/) {}
  // Make everything so far visible, with the cursor shown at (row, column).
  // Called before every blocking key read, every delay and at exit. May
  // block while the caller's line is full, never longer than the line's
  // stall limit; output that cannot be written is dropped.
  virtual void Flush(int /*cursor_row*/, int /*cursor_column*/) {}
  // The same moment with the frame as it now stands. By default only the
  // flush; the terminal paints here what differs from what it shows.
  virtual void Present(const Frame& /*frame*/, int cursor_row, int cursor_column) {
    Flush(cursor_row, cursor_column);
  }
  // `frame` as it stands, but with `cells` in place of row `row`, shown at
  // once (after a bell when `bell`) with the cursor at (row, column): a
  // notice over the screen that the model never holds, so the next Present
  // paints the frame's own row back. Nothing by default.
  virtual void PresentOverlay(const Frame& /*frame*/, int /*row*/, const FrameRow& /*cells*/,
                              bool /*bell*/, int /*cursor_row*/, int /*cursor_column*/) {}
};

class Screen {
 public:
  static constexpr int kColumns = kScreenColumns;
  static constexpr int kRows = kScreenRows;

  // `sink` may be null (tests that look only at the cells).
  explicit Screen(ScreenSink* sink = nullptr);

  // Cursor. Positions outside 1..80 and 1..25 are ignored, as text mode did.
  void GotoXY(int column, int row);
  int WhereX() const { return column_; }
  int WhereY() const { return row_; }

  void ClearScreen();       // blanks in the current attribute, cursor to (1,1)
  void ClearToEndOfLine();  // from the cursor, current attribute; cursor stays

  // Foreground: 0-15 the palette colour, 16-255 blinking (colour mod 16).
  // Anything else (negative, above 255) keeps only its low four bits, without
  // blink, as masking the old 16-bit argument did.
  void SetForeground(int colour);
  // Background: below 0 or above 15 becomes 0; only the low three bits are
  // used (8-15 show as 0-7); the blink bit stays as it was.
  void SetBackground(int colour);
  uint8_t attribute() const { return attribute_; }
  void set_attribute(uint8_t attribute) { attribute_ = attribute; }

  // Text is CP437 and every byte is a glyph: control bytes are stored as
  // characters, never interpreted. Writing past column 80 wraps to column 1 of
  // the next row; wrapping or ending a line on row 25 scrolls up one row.
  void Write(std::string_view cp437);
  void WriteChar(uint8_t character);
  // Decimal, right-aligned in at least `min_width` columns.
  void WriteNumber(long long value, int min_width = 0);
  void WriteLine();  // line end: column 1 of the next row

  void Flush();
  // Shows `cells` as row `row` on the caller's screen at once, after a bell
  // when `bell`, until the next flush paints the model's row back. The model
  // (every cell, the cursor, the attribute) does not change: for a notice
  // that belongs to no screen and must leave it as it was.
  void Overlay(int row, const FrameRow& cells, bool bell);

  // Output mode of the old console: direct video memory or through the BIOS.
  // Recorded for the host driver link; the rendering is the same on Linux.
  void set_direct_video(bool on) { direct_video_ = on; }
  bool direct_video() const { return direct_video_; }

  const Cell& At(int row, int column) const { return cells_[row - 1][column - 1]; }
  const Frame& frame() const { return cells_; }
  // The 80 characters of a row as CP437 bytes.
  std::string RowText(int row) const;

 private:
  void NextRow();

  Frame cells_{};
  int column_ = 1;
  int row_ = 1;
  uint8_t attribute_ = 0x07;
  bool direct_video_ = true;
  ScreenSink* sink_;
};

}  // namespace tolvar
