// Bytes the terminal is sent for the bank's real screens: the main screen up
// to the command bar waiting for a key, one move of the bar's highlight each
// way, and the deposit screen up to its amount field, against what the caller
// actually sees. On a 2400 bps line every byte is 4 ms, so these figures are
// the screens' speed.
//
// The bank's own MainScreen and Deposit run on a platform whose Screen reports
// to a real AnsiTerminal writing into a temporary file, with scripted keys, a
// fake machine and a demo BBS in a temporary directory. Each key read follows
// a flush, so the bytes between two key reads are what one screen or one key
// costs.
//
// Targets: the main screen in at most 1.5 bytes per visible character, one
// highlight move in at most 64 bytes. Beside each figure two lower bounds: the
// glyph bytes of the cells that must change, and those plus what the drawing
// order forces on any encoder (at least 4 bytes per colour change between two
// glyphs, at least 1 byte per gap between two glyphs or before the cursor).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include "bank/bank.h"
#include "bank/caller.h"
#include "bank/main_screen.h"
#include "bank/transactions.h"
#include "console/console.h"
#include "host/host.h"
#include "host/host_config.h"
#include "platform/ansi_terminal.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/posix_file_system.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/termination.h"
#include "testing/fake_machine.h"
#include "testing/host_fixture.h"
#include "testing/scripted_keyboard.h"
#include "testing/temp_dir.h"

namespace {

using tolvar::AnsiTerminal;
using tolvar::Cell;
using tolvar::Screen;
using tolvar::TerminalEncoding;

using Cells = std::array<std::array<Cell, Screen::kColumns>, Screen::kRows>;

bool Blank(uint8_t character) { return character == ' ' || character == 0 || character == 0xFF; }

// A cell that already looks like `wanted` need not be sent: the same, or both
// blanks on the same background and blink bit.
bool LooksTheSame(Cell shown, Cell wanted) {
  if (shown == wanted) return true;
  return shown.character == ' ' && wanted.character == ' ' &&
         (shown.attribute & 0xF0) == (wanted.attribute & 0xF0);
}

size_t GlyphSize(uint8_t character, TerminalEncoding encoding) {
  return encoding == TerminalEncoding::kUtf8 ? tolvar::Cp437ToUtf8(character).size() : 1;
}

// The fewest bytes of one SGR that takes the terminal from attribute `from`
// to `to`, with the parameters the encoding's terminals know: the changed
// parts alone (colours 3x and 4x, bold 1, blink 5, and in UTF-8 also bold off
// 22 and blink off 25), or a reset first. After a reset an ANSI-BBS (CP437)
// terminal is grey on black; a modern (UTF-8) one is in colours of its own,
// so both colours must follow.
int SgrCost(int from, int to, TerminalEncoding encoding) {
  if (from == to) return 0;
  auto cost = [](int length, int count) { return 3 + length + count - 1; };  // ESC [ ... m
  int length = 0, count = 0;
  auto add = [&](int size) { length += size; ++count; };
  if (encoding == TerminalEncoding::kUtf8) {
    // A modern terminal: every foreground one code (30-37, 90-97), blink on
    // and off as 5 and 25, colours always explicit after a reset.
    if ((from & 0x0F) != (to & 0x0F)) add(2);
    if ((from & 0x70) != (to & 0x70)) add(2);
    if ((to & 0x80) && !(from & 0x80)) add(1);
    if (!(to & 0x80) && (from & 0x80)) add(2);
    const int best = cost(length, count);
    length = 1;  // the "0"
    count = 1;
    add(2);
    add(2);
    if (to & 0x80) add(1);
    return std::min(best, cost(length, count));
  }
  // An ANSI-BBS terminal: bright as bold, which only a reset (to grey on
  // black) switches off, and blink the same.
  bool possible = true;
  if ((from & 0x07) != (to & 0x07)) add(2);
  if ((from & 0x70) != (to & 0x70)) add(2);
  if ((to & 0x08) && !(from & 0x08)) add(1);
  if ((to & 0x80) && !(from & 0x80)) add(1);
  if ((!(to & 0x08) && (from & 0x08)) || (!(to & 0x80) && (from & 0x80))) possible = false;
  const int best = possible ? cost(length, count) : 1000;
  length = 1;
  count = 1;
  if ((to & 0x07) != 7) add(2);
  if ((to & 0x70) != 0) add(2);
  if (to & 0x08) add(1);
  if (to & 0x80) add(1);
  return std::min(best, cost(length, count));
}

// One change of the model as the sink receives it.
struct Event {
  enum Kind { kPut, kClearScreen, kClearLine, kScroll } kind;
  int row = 0, column = 0;
  Cell cell{};
};

// Passes every change on to the terminal and keeps, for the stretch since the
// last mark, the changes and the picture they started from, so that the
// bounds can be worked out.
class RecordingSink : public tolvar::ScreenSink {
 public:
  explicit RecordingSink(AnsiTerminal& terminal) : terminal_(terminal) {
    for (auto& row : picture_) row.fill(Cell{' ', 0x07});
    start_ = picture_;
  }

