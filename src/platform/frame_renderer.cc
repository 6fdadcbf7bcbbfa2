#include "platform/frame_renderer.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace tolvar {

namespace {

constexpr int kNoAttribute = 256;  // the terminal's colour is not known
constexpr int kInfinite = INT_MAX / 4;
constexpr int kMostAStateCanSave = 22;
constexpr std::string_view kErase = "\x1b[K";
// Some BBS terminals home the cursor on 2J and others (xterm) leave it, so
// the home always follows.
constexpr std::string_view kClear = "\x1b[2J\x1b[H";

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

// One SGR, appended to `out` as it is said: ESC [, the parameters joined by
// ';', then m (by End).
struct SgrParameters {
  explicit SgrParameters(std::string& bytes) : out(bytes) { out += "\x1b["; }
  std::string& out;
  bool first = true;
  void Add(std::string_view parameter) {
    if (!first) out += ';';
    first = false;
    out += parameter;
  }
  void End() { out += 'm'; }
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
void AppendFromReset(std::string& out, int attribute, TerminalEncoding encoding) {
  const bool bbs = encoding == TerminalEncoding::kCp437;
  SgrParameters sgr(out);
  sgr.Add("0");
  if (Bold(attribute, encoding)) sgr.Add("1");
  if (Blink(attribute)) sgr.Add("5");
  const int foreground = Foreground(attribute, encoding);
  if (!bbs || foreground != 7) sgr.AddForeground(foreground);
  if (!bbs || Background(attribute) != 0) sgr.AddColour('4', Background(attribute));
  sgr.End();
}

// Only what changed, where that can be said without a reset (FromKnownSize
// is not 0): blink goes off with 25 on a modern terminal, which every one of
// them knows; ANSI-BBS terminals know no way to switch bold or blink off but
// the reset.
void AppendFromKnown(std::string& out, int from, int to, TerminalEncoding encoding) {
  SgrParameters sgr(out);
  if (Blink(from) && !Blink(to)) sgr.Add("25");
  if (Bold(to, encoding) && !Bold(from, encoding)) sgr.Add("1");
  if (Blink(to) && !Blink(from)) sgr.Add("5");
  if (Foreground(to, encoding) != Foreground(from, encoding))
    sgr.AddForeground(Foreground(to, encoding));
  if (Background(to) != Background(from)) sgr.AddColour('4', Background(to));
  sgr.End();
}

// The sizes of FromReset and FromKnown (0: it cannot be said), without
// making the strings: the search asks for them far more often than it sends
// one. Each parameter is its digits and, after the first, a ';'; the SGR
// adds ESC [ and m.
int FromResetSize(int attribute, TerminalEncoding encoding) {
  const bool bbs = encoding == TerminalEncoding::kCp437;
  int size = 3 + 1;  // "0"
  if (Bold(attribute, encoding)) size += 2;
  if (Blink(attribute)) size += 2;
  if (!bbs || Foreground(attribute, encoding) != 7) size += 3;
  if (!bbs || Background(attribute) != 0) size += 3;
  return size;
}

int FromKnownSize(int from, int to, TerminalEncoding encoding) {
  const bool bbs = encoding == TerminalEncoding::kCp437;
  if (Bold(from, encoding) && !Bold(to, encoding)) return 0;
  int size = 2;  // ESC [ and m, less the first parameter's ';'
  if (Blink(from) && !Blink(to)) {
    if (bbs) return 0;
    size += 3;
  }
  if (Bold(to, encoding) && !Bold(from, encoding)) size += 2;
  if (Blink(to) && !Blink(from)) size += 2;
  if (Foreground(to, encoding) != Foreground(from, encoding)) size += 3;
  if (Background(to) != Background(from)) size += 3;
  return size;
}

// The shortest SGR that takes the terminal from `from` (kNoAttribute:
// unknown) to `to`; "" when they are the same. The reset is taken when it is
// strictly shorter (UTF-8 blinking yellow on blue to grey on black:
// "ESC[0;37;40m" beats "ESC[25;37;40m") or when nothing else can switch bold
// or blink off (CP437). ColourChangeSize is its size, as the search counts it.
bool ColourChangeResets(int from, int to, TerminalEncoding encoding) {
  if (from == kNoAttribute) return true;
  const int delta = FromKnownSize(from, to, encoding);
  return delta == 0 || FromResetSize(to, encoding) < delta;
}

int ColourChangeSize(int from, int to, TerminalEncoding encoding) {
  if (from == to) return 0;
  return ColourChangeResets(from, to, encoding) ? FromResetSize(to, encoding)
                                                : FromKnownSize(from, to, encoding);
}

void AppendColourChange(std::string& out, int from, int to, TerminalEncoding encoding) {
  if (from == to) return;
  if (ColourChangeResets(from, to, encoding)) {
    AppendFromReset(out, to, encoding);
  } else {
    AppendFromKnown(out, from, to, encoding);
  }
}

std::string ColourChange(int from, int to, TerminalEncoding encoding) {
  std::string bytes;
  AppendColourChange(bytes, from, to, encoding);
  return bytes;
}

// The sizes of the cursor moves (AppendMove), without making them: the
// search asks for them far more often than it sends one. The table is the
// compiler's work.
struct MoveCosts {
  std::array<std::array<uint8_t, kScreenColumns + 1>, kScreenColumns + 1> horizontal{};
  constexpr MoveCosts() {
    // As Horizontal chooses: a count either way, or CR and a count right.
    for (int from = 1; from <= kScreenColumns; ++from) {
      for (int to = 1; to <= kScreenColumns; ++to) {
        if (from == to) continue;
        const int via_return = 1 + (to > 1 ? Counted(to - 1) : 0);
        const int count = Counted(to > from ? to - from : from - to);
        horizontal[from][to] = static_cast<uint8_t>(std::min(via_return, count));
      }
    }
  }
  static constexpr int Digits(int n) { return n >= 10 ? 2 : 1; }
  static constexpr int Counted(int n) { return n == 1 ? 3 : 3 + Digits(n); }
  // ESC [ row ; column H, the parts that are 1 left out.
  static constexpr int Absolute(int to_row, int to_column) {
    return (to_row == 1 && to_column == 1)
               ? 3
               : 3 + Digits(to_row) + (to_column == 1 ? 0 : 1 + Digits(to_column));
  }
  constexpr int Move(int row, int column, int to_row, int to_column) const {
    if (row == to_row && column == to_column) return 0;
    const int absolute = Absolute(to_row, to_column);
    if (row == 0 || column == 0) return absolute;
    if (to_row == row) return std::min(absolute, static_cast<int>(horizontal[column][to_column]));
    const int rows = to_row > row ? to_row - row : row - to_row;
    int best = std::min(absolute, Counted(rows) + horizontal[column][to_column]);
    if (to_row > row && rows <= 3)
      best = std::min(best, 2 * rows + (to_column == 1 ? 0 : horizontal[1][to_column]));
    return best;
  }
};

constexpr MoveCosts kMoves;

void AppendNumber(std::string& out, int number) {
  char digits[12];
  const char* end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
  out.append(digits, static_cast<size_t>(end - digits));
}

void AppendCount(std::string& out, int count, char direction) {
  out += "\x1b[";
  if (count != 1) AppendNumber(out, count);
  out += direction;
}

// Along one row, the cursor being known: right or left by a count, or a
// carriage return and right from column 1 where that is shorter.
void AppendHorizontal(std::string& out, int from, int to) {
  if (from == to) return;
  const int via_return = 1 + (to > 1 ? MoveCosts::Counted(to - 1) : 0);
  if (via_return < MoveCosts::Counted(std::abs(to - from))) {
    out += '\r';
    if (to > 1) AppendCount(out, to - 1, 'C');
  } else {
    AppendCount(out, std::abs(to - from), to > from ? 'C' : 'D');
  }
}

// The shortest move from (row, column) to (to_row, to_column), appended; a
// row or column of 0 is an unknown cursor, which only an absolute move can
// leave. A line feed always follows a carriage return: the column after it
// is then 1 whether or not the tty turns LF into CR LF. On a tie a move
// within the row or by line ends, which every terminal knows best; the
// cursor-up and -down codes only when they are shorter. The sizes are
// MoveCosts'.
void AppendMove(std::string& out, int row, int column, int to_row, int to_column) {
  if (row == to_row && column == to_column) return;
  enum class Way { kAbsolute, kAlong, kVertical, kLines } way = Way::kAbsolute;
  const int rows = std::abs(to_row - row);
  if (row != 0 && column != 0) {
    int best = MoveCosts::Absolute(to_row, to_column);
    if (to_row == row) {
      if (kMoves.horizontal[column][to_column] <= best) way = Way::kAlong;
    } else {
      const int vertical = MoveCosts::Counted(rows) + kMoves.horizontal[column][to_column];
      if (vertical < best) {
        way = Way::kVertical;
        best = vertical;
      }
      if (to_row > row && rows <= 3 && 2 * rows + kMoves.horizontal[1][to_column] <= best)
        way = Way::kLines;
    }
  }
  switch (way) {
    case Way::kAbsolute:
      out += "\x1b[";
      if (to_row == 1 && to_column == 1) {
        out += 'H';
        break;
      }
      AppendNumber(out, to_row);
      if (to_column != 1) {
        out += ';';
        AppendNumber(out, to_column);
      }
      out += 'H';
      break;
    case Way::kAlong: AppendHorizontal(out, column, to_column); break;
    case Way::kVertical:
      AppendCount(out, rows, to_row > row ? 'B' : 'A');
      AppendHorizontal(out, column, to_column);
      break;
    case Way::kLines:
      for (int i = 0; i < rows; ++i) out += "\r\n";
      AppendHorizontal(out, 1, to_column);
      break;
  }
}

int32_t Packed(uint8_t character, int attribute) { return (attribute << 8) | character; }

// Whether a cell the terminal shows as `shown` already looks like `cell`: the
// same, or both blanks with the same background and blink bit (a blank shows
// no foreground; terminals that take blink as a bright background show that).
bool LooksTheSame(int32_t shown, Cell cell) {
  if (shown == Packed(cell.character, cell.attribute)) return true;
  return shown >= 0 && (shown & 0xFF) == ' ' && cell.character == ' ' &&
         ((shown >> 8) & 0xF0) == (cell.attribute & 0xF0);
}

// How a step of the search was reached.
enum class Step : uint8_t { kNone, kEnter, kWrite, kSkip, kErase };

// A node's cost and how it was reached: the step in the top bits, and the
// index of the node before it in the same row (for kEnter, of the state the
// row was entered from).
struct Node {
  static constexpr int kStepShift = 28;
  int cost;
  uint32_t link;
  Step step() const { return static_cast<Step>(link >> kStepShift); }
  int from() const { return static_cast<int>(link & ((1u << kStepShift) - 1)); }
};

// Where a painting stands between rows: the cursor (column 0 unknown) in the
// last row painted, the colour, and the node that ended there.
struct State {
  int cost;
  int row, column, attribute;
  int painted_row;  // the row search that holds `node`; -1 for the start
  int node;
};

// The search of one row. A node is "the cursor stands at this column of the
// row, in this colour, every cell left of it is right, and the cells from
// here on show what the terminal showed (phase 0) or the blank of an erase
// sent on this row (phase 1 + the index of its background)". Nodes are
// numbered from the row's first wrong column on.
struct RowSearch {
  int row = 0;
  int first = 0;
  int phases = 0, count = 0;
  std::vector<int> attributes;
  std::vector<int> backgrounds;  // those an erase of the row could leave
  // Where its nodes start in the painting's NodeArena. They are never
  // cleared: a node counts once the search reached it.
  size_t node_offset = 0;
  std::vector<State> entered_from;
  int Column(int index) const { return first + index / (phases * count); }
  int Attribute(int index) const { return attributes[static_cast<size_t>(index % count)]; }
};

// The size of each character's glyph in the terminal's encoding.
using GlyphSizes = std::array<uint8_t, 256>;

// Columns of one row as a set, bits 1 to 80 of two words: the search asks for
// the next wrong column from a given one far more often than it builds one.
class ColumnSet {
 public:
  static ColumnSet All() {
    ColumnSet all;
    all.low_ = ~uint64_t{1};
    all.high_ = (uint64_t{1} << (kScreenColumns + 1 - 64)) - 1;
    return all;
  }
  void Add(int column) {
    if (column < 64) {
      low_ |= uint64_t{1} << column;
    } else {
      high_ |= uint64_t{1} << (column - 64);
    }
  }
  bool Empty() const { return (low_ | high_) == 0; }
  bool Has(int column) const {
    return ((column < 64 ? low_ >> column : high_ >> (column - 64)) & 1) != 0;
  }
  // The first column from `column` (1 to kScreenColumns + 1) on in the set;
  // kScreenColumns + 1: none.
  int NextFrom(int column) const {
    if (column < 64) {
      const uint64_t low = low_ & (~uint64_t{0} << column);
      if (low != 0) return std::countr_zero(low);
      column = 64;
    }
    const uint64_t high = high_ & (~uint64_t{0} << (column - 64));
    return high != 0 ? 64 + std::countr_zero(high) : kScreenColumns + 1;
  }
  // The last column in the set; 0: none.
  int Last() const {
    if (high_ != 0) return 127 - std::countl_zero(high_);
    return low_ != 0 ? 63 - std::countl_zero(low_) : 0;
  }
  ColumnSet Without(const ColumnSet& other) const {
    ColumnSet rest;
    rest.low_ = low_ & ~other.low_;
    rest.high_ = high_ & ~other.high_;
    return rest;
  }
  bool operator==(const ColumnSet& other) const = default;
  // The first column from which on the two sets hold the same columns.
  static int AgreeFrom(const ColumnSet& a, const ColumnSet& b) {
    ColumnSet differ;
    differ.low_ = a.low_ ^ b.low_;
    differ.high_ = a.high_ ^ b.high_;
    return differ.Last() + 1;
  }

