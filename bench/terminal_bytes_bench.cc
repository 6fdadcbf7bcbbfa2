// Bytes the terminal is sent for the bank's real screens, against the
// cheapest row-by-row painting of the same frames. On a 2400 bps line every
// byte is 4 ms, so these figures are the screens' speed.
//
// A whole sysop session runs through the door's own RunProgram on a demo BBS
// in a temporary directory, with scripted keys and a fake machine; its Screen
// reports to a real AnsiTerminal writing into a temporary file. Each key read
// and each timed delay follows a flush, so the bytes between two of them are
// what one step costs, and the screen then is the frame the caller sees.
//
// The reference for each step is worked out here, by a painter of the
// benchmark's own: the fewest bytes that take the previous frame (what the
// caller's screen showed) to the new one, rows top to bottom and each row
// left to right, with absolute and relative cursor moves, erases to the end
// of a row, an optional full clear first, and the shortest colour change
// between any two attributes. Each painting starts in the colour its own
// previous one ended in, and the first in none known.
//
// Targets: every screen within 1.05x, the whole session within 1.02x.
// --table prints one FIGURE line per figure (see scripts/bench.sh).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/ansi_terminal.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/posix_file_system.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "shell/door.h"
#include "shell/startup.h"
#include "testing/fake_machine.h"
#include "testing/host_fixture.h"
#include "testing/scripted_keyboard.h"
#include "testing/temp_dir.h"