  void PutCell(int row, int column, Cell cell) override {
    events_.push_back({Event::kPut, row, column, cell});
    picture_[row - 1][column - 1] = cell;
    terminal_.PutCell(row, column, cell);
  }
  void ClearScreen(uint8_t attribute) override {
    events_.push_back({Event::kClearScreen, 1, 1, Cell{' ', attribute}});
    for (auto& row : picture_) row.fill(Cell{' ', attribute});
    terminal_.ClearScreen(attribute);
  }
  void ClearToEndOfLine(int row, int column, uint8_t attribute) override {
    events_.push_back({Event::kClearLine, row, column, Cell{' ', attribute}});
    for (int c = column; c <= Screen::kColumns; ++c) picture_[row - 1][c - 1] = Cell{' ', attribute};
    terminal_.ClearToEndOfLine(row, column, attribute);
  }
  void ScrollUp(uint8_t attribute) override {
    events_.push_back({Event::kScroll, 0, 0, Cell{' ', attribute}});
    for (int r = 0; r < Screen::kRows - 1; ++r) picture_[r] = picture_[r + 1];
    picture_[Screen::kRows - 1].fill(Cell{' ', attribute});
    terminal_.ScrollUp(attribute);
  }
  void Flush(int cursor_row, int cursor_column) override {
    cursor_row_ = cursor_row;
    cursor_column_ = cursor_column;
    terminal_.Flush(cursor_row, cursor_column);
  }

  struct Bounds {
    int changed_glyphs = 0;
    uint64_t glyph_bytes = 0;
    uint64_t ordered_bytes = 0;
  };

  // The bounds for the stretch since the last mark, which then starts anew.
  // No scroll happens on the screens measured; a stretch with one is given
  // the glyph bound only.
  Bounds Mark(TerminalEncoding encoding) {
    Bounds bounds;
    bool scrolled = false;
    // The last write of each cell, unless a clear came after it.
    std::array<std::array<int, Screen::kColumns>, Screen::kRows> last{};
    for (auto& row : last) row.fill(-1);
    for (size_t i = 0; i < events_.size(); ++i) {
      const Event& e = events_[i];
      if (e.kind == Event::kPut) last[e.row - 1][e.column - 1] = static_cast<int>(i);
      if (e.kind == Event::kClearScreen) {
        for (auto& row : last) row.fill(-1);
      }
      if (e.kind == Event::kClearLine) {
        for (int c = e.column; c <= Screen::kColumns; ++c) last[e.row - 1][c - 1] = -1;
      }
      if (e.kind == Event::kScroll) scrolled = true;
    }
    // Glyphs that must be sent: cells that end up showing a character other
    // than before. (Cells that only become blank may come from an erase.)
    auto must_send = [&](int row, int column) {
      const Cell now = picture_[row - 1][column - 1];
      return !Blank(now.character) && !LooksTheSame(start_[row - 1][column - 1], now);
    };
    for (int row = 1; row <= Screen::kRows; ++row) {
      for (int column = 1; column <= Screen::kColumns; ++column) {
        if (!must_send(row, column)) continue;
        ++bounds.changed_glyphs;
        bounds.glyph_bytes += GlyphSize(picture_[row - 1][column - 1].character, encoding);
      }
    }
    bounds.ordered_bytes = bounds.glyph_bytes;
    if (!scrolled) bounds.ordered_bytes += OrderedCost(last, must_send, encoding);
    events_.clear();
    start_ = picture_;
    cursor_row_at_mark_ = cursor_row_;
    cursor_column_at_mark_ = cursor_column_;
    return bounds;
  }