 private:
  uint64_t low_ = 0, high_ = 0;
};

// A row has at most 16 blank backgrounds (high nibbles), and so 17 phases.
constexpr int kMostPhases = 17;

// The nodes of every row search of a painting, one after another, in storage
// kept from one painting to the next. A process pays for each page it first
// touches, so a session should touch the memory of its largest painting and
// no more: not an array per row kept at the largest row that row ever had,
// of each plan.
struct NodeArena {
  std::unique_ptr<Node[]> nodes;
  size_t capacity = 0, used = 0;
  // Room for `count` more nodes after those taken; where they start.
  size_t Take(size_t count) {
    if (capacity < used + count) {
      // 64 KiB hold the paintings of a caller's main screen and deposit; the
      // largest of a sysop's session take twice that. Growing copies the
      // rows searched so far.
      constexpr size_t kFirst = 8192;
      const size_t grown = std::max({used + count, 2 * capacity, kFirst});
      auto larger = std::make_unique_for_overwrite<Node[]>(grown);
      if (used > 0) std::memcpy(larger.get(), nodes.get(), used * sizeof(Node));
      nodes = std::move(larger);
      capacity = grown;
    }
    const size_t start = used;
    used += count;
    return start;
  }
};

// One candidate painting of a frame over what the terminal shows: where it
// starts, the search of every row it paints (storage kept from one painting
// to the next), and the states it may end in. SearchRows fills it, Backtrack
// finds its cheapest way through, Emit sends that.
struct Plan {
  // What the terminal shows: `shown`, or where that is null, `every_row`
  // on every row (after a clear).
  const FrameRenderer::ShownFrame* shown = nullptr;
  const std::array<int32_t, kScreenColumns>* every_row = nullptr;
  const std::array<int32_t, kScreenColumns>& Shown(int row) const {
    return shown != nullptr ? (*shown)[static_cast<size_t>(row - 1)] : *every_row;
  }
  const GlyphSizes* glyph_sizes = nullptr;
  NodeArena* arena = nullptr;  // shared with the other plan
  // A row search's nodes; they move when the arena grows, so this is asked
  // for again after each Take.
  Node* Nodes(const RowSearch& search) const { return arena->nodes.get() + search.node_offset; }
  int start_row = 0, start_column = 0, start_attribute = kNoAttribute;
  std::array<RowSearch, kScreenRows> rows;
  int painted = 0;  // rows[0, painted) were searched
  std::vector<State> states, ended;
  int cost = kInfinite;
  int best = -1;                         // the state of `states` it ends in
  std::array<int, kScreenRows> taken{};  // row searches on the way, the last first
  int taken_count = 0;
  // The nodes taken, the last first, row by row as `taken`: those of
  // taken[t] from path_start[t] to path_start[t + 1]. One vector for every
  // row, so that it grows (by doubling) in the first paintings alone.
  std::vector<int> path;
  std::array<int, kScreenRows + 1> path_start{};

