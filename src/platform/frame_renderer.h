// Frames in, ANSI-BBS bytes out. The renderer keeps what the caller's
// terminal shows (cell by cell, with its cursor and colour) and paints a new
// frame as the difference from it: row by row, top to bottom and left to
// right, with the cheapest cursor moves, colour changes and erases it can
// find, and a full clear only when that comes out cheaper. Nothing here knows
// a file descriptor; the bytes go to the output line (see AnsiTerminal).
//
// The terminal is taken to be 80x25. Its own wrap at column 80 is never
// relied on (terminals differ there), and nothing is ever written into the
// bottom right corner, where a terminal that wraps at once would scroll.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/screen.h"
#include "platform/terminal_encoding.h"

namespace tolvar {

class FrameRenderer {
 public:
  // Which cells the program has written or cleared.
  using Mask = std::array<std::array<bool, kScreenColumns>, kScreenRows>;

  explicit FrameRenderer(TerminalEncoding encoding);
  ~FrameRenderer();
  FrameRenderer(const FrameRenderer&) = delete;
  FrameRenderer& operator=(const FrameRenderer&) = delete;

  // The bytes that take the terminal from what it shows to `frame`, with the
  // cursor left at (cursor_row, cursor_column); from then on the terminal is
  // taken to show exactly that. A cell the terminal is not known to show is
  // painted only where `spoken` is set (the program wrote or cleared it):
  // before that the frame says nothing about it, and whatever the host left
  // there stays. Null: every cell is the program's.
  std::string Paint(const Frame& frame, int cursor_row, int cursor_column,
                    const Mask* spoken = nullptr);
  // The same, appended to `out`: a caller that keeps `out` between flushes
  // paints without allocating once its storage has grown.
  void Paint(const Frame& frame, int cursor_row, int cursor_column, const Mask* spoken,
             std::string& out);

  // What the search counted the last painting's bytes at: always their
  // number, or the choice between a clear and none was made on wrong costs.
  int planned_bytes() const { return planned_bytes_; }

  // A clear sent at once, in `attribute`: when what the screen showed must
  // go the way a clear takes it (into the scrollback of many terminals).
  std::string Clear(uint8_t attribute);

  // `before` painted (all but the bottom right corner, which the model fills
  // only on its way to this scroll), then the screen scrolled up one row by a
  // line feed on row 25 and the new row blanked in `attribute`: the row
  // leaving the top goes where a scroll takes it, as the caller would expect.
  // The cursor is then at row 25, column 1.
  std::string ScrollUp(const Frame& before, uint8_t attribute, const Mask* spoken);

  // At exit: the terminal's own default colours back (what it shows stays),
  // so that whatever runs next on the line does not inherit the door's last
  // colour. "" when no colour was ever set.
  std::string ResetColours();

  // Whether the terminal is known to show no text at all (only blanks, or
  // cells not known).
  bool ShowsNothing() const;

  // After output was dropped the terminal may show anything (even half an
  // escape sequence), so nothing about it is taken as known any more.
  void Forget();

  // What the terminal is taken to show: attribute << 8 | character, or
  // kUnknown.
  static constexpr int32_t kUnknown = -1;
  using ShownFrame = std::array<std::array<int32_t, kScreenColumns>, kScreenRows>;

 private:
  struct Search;

  TerminalEncoding encoding_;
  ShownFrame shown_;
  int row_ = 0;  // where the terminal's cursor is; 0 = unknown
  int column_ = 0;
  int attribute_ = 256;  // 256 = unknown
  int planned_bytes_ = 0;
  // The frame and mask the last painting was of, and which of its rows the
  // terminal still shows as painted: a row of a later frame that is the same
  // in both is right, and is not looked at again.
  Frame painted_{};
  Mask painted_spoken_{};
  std::array<bool, kScreenRows> row_painted_{};
  // The search's storage, kept from one painting to the next.
  std::unique_ptr<Search> search_;
};

}  // namespace tolvar
