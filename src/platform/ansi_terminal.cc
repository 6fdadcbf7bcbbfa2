#include "platform/ansi_terminal.h"

#include <algorithm>
#include <string>

#include "platform/signal_waits.h"

namespace tolvar {

namespace {

// Past this much, bytes owed by clears and scrolls go out before the flush,
// so a long run of output cannot grow them without bound.
constexpr size_t kPendingLimit = 32 * 1024;
// More than most screens take in UTF-8.
constexpr size_t kScreenBytes = 4 * 1024;

}  // namespace

AnsiTerminal::AnsiTerminal(int fd, TerminalEncoding encoding, SignalFlags& signals,
                           int stalled_output_timeout_ms)
    : renderer_(encoding), line_(fd, signals, stalled_output_timeout_ms) {
  // Room for a whole screen's bytes, so that the flushes grow no buffer.
  pending_.reserve(kScreenBytes);
}

void AnsiTerminal::PutCells(int row, int column, std::span<const Cell> cells) {
  std::fill_n(spoken_[row - 1].begin() + (column - 1), cells.size(), true);
  std::copy(cells.begin(), cells.end(), frame_[row - 1].begin() + (column - 1));
  if (!unpainted_text_) {
    unpainted_text_ =
        std::any_of(cells.begin(), cells.end(), [](Cell cell) { return cell.character != ' '; });
  }
}

void AnsiTerminal::ClearScreen(uint8_t attribute) {
  if (unpainted_text_ && renderer_.ShowsNothing() && !line_.failed()) {
    renderer_.Paint(frame_, 1, 1, &spoken_, pending_);
    pending_ += renderer_.Clear(attribute);
    if (pending_.size() >= kPendingLimit) SendPending();
  }
  unpainted_text_ = false;
  for (auto& row : spoken_) row.fill(true);
  for (auto& row : frame_) row.fill(Cell{' ', attribute});
}

void AnsiTerminal::ClearToEndOfLine(int row, int column, uint8_t attribute) {
  std::fill(spoken_[row - 1].begin() + (column - 1), spoken_[row - 1].end(), true);
  std::fill(frame_[row - 1].begin() + (column - 1), frame_[row - 1].end(), Cell{' ', attribute});
}

void AnsiTerminal::ScrollUp(uint8_t attribute) {
  if (!line_.failed()) {
    pending_ += renderer_.ScrollUp(frame_, attribute, &spoken_);
    if (pending_.size() >= kPendingLimit) SendPending();
  }
  unpainted_text_ = false;
  std::rotate(spoken_.begin(), spoken_.begin() + 1, spoken_.end());
  spoken_.back().fill(true);
  std::rotate(frame_.begin(), frame_.begin() + 1, frame_.end());
  frame_.back().fill(Cell{' ', attribute});
}

void AnsiTerminal::Present(const Frame& frame, int cursor_row, int cursor_column) {
  if (line_.failed()) return;
  unpainted_text_ = false;
  renderer_.Paint(frame, cursor_row, cursor_column, &spoken_, pending_);
  SendPending();
}

void AnsiTerminal::PresentOverlay(const Frame& frame, int row, const FrameRow& cells, bool bell,
                                  int cursor_row, int cursor_column) {
  if (line_.failed()) return;
  unpainted_text_ = false;
  Frame shown = frame;
  shown[row - 1] = cells;
  // The overlay is all the program's, whatever the host left on that row.
  FrameRenderer::Mask spoken = spoken_;
  spoken[row - 1].fill(true);
  if (bell) pending_ += '\a';
  renderer_.Paint(shown, cursor_row, cursor_column, &spoken, pending_);
  SendPending();
}

void AnsiTerminal::Finish(const Screen& screen) {
  if (line_.failed()) return;
  renderer_.Paint(screen.frame(), screen.WhereY(), screen.WhereX(), &spoken_, pending_);
  pending_ += renderer_.ResetColours();  // after the painting, which may set a colour
  SendPending();
}

void AnsiTerminal::SendPending() {
  if (pending_.empty()) return;
  // Emptied however the write ends (a hang-up throws), its storage kept for
  // the next flush.
  struct Emptied {
    std::string& bytes;
    ~Emptied() { bytes.clear(); }
  } emptied{pending_};
  // Output cut short by a Ctrl-Break may have left anything on the screen.
  if (line_.Write(pending_) != OutputLine::Result::kWritten) {
    renderer_.Forget();
    spoken_ = {};
  }
}

}  // namespace tolvar