  // What the drawing order forces beyond the glyphs. The glyphs go in the
  // order of their last writes; a gap before one (cells between that are not
  // blanks to be drawn anyway, or a move backwards or to another row) costs at
  // least one byte, and so does a cursor left elsewhere at the end. Colours:
  // the cheapest SGRs that give each glyph its attribute, over every
  // attribute the terminal might start in. Blanks that must change cost at
  // least one byte each, or an erase of at least 3 bytes, per row.
  template <typename MustSend>
  uint64_t OrderedCost(const std::array<std::array<int, Screen::kColumns>, Screen::kRows>& last,
                       MustSend must_send, TerminalEncoding encoding) const {
    auto blank_to_draw = [&](int row, int column) {
      const Cell now = picture_[row - 1][column - 1];
      return Blank(now.character) && !LooksTheSame(start_[row - 1][column - 1], now);
    };
    uint64_t extra = 0;
    for (int row = 1; row <= Screen::kRows; ++row) {
      int blanks = 0;
      for (int column = 1; column <= Screen::kColumns; ++column) blanks += blank_to_draw(row, column);
      extra += static_cast<uint64_t>(std::min(blanks, 3));
    }
    std::array<int, 256> best{};  // cheapest SGR bytes so far, by terminal attribute
    int row = cursor_row_at_mark_, column = cursor_column_at_mark_;
    auto gap = [&](int to_row, int to_column) {
      if (to_row != row || to_column < column) return 1;
      for (int c = column; c < to_column; ++c) {
        if (!blank_to_draw(row, c)) return 1;
      }
      return 0;
    };
    for (size_t i = 0; i < events_.size(); ++i) {
      const Event& e = events_[i];
      if (e.kind != Event::kPut || last[e.row - 1][e.column - 1] != static_cast<int>(i) ||
          !must_send(e.row, e.column)) {
        continue;
      }
      extra += static_cast<uint64_t>(gap(e.row, e.column));
      int cheapest = 1 << 20;
      for (int from = 0; from < 256; ++from) {
        cheapest = std::min(cheapest, best[from] + SgrCost(from, e.cell.attribute, encoding));
      }
      best.fill(1 << 20);
      best[e.cell.attribute] = cheapest;
      row = e.row;
      column = e.column + 1;
    }
    if (row != cursor_row_ || column != cursor_column_) extra += static_cast<uint64_t>(gap(cursor_row_, cursor_column_));
    int colours = 1 << 20;
    for (int cost : best) colours = std::min(colours, cost);
    return extra + static_cast<uint64_t>(colours);
  }

  int VisibleCharacters() const {
    int visible = 0;
    for (const auto& row : picture_) {
      for (const Cell& cell : row) visible += Blank(cell.character) ? 0 : 1;
    }
    return visible;
  }