namespace {

using tolvar::AnsiTerminal;
using tolvar::Cell;
using tolvar::Screen;
using tolvar::TerminalEncoding;

constexpr int kRows = 25, kColumns = 80;
using Cells = std::array<std::array<Cell, kColumns>, kRows>;
constexpr int kInfinite = INT_MAX / 4;
constexpr int kAnyAttribute = 256;  // the colour the terminal is in is not known

int Digits(int n) { return n >= 10 ? 2 : 1; }

size_t GlyphSize(uint8_t character, TerminalEncoding encoding) {
  return encoding == TerminalEncoding::kUtf8 ? tolvar::Cp437ToUtf8(character).size() : 1;
}

// The fewest bytes of one SGR that takes the terminal from attribute `from`
// to `to`, with the parameters the encoding's terminals know: the changed
// parts alone (colours 3x, 9x and 4x, bold 1, blink 5, and in UTF-8 also
// blink off 25), or a reset first. After a reset an ANSI-BBS (CP437) terminal
// is grey on black; a modern (UTF-8) one is in colours of its own, so both
// colours must follow.
int SgrCost(int from, int to, TerminalEncoding encoding) {
  if (from == to) return 0;
  auto cost = [](int length, int count) { return 3 + length + count - 1; };  // ESC [ ... m
  int length = 0, count = 0;
  auto add = [&](int size) {
    length += size;
    ++count;
  };
  int best = kInfinite;
  if (encoding == TerminalEncoding::kUtf8) {
    if (from != kAnyAttribute) {
      if ((from & 0x0F) != (to & 0x0F)) add(2);
      if ((from & 0x70) != (to & 0x70)) add(2);
      if ((to & 0x80) && !(from & 0x80)) add(1);
      if (!(to & 0x80) && (from & 0x80)) add(2);
      best = cost(length, count);
    }
    length = 1;  // the "0"
    count = 1;
    add(2);
    add(2);
    if (to & 0x80) add(1);
    return std::min(best, cost(length, count));
  }
  // An ANSI-BBS terminal: bright as bold, which only a reset (to grey on
  // black) switches off, and blink the same.
  if (from != kAnyAttribute &&
      !((!(to & 0x08) && (from & 0x08)) || (!(to & 0x80) && (from & 0x80)))) {
    if ((from & 0x07) != (to & 0x07)) add(2);
    if ((from & 0x70) != (to & 0x70)) add(2);
    if ((to & 0x08) && !(from & 0x08)) add(1);
    if ((to & 0x80) && !(from & 0x80)) add(1);
    best = cost(length, count);
  }
  length = 1;
  count = 1;
  if ((to & 0x07) != 7) add(2);
  if ((to & 0x70) != 0) add(2);
  if (to & 0x08) add(1);
  if (to & 0x80) add(1);
  return std::min(best, cost(length, count));
}

// The fewest bytes of a cursor move: "ESC[r;cH" (shorter forms for row or
// column 1), "ESC[nA/B/C/D", CR, CR LF; column 0 is an unknown cursor.
int MoveCost(int row, int column, int to_row, int to_column) {
  if (row == to_row && column == to_column) return 0;
  int absolute = (to_row == 1 && to_column == 1)
                     ? 3
                     : 3 + Digits(to_row) + (to_column == 1 ? 0 : 1 + Digits(to_column));
  if (column == 0) return absolute;
  auto along = [](int from, int to) {
    if (from == to) return 0;
    const int n = std::abs(to - from);
    const int count = n == 1 ? 3 : 3 + Digits(n);
    const int via_return = 1 + (to == 1 ? 0 : (to - 1 == 1 ? 3 : 3 + Digits(to - 1)));
    return std::min(count, via_return);
  };
  if (row == to_row) return std::min(absolute, along(column, to_column));
  const int n = std::abs(to_row - row);
  int best = std::min(absolute, (n == 1 ? 3 : 3 + Digits(n)) + along(column, to_column));
  if (to_row > row) best = std::min(best, 2 * n + along(1, to_column));
  return best;
}

// Whether a cell shown as `shown` (character < 0: unknown) already looks like
// `wanted`: the same, or both blanks on the same background and blink bit.
struct Shown {
  int character = -1;
  int attribute = 0;
};
bool LooksTheSame(Shown shown, Cell wanted) {
  if (shown.character < 0) return false;
  if (shown.character == wanted.character && shown.attribute == wanted.attribute) return true;
  return shown.character == ' ' && wanted.character == ' ' &&
         (shown.attribute & 0xF0) == (wanted.attribute & 0xF0);
}
using ShownCells = std::array<std::array<Shown, kColumns>, kRows>;

// The cheapest row-by-row painting from `shown`, the cursor at (row,
// column), in attribute `start` (kAnyAttribute: whichever is best), with
// `start_cost` already spent; ends with the cursor at (end_row, end_column).
struct Painting {
  int cost = kInfinite;
  int attribute = kAnyAttribute;  // the colour it ends in
};
Painting CheapestFrom(const ShownCells& shown, const Cells& target, int row, int column, int start,
                      int start_cost, int end_row, int end_column, TerminalEncoding encoding) {
  // Between rows: the cheapest cost by (attribute, cursor column) in the
  // last row painted (column 0: unknown).
  std::vector<int> states(257 * 82, kInfinite);
  auto state = [&](int attribute, int c) -> int& {
    return states[static_cast<size_t>(attribute) * 82 + static_cast<size_t>(c)];
  };
  if (start == kAnyAttribute) {
    for (int a = 0; a < 256; ++a) state(a, column) = start_cost;
  } else {
    state(start, column) = start_cost;
  }
  int state_row = row;
  for (int r = 1; r <= kRows; ++r) {
    const auto& want = target[r - 1];
    const auto& have = shown[r - 1];
    std::vector<int> backgrounds;
    for (const Cell& cell : want) {
      if (cell.character == ' ' && std::find(backgrounds.begin(), backgrounds.end(),
                                             cell.attribute & 0xF0) == backgrounds.end()) {
        backgrounds.push_back(cell.attribute & 0xF0);
      }
    }
    const int phases = 1 + static_cast<int>(backgrounds.size());
    auto wrong = [&](int phase, int c) {
      const Shown now = phase == 0 ? have[c - 1] : Shown{' ', backgrounds[phase - 1]};
      return !LooksTheSame(now, want[c - 1]);
    };
    int first = 0;
    for (int c = 1; c <= kColumns && first == 0; ++c) {
      if (wrong(0, c)) first = c;
    }
    if (first == 0) continue;
    // cost[c][phase][attribute]: the cursor at column c of this row, every
    // cell left of it right, the rest showing `have` or the erase's blank.
    std::vector<int> cost(static_cast<size_t>(82 * phases * 257), kInfinite);
    const auto phase_count = static_cast<size_t>(phases);
    auto at = [&](int c, int p, int a) -> int& {
      const size_t row_of = (static_cast<size_t>(c) * phase_count + static_cast<size_t>(p)) * 257;
      return cost[row_of + static_cast<size_t>(a)];
    };
    for (int a = 0; a <= 256; ++a) {
      for (int c = 0; c <= 81; ++c) {
        const int s = state(a, c);
        if (s >= kInfinite) continue;
        const int entered = s + MoveCost(state_row, c, r, first);
        at(first, 0, a) = std::min(at(first, 0, a), entered);
      }
    }
    std::vector<int> next_states(257 * 82, kInfinite);
    auto next_state = [&](int attribute, int c) -> int& {
      return next_states[static_cast<size_t>(attribute) * 82 + static_cast<size_t>(c)];
    };
    for (int c = first; c <= 81; ++c) {
      for (int p = 0; p < phases; ++p) {
        int next = kColumns + 1;
        for (int n = c; n <= kColumns; ++n) {
          if (wrong(p, n)) {
            next = n;
            break;
          }
        }
        for (int a = 0; a <= 256; ++a) {
          const int here = at(c, p, a);
          if (here >= kInfinite) continue;
          if (c > kColumns || next > kColumns) {
            int& end = next_state(a, c > kColumns ? 0 : c);
            end = std::min(end, here);
            continue;
          }
          if (p == 0) {
            for (int q = 1; q < phases; ++q) {
              for (int to = backgrounds[q - 1]; to < backgrounds[q - 1] + 16; ++to) {
                int& e = at(c, q, to);
                e = std::min(e, here + SgrCost(a, to, encoding) + 3);
              }
            }
          }
          if (next > c) {
            int& skip = at(next, p, a);
            skip = std::min(skip, here + MoveCost(r, c, r, next));
          }
          const Cell cell = want[c - 1];
          const int glyph = static_cast<int>(GlyphSize(cell.character, encoding));
          if (cell.character == ' ') {
            for (int to = cell.attribute & 0xF0; to < (cell.attribute & 0xF0) + 16; ++to) {
              int& w = at(c + 1, p, to);
              w = std::min(w, here + SgrCost(a, to, encoding) + glyph);
            }
          } else {
            int& w = at(c + 1, p, cell.attribute);
            w = std::min(w, here + SgrCost(a, cell.attribute, encoding) + glyph);
          }
        }
      }
    }
    states = std::move(next_states);
    state_row = r;
  }
  Painting best;
  for (int a = 0; a <= 256; ++a) {
    for (int c = 0; c <= 81; ++c) {
      const int s = state(a, c);
      if (s >= kInfinite) continue;
      const int cost = s + MoveCost(state_row, c, end_row, end_column);
      if (cost < best.cost) best = Painting{cost, a};
    }
  }
  return best;
}

struct Frame {
  Cells cells{};
  int row = 1, column = 1;
  bool known = false;  // false: nothing is known about the screen yet
};

// The cheapest row-by-row painting of `to` over `from`, with a full clear
// first or without, the terminal in `attribute` (the colour the painter's
// own previous painting ended in).
Painting Cheapest(const Frame& from, const Frame& to, int attribute, TerminalEncoding encoding) {
  ShownCells shown;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      shown[r][c] =
          from.known ? Shown{from.cells[r][c].character, from.cells[r][c].attribute} : Shown{};
    }
  }
  const int column = from.known ? from.column : 0;
  Painting best =
      CheapestFrom(shown, to.cells, from.row, column, attribute, 0, to.row, to.column, encoding);
  std::vector<int> backgrounds;
  for (const auto& row : to.cells) {
    for (const Cell& cell : row) {
      if (std::find(backgrounds.begin(), backgrounds.end(), cell.attribute & 0xF0) ==
          backgrounds.end()) {
        backgrounds.push_back(cell.attribute & 0xF0);
      }
    }
  }
  for (int background : backgrounds) {
    ShownCells cleared;
    for (auto& row : cleared) row.fill(Shown{' ', background});
    // "ESC[2J ESC[H" in any colour with that background.
    for (int a = background; a < background + 16; ++a) {
      const int into = SgrCost(attribute, a, encoding) + 7;
      const Painting p =
          CheapestFrom(cleared, to.cells, 1, 1, a, into, to.row, to.column, encoding);
      if (p.cost < best.cost) best = p;
    }
  }
  return best;
}

