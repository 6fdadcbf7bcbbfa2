// The production ScreenSink: the caller's screen as ANSI-BBS on a file
// descriptor (standard output). The model's changes only build its frame;
// at each flush (before every blocking key read, every timed delay and exit)
// the renderer works out the bytes that take the caller's screen from what it
// shows to that frame, and the output line sends them.
#pragma once

#include <cstdint>

#include "platform/frame_renderer.h"
#include "platform/output_line.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/terminal_encoding.h"

namespace tolvar {

class AnsiTerminal : public ScreenSink {
 public:
  // See OutputLine for what a failed write, a hang-up, a Ctrl-Break and a
  // stall do to the output.
  AnsiTerminal(int fd, TerminalEncoding encoding, SignalFlags& signals,
               int stalled_output_timeout_ms = kStalledOutputTimeoutMs);
  AnsiTerminal(const AnsiTerminal&) = delete;
  AnsiTerminal& operator=(const AnsiTerminal&) = delete;

  // The changes build a copy of the frame and mark which cells the program
  // has spoken of (a cell of the initial frame may be one the program never
  // touched, where the host's own text is to stay). They send nothing, with
  // two exceptions that keep what a caller's terminal does with the screen.
  // A clear over text never flushed, on a screen that showed nothing yet (a
  // start-up report on the empty screen), paints that text and clears, so
  // that the report lands where a clear takes it: into the scrollback, where
  // the caller finds it under the first screen. (A clear over a screen of
  // the door's own replaces a picture nobody had the time to see, and is only
  // painted over.) And a scroll paints the screen and scrolls it, so that the
  // top row leaves into the scrollback too.
  void PutCells(int row, int column, std::span<const Cell> cells) override;
  void ClearScreen(uint8_t attribute) override;
  void ClearToEndOfLine(int row, int column, uint8_t attribute) override;
  void ScrollUp(uint8_t attribute) override;
  void Present(const Frame& frame, int cursor_row, int cursor_column) override;
  // Paints the frame with the overlay row through the same renderer, so the
  // renderer takes the terminal to show the overlay, and the next Present,
  // which paints the difference, puts the frame's own row back cell by cell.
  void PresentOverlay(const Frame& frame, int row, const FrameRow& cells, bool bell, int cursor_row,
                      int cursor_column) override;

  // At exit: what `screen` shows, then the terminal's own default colours
  // back (what the screen shows stays), so whatever runs next on the line
  // does not inherit the door's last colour. One write.
  void Finish(const Screen& screen);

  uint64_t bytes_written() const { return line_.bytes_written(); }
  uint64_t write_calls() const { return line_.write_calls(); }
  bool failed() const { return line_.failed(); }

 private:
  // Sends what is pending and empties it.
  void SendPending();

  FrameRenderer renderer_;
  OutputLine line_;
  // The cells the program has written or cleared since the terminal was
  // last in an unknown state (see FrameRenderer::Paint).
  FrameRenderer::Mask spoken_{};
  // The frame as the changes built it, and whether text has been written to
  // it since it was last painted.
  Frame frame_{};
  bool unpainted_text_ = false;
  // Bytes of a clear or scroll that go out with the next flush, and the
  // flush's own painting (one buffer, kept from flush to flush).
  std::string pending_;
};

}  // namespace tolvar