 private:
  AnsiTerminal& terminal_;
  Cells picture_{};
  Cells start_{};
  std::vector<Event> events_;
  int cursor_row_ = 1, cursor_column_ = 1;
  int cursor_row_at_mark_ = 1, cursor_column_at_mark_ = 1;
};

// Scripted keys that call `on_read` before every read: the screen has just
// been flushed, so that is where one stretch of output ends.
class MarkingKeyboard : public tolvar::Keyboard {
 public:
  tolvar::KeyRead ReadByte() override {
    if (on_read) on_read();
    return keys.ReadByte();
  }
  tolvar::testing::ScriptedKeyboard keys;
  std::function<void()> on_read;
};

struct Stretch {
  std::string name;
  std::string bytes;
  int visible = 0;  // non-blank cells on the screen at its end
  RecordingSink::Bounds bounds;
};

std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[4096];
  off_t at = 0;
  ssize_t n;
  while ((n = pread(fd, buffer, sizeof buffer, at)) > 0) {
    bytes.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return bytes;
}

// Main screen, Right, Left, Enter (Deposit), then the deposit screen up to its
// amount field, where the caller hangs up.
std::vector<Stretch> Measure(TerminalEncoding encoding) {
  FILE* file = std::tmpfile();
  if (file == nullptr) {
    std::perror("tmpfile");
    std::exit(1);
  }
  struct Read {
    uint64_t bytes;
    int visible;
    RecordingSink::Bounds bounds;
  };
  std::vector<Read> reads;
  int item = 0;
  {
    tolvar::SignalFlags signals;
    AnsiTerminal terminal(fileno(file), encoding, signals);
    RecordingSink sink(terminal);
    Screen screen(&sink);
    MarkingKeyboard keyboard;
    keyboard.on_read = [&] {
      reads.push_back({terminal.bytes_written(), sink.VisibleCharacters(), sink.Mark(encoding)});
    };
    tolvar::PosixFileSystem files;
    tolvar::testing::FakeMachine machine;
    tolvar::Platform platform{screen, keyboard, files, machine, signals};
    tolvar::Console console{platform};
    tolvar::Host host{platform};
    tolvar::Bank bank;
    tolvar::testing::TempDir dir;
    tolvar::testing::DemoBbs().Write(dir.path());
    bank.directory = dir.path();
    host.multitasker.WaitMethod = 3;
    tolvar::SetConfigDir(host, dir.path());
    if (!tolvar::OpenHostFiles(host) || !tolvar::PrepareCaller(host, bank)) {
      std::fprintf(stderr, "the demo BBS did not open\n");
      std::exit(1);
    }
    keyboard.keys.Extended(tolvar::scan::kRight).Extended(tolvar::scan::kLeft).Enter().HangUp();
    try {
      item = tolvar::MainScreen(console, host, bank);
      if (item == tolvar::kDeposit) tolvar::Deposit(console, host, bank);
    } catch (const tolvar::CallerHangUp&) {
    }
  }
  // Reads: 0+77 (Right), 0+75 (Left), Enter, the hang-up.
  if (item != tolvar::kDeposit || reads.size() != 6) {
    std::fprintf(stderr, "the script did not run as planned (item %d, %zu reads)\n", item,
                 reads.size());
    std::exit(1);
  }
  const std::string all = ReadAll(fileno(file));
  std::fclose(file);
  const struct {
    const char* name;
    size_t read;
  } ends[] = {{"main screen", 0}, {"highlight move Right", 2}, {"highlight move Left", 4},
              {"Enter, deposit screen", 5}};
  std::vector<Stretch> stretches;
  uint64_t from = 0;
  size_t previous_read = 0;
  for (const auto& end : ends) {
    Stretch s;
    s.name = end.name;
    s.bytes = all.substr(from, reads[end.read].bytes - from);
    s.visible = reads[end.read].visible;
    // Reads without output in between (the scan code) add nothing to the bounds.
    s.bounds = reads[end.read].bounds;
    for (size_t r = previous_read + 1; r < end.read; ++r) {
      s.bounds.changed_glyphs += reads[r].bounds.changed_glyphs;
      s.bounds.glyph_bytes += reads[r].bounds.glyph_bytes;
      s.bounds.ordered_bytes += reads[r].bounds.ordered_bytes;
    }
    from = reads[end.read].bytes;
    previous_read = end.read;
    stretches.push_back(std::move(s));
  }
  return stretches;
}

// Escapes and controls made readable: ESC as \e, CR as \r, LF as \n.
std::string Visible(const std::string& bytes, TerminalEncoding encoding) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0x1B) {
      out += "\\e";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c >= 0x80 && encoding == TerminalEncoding::kCp437) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // --show prints the byte streams of the highlight moves.
  const bool show = argc > 1 && std::string(argv[1]) == "--show";
  for (TerminalEncoding encoding : {TerminalEncoding::kUtf8, TerminalEncoding::kCp437}) {
    const char* name = encoding == TerminalEncoding::kUtf8 ? "UTF-8" : "CP437";
    for (const Stretch& s : Measure(encoding)) {
      const bool main_screen = s.name == "main screen";
      const bool move = s.name.starts_with("highlight");
      std::printf("%s %-22s %5zu bytes", name, s.name.c_str(), s.bytes.size());
      if (main_screen) {
        const double ratio = static_cast<double>(s.bytes.size()) / s.visible;
        std::printf(" for %d visible characters = %.2f each (target 1.5: %s)", s.visible, ratio,
                    ratio <= 1.5 ? "met" : "NOT met");
      }
      if (move) std::printf(" (target 64: %s)", s.bytes.size() <= 64 ? "met" : "NOT met");
      std::printf("\n%s %-22s       lower bounds: glyphs of the %d changed cells %llu bytes",
                  name, "", s.bounds.changed_glyphs,
                  static_cast<unsigned long long>(s.bounds.glyph_bytes));
      if (main_screen) {
        std::printf(" = %.2f each", static_cast<double>(s.bounds.glyph_bytes) / s.visible);
      }
      std::printf(", with the drawing order's colour changes and gaps %llu bytes",
                  static_cast<unsigned long long>(s.bounds.ordered_bytes));
      if (main_screen) {
        std::printf(" = %.2f each", static_cast<double>(s.bounds.ordered_bytes) / s.visible);
      }
      std::printf("\n");
      if (show && move) std::printf("    %s\n", Visible(s.bytes, encoding).c_str());
    }
  }
  return 0;
}