// Scripted keys that call `on_read` before every read: the screen has just
// been flushed, so that is where one step ends.
class MarkingKeyboard : public tolvar::Keyboard {
 public:
  tolvar::KeyRead ReadByte() override {
    if (on_read) on_read();
    return keys.ReadByte();
  }
  tolvar::testing::ScriptedKeyboard keys;
  std::function<void()> on_read;
};

// The fake machine, calling `on_delay` before each timed delay: the screen
// has just been flushed for the caller to see it during the delay.
class MarkingMachine : public tolvar::testing::FakeMachine {
 public:
  void Delay(uint32_t milliseconds) override {
    if (on_delay) on_delay();
    FakeMachine::Delay(milliseconds);
  }
  std::function<void()> on_delay;
};

struct Step {
  Frame frame;
  uint64_t bytes = 0;  // sent for this step
  int cheapest = 0;
  std::string text;  // the screen's rows, for naming
};

// `bytes_copy`, unless empty, is where every byte the terminal was sent is
// written too, so that two builds of the renderer can be compared byte for byte.
std::vector<Step> RunSession(TerminalEncoding encoding, const std::string& bytes_copy) {
  FILE* file = std::tmpfile();
  if (file == nullptr) {
    std::perror("tmpfile");
    std::exit(1);
  }
  std::vector<Step> steps;
  {
    tolvar::SignalFlags signals;
    AnsiTerminal terminal(fileno(file), encoding, signals);
    Screen screen(&terminal);
    MarkingKeyboard keyboard;
    uint64_t sent = 0;
    auto mark = [&] {
      Step step;
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kColumns; ++c) step.frame.cells[r - 1][c - 1] = screen.At(r, c);
        step.text += screen.RowText(r) + "\n";
      }
      step.frame.row = screen.WhereY();
      step.frame.column = screen.WhereX();
      step.frame.known = true;
      step.bytes = terminal.bytes_written() - sent;
      sent = terminal.bytes_written();
      // A read straight after another (the second byte of a key) adds no step.
      if (step.bytes > 0 || steps.empty()) steps.push_back(std::move(step));
    };
    keyboard.on_read = mark;
    tolvar::PosixFileSystem files;
    MarkingMachine machine;
    machine.on_delay = mark;
    tolvar::Platform platform{screen, keyboard, files, machine, signals};
    tolvar::testing::TempDir dir;
    tolvar::testing::DemoBbs(2).Write(dir.path());
    if (chdir(dir.path().c_str()) != 0) {
      std::perror("chdir");
      std::exit(1);
    }
    tolvar::Door door(platform);
    door.arguments = {dir.path()};
    auto& k = keyboard.keys;
    using namespace tolvar::scan;
    k.Extended(kRight).Extended(kLeft);               // highlight moves
    k.Type("D").Enter().Type("5\r ");                 // deposit, and its pause
    k.Type("W").Enter().Type("5\r ");                 // withdrawal
    k.Type("T").Enter().Type(" ");                    // statistics
    k.Type("C").Enter().Type("C").Enter().Enter();    // settings, colour setup, back
    k.Type("E").Enter();                              // settings left unsaved
    k.Type("S").Enter().Enter().Type(" ");            // sysop menu, list page
    k.Type("E").Enter().Type("john caller\r\r75\r");  // account editor
    k.Type("Q").Enter().Type("Q").Enter();            // back, quit: the closing box
    k.HangUpWhenExhausted();
    tolvar::RunProgram(door);
    mark();
  }
  if (!bytes_copy.empty()) {
    std::rewind(file);
    FILE* copy = std::fopen(bytes_copy.c_str(), "wb");
    char buffer[65536];
    for (size_t n; copy != nullptr && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      std::fwrite(buffer, 1, n, copy);
    if (copy == nullptr || std::fclose(copy) != 0) {
      std::perror(bytes_copy.c_str());
      std::exit(1);
    }
  }
  std::fclose(file);
  Frame previous;  // the screen before the door: unknown
  int attribute = kAnyAttribute;
  for (Step& step : steps) {
    const Painting p = Cheapest(previous, step.frame, attribute, encoding);
    step.cheapest = p.cost;
    attribute = p.attribute;
    previous = step.frame;
  }
  return steps;
}

