#include "platform/ansi_terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <string>

namespace tolvar {

namespace {

// Past this much the buffer is written out before the next Flush, so a long
// run of output cannot grow it without bound. A full screen in the worst case
// (every cell a three-byte glyph in a new colour) stays below it.
constexpr size_t kWriteThreshold = 32 * 1024;

// The most one write(2) is handed. The wait before it says only that the fd
// takes something; a pipe that has room takes this much (its atomic size)
// without blocking, where a larger write on a blocking pipe would wait for a
// reader inside the system call, out of reach of the stall limit.
constexpr size_t kMaxWrite = 4096;

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The PC palette orders its low three bits blue, green, red; ANSI orders them
// red, green, blue. So PC 1 (blue) is ANSI 4, PC 4 (red) is ANSI 1, and the
// mixtures follow: PC 3 cyan = ANSI 6, PC 6 brown = ANSI 3 (yellow).
constexpr char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// The PC's bright foregrounds (8-15) have two spellings. ANSI-BBS (CP437)
// terminals know only the eight colours 30-37 and draw them bright when bold
// is on, so there a bright colour is bold plus its base colour. Many modern
// (UTF-8) terminals no longer draw bold as bright (dark grey would be black on
// black, yellow brown), but all of them know the bright colours 90-97, so
// there the foreground is one code of its own and bold is never used.
bool UsesBold(TerminalEncoding encoding) { return encoding == TerminalEncoding::kCp437; }
bool Bold(int attribute, TerminalEncoding encoding) {
  return UsesBold(encoding) && (attribute & 0x08) != 0;
}
bool Blink(int attribute) { return (attribute & 0x80) != 0; }
// The part of the attribute that the foreground code carries.
int Foreground(int attribute, TerminalEncoding encoding) {
  return attribute & (UsesBold(encoding) ? 0x07 : 0x0F);
}
int Background(int attribute) { return (attribute >> 4) & 0x07; }

void AppendNumber(std::string& out, int value) { out += std::to_string(value); }

// The parameters of one SGR, joined by ';'.
struct SgrParameters {
  std::string text;
  void Add(std::string_view parameter) {
    if (!text.empty()) text += ';';
    text += parameter;
  }
  void AddColour(char layer, int pc_colour) {
    const char parameter[2] = {layer, kAnsiDigit[pc_colour & 0x07]};
    Add(std::string_view(parameter, 2));
  }
  // `foreground` as Foreground() gives it: 0-7, or 0-15 where 8-15 are the
  // bright codes.
  void AddForeground(int foreground) { AddColour(foreground >= 8 ? '9' : '3', foreground); }
};

// The whole attribute from a reset. The two kinds of terminal differ in what
// a reset leaves: an ANSI-BBS (CP437) terminal is light grey on black after
// it by long convention, so only what differs from 7 on 0 follows ("ESC[0m"
// alone is attribute 0x07). A modern (UTF-8) terminal resets to colours of
// its own, which need not be grey on black, so both colours always follow.
std::string FromReset(int attribute, TerminalEncoding encoding) {
  const bool bbs = encoding == TerminalEncoding::kCp437;
  SgrParameters sgr;
  sgr.Add("0");
  if (Bold(attribute, encoding)) sgr.Add("1");
  if (Blink(attribute)) sgr.Add("5");
  const int foreground = Foreground(attribute, encoding);
  if (!bbs || foreground != 7) sgr.AddForeground(foreground);
  if (!bbs || Background(attribute) != 0) sgr.AddColour('4', Background(attribute));
  return "\x1b[" + sgr.text + "m";
}

// Only what changed, or "" when that cannot be said without a reset: blink
// goes off with 25 on a modern terminal, which every one of them knows;
// ANSI-BBS terminals know no way to switch bold or blink off but the reset.
std::string FromKnown(int from, int to, TerminalEncoding encoding) {
  const bool bbs = encoding == TerminalEncoding::kCp437;
  SgrParameters sgr;
  if (Bold(from, encoding) && !Bold(to, encoding)) return "";  // only on ANSI-BBS
  if (Blink(from) && !Blink(to)) {
    if (bbs) return "";
    sgr.Add("25");
  }
  if (Bold(to, encoding) && !Bold(from, encoding)) sgr.Add("1");
  if (Blink(to) && !Blink(from)) sgr.Add("5");
  if (Foreground(to, encoding) != Foreground(from, encoding)) sgr.AddForeground(Foreground(to, encoding));
  if (Background(to) != Background(from)) sgr.AddColour('4', Background(to));
  return "\x1b[" + sgr.text + "m";
}

// The shortest SGR that takes the terminal from `from` (-1: unknown) to `to`;
// "" when they are the same. The reset is taken when it is strictly shorter
// (UTF-8 blinking yellow on blue to grey on black: "ESC[0;37;40m" beats
// "ESC[25;37;40m") or when nothing else can switch bold or blink off (CP437).
std::string Sgr(int from, int to, TerminalEncoding encoding) {
  if (from == to) return "";
  std::string reset = FromReset(to, encoding);
  if (from < 0) return reset;
  std::string delta = FromKnown(from, to, encoding);
  if (delta.empty() || reset.size() < delta.size()) return reset;
  return delta;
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

AnsiTerminal::AnsiTerminal(int fd, TerminalEncoding encoding, SignalFlags& signals,
                           int stalled_output_timeout_ms)
    : fd_(fd), stalled_output_timeout_ms_(stalled_output_timeout_ms), encoding_(encoding), signals_(signals) {
  struct stat info {};
  const bool known = fstat(fd_, &info) == 0;
  is_socket_ = known && S_ISSOCK(info.st_mode);
  if (known && S_ISCHR(info.st_mode) && isatty(fd_)) {
    // A terminal says it is writable as soon as it has room for one byte, and
    // a blocking write of more then waits inside the system call, out of
    // reach of the stall limit. The door's own open of the same terminal can
    // be non-blocking without touching the flags of the one it was handed
    // (which the host, and the keyboard, share).
    const std::string own = "/proc/self/fd/" + std::to_string(fd_);
    own_tty_fd_ = ::open(own.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  ForgetWhatIsShown();
}

void AnsiTerminal::ForgetWhatIsShown() {
  row_ = 0;
  column_ = 0;
  attribute_ = -1;
  for (auto& row : shown_) row.fill(kUnknown);
}

AnsiTerminal::~AnsiTerminal() {
  if (!failed_ && erase_row_ != 0) SettleErase();
  if (corner_held_) EmitHeldCorner();
  WriteOut();
  if (own_tty_fd_ >= 0) ::close(own_tty_fd_);
}

void AnsiTerminal::PutCell(int row, int column, Cell cell) {
  if (failed_) return;
  if (corner_held_) EmitHeldCorner();
  // Output leaving the row of an erase still owed settles it first, so each
  // row still changes in the order the model changed it.
  if (erase_row_ != 0 && (row != erase_row_ || (row == Screen::kRows && column == Screen::kColumns))) {
    SettleErase();
  }
  // Writing the bottom right corner makes a terminal that wraps at once scroll
  // by itself, and one with a pending wrap not; the model scrolls right after
  // this cell in any case. Holding the cell until that scroll and drawing it on
  // row 24 afterwards gives the same picture on both kinds.
  if (row == Screen::kRows && column == Screen::kColumns) {
    corner_held_ = true;
    corner_ = cell;
    return;
  }
  if (row == erase_row_) erase_target_[column - 1] = Packed(cell);
  // A redraw that leaves a cell as it is costs nothing; the next cell that
  // does change is reached by the cheapest move (see MoveTo).
  if (LooksTheSame(Shown(row, column), cell)) return;
  SendCell(row, column, cell);
  if (buffer_.size() >= kWriteThreshold) WriteOut();
}

void AnsiTerminal::SendCell(int row, int column, Cell cell) {
  MoveTo(row, column);
  if (cell.character == ' ') {
    SetBlankAttribute(cell.attribute);
  } else {
    SetAttribute(cell.attribute);
  }
  EmitGlyph(cell.character);
  Shown(row, column) = Packed(Cell{cell.character, static_cast<uint8_t>(attribute_)});
}

void AnsiTerminal::ClearScreen(uint8_t attribute) {
  if (failed_) return;
  // A screen that already shows nothing but blanks of this background (the
  // start-up clear followed by the first screen's own) needs no second
  // erase; the cursor is placed by whatever is drawn next.
  const Cell blank{' ', attribute};
  if (!corner_held_ && erase_row_ == 0 &&
      std::all_of(shown_.begin(), shown_.end(), [&](const auto& row) {
        return std::all_of(row.begin(), row.end(), [&](int32_t cell) { return LooksTheSame(cell, blank); });
      })) {
    return;
  }
  corner_held_ = false;  // erased anyway
  erase_row_ = 0;
  SetAttribute(attribute);
  // Some BBS terminals home the cursor on 2J and others (xterm) leave it, so
  // the home is always sent.
  buffer_ += "\x1b[2J\x1b[H";
  row_ = 1;
  column_ = 1;
  for (auto& row : shown_) row.fill(Packed(Cell{' ', attribute}));
}

// The erase is not sent yet: the model usually writes new text over the start
// of the cleared part next (the command bar's description), and then only what
// the text leaves of the old row needs erasing. So the row's wanted picture is
// kept and settled (SettleErase) when output leaves the row or at the flush.
void AnsiTerminal::ClearToEndOfLine(int row, int column, uint8_t attribute) {
  if (failed_) return;
  if (corner_held_) {
    if (row == Screen::kRows) {
      corner_held_ = false;  // the erase covers it
    } else {
      EmitHeldCorner();
    }
  }
  if (erase_row_ != 0 && erase_row_ != row) SettleErase();
  const Cell blank{' ', attribute};
  if (erase_row_ == 0) {
    bool already_blank = true;
    for (int c = column; c <= Screen::kColumns && already_blank; ++c) {
      already_blank = LooksTheSame(Shown(row, c), blank);
    }
    if (already_blank) return;
    erase_row_ = row;
    erase_target_ = shown_[row - 1];
  }
  for (int c = column; c <= Screen::kColumns; ++c) erase_target_[c - 1] = Packed(blank);
  erase_attribute_ = attribute;
}

// Brings the row of the owed erase to its wanted picture, in the shorter of
// two ways: cells up to the last one that is not blank one by one where they
// still differ, then one erase from the first cell after it that the terminal
// does not already show blank (the usual case: text written over the start of
// the cleared part); or one erase from the first cell that differs, then the
// cells after it that are not blank (when the caller skipped over old text).
void AnsiTerminal::SettleErase() {
  const int row = erase_row_;
  erase_row_ = 0;
  // The blank of the latest clear: the one the erase sequence paints (a
  // cell written after it, even in column 80, is sent as a cell).
  const Cell blank{' ', erase_attribute_};
  auto target = [this](int c) {
    const int32_t packed = erase_target_[c - 1];
    return Cell{static_cast<uint8_t>(packed & 0xFF), static_cast<uint8_t>(packed >> 8)};
  };
  // Cells left of the clear that the terminal shows unknown stay unknown: the
  // model never told what they hold.
  auto differs = [&](int c) {
    return erase_target_[c - 1] != kUnknown && !LooksTheSame(Shown(row, c), target(c));
  };
  auto erase_from = [&](int c) {
    MoveTo(row, c);
    // ANSI-BBS terminals erase in the current background, as the model does;
    // the foreground does not show on blanks.
    SetBlankAttribute(blank.attribute);
    buffer_ += "\x1b[K";
    for (int e = c; e <= Screen::kColumns; ++e) {
      Shown(row, e) = Packed(Cell{' ', static_cast<uint8_t>(attribute_)});
    }
  };
  auto cells_then_erase = [&] {
    int last = 0;
    for (int c = 1; c <= Screen::kColumns; ++c) {
      if (!LooksTheSame(Packed(blank), target(c))) last = c;
    }
    for (int c = 1; c <= last; ++c) {
      if (differs(c)) SendCell(row, c, target(c));
    }
    int from = last + 1;
    while (from <= Screen::kColumns && LooksTheSame(Shown(row, from), blank)) ++from;
    if (from <= Screen::kColumns) erase_from(from);
  };
  auto erase_then_cells = [&] {
    int first = 1;
    while (first <= Screen::kColumns && !differs(first)) ++first;
    if (first > Screen::kColumns) return;
    erase_from(first);
    for (int c = first; c <= Screen::kColumns; ++c) {
      if (differs(c)) SendCell(row, c, target(c));
    }
  };
  // Both are tried from the same state and the shorter kept.
  const size_t mark = buffer_.size();
  const int row_before = row_, column_before = column_, attribute_before = attribute_;
  const auto shown_before = shown_[row - 1];
  cells_then_erase();
  const std::string first_way = buffer_.substr(mark);
  const int row_after = row_, column_after = column_, attribute_after = attribute_;
  const auto shown_after = shown_[row - 1];
  buffer_.resize(mark);
  row_ = row_before;
  column_ = column_before;
  attribute_ = attribute_before;
  shown_[row - 1] = shown_before;
  erase_then_cells();
  if (buffer_.size() - mark >= first_way.size()) {
    buffer_.resize(mark);
    buffer_ += first_way;
    row_ = row_after;
    column_ = column_after;
    attribute_ = attribute_after;
    shown_[row - 1] = shown_after;
  }
}

void AnsiTerminal::ScrollUp(uint8_t attribute) {
  if (failed_) return;
  if (erase_row_ != 0) SettleErase();
  const bool corner = corner_held_;
  corner_held_ = false;
  // A line feed at column 1: the column is then 1 whether or not the tty
  // turns LF into CR LF on output.
  MoveTo(Screen::kRows, 1);
  SetBlankAttribute(attribute);
  buffer_ += "\n\x1b[K";
  for (int row = 0; row < Screen::kRows - 1; ++row) shown_[row] = shown_[row + 1];
  shown_[Screen::kRows - 1].fill(Packed(Cell{' ', static_cast<uint8_t>(attribute_)}));
  if (corner) SendCell(Screen::kRows - 1, Screen::kColumns, corner_);
}

void AnsiTerminal::Finish(int cursor_row, int cursor_column) {
  if (failed_) return;
  SettleHeldOutput(cursor_row, cursor_column);
  if (attribute_ != -1) buffer_ += "\x1b[0m";
  attribute_ = -1;
  WriteOut();
}

void AnsiTerminal::Flush(int cursor_row, int cursor_column) {
  if (failed_) return;
  SettleHeldOutput(cursor_row, cursor_column);
  WriteOut();
}

// What is still held back (an erase, the corner cell) goes into the buffer,
// and the cursor to where the model has it.
void AnsiTerminal::SettleHeldOutput(int cursor_row, int cursor_column) {
  if (erase_row_ != 0) SettleErase();
  if (corner_held_) EmitHeldCorner();
  MoveTo(cursor_row, cursor_column);
}

// Only reached when something other than the model's scroll follows the
// corner cell; then it is drawn in place.
void AnsiTerminal::EmitHeldCorner() {
  corner_held_ = false;
  SendCell(Screen::kRows, Screen::kColumns, corner_);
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
  buffer_ += Sgr(attribute_, attribute, encoding_);
  attribute_ = attribute;
}

// A blank shows only its background and blink bit, so it may go out in any
// foreground: in the one it asks for, or in the current one with only the
// background changed, whichever SGR is shorter. Keeping the current
// foreground pays when the blank leads text in the current colour (the
// command bar's plain items after the highlight); the blank's own colour
// when the text that follows is in it.
void AnsiTerminal::SetBlankAttribute(uint8_t attribute) {
  if (attribute_ >= 0 && (attribute_ & 0xF0) == (attribute & 0xF0)) return;
  if (attribute_ >= 0) {
    const uint8_t kept = static_cast<uint8_t>((attribute & 0xF0) | (attribute_ & 0x0F));
    if (Sgr(attribute_, kept, encoding_).size() < Sgr(attribute_, attribute, encoding_).size()) {
      attribute = kept;
    }
  }
  SetAttribute(attribute);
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
  // The stall limit counts from the last byte the fd took.
  int64_t deadline = SteadyNowNs() + int64_t{stalled_output_timeout_ms_} * 1'000'000;
  while (done < buffer_.size()) {
    // Even a blocking fd is waited on first: a write that blocks could only
    // be ended by a signal, and one that has already moved some bytes then
    // returns a short count rather than EINTR, so the hang-up would be lost
    // and the next write block for good.
    const WaitResult wait = WaitUntilWritable(deadline);
    if (wait == WaitResult::kBreak) {
      // The key read (or the next wait) raises the Ctrl-Break; the flag is
      // left for it. What was pending is dropped: the peer is not taking it,
      // and the door is about to stop.
      ForgetWhatIsShown();
      break;
    }
    if (wait != WaitResult::kWritable) {
      // Nobody is left to read (hang-up), the line failed, or the host has
      // stopped reading for so long that its caller is as good as gone.
      failed_ = true;
      signals_.hang_up_requested = 1;
      break;
    }
    const size_t count = std::min(buffer_.size() - done, kMaxWrite);
    const char* bytes = buffer_.data() + done;
    const ssize_t n = is_socket_          ? ::send(fd_, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL)
                      : own_tty_fd_ >= 0 ? ::write(own_tty_fd_, bytes, count)
                                         : ::write(fd_, bytes, count);
    ++write_calls_;
    if (n > 0) {
      done += static_cast<size_t>(n);
      bytes_written_ += static_cast<uint64_t>(n);
      deadline = SteadyNowNs() + int64_t{stalled_output_timeout_ms_} * 1'000'000;
      continue;
    }
    // An interruption is looked at by the wait; a full buffer (a host's
    // non-blocking socket, or room taken between the wait and the write) is
    // a slow caller, not a gone one, and is waited out.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    failed_ = true;
    signals_.hang_up_requested = 1;
    break;
  }
  buffer_.clear();
}

AnsiTerminal::WaitResult AnsiTerminal::WaitUntilWritable(int64_t deadline_ns) {
  for (;;) {
    pollfd watch{fd_, POLLOUT, 0};
    if (signals_.hang_up_requested) {
      // After a hang-up the door only winds up: what the fd takes at once
      // still goes out (a host that merely closed the door's input still
      // shows the closing box), but nothing is waited for.
      const int ready = ::poll(&watch, 1, 0);
      if (ready > 0) return WaitResult::kWritable;
      if (ready < 0 && errno == EINTR) continue;
      return WaitResult::kGone;
    }
    // A pending break drops the output instead; the key read raises it.
    if (signals_.break_requested) return WaitResult::kBreak;
    const int64_t left_ns = deadline_ns - SteadyNowNs();
    if (left_ns <= 0) return WaitResult::kGone;
    const timespec timeout{static_cast<time_t>(left_ns / 1'000'000'000), static_cast<long>(left_ns % 1'000'000'000)};
    const int ready = PollUnlessSignalled(&watch, 1, &timeout, signals_);
    // Writable, or an error or hang-up on the line, which the write reports
    // itself.
    if (ready > 0) return WaitResult::kWritable;
    if (ready == -1 && errno != EINTR) return WaitResult::kGone;
    // A flag, a signal or the timeout: the next round looks at the flags and
    // the clock.
  }
}

}  // namespace tolvar