  // The row being searched. Per phase, its wrong columns, and from which
  // column on they are those of phase 0.
  std::array<ColumnSet, kMostPhases> wrong;
  std::array<int, kMostPhases> like_phase_0_from{};
  // Each colour's index in the row's colours while `colour_seen[c]` is the
  // row's `generation`: no table to clear for each row.
  std::array<uint32_t, kNoAttribute + 1> colour_seen{};
  std::array<int16_t, kNoAttribute + 1> colour_index{};
  uint32_t generation = 0;
  // The index of each cell's colour, and of each foreground (low nibble)
  // with each erase's background, by foreground * kMostPhases + erase.
  std::array<int16_t, kScreenColumns> cell_colour{};
  // Each blank cell's background, by its index in the row's; -1: not a
  // blank.
  std::array<int8_t, kScreenColumns> blank_background{};
  std::array<int16_t, 16 * kMostPhases> with_background{};
  // The colour an erase in background b keeps from colour a (its
  // foreground, which does not show), by a * kMostPhases + b.
  std::vector<int16_t> kept;
  // Which colours of a column and phase were reached, a bit each: only those
  // are looked at, and a node's cost counts only once its bit is set.
  std::vector<uint64_t> reached;
  // Colour change sizes between the row's colours, by index, as first asked
  // for (-1: not yet).
  std::vector<int8_t> change_sizes;
};

// Whether `row` is blanks alone, all in one colour: the rows a screen has
// most of, which count for little in its floors and colours.
bool BlankRow(const FrameRow& row) {
  return row[0].character == ' ' &&
         std::memcmp(row.data(), row.data() + 1, (kScreenColumns - 1) * sizeof(Cell)) == 0;
}

// The first wrong column of `row` (kScreenColumns + 1: none), phase 0.
int FirstWrong(const std::array<Cell, kScreenColumns>& target,
               const std::array<int32_t, kScreenColumns>& before, const bool* spoken) {
  for (int c = 1; c <= kScreenColumns; ++c) {
    const int32_t now = before[c - 1];
    const bool ours = now != FrameRenderer::kUnknown || spoken == nullptr || spoken[c - 1];
    if (ours && !LooksTheSame(now, target[c - 1])) return c;
  }
  return kScreenColumns + 1;
}

// The phases of row `row`: the backgrounds of its blanks in the order they
// first appear (an erase may leave each of them), and each phase's wrong
// columns. Phase 0 is what the terminal shows; after an erase, a cell is
// wrong unless it is a blank of the erase's background.
void FindPhases(Plan& plan, RowSearch& search, const FrameRow& target, int row,
                const FrameRenderer::Mask* spoken) {
  const auto& before = plan.Shown(row);
  std::array<ColumnSet, 16> blanks;  // by background
  std::array<int8_t, 16> index_of{};
  std::vector<int>& backgrounds = search.backgrounds;
  backgrounds.clear();
  ColumnSet& wrong = plan.wrong[0];
  wrong = ColumnSet();
  for (int c = 1; c <= kScreenColumns; ++c) {
    const Cell cell = target[c - 1];
    plan.blank_background[c - 1] = -1;
    if (cell.character == ' ') {
      ColumnSet& same = blanks[cell.attribute >> 4];
      if (same.Empty()) {
        index_of[cell.attribute >> 4] = static_cast<int8_t>(backgrounds.size());
        backgrounds.push_back(cell.attribute & 0xF0);
      }
      same.Add(c);
      plan.blank_background[c - 1] = index_of[cell.attribute >> 4];
    }
    const int32_t now = before[c - 1];
    const bool ours =
        now != FrameRenderer::kUnknown || spoken == nullptr || (*spoken)[row - 1][c - 1];
    if (ours && !LooksTheSame(now, cell)) wrong.Add(c);
  }
  search.phases = 1 + static_cast<int>(backgrounds.size());
  for (int p = 1; p < search.phases; ++p) {
    plan.wrong[p] = ColumnSet::All().Without(blanks[backgrounds[p - 1] >> 4]);
    plan.like_phase_0_from[p] = ColumnSet::AgreeFrom(plan.wrong[p], wrong);
  }
}

// Colours worth being in: those the row is entered in, those of its cells,
// and each of these with a blank's background (a blank shows no foreground,
// so it may go out in the one the terminal has). Numbered as first seen.
void FindColours(Plan& plan, RowSearch& search, const FrameRow& target) {
  std::vector<int>& attributes = search.attributes;
  attributes.clear();
  const uint32_t generation = ++plan.generation;
  auto add = [&](int attribute) {
    const auto a = static_cast<size_t>(attribute);
    if (plan.colour_seen[a] != generation) {
      plan.colour_seen[a] = generation;
      plan.colour_index[a] = static_cast<int16_t>(attributes.size());
      attributes.push_back(attribute);
    }
    return plan.colour_index[a];
  };
  for (const State& s : search.entered_from) add(s.attribute);
  for (int c = 0; c < kScreenColumns; ++c) plan.cell_colour[c] = add(target[c].attribute);
  const size_t plain = attributes.size();
  for (size_t i = 0; i < plain; ++i) {
    if (attributes[i] == kNoAttribute) continue;
    for (int background : search.backgrounds) add((attributes[i] & 0x0F) | background);
  }
  search.count = static_cast<int>(attributes.size());
  const int erases = search.phases - 1;
  for (int foreground = 0; foreground < 16; ++foreground) {
    for (int b = 0; b < erases; ++b) {
      const auto colour = static_cast<size_t>(foreground | search.backgrounds[b]);
      plan.with_background[foreground * kMostPhases + b] = static_cast<int16_t>(
          plan.colour_seen[colour] == generation ? plan.colour_index[colour] : search.count);
    }
  }
  plan.kept.resize(static_cast<size_t>(search.count) * kMostPhases);
  for (int a = 0; a < search.count; ++a) {
    const int attribute = attributes[static_cast<size_t>(a)];
    const int foreground = attribute == kNoAttribute ? 0x07 : attribute & 0x0F;
    for (int b = 0; b < erases; ++b) {
      plan.kept[static_cast<size_t>(a) * kMostPhases + b] =
          plan.with_background[foreground * kMostPhases + b];
    }
  }
}

// Whether colour `a` of a group (one column and phase) was reached.
bool IsReached(const uint64_t* group_reached, int a) {
  return (group_reached[a >> 6] >> (a & 63) & 1) != 0;
}

// Makes `cost`, by way of `how`, the cost of colour `a` of a group, if it is
// the first way there or cheaper than any before it: on a tie the first
// stays.
void Relax(Node* group_nodes, uint64_t* group_reached, int a, int cost, uint32_t how) {
  uint64_t& word = group_reached[a >> 6];
  const uint64_t bit = uint64_t{1} << (a & 63);
  Node& n = group_nodes[a];
  if ((word & bit) != 0 && cost >= n.cost) return;
  word |= bit;
  n.cost = cost;
  n.link = how;
}

// Calls `visit` with each colour of a group that was reached, in order.
template <int kWords, typename Visit>
void ForEachReached(const uint64_t* group_reached, int words, Visit visit) {
  for (int w = 0; w < (kWords == 0 ? words : kWords); ++w) {
    for (uint64_t bits = group_reached[w]; bits != 0; bits &= bits - 1)
      visit(w * 64 + std::countr_zero(bits));
  }
}

uint32_t Link(Step step, int from) {
  return (static_cast<uint32_t>(step) << Node::kStepShift) | static_cast<uint32_t>(from);
}

// What the search of one row works with at every node.
struct RowWork {
  const FrameRow* target;
  Plan* plan;
  int row, first, last_column, phases, count, words, painted_row;
  TerminalEncoding encoding;
  const int* attributes;
  Node* nodes;
  uint64_t* reached;
  int8_t* changes;
};

// The row search's nodes, in their order, from those the row was entered
// at: kWords is the words of `reached` a group has, 0 for as many as the
// row's colours need (more than 64 of them).
template <int kWords>
void SearchColumns(const RowWork& work) {
  constexpr int kColumns = kScreenColumns;
  const Plan& plan = *work.plan;
  const FrameRow& target = *work.target;
  const int words = kWords == 0 ? work.words : kWords;
  const int count = work.count, phases = work.phases, erases = phases - 1;
  const int* const attributes = work.attributes;
  const int16_t* const kept = plan.kept.data();
  const int16_t* const with_background = plan.with_background.data();
  std::vector<State>& ended = work.plan->ended;
  for (int column = work.first; column <= work.last_column; ++column) {
    const int column_group = (column - work.first) * phases;
    Node* const column_nodes = work.nodes + static_cast<ptrdiff_t>(column_group) * count;
    uint64_t* const column_reached = work.reached + static_cast<ptrdiff_t>(column_group) * words;
    const bool past_end = column > kColumns;
    const Cell cell = past_end ? Cell{} : target[column - 1];
    const int glyph = past_end ? 0 : (*plan.glyph_sizes)[cell.character];
    // Only the model's scroll ever fills the corner, and it does not: a
    // blank there is erased. Anything else still goes out.
    const bool writable = !(work.row == kScreenRows && column == kColumns && cell.character == ' ');
    const int write_colour = past_end ? count : plan.cell_colour[column - 1];
    // A blank may go out in any foreground, with its background (by index).
    const int blank_background = past_end ? -1 : plan.blank_background[column - 1];
    for (int phase = 0; phase < phases; ++phase) {
      // Read when its turn comes: an erase of this column reaches the
      // phases after 0.
      uint64_t* const here_reached = column_reached + static_cast<ptrdiff_t>(phase) * words;
      if (kWords == 1 && here_reached[0] == 0) continue;
      Node* const here_nodes = column_nodes + static_cast<ptrdiff_t>(phase) * count;
      const int here_group = column_group + phase;
      const int next = past_end ? kColumns + 1 : plan.wrong[phase].NextFrom(column);
      if (next > kColumns) {
        // Nothing wrong is left on the row: every node is an end state.
        // After column 80 the cursor is unknown (terminals differ there).
        ForEachReached<kWords>(here_reached, words, [&](int a) {
          if (phase > 0 && column >= plan.like_phase_0_from[phase] &&
              IsReached(column_reached, a) && column_nodes[a].cost <= here_nodes[a].cost)
            return;
          ended.push_back(State{here_nodes[a].cost, work.row, past_end ? 0 : column, attributes[a],
                                work.painted_row, here_group * count + a});
        });
        continue;
      }
      const bool like_phase_0 = phase > 0 && column >= plan.like_phase_0_from[phase];
      // Where a skip to the next wrong cell and a write lead.
      const bool skips = next > column;
      const ptrdiff_t skip_groups = skips ? static_cast<ptrdiff_t>(next - column) * phases : 0;
      Node* const skip_nodes = here_nodes + skip_groups * count;
      uint64_t* const skip_reached = here_reached + skip_groups * words;
      const int skip = skips ? kMoves.horizontal[column][next] : 0;
      Node* const write_nodes = here_nodes + static_cast<ptrdiff_t>(phases) * count;
      uint64_t* const write_reached = here_reached + static_cast<ptrdiff_t>(phases) * words;
      // The colours an erase here may be sent in, besides the one kept: the
      // cell's and the next text's, each with the erase's background.
      std::array<std::array<int16_t, 2>, 16>
          erase_in;  // NOLINT(cppcoreguidelines-pro-type-member-init): set for each erase
      if (phase == 0) {
        for (int b = 0; b < erases; ++b) {
          const int first_text = plan.wrong[b + 1].NextFrom(column);
          const int text = first_text <= kColumns ? target[first_text - 1].attribute : 0x07;
          erase_in[b][0] = with_background[(cell.attribute & 0x0F) * kMostPhases + b];
          erase_in[b][1] = with_background[(text & 0x0F) * kMostPhases + b];
        }
      }
      ForEachReached<kWords>(here_reached, words, [&](int a) {
        const int here = here_nodes[a].cost;
        if (like_phase_0 && IsReached(column_reached, a) && column_nodes[a].cost <= here) return;
        const uint32_t from = static_cast<uint32_t>(here_group * count + a);
        int8_t* const change_from = work.changes + static_cast<ptrdiff_t>(a) * count;
        auto change_size = [&](int to) {
          int8_t& size = change_from[to];
          if (size < 0) {
            size =
                static_cast<int8_t>(ColourChangeSize(attributes[a], attributes[to], work.encoding));
          }
          return static_cast<int>(size);
        };
        if (phase == 0) {
          // Erase to the end of the row, in a colour with the background
          // of the erase; the foreground it keeps does not show.
          for (int b = 0; b < erases; ++b) {
            Node* const erase_nodes = column_nodes + static_cast<ptrdiff_t>(b + 1) * count;
            uint64_t* const erase_reached = column_reached + static_cast<ptrdiff_t>(b + 1) * words;
            // (A colour named twice is tried once: the second try could
            // not be cheaper.)
            const int kept_colour = kept[a * kMostPhases + b];
            const int colours[3] = {kept_colour, erase_in[b][0], erase_in[b][1]};
            for (int i = 0; i < 3; ++i) {
              const int to = colours[i];
              if (to >= count || (i > 0 && to == colours[0]) || (i == 2 && to == colours[1]))
                continue;
              const int cost = here + change_size(to) + static_cast<int>(kErase.size());
              // Where the erase's phase has phase 0's wrong cells from here
              // on, a node phase 0 reached as cheaply here would be taken
              // instead of the erase's (see above).
              if (column >= plan.like_phase_0_from[b + 1] && IsReached(column_reached, to) &&
                  column_nodes[to].cost <= cost)
                continue;
              Relax(erase_nodes, erase_reached, to, cost, Link(Step::kErase, 0) | from);
            }
          }
        }
        if (skips) Relax(skip_nodes, skip_reached, a, here + skip, Link(Step::kSkip, 0) | from);
        if (!writable) return;
        if (write_colour < count) {
          Relax(write_nodes, write_reached, write_colour, here + change_size(write_colour) + glyph,
                Link(Step::kWrite, 0) | from);
        }
        if (blank_background >= 0 && attributes[a] != kNoAttribute) {
          const int to = kept[a * kMostPhases + blank_background];
          if (to < count && to != write_colour) {
            Relax(write_nodes, write_reached, to, here + change_size(to) + glyph,
                  Link(Step::kWrite, 0) | from);
          }
        }
      });
    }
  }
}

// The search of one wrong row from the plan's states: from a node the painter
// may write the cell (in any colour that shows it), skip ahead to the next
// cell that is wrong, or erase to the end of the row. Its end states become
// the plan's.
//
// Nodes are taken column by column, phase by phase, colour by colour, and a
// node keeps the first of its cheapest ways in: that order decides between
// paintings of the same cost. A node of a phase that from its column on has
// the same wrong cells as phase 0 is not followed when phase 0 reached its
// colour there at no higher cost: whatever it could do, phase 0 does as
// cheaply from there and is taken first (it has erases besides), so every
// end it could reach is one phase 0 reaches first, as cheaply, in the same
// column and colour; no later choice can prefer it.
void SearchRow(Plan& plan, const Frame& frame, int row, const FrameRenderer::Mask* spoken,
               TerminalEncoding encoding) {
  const auto& target = frame[row - 1];
  RowSearch& search = plan.rows[static_cast<size_t>(plan.painted)];
  search.row = row;
  FindPhases(plan, search, target, row, spoken);
  const int phases = search.phases;
  int last_wrong = 0;
  for (int p = 0; p < phases; ++p) last_wrong = std::max(last_wrong, plan.wrong[p].Last());
  // No node lies past the column after the last wrong one of any phase:
  // there every node is an end.
  const int last_column = last_wrong + 1;
  const int first = plan.wrong[0].NextFrom(1);
  search.first = first;

  // A state costlier than the cheapest plus any colour change and move
  // can never do better than the cheapest one would from its place: the
  // longest SGR is 14 bytes, the longest move 8.
  int cheapest_state = kInfinite;
  for (const State& s : plan.states) cheapest_state = std::min(cheapest_state, s.cost);
  std::vector<State>& entering = search.entered_from;
  entering.clear();
  for (const State& s : plan.states) {
    if (s.cost <= cheapest_state + kMostAStateCanSave) entering.push_back(s);
  }
  FindColours(plan, search, target);
  const int count = search.count;

  // A node's cost counts once its bit in `reached` is set. Groups are a
  // column's phases, numbered column by column.
  RowWork work;
  work.target = &target;
  work.plan = &plan;
  work.row = row;
  work.first = first;
  work.last_column = last_column;
  work.phases = phases;
  work.count = count;
  work.words = (count + 63) / 64;
  work.painted_row = plan.painted;
  work.encoding = encoding;
  const int groups = (last_column + 1 - first) * phases;
  plan.reached.assign(static_cast<size_t>(groups) * work.words, 0);
  search.node_offset = plan.arena->Take(static_cast<size_t>(groups) * count);
  plan.change_sizes.assign(static_cast<size_t>(count) * count, -1);
  work.attributes = search.attributes.data();
  work.nodes = plan.Nodes(search);
  work.reached = plan.reached.data();
  work.changes = plan.change_sizes.data();

  for (size_t s = 0; s < entering.size(); ++s) {
    const State& from = entering[s];
    const int cost = from.cost + kMoves.Move(from.row, from.column, row, first);
    Relax(work.nodes, work.reached, plan.colour_index[static_cast<size_t>(from.attribute)], cost,
          Link(Step::kEnter, static_cast<int>(s)));
  }
  plan.ended.clear();
  if (work.words == 1) {
    SearchColumns<1>(work);
  } else {
    SearchColumns<0>(work);
  }
  ++plan.painted;
  std::swap(plan.states, plan.ended);
}

// What the rows from r on (1 to kScreenRows + 1) cost a painting without a
// clear at least, however it comes to them (PlainFloor).
using RestFloor = std::array<int, kScreenRows + 2>;

// Rows are chained through their end states (cursor and colour), so a row's
// choice may pay off in the next one. `skip[r]`: row r + 1 is known right.
// The plan's cost, the final move to the cursor included, or kInfinite when
// it is no cheaper than `give_up_at`: given up as soon as the cheapest state
// so far, and `rest` of the rows after it where it is known, reach that.
int SearchRows(Plan& plan, const Frame& frame, const FrameRenderer::Mask* spoken,
               const std::array<bool, kScreenRows>* skip, int cursor_row, int cursor_column,
               int give_up_at, TerminalEncoding encoding, const RestFloor* rest = nullptr) {
  plan.painted = 0;
  plan.cost = kInfinite;
  plan.best = -1;
  for (int row = 1; row <= kScreenRows; ++row) {
    if (skip != nullptr && (*skip)[row - 1]) continue;
    // After a clear the terminal shows one blank everywhere: a blank row
    // that looks like it is right without a look at each cell.
    if (plan.shown == nullptr && BlankRow(frame[row - 1]) &&
        LooksTheSame((*plan.every_row)[0], frame[row - 1][0]))
      continue;
    const bool* spoken_row = spoken == nullptr ? nullptr : (*spoken)[row - 1].data();
    if (FirstWrong(frame[row - 1], plan.Shown(row), spoken_row) > kScreenColumns)
      continue;  // the row is right already
    SearchRow(plan, frame, row, spoken, encoding);
    // Costs only grow: a search already past a plan in hand is given up.
    int cheapest_end = kInfinite;
    for (const State& s : plan.states) cheapest_end = std::min(cheapest_end, s.cost);
    if (cheapest_end >= give_up_at) return kInfinite;
    if (rest != nullptr && cheapest_end + (*rest)[static_cast<size_t>(row) + 1] >= give_up_at)
      return kInfinite;
  }
  // The cursor goes where the program left it.
  for (size_t s = 0; s < plan.states.size(); ++s) {
    const State& state = plan.states[s];
    const int cost = state.cost + kMoves.Move(state.row, state.column, cursor_row, cursor_column);
    if (cost < plan.cost) {
      plan.cost = cost;
      plan.best = static_cast<int>(s);
    }
  }
  return plan.cost;
}

// Back from the best end to the start, one row at a time: each row search's
// path, and the row searches on the way.
void Backtrack(Plan& plan) {
  plan.taken_count = 0;
  plan.path.clear();
  State at = plan.states[static_cast<size_t>(plan.best)];
  while (at.painted_row >= 0) {
    const RowSearch& search = plan.rows[static_cast<size_t>(at.painted_row)];
    const Node* const nodes = plan.Nodes(search);
    plan.path_start[static_cast<size_t>(plan.taken_count)] = static_cast<int>(plan.path.size());
    plan.taken[static_cast<size_t>(plan.taken_count++)] = at.painted_row;
    int index = at.node;
    for (;;) {
      plan.path.push_back(index);
      const Node& n = nodes[index];
      if (n.step() == Step::kEnter) {
        at = search.entered_from[static_cast<size_t>(n.from())];
        break;
      }
      index = n.from();
    }
  }
  plan.path_start[static_cast<size_t>(plan.taken_count)] = static_cast<int>(plan.path.size());
}

// The bytes of the backtracked plan, appended to `out`, and what the
// terminal then shows, written into `shown`. The colour it ends in.
int Emit(const Plan& plan, const Frame& frame, int cursor_row, int cursor_column,
         TerminalEncoding encoding, std::string& out, FrameRenderer::ShownFrame& shown) {
  int row = plan.start_row, column = plan.start_column, attribute = plan.start_attribute;
  for (int t = plan.taken_count - 1; t >= 0; --t) {
    const RowSearch& search = plan.rows[static_cast<size_t>(plan.taken[static_cast<size_t>(t)])];
    auto& shown_row = shown[static_cast<size_t>(search.row - 1)];
    const Node* const nodes = plan.Nodes(search);
    const auto begin = plan.path.begin() + plan.path_start[static_cast<size_t>(t)];
    const auto end = plan.path.begin() + plan.path_start[static_cast<size_t>(t) + 1];
    for (auto index = std::make_reverse_iterator(end); index != std::make_reverse_iterator(begin);
         ++index) {
      const Node& n = nodes[*index];
      const int node_column = search.Column(*index);
      const int node_attribute = search.Attribute(*index);
      switch (n.step()) {
        case Step::kEnter: AppendMove(out, row, column, search.row, node_column); break;
        case Step::kSkip: AppendHorizontal(out, column, node_column); break;
        case Step::kErase:
          AppendColourChange(out, attribute, node_attribute, encoding);
          out += kErase;
          for (int c = node_column; c <= kScreenColumns; ++c)
            shown_row[c - 1] = Packed(' ', node_attribute);
          break;
        case Step::kWrite: {
          const Cell cell = frame[search.row - 1][node_column - 2];
          AppendColourChange(out, attribute, node_attribute, encoding);
          const std::string_view glyph = GlyphBytes(cell.character, encoding);
          if (glyph.size() == 1) {
            out.push_back(glyph[0]);
          } else {
            out += glyph;
          }
          shown_row[node_column - 2] = Packed(cell.character, node_attribute);
          break;
        }
        case Step::kNone: break;
      }
      row = search.row;
      column = node_column > kScreenColumns ? 0 : node_column;
      attribute = node_attribute;
    }
  }
  AppendMove(out, row, column, cursor_row, cursor_column);
  return attribute;
}

// A row the program spoke all of.
constexpr std::array<bool, kScreenColumns> kAllSpoken = [] {
  std::array<bool, kScreenColumns> row{};
  row.fill(true);
  return row;
}();

// A row the terminal is not known to show anything of.
constexpr std::array<int32_t, kScreenColumns> kUnknownRow = [] {
  std::array<int32_t, kScreenColumns> row{};
  row.fill(FrameRenderer::kUnknown);
  return row;
}();

// Whether every cell the terminal is not known to show has been spoken of.
bool AllSpokenOrKnown(const FrameRenderer::ShownFrame& shown, const FrameRenderer::Mask* spoken) {
  if (spoken == nullptr) return true;
  for (int r = 0; r < kScreenRows; ++r) {
    if (std::memcmp((*spoken)[r].data(), kAllSpoken.data(), sizeof kAllSpoken) == 0) continue;
    for (int c = 0; c < kScreenColumns; ++c) {
      if (!(*spoken)[r][c] && shown[r][c] == FrameRenderer::kUnknown) return false;
    }
  }
  return true;
}

// The clear's own bytes and every glyph of `frame`, which a painting after a
// clear must send; counted only up to `enough`.
int GlyphFloor(const Frame& frame, int enough, const GlyphSizes& glyph_sizes) {
  int floor = static_cast<int>(kClear.size());
  for (int r = 0; r < kScreenRows && floor < enough; ++r) {
    if (BlankRow(frame[r])) continue;
    for (const Cell& cell : frame[r]) {
      if (cell.character != ' ') floor += glyph_sizes[cell.character];
    }
  }
  return floor;
}

// The blank a clear leaves: the background most of the frame's blanks have,
// in the colour most cells of that background have.
int ClearColour(const Frame& frame) {
  std::array<uint16_t, 16> blanks{};  // by background
  std::array<uint16_t, 256> cells{};
  for (const auto& row : frame) {
    if (BlankRow(row)) {
      cells[row[0].attribute] += kScreenColumns;
      blanks[row[0].attribute >> 4] += kScreenColumns;
      continue;
    }
    for (const Cell& cell : row) {
      ++cells[cell.attribute];
      blanks[cell.attribute >> 4] += cell.character == ' ' ? 1 : 0;
    }
  }
  // The first background of the most blanks (0 where there are none).
  const int background =
      static_cast<int>(std::max_element(blanks.begin(), blanks.end()) - blanks.begin()) << 4;
  int commonest = background | 0x07;
  for (int a = background; a < background + 16; ++a) {
    if (cells[a] > cells[commonest]) commonest = a;
  }
  return commonest;
}

// The fewest bytes of moves, glyphs and erases (colour changes not
// counted) that make `target` of row `row` right from its first wrong
// column on, `wrong` saying which cells are (before any erase): the row
// search without its colours, worked backwards. A cell is written (a right
// one too, where that is cheaper than a move past it) or, when right,
// skipped to the next wrong one; from an erase on, the wrong cells are
// those that do not look like its blank.
int RowFloorWithoutColours(const std::array<Cell, kScreenColumns>& target,
                           const std::array<bool, kScreenColumns + 2>& wrong, int row,
                           const GlyphSizes& glyph_sizes) {
  constexpr int kColumns = kScreenColumns;
  constexpr int kNotBlank = 16;
  int first = 1;
  while (first <= kColumns && !wrong[first]) ++first;
  if (first > kColumns) return 0;
  // Only the model's scroll ever fills the corner: a blank there is not
  // written.
  const bool blank_corner = row == kScreenRows && target[kColumns - 1].character == ' ';
  // Each cell's glyph size, and its background if it is a blank.
  std::array<int, kColumns + 2> glyphs;
  std::array<uint8_t, kColumns + 2> blank_in;
  std::array<int, 16> backgrounds;
  int erases = 0;
  uint32_t seen = 0;
  for (int c = 1; c <= kColumns; ++c) {
    const Cell cell = target[c - 1];
    glyphs[c] = glyph_sizes[cell.character];
    const int background = cell.attribute >> 4;
    blank_in[c] = static_cast<uint8_t>(cell.character == ' ' ? background : kNotBlank);
    if (cell.character == ' ' && (seen & (1u << background)) == 0) {
      seen |= 1u << background;
      backgrounds[static_cast<size_t>(erases++)] = background;
    }
  }
  if (blank_corner) glyphs[kColumns] = kInfinite;
  // Worked backwards from the end of the row, and only down to its first
  // wrong column (the floor is the cheapest way from there): `rest`, the
  // cheapest way from column c on in the phase being worked out, and
  // after[c], the cheapest after any erase at c. `at_next` is `rest` at
  // the next wrong column.
  std::array<int, kColumns + 2> after;
  std::fill(after.begin() + first, after.end(), kInfinite);
  for (int b = 0; b < erases; ++b) {
    const auto background = static_cast<uint8_t>(backgrounds[static_cast<size_t>(b)]);
    int rest = 0, at_next = 0, next_wrong = kColumns + 1;
    for (int c = kColumns; c >= first; --c) {
      const int write = glyphs[c] + rest;
      if (blank_in[c] != background) {
        next_wrong = c;
        rest = write;
        at_next = rest;
      } else if (next_wrong <= kColumns) {
        rest = std::min(kMoves.horizontal[c][next_wrong] + at_next, write);
      } else {
        rest = 0;
      }
      after[c] = std::min(after[c], static_cast<int>(kErase.size()) + rest);
    }
  }
  // Before any erase, where one may also be sent at any column still to
  // paint.
  int rest = 0, at_next = 0, next_wrong = kColumns + 1;
  for (int c = kColumns; c >= first; --c) {
    if (wrong[c]) next_wrong = c;
    if (next_wrong > kColumns) continue;  // rest stays 0
    int best = std::min(after[c], glyphs[c] + rest);
    if (next_wrong > c) best = std::min(best, kMoves.horizontal[c][next_wrong] + at_next);
    rest = best;
    if (next_wrong == c) at_next = rest;
  }
  return rest;
}

// No painting without a clear costs less than this. Its moves, glyphs and
// erases cost at least what each wrong row's would without a colour
// change, and entering it (an absolute move from a cursor not known, 3
// bytes or more; CR LF at least to each row after the first); and its
// colour changes at least those between the wrong glyphs of different
// colours, which it writes in their order and colours (one change, or two
// of at least 4 bytes each).
int PlainFloor(const Frame& frame, const FrameRenderer::ShownFrame& shown,
               const FrameRenderer::Mask* spoken, const std::array<bool, kScreenRows>& skip,
               int start_row, int start_column, int start_attribute, TerminalEncoding encoding,
               const GlyphSizes& glyph_sizes, RestFloor& rest) {
  constexpr int kTwoColourChanges = 8;
  int floor = 0;
  // For `rest`, of each wrong row: its floor with a way in from another row
  // (2 bytes at least) and the colour changes between its own glyphs, and
  // the colours of its first and last wrong glyph (-1: none).
  std::array<int, kScreenRows + 1> part{};
  std::array<int, kScreenRows + 1> first_glyph, last_glyph;
  first_glyph.fill(-1);
  last_glyph.fill(-1);
  int colour = start_attribute;
  int entry = start_row == 0 || start_column == 0 ? 3 : 0;
  std::array<bool, kScreenColumns + 2> wrong{};
  // A row's floor depends only on its cells and which of them are wrong
  // (and on whether it is the last row): a screen repeats rows (blank ones
  // most of all), whose floor is worked out once.
  struct Known {
    int row;
    ColumnSet wrong;
    int floor;
  };
  std::array<Known, kScreenRows> known;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  int known_count = 0;
  auto row_floor = [&](int r, const ColumnSet& wrong_set) {
    const bool last = r == kScreenRows;
    for (int k = 0; k < known_count; ++k) {
      const Known& seen = known[static_cast<size_t>(k)];
      if ((seen.row == kScreenRows) == last && seen.wrong == wrong_set &&
          std::memcmp(frame[seen.row - 1].data(), frame[r - 1].data(), sizeof frame[r - 1]) == 0)
        return seen.floor;
    }
    const int value = RowFloorWithoutColours(frame[r - 1], wrong, r, glyph_sizes);
    known[static_cast<size_t>(known_count++)] = Known{r, wrong_set, value};
    return value;
  };
  for (int r = 1; r <= kScreenRows; ++r) {
    if (skip[r - 1]) continue;
    const auto& target = frame[r - 1];
    // A row the terminal shows nothing of, all of it spoken of (the first
    // screen), is wrong in every cell.
    const bool all_wrong =
        std::memcmp(shown[r - 1].data(), kUnknownRow.data(), sizeof kUnknownRow) == 0 &&
        (spoken == nullptr ||
         std::memcmp((*spoken)[r - 1].data(), kAllSpoken.data(), sizeof kAllSpoken) == 0);
    ColumnSet wrong_set = all_wrong ? ColumnSet::All() : ColumnSet();
    if (all_wrong && BlankRow(target)) {
      // No glyph to write, so no colour change to count.
      std::fill(wrong.begin() + 1, wrong.end() - 1, true);
      const int row_part = row_floor(r, wrong_set);
      floor += entry + row_part;
      part[r] = 2 + row_part;
      entry = 2;
      continue;
    }
    int inner = 0;
    for (int c = 1; c <= kScreenColumns; ++c) {
      if (all_wrong) {
        wrong[c] = true;
      } else {
        const int32_t now = shown[r - 1][c - 1];
        const bool ours =
            now != FrameRenderer::kUnknown || spoken == nullptr || (*spoken)[r - 1][c - 1];
        wrong[c] = ours && !LooksTheSame(now, target[c - 1]);
        if (wrong[c]) wrong_set.Add(c);
      }
      const Cell cell = target[c - 1];
      if (!wrong[c] || cell.character == ' ') continue;
      if (cell.attribute != colour) {
        const int change =
            std::min(ColourChangeSize(colour, cell.attribute, encoding), kTwoColourChanges);
        floor += change;
        if (first_glyph[r] >= 0) inner += change;
        colour = cell.attribute;
      }
      if (first_glyph[r] < 0) first_glyph[r] = cell.attribute;
      last_glyph[r] = cell.attribute;
    }
    if (wrong_set.Empty()) continue;
    const int row_part = row_floor(r, wrong_set);
    floor += entry + row_part;
    part[r] = 2 + row_part + inner;
    entry = 2;
  }
  // From the last row up: what the rows from r on cost at least, entered
  // from anywhere else, with the colour changes between their glyphs.
  rest[kScreenRows + 1] = 0;
  int next_glyph = -1;
  for (int r = kScreenRows; r >= 1; --r) {
    int between = 0;
    if (last_glyph[r] >= 0 && next_glyph >= 0 && last_glyph[r] != next_glyph)
      between = std::min(ColourChangeSize(last_glyph[r], next_glyph, encoding), kTwoColourChanges);
    rest[r] = rest[r + 1] + part[r] + between;
    if (first_glyph[r] >= 0) next_glyph = first_glyph[r];
  }
  return floor;
}

// Rows are compared as bytes.
static_assert(sizeof(Cell) == 2 && sizeof(Frame) == 2 * kScreenRows * kScreenColumns);

}  // namespace

struct FrameRenderer::Search {
  GlyphSizes glyph_sizes{};
  Plan plain, cleared;
  NodeArena arena;
  std::array<int32_t, kScreenColumns> cleared_row{};  // every row after a clear
  std::array<bool, kScreenRows> skip{};
  RestFloor plain_rest{};
};

FrameRenderer::FrameRenderer(TerminalEncoding encoding)
    : encoding_(encoding), search_(std::make_unique<Search>()) {
  for (int c = 0; c < 256; ++c) {
    search_->glyph_sizes[c] =
        static_cast<uint8_t>(GlyphBytes(static_cast<uint8_t>(c), encoding).size());
  }
  search_->plain.glyph_sizes = &search_->glyph_sizes;
  search_->cleared.glyph_sizes = &search_->glyph_sizes;
  search_->plain.arena = &search_->arena;
  search_->cleared.arena = &search_->arena;
  Forget();
}

FrameRenderer::~FrameRenderer() = default;

void FrameRenderer::Forget() {
  row_ = 0;
  column_ = 0;
  attribute_ = kNoAttribute;
  for (auto& row : shown_) row.fill(kUnknown);
  row_painted_.fill(false);
}

std::string FrameRenderer::Clear(uint8_t attribute) {
  std::string bytes = ColourChange(attribute_, attribute, encoding_) + std::string(kClear);
  attribute_ = attribute;
  row_ = 1;
  column_ = 1;
  for (auto& row : shown_) row.fill(Packed(' ', attribute));
  row_painted_.fill(false);
  return bytes;
}

std::string FrameRenderer::ScrollUp(const Frame& before, uint8_t attribute, const Mask* spoken) {
  Frame painted = before;
  Mask mask{};
  if (spoken != nullptr) {
    mask = *spoken;
  } else {
    for (auto& row : mask) row.fill(true);
  }
  // The corner keeps what the terminal shows; after the scroll it is row 24's
  // last cell, which the next painting draws.
  const int32_t corner = shown_[kScreenRows - 1][kScreenColumns - 1];
  if (corner == kUnknown) {
    mask[kScreenRows - 1][kScreenColumns - 1] = false;
  } else {
    painted[kScreenRows - 1][kScreenColumns - 1] =
        Cell{static_cast<uint8_t>(corner & 0xFF), static_cast<uint8_t>(corner >> 8)};
  }
  std::string bytes = Paint(painted, kScreenRows, 1, &mask);
  // A blank shows no foreground: the current one may stay if that is shorter.
  int blank = attribute;
  if (attribute_ != kNoAttribute) {
    const int kept = (attribute & 0xF0) | (attribute_ & 0x0F);
    if (ColourChangeSize(attribute_, kept, encoding_) <
        ColourChangeSize(attribute_, blank, encoding_)) {
      blank = kept;
    }
  }
  bytes += ColourChange(attribute_, blank, encoding_);
  bytes += "\n";
  bytes += kErase;
  attribute_ = blank;
  std::rotate(shown_.begin(), shown_.begin() + 1, shown_.end());
  shown_.back().fill(Packed(' ', blank));
  row_painted_.fill(false);
  return bytes;
}

bool FrameRenderer::ShowsNothing() const {
  for (const auto& row : shown_) {
    for (int32_t cell : row) {
      if (cell != kUnknown && (cell & 0xFF) != ' ') return false;
    }
  }
  return true;
}

std::string FrameRenderer::ResetColours() {
  if (attribute_ == kNoAttribute) return "";
  attribute_ = kNoAttribute;
  return "\x1b[0m";
}

std::string FrameRenderer::Paint(const Frame& frame, int cursor_row, int cursor_column,
                                 const Mask* spoken) {
  std::string bytes;
  Paint(frame, cursor_row, cursor_column, spoken, bytes);
  return bytes;
}

void FrameRenderer::Paint(const Frame& frame, int cursor_row, int cursor_column, const Mask* spoken,
                          std::string& out) {
  [[maybe_unused]] const size_t before = out.size();
  Search& search = *search_;
  search.arena.used = 0;  // the nodes of the last painting are not needed
  // Rows painted before and the same now (cells and what was spoken of) are
  // right: the terminal still shows them.
  bool unchanged = true;
  for (int r = 0; r < kScreenRows; ++r) {
    const auto& spoken_row = spoken == nullptr ? kAllSpoken : (*spoken)[r];
    search.skip[r] =
        row_painted_[r] && std::memcmp(frame[r].data(), painted_[r].data(), sizeof frame[r]) == 0 &&
        std::memcmp(spoken_row.data(), painted_spoken_[r].data(), sizeof spoken_row) == 0;
    unchanged = unchanged && search.skip[r];
  }
  Plan& plain = search.plain;
  plain.shown = &shown_;
  plain.start_row = row_;
  plain.start_column = column_;
  plain.start_attribute = attribute_;
  auto search_plain = [&](int give_up_at, const RestFloor* rest) {
    plain.states.assign(1, State{0, row_, column_, attribute_, -1, -1});
    return SearchRows(plain, frame, spoken, &search.skip, cursor_row, cursor_column, give_up_at,
                      encoding_, rest);
  };
  // The painting after a clear, in the colour it leaves.
  Plan& cleared = search.cleared;
  auto search_cleared = [&](int give_up_at) {
    const int commonest = ClearColour(frame);
    search.cleared_row.fill(Packed(' ', commonest));
    cleared.shown = nullptr;
    cleared.every_row = &search.cleared_row;
    cleared.start_row = 1;
    cleared.start_column = 1;
    cleared.start_attribute = commonest;
    const int start =
        ColourChangeSize(attribute_, commonest, encoding_) + static_cast<int>(kClear.size());
    cleared.states.assign(1, State{start, 1, 1, commonest, -1, -1});
    return SearchRows(cleared, frame, nullptr, nullptr, cursor_row, cursor_column, give_up_at,
                      encoding_);
  };

  // A clear pays when most of the screen changes. It costs at least its own
  // bytes and every glyph of the frame, so a painting no dearer than that
  // keeps it; nor may it change cells the program has not spoken of. On a
  // terminal that shows none of the frame the clear is nearly always
  // cheaper, and is searched first: the painting without it need not be
  // searched once it cannot be cheaper, and is given up once it is not.
  // The painting after a clear costs at least the clear's own bytes and
  // every glyph of the frame, and the one without at least its floor; where
  // the second floor is the higher, the clear is searched first, the other
  // painting only while its floor is no higher than the clear's cost, and
  // given up once it cannot beat it. Either way the same painting wins.
  int cost = kInfinite;
  Plan* best = &plain;
  // (The floor is worth its work only where many rows changed.)
  constexpr int kRowsForAFloor = 8;
  const int changed_rows =
      static_cast<int>(std::count(search.skip.begin(), search.skip.end(), false));
  const bool floor_first = changed_rows >= kRowsForAFloor && AllSpokenOrKnown(shown_, spoken);
  const int plain_floor =
      floor_first ? PlainFloor(frame, shown_, spoken, search.skip, row_, column_, attribute_,
                               encoding_, search.glyph_sizes, search.plain_rest)
                  : 0;
  if (floor_first && plain_floor > GlyphFloor(frame, plain_floor, search.glyph_sizes)) {
    const int cleared_cost = search_cleared(kInfinite);
    cost = cleared_cost;
    best = &cleared;
    if (plain_floor <= cleared_cost) {
      const int plain_cost = search_plain(cleared_cost + 1, &search.plain_rest);
      if (plain_cost <= cleared_cost) {
        cost = plain_cost;
        best = &plain;
      }
    }
  } else {
    cost = search_plain(kInfinite, nullptr);
    if (GlyphFloor(frame, cost, search.glyph_sizes) < cost && AllSpokenOrKnown(shown_, spoken)) {
      const int cleared_cost = search_cleared(cost);
      if (cleared_cost < cost) {
        cost = cleared_cost;
        best = &cleared;
      }
    }
  }
  if (best == &cleared) {
    AppendColourChange(out, attribute_, cleared.start_attribute, encoding_);
    out += kClear;
    for (auto& row : shown_) row = search.cleared_row;
  }

  Backtrack(*best);
  attribute_ = Emit(*best, frame, cursor_row, cursor_column, encoding_, out, shown_);
  row_ = cursor_row;
  column_ = cursor_column;
  planned_bytes_ = cost;
  assert(static_cast<size_t>(cost) == out.size() - before);
  if (!unchanged) {
    painted_ = frame;
    for (int r = 0; r < kScreenRows; ++r)
      painted_spoken_[r] = spoken == nullptr ? kAllSpoken : (*spoken)[r];
    row_painted_.fill(true);
  }
}

}  // namespace tolvar