struct Figure {
  std::string name;
  const char* marker;  // text on the screen that names it
  int occurrence;      // which of the steps showing it
};

}  // namespace

int main(int argc, char** argv) {
  const bool table = argc > 1 && std::string(argv[1]) == "--table";
  const bool show = argc > 1 && std::string(argv[1]) == "--steps";
  // --bytes PREFIX: every byte sent, to PREFIX.cp437 and PREFIX.utf8.
  const std::string bytes_prefix =
      argc > 2 && std::string(argv[1]) == "--bytes" ? std::string(argv[2]) : "";
  const Figure figures[] = {
      {"main screen", "Command:  Deposit", 1},
      {"deposit", "Deposit How Much?", 1},
      {"withdrawal", "Withdraw How Much?", 1},
      {"statistics", "Tolvar Usage Statistics", 1},
      {"settings", "Configuration:", 1},
      {"colour setup", "Change Which Color", 1},
      {"sysop menu", "Command:  View  Edit  Stats  Quit", 1},
      {"list page", "User Name", 1},
      {"editor", "User to Edit:", 1},
      {"sysop menu after the list page", "Command:  View  Edit  Stats  Quit", 2},
      {"sysop menu after the editor", "Command:  View  Edit  Stats  Quit", 3},
  };
  for (TerminalEncoding encoding : {TerminalEncoding::kCp437, TerminalEncoding::kUtf8}) {
    const char* name = encoding == TerminalEncoding::kUtf8 ? "UTF-8" : "CP437";
    const std::vector<Step> steps = RunSession(
        encoding, bytes_prefix.empty()
                      ? ""
                      : bytes_prefix + (encoding == TerminalEncoding::kUtf8 ? ".utf8" : ".cp437"));
    auto report = [&](const std::string& figure, uint64_t bytes, int cheapest, double target) {
      const double ratio = cheapest > 0 ? static_cast<double>(bytes) / cheapest : 1.0;
      if (table) {
        std::printf("FIGURE\t%s, %s\t%llu\tcheapest row-by-row painting\t%d\tbytes\n",
                    figure.c_str(), name, static_cast<unsigned long long>(bytes), cheapest);
      } else {
        std::printf("%-6s %-30s %6llu bytes, cheapest %6d: %.3fx (target %.2fx: %s)\n", name,
                    figure.c_str(), static_cast<unsigned long long>(bytes), cheapest, ratio, target,
                    ratio <= target ? "met" : "NOT met");
      }
    };
    if (show) {
      for (size_t i = 0; i < steps.size(); ++i) {
        std::fprintf(stderr, "step %zu: %llu bytes, cheapest %d\n%s", i,
                     static_cast<unsigned long long>(steps[i].bytes), steps[i].cheapest,
                     steps[i].text.c_str());
      }
    }
    for (const Figure& f : figures) {
      int seen = 0;
      bool found = false;
      for (size_t i = 0; i < steps.size() && !found; ++i) {
        const bool shows = steps[i].text.find(f.marker) != std::string::npos;
        const bool showed = i > 0 && steps[i - 1].text.find(f.marker) != std::string::npos;
        if (shows && !showed && ++seen == f.occurrence) {
          report(f.name, steps[i].bytes, steps[i].cheapest, 1.05);
          found = true;
        }
      }
      if (!found)
        std::fprintf(stderr, "%s: no step shows \"%s\" (%d)\n", name, f.marker, f.occurrence);
    }
    // The highlight moves: the two steps after the main screen.
    if (steps.size() > 2) {
      report("highlight move Right", steps[1].bytes, steps[1].cheapest, 1.05);
      report("highlight move Left", steps[2].bytes, steps[2].cheapest, 1.05);
    }
    report("closing box", steps.back().bytes, steps.back().cheapest, 1.05);
    uint64_t total = 0;
    int cheapest = 0;
    for (const Step& s : steps) {
      total += s.bytes;
      cheapest += s.cheapest;
    }
    report("whole sysop session (" + std::to_string(steps.size()) + " steps)", total, cheapest,
           1.02);
  }
  return 0;
}
