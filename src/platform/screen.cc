#include "platform/screen.h"

#include <algorithm>
#include <span>
#include <string>

namespace tolvar {

Screen::Screen(ScreenSink* sink) : sink_(sink) {}

void Screen::GotoXY(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  column_ = column;
  row_ = row;
}

void Screen::ClearScreen() {
  const Cell blank{' ', attribute_};
  for (auto& row : cells_) row.fill(blank);
  column_ = 1;
  row_ = 1;
  if (sink_) sink_->ClearScreen(attribute_);
}

void Screen::ClearToEndOfLine() {
  const Cell blank{' ', attribute_};
  for (int column = column_; column <= kColumns; ++column) cells_[row_ - 1][column - 1] = blank;
  if (sink_) sink_->ClearToEndOfLine(row_, column_, attribute_);
}

// The old runtime stored 16-255 as blink plus the colour in the low nibble.
// Values it never documented (negative, or above 255) keep only the low
// nibble, without blink, which is what masking the 16-bit argument gave.
void Screen::SetForeground(int colour) {
  uint8_t foreground;
  if (colour >= 0 && colour <= 15) {
    foreground = static_cast<uint8_t>(colour);
  } else if (colour >= 16 && colour <= 255) {
    foreground = static_cast<uint8_t>(0x80 | (colour & 0x0F));
  } else {
    foreground = static_cast<uint8_t>(colour & 0x0F);
  }
  attribute_ = static_cast<uint8_t>((attribute_ & 0x70) | foreground);
}

void Screen::SetBackground(int colour) {
  if (colour < 0 || colour > 15) colour = 0;
  attribute_ = static_cast<uint8_t>((attribute_ & 0x8F) | ((colour & 0x07) << 4));
}

// A row's part at a time, so that the sink hears of a line of text once.
// Text mode moved the cursor on as soon as column 80 was written, so the wrap
// (and the scroll on row 25) happens here, not before the next character.
void Screen::Write(std::string_view cp437) {
  while (!cp437.empty()) {
    const size_t room = static_cast<size_t>(kColumns) + 1 - static_cast<size_t>(column_);
    const size_t count = std::min(room, cp437.size());
    auto& row = cells_[row_ - 1];
    for (size_t i = 0; i < count; ++i)
      row[column_ - 1 + i] = Cell{static_cast<uint8_t>(cp437[i]), attribute_};
    if (sink_) sink_->PutCells(row_, column_, std::span(row).subspan(column_ - 1, count));
    cp437.remove_prefix(count);
    column_ += static_cast<int>(count);
    if (column_ > kColumns) {
      column_ = 1;
      NextRow();
    }
  }
}

void Screen::WriteChar(uint8_t character) {
  const char cp437 = static_cast<char>(character);
  Write(std::string_view(&cp437, 1));
}

void Screen::WriteNumber(long long value, int min_width) {
  const std::string digits = std::to_string(value);
  for (int pad = min_width - static_cast<int>(digits.size()); pad > 0; --pad) WriteChar(' ');
  Write(digits);
}

void Screen::WriteLine() {
  column_ = 1;
  NextRow();
}

void Screen::NextRow() {
  if (row_ < kRows) {
    ++row_;
    return;
  }
  for (int row = 1; row < kRows; ++row) cells_[row - 1] = cells_[row];
  cells_[kRows - 1].fill(Cell{' ', attribute_});
  if (sink_) sink_->ScrollUp(attribute_);
}

void Screen::Flush() {
  if (sink_) sink_->Present(cells_, row_, column_);
}

void Screen::Overlay(int row, const FrameRow& cells, bool bell) {
  if (sink_ && row >= 1 && row <= kRows)
    sink_->PresentOverlay(cells_, row, cells, bell, row_, column_);
}

std::string Screen::RowText(int row) const {
  std::string text(kColumns, ' ');
  for (int column = 1; column <= kColumns; ++column) {
    text[column - 1] = static_cast<char>(cells_[row - 1][column - 1].character);
  }
  return text;
}

}  // namespace tolvar
