#include "platform/ansi_terminal.h"

#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

namespace tolvar {

namespace {

// Past this much the buffer is written out before the next Flush, so a long
// run of output cannot grow it without bound. A full screen in the worst case
// (every cell a three-byte glyph in a new colour) stays below it.
constexpr size_t kWriteThreshold = 32 * 1024;

// The PC palette orders its low three bits blue, green, red; ANSI orders them
// red, green, blue. So PC 1 (blue) is ANSI 4, PC 4 (red) is ANSI 1, and the
// mixtures follow: PC 3 cyan = ANSI 6, PC 6 brown = ANSI 3 (yellow).
constexpr char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

bool Bold(int attribute) { return (attribute & 0x08) != 0; }
bool Blink(int attribute) { return (attribute & 0x80) != 0; }
int Foreground(int attribute) { return attribute & 0x07; }
int Background(int attribute) { return (attribute >> 4) & 0x07; }

void AppendNumber(std::string& out, int value) { out += std::to_string(value); }

// The whole attribute from a reset. Colours are always sent explicitly after
// the reset: a modern terminal's default colours need not be grey on black.
std::string FullSgr(int attribute) {
  std::string sgr = "\x1b[0";
  if (Bold(attribute)) sgr += ";1";
  if (Blink(attribute)) sgr += ";5";
  sgr += ";3";
  sgr += kAnsiDigit[Foreground(attribute)];
  sgr += ";4";
  sgr += kAnsiDigit[Background(attribute)];
  sgr += 'm';
  return sgr;
}

// Only what changed, when nothing has to be switched off (ANSI-BBS terminals
// know no "bold off" or "blink off" but the reset).
std::string DeltaSgr(int from, int to) {
  std::string parts;
  auto add = [&parts](char a, char b) {
    if (!parts.empty()) parts += ';';
    parts += a;
    if (b) parts += b;
  };
  if (Bold(to) && !Bold(from)) add('1', 0);
  if (Blink(to) && !Blink(from)) add('5', 0);
  if (Foreground(to) != Foreground(from)) add('3', kAnsiDigit[Foreground(to)]);
  if (Background(to) != Background(from)) add('4', kAnsiDigit[Background(to)]);
  return "\x1b[" + parts + "m";
}

std::string Absolute(int row, int column) {
  if (row == 1 && column == 1) return "\x1b[H";
  std::string move = "\x1b[";
  AppendNumber(move, row);
  if (column != 1) {
    move += ';';
    AppendNumber(move, column);
  }
  move += 'H';
  return move;
}

std::string Horizontal(int count, char direction) {
  std::string move = "\x1b[";
  if (count != 1) AppendNumber(move, count);
  move += direction;
  return move;
}

int32_t Packed(Cell cell) { return (cell.attribute << 8) | cell.character; }

// Whether a cell the terminal shows as `shown` already looks like `cell`: the
// same, or both blanks with the same background and blink bit (a blank shows
// no foreground; terminals that take blink as a bright background show that).
bool LooksTheSame(int32_t shown, Cell cell) {
  if (shown == Packed(cell)) return true;
  return shown >= 0 && (shown & 0xFF) == ' ' && cell.character == ' ' &&
         ((shown >> 8) & 0xF0) == (cell.attribute & 0xF0);
}

}  // namespace

TerminalEncoding EncodingFromLocale() {
  // Only the codeset is wanted; the rest of the program formats in the "C"
  // locale, so the previous locale is put back afterwards.
  std::string previous;
  if (const char* current = std::setlocale(LC_ALL, nullptr)) previous = current;
  TerminalEncoding encoding = TerminalEncoding::kCp437;
  if (std::setlocale(LC_ALL, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) encoding = TerminalEncoding::kUtf8;
  }
  if (!previous.empty()) std::setlocale(LC_ALL, previous.c_str());
  return encoding;
}

AnsiTerminal::AnsiTerminal(int fd, TerminalEncoding encoding, SignalFlags& signals)
    : fd_(fd), encoding_(encoding), signals_(signals) {
  for (auto& row : shown_) row.fill(kUnknown);
}

AnsiTerminal::~AnsiTerminal() {
  if (corner_held_) EmitHeldCorner();
  WriteOut();
}

void AnsiTerminal::PutCell(int row, int column, Cell cell) {
  if (failed_) return;
  if (corner_held_) EmitHeldCorner();
  // Writing the bottom right corner makes a terminal that wraps at once scroll
  // by itself, and one with a pending wrap not; the model scrolls right after
  // this cell in any case. Holding the cell until that scroll and drawing it on
  // row 24 afterwards gives the same picture on both kinds.
  if (row == Screen::kRows && column == Screen::kColumns) {
    corner_held_ = true;
    corner_ = cell;
    return;
  }
  // A redraw that leaves a cell as it is costs nothing; the next cell that
  // does change is reached by the cheapest move (see MoveTo).
  if (LooksTheSame(Shown(row, column), cell)) return;
  MoveTo(row, column);
  SetAttribute(cell.attribute);
  EmitGlyph(cell.character);
  Shown(row, column) = Packed(cell);
  if (buffer_.size() >= kWriteThreshold) WriteOut();
}

void AnsiTerminal::ClearScreen(uint8_t attribute) {
  if (failed_) return;
  corner_held_ = false;  // erased anyway
  SetAttribute(attribute);
  // Some BBS terminals home the cursor on 2J and others (xterm) leave it, so
  // the home is always sent.
  buffer_ += "\x1b[2J\x1b[H";
  row_ = 1;
  column_ = 1;
  for (auto& row : shown_) row.fill(Packed(Cell{' ', attribute}));
}

void AnsiTerminal::ClearToEndOfLine(int row, int column, uint8_t attribute) {
  if (failed_) return;
  if (corner_held_) {
    if (row == Screen::kRows) {
      corner_held_ = false;  // the erase covers it
    } else {
      EmitHeldCorner();
    }
  }
  const int32_t blank = Packed(Cell{' ', attribute});
  bool already_blank = true;
  for (int c = column; c <= Screen::kColumns && already_blank; ++c) {
    already_blank = LooksTheSame(Shown(row, c), Cell{' ', attribute});
  }
  if (already_blank) return;
  MoveTo(row, column);
  SetAttribute(attribute);
  // ANSI-BBS terminals erase in the current background, as the model does.
  buffer_ += "\x1b[K";
  for (int c = column; c <= Screen::kColumns; ++c) Shown(row, c) = blank;
}

void AnsiTerminal::ScrollUp(uint8_t attribute) {
  if (failed_) return;
  const bool corner = corner_held_;
  corner_held_ = false;
  // A line feed at column 1: the column is then 1 whether or not the tty
  // turns LF into CR LF on output.
  MoveTo(Screen::kRows, 1);
  SetAttribute(attribute);
  buffer_ += "\n\x1b[K";
  for (int row = 0; row < Screen::kRows - 1; ++row) shown_[row] = shown_[row + 1];
  shown_[Screen::kRows - 1].fill(Packed(Cell{' ', attribute}));
  if (corner) {
    MoveTo(Screen::kRows - 1, Screen::kColumns);
    SetAttribute(corner_.attribute);
    EmitGlyph(corner_.character);
    Shown(Screen::kRows - 1, Screen::kColumns) = Packed(corner_);
  }
}

void AnsiTerminal::Flush(int cursor_row, int cursor_column) {
  if (failed_) return;
  if (corner_held_) EmitHeldCorner();
  MoveTo(cursor_row, cursor_column);
  WriteOut();
}

// Only reached when something other than the model's scroll follows the
// corner cell; then it is drawn in place.
void AnsiTerminal::EmitHeldCorner() {
  corner_held_ = false;
  MoveTo(Screen::kRows, Screen::kColumns);
  SetAttribute(corner_.attribute);
  EmitGlyph(corner_.character);
  Shown(Screen::kRows, Screen::kColumns) = Packed(corner_);
}

void AnsiTerminal::MoveTo(int row, int column) {
  if (row == row_ && column == column_) return;
  std::string best = Absolute(row, column);
  bool resent = false;
  if (row_ != 0) {
    std::string relative;
    if (row == row_) {
      if (column == 1) {
        relative = "\r";
      } else if (column > column_) {
        // Skipping a few cells the terminal already shows can cost less by
        // sending them again than by a cursor move.
        relative = Horizontal(column - column_, 'C');
        std::string resend = Resend(row, column);
        resent = !resend.empty() && resend.size() < relative.size();
        if (resent) relative = std::move(resend);
      } else {
        relative = Horizontal(column_ - column, 'D');
        std::string via_return = "\r";
        via_return += Horizontal(column - 1, 'C');
        if (via_return.size() < relative.size()) relative = via_return;
      }
    } else if (row == row_ + 1) {
      relative = "\r\n";
      if (column > 1) relative += Horizontal(column - 1, 'C');
    }
    if (!relative.empty() && relative.size() <= best.size()) {
      best = std::move(relative);
    } else {
      resent = false;
    }
  }
  if (resent) {
    for (int c = column_; c < column; ++c) Shown(row, c) = (attribute_ << 8) | (Shown(row, c) & 0xFF);
  }
  buffer_ += best;
  row_ = row;
  column_ = column;
}

std::string AnsiTerminal::Resend(int row, int column) const {
  if (attribute_ < 0) return "";
  std::string bytes;
  for (int c = column_; c < column; ++c) {
    const int32_t shown = shown_[row - 1][c - 1];
    // A cell is re-sent in the current attribute, so it must look the same
    // in it: exactly that cell, or a blank on the same background.
    if (!LooksTheSame(shown, Cell{static_cast<uint8_t>(shown & 0xFF), static_cast<uint8_t>(attribute_)})) {
      return "";
    }
    const uint8_t character = static_cast<uint8_t>(shown & 0xFF);
    if (encoding_ == TerminalEncoding::kUtf8) {
      bytes += Cp437ToUtf8(character);
    } else {
      bytes += static_cast<char>(character < 0x20 || character == 0x7F ? kCp437ControlStandIn : character);
    }
  }
  return bytes;
}

void AnsiTerminal::SetAttribute(uint8_t attribute) {
  if (attribute_ == attribute) return;
  if (attribute_ < 0 || (Bold(attribute_) && !Bold(attribute)) ||
      (Blink(attribute_) && !Blink(attribute))) {
    buffer_ += FullSgr(attribute);
  } else {
    buffer_ += DeltaSgr(attribute_, attribute);
  }
  attribute_ = attribute;
}

void AnsiTerminal::EmitGlyph(uint8_t character) {
  if (encoding_ == TerminalEncoding::kUtf8) {
    buffer_ += Cp437ToUtf8(character);
  } else {
    const bool control = character < 0x20 || character == 0x7F;
    buffer_ += static_cast<char>(control ? kCp437ControlStandIn : character);
  }
  // After column 80 terminals differ (wrap at once, pending wrap, no wrap),
  // so the cursor is unknown and the next character is placed explicitly.
  if (++column_ > Screen::kColumns) {
    row_ = 0;
    column_ = 0;
  }
}

void AnsiTerminal::WriteOut() {
  if (failed_) {
    buffer_.clear();
    return;
  }
  size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    ++write_calls_;
    if (n > 0) {
      done += static_cast<size_t>(n);
      bytes_written_ += static_cast<uint64_t>(n);
      continue;
    }
    // An interrupted write is retried unless the interruption was the hang-up
    // itself: then nobody is left to read it.
    if (n < 0 && errno == EINTR && !signals_.hang_up_requested) continue;
    failed_ = true;
    signals_.hang_up_requested = 1;
    break;
  }
  buffer_.clear();
}

}  // namespace tolvar
