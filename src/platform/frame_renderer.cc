#include "platform/frame_renderer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string_view>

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
  if (Foreground(to, encoding) != Foreground(from, encoding))
    sgr.AddForeground(Foreground(to, encoding));
  if (Background(to) != Background(from)) sgr.AddColour('4', Background(to));
  return "\x1b[" + sgr.text + "m";
}

// The shortest SGR that takes the terminal from `from` (kNoAttribute:
// unknown) to `to`; "" when they are the same. The reset is taken when it is
// strictly shorter (UTF-8 blinking yellow on blue to grey on black:
// "ESC[0;37;40m" beats "ESC[25;37;40m") or when nothing else can switch bold
// or blink off (CP437).
std::string SgrBytes(int from, int to, TerminalEncoding encoding) {
  if (from == to) return "";
  std::string reset = FromReset(to, encoding);
  if (from == kNoAttribute) return reset;
  std::string delta = FromKnown(from, to, encoding);
  if (delta.empty() || reset.size() < delta.size()) return reset;
  return delta;
}

void AppendCount(std::string& out, int count, char direction) {
  out += "\x1b[";
  if (count != 1) out += std::to_string(count);
  out += direction;
}

std::string Absolute(int row, int column) {
  if (row == 1 && column == 1) return "\x1b[H";
  std::string move = "\x1b[";
  move += std::to_string(row);
  if (column != 1) {
    move += ';';
    move += std::to_string(column);
  }
  move += 'H';
  return move;
}

// Along one row, the cursor being known: right or left by a count, or a
// carriage return and right from column 1.
std::string Horizontal(int from, int to) {
  if (from == to) return "";
  std::string count;
  AppendCount(count, std::abs(to - from), to > from ? 'C' : 'D');
  std::string via_return = "\r";
  if (to > 1) AppendCount(via_return, to - 1, 'C');
  return via_return.size() < count.size() ? via_return : count;
}

// The shortest move from (row, column) to (to_row, to_column); a row or
// column of 0 is an unknown cursor, which only an absolute move can leave.
// A line feed always follows a carriage return: the column after it is then 1
// whether or not the tty turns LF into CR LF.
std::string Move(int row, int column, int to_row, int to_column) {
  if (row == to_row && column == to_column) return "";
  std::string best = Absolute(to_row, to_column);
  if (row == 0 || column == 0) return best;
  // On a tie a move within the row or by line ends, which every terminal
  // knows best; the cursor-up and -down codes only when they are shorter.
  auto consider = [&](std::string candidate, bool on_tie = true) {
    if (candidate.size() < best.size() || (on_tie && candidate.size() == best.size()))
      best = std::move(candidate);
  };
  if (to_row == row) {
    consider(Horizontal(column, to_column));
  } else {
    const int rows = std::abs(to_row - row);
    std::string vertical;
    AppendCount(vertical, rows, to_row > row ? 'B' : 'A');
    consider(vertical + Horizontal(column, to_column), false);
    if (to_row > row && rows <= 3) {
      std::string lines;
      for (int i = 0; i < rows; ++i) lines += "\r\n";
      consider(lines + Horizontal(1, to_column));
    }
  }
  return best;
}

// The sizes of Horizontal and Move, without making the strings: the search
// asks for them far more often than it sends one.
struct MoveCosts {
  std::array<std::array<uint8_t, kScreenColumns + 1>, kScreenColumns + 1> horizontal{};
  MoveCosts() {
    // As Horizontal chooses: a count either way, or CR and a count right.
    for (int from = 1; from <= kScreenColumns; ++from) {
      for (int to = 1; to <= kScreenColumns; ++to) {
        if (from == to) continue;
        const int via_return = 1 + (to > 1 ? Counted(to - 1) : 0);
        horizontal[from][to] =
            static_cast<uint8_t>(std::min(via_return, Counted(std::abs(to - from))));
      }
    }
  }
  static int Digits(int n) { return n >= 10 ? 2 : 1; }
  static int Counted(int n) { return n == 1 ? 3 : 3 + Digits(n); }
  int Move(int row, int column, int to_row, int to_column) const {
    if (row == to_row && column == to_column) return 0;
    const int absolute = (to_row == 1 && to_column == 1)
                             ? 3
                             : 3 + Digits(to_row) + (to_column == 1 ? 0 : 1 + Digits(to_column));
    if (row == 0 || column == 0) return absolute;
    if (to_row == row) return std::min(absolute, static_cast<int>(horizontal[column][to_column]));
    const int rows = std::abs(to_row - row);
    int best = std::min(absolute, Counted(rows) + horizontal[column][to_column]);
    if (to_row > row && rows <= 3)
      best = std::min(best, 2 * rows + (to_column == 1 ? 0 : horizontal[1][to_column]));
    return best;
  }
};

const MoveCosts& Costs() {
  static const MoveCosts costs;
  return costs;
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

struct Node {
  int cost = kInfinite;
  Step step = Step::kNone;
  // The node before it in the same row (column, phase, attribute index), or
  // for kEnter the index of the state the row was entered from.
  int16_t from_column = 0;
  int8_t from_phase = 0;
  int16_t from_attribute = 0;
  int from_state = -1;
};

// Where a painting stands between rows: the cursor (column 0 unknown) in the
// last row painted, the colour, and the node that ended there.
struct State {
  int cost;
  int row, column, attribute;
  int painted_row;  // the row whose search holds `node`; -1 for the start
  int node;
};

}  // namespace

struct FrameRenderer::Plan {
  int cost = kInfinite;
  std::string bytes;
  ShownFrame shown;
  int row = 0, column = 0, attribute = kNoAttribute;
};

FrameRenderer::FrameRenderer(TerminalEncoding encoding)
    : encoding_(encoding), sgr_sizes_(257 * 256, -1) {
  Forget();
}

void FrameRenderer::Forget() {
  row_ = 0;
  column_ = 0;
  attribute_ = kNoAttribute;
  for (auto& row : shown_) row.fill(kUnknown);
}

std::string FrameRenderer::MakeSgr(int from, int to) const { return SgrBytes(from, to, encoding_); }

std::string FrameRenderer::Clear(uint8_t attribute) {
  std::string bytes = Sgr(attribute_, attribute) + std::string(kClear);
  attribute_ = attribute;
  row_ = 1;
  column_ = 1;
  for (auto& row : shown_) row.fill(Packed(' ', attribute));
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
    if (Sgr(attribute_, kept).size() < Sgr(attribute_, blank).size()) blank = kept;
  }
  bytes += Sgr(attribute_, blank);
  bytes += "\n";
  bytes += kErase;
  attribute_ = blank;
  std::rotate(shown_.begin(), shown_.begin() + 1, shown_.end());
  shown_.back().fill(Packed(' ', blank));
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
  Plan best = Cheapest(frame, shown_, row_, column_, attribute_, "", cursor_row, cursor_column,
                       spoken, kInfinite);
  // A clear pays when most of the screen changes. Its blank is the
  // background most of the new frame's blanks have, in the colour most cells
  // of that background have.
  std::array<int, 256> blanks{}, cells{};
  int glyph_floor = static_cast<int>(kClear.size());
  for (const auto& row : frame) {
    for (const Cell& cell : row) {
      ++cells[cell.attribute];
      if (cell.character == ' ') {
        ++blanks[cell.attribute & 0xF0];
      } else {
        glyph_floor += static_cast<int>(GlyphBytes(cell.character, encoding_).size());
      }
    }
  }
  // A clear would change cells the program has not spoken of.
  bool all_spoken = true;
  for (int r = 0; r < kScreenRows && spoken != nullptr; ++r) {
    for (int c = 0; c < kScreenColumns; ++c)
      all_spoken = all_spoken && ((*spoken)[r][c] || shown_[r][c] != kUnknown);
  }
  if (all_spoken && glyph_floor < best.cost) {
    const int background =
        static_cast<int>(std::max_element(blanks.begin(), blanks.end()) - blanks.begin());
    int commonest = background | 0x07;
    for (int a = 0; a < 256; ++a) {
      if ((a & 0xF0) == background && cells[a] > cells[commonest]) commonest = a;
    }
    std::vector<int> choices = {commonest};
    ShownFrame cleared;
    for (int attribute : choices) {
      for (auto& row : cleared) row.fill(Packed(' ', attribute));
      const std::string start = Sgr(attribute_, attribute) + std::string(kClear);
      Plan plan = Cheapest(frame, cleared, 1, 1, attribute, start, cursor_row, cursor_column,
                           nullptr, best.cost);
      if (plan.cost < best.cost) best = std::move(plan);
    }
  }
  shown_ = best.shown;
  row_ = best.row;
  column_ = best.column;
  attribute_ = best.attribute;
  return std::move(best.bytes);
}

// A search over each row's cells from left to right. A node is "the cursor
// stands at this column of the row, in this colour, every cell left of it is
// right, and the cells from here on show `shown` (phase 0) or the blank of an
// erase sent on this row (phase 1 + the index of its background)". From a
// node the painter may write the cell (in any colour that shows it), skip
// ahead to the next cell that is wrong, or erase to the end of the row. Rows
// are chained through their end states (cursor and colour), so a row's
// choice may pay off in the next one.
FrameRenderer::Plan FrameRenderer::Cheapest(const Frame& frame, const ShownFrame& shown,
                                            int start_row, int start_column, int start_attribute,
                                            const std::string& start_bytes, int cursor_row,
                                            int cursor_column, const Mask* spoken, int give_up_at) {
  constexpr int kColumns = kScreenColumns;
  const MoveCosts& moves = Costs();
  std::vector<State> states = {State{static_cast<int>(start_bytes.size()), start_row, start_column,
                                     start_attribute, -1, -1}};
  // Per painted row: its searched nodes, its attributes and phases, and the
  // states it ended in.
  struct RowSearch {
    int row;
    std::vector<int> attributes;
    std::vector<int> erase_backgrounds;
    std::vector<Node> nodes;
    std::vector<State> entered_from;
  };
  std::vector<RowSearch> searches;

  for (int row = 1; row <= kScreenRows; ++row) {
    const auto& target = frame[row - 1];
    const auto& before = shown[row - 1];
    // Backgrounds an erase of this row could use: those of its blanks.
    std::vector<int> backgrounds;
    for (const Cell& cell : target) {
      if (cell.character == ' ' && std::find(backgrounds.begin(), backgrounds.end(),
                                             cell.attribute & 0xF0) == backgrounds.end()) {
        backgrounds.push_back(cell.attribute & 0xF0);
      }
    }
    const int phases = 1 + static_cast<int>(backgrounds.size());
    // The first column from each one on that is wrong, per phase (kColumns +
    // 1: none). The bottom right corner is never written, but an erase may
    // still blank it.
    std::vector<std::array<int, kColumns + 2>> next_wrong(phases);
    for (int p = 0; p < phases; ++p) {
      next_wrong[p][kColumns + 1] = kColumns + 1;
      for (int c = kColumns; c >= 1; --c) {
        const int32_t now = p == 0 ? before[c - 1] : Packed(' ', backgrounds[p - 1]);
        const bool ours = now != kUnknown || spoken == nullptr || (*spoken)[row - 1][c - 1];
        const bool wrong = ours && !LooksTheSame(now, target[c - 1]);
        next_wrong[p][c] = wrong ? c : next_wrong[p][c + 1];
      }
    }
    if (next_wrong[0][1] > kColumns) continue;  // the row is right already

    // Colours worth being in: those the row's states start in, those of its
    // cells, and each of these with a blank's background (a blank shows no
    // foreground, so it may go out in the one the terminal has).
    std::vector<int> attributes;
    auto add = [&](int attribute) {
      if (std::find(attributes.begin(), attributes.end(), attribute) == attributes.end()) {
        attributes.push_back(attribute);
      }
    };
    // A state costlier than the cheapest plus any colour change and move
    // can never do better than the cheapest one would from its place: the
    // longest SGR is 14 bytes, the longest move 8.
    int cheapest_state = kInfinite;
    for (const State& s : states) cheapest_state = std::min(cheapest_state, s.cost);
    std::vector<State> entering;
    for (const State& s : states) {
      if (s.cost <= cheapest_state + kMostAStateCanSave) entering.push_back(s);
    }
    for (const State& s : entering) add(s.attribute);
    for (const Cell& cell : target) add(cell.attribute);
    const size_t plain = attributes.size();
    for (size_t i = 0; i < plain; ++i) {
      if (attributes[i] == kNoAttribute) continue;
      for (int background : backgrounds) add((attributes[i] & 0x0F) | background);
    }
    const int count = static_cast<int>(attributes.size());
    std::array<int16_t, 257> indices;
    indices.fill(static_cast<int16_t>(count));
    for (int a = 0; a < count; ++a)
      indices[static_cast<size_t>(attributes[a])] = static_cast<int16_t>(a);
    auto index_of = [&](int attribute) {
      return static_cast<int>(indices[static_cast<size_t>(attribute)]);
    };
    auto phase_of = [&](int background) {
      return 1 + static_cast<int>(std::find(backgrounds.begin(), backgrounds.end(), background) -
                                  backgrounds.begin());
    };

    RowSearch search;
    search.row = row;
    search.nodes.assign(static_cast<size_t>(kColumns + 2) * phases * count, Node{});
    auto node = [&](int column, int phase, int a) -> Node& {
      return search.nodes[(static_cast<size_t>(column) * phases + phase) * count + a];
    };
    auto relax = [&](int column, int phase, int a, int cost, Step step, int from_column,
                     int from_phase, int from_a, int from_state) {
      Node& n = node(column, phase, a);
      if (cost >= n.cost) return;
      n = Node{cost,
               step,
               static_cast<int16_t>(from_column),
               static_cast<int8_t>(from_phase),
               static_cast<int16_t>(from_a),
               from_state};
    };

    const int first = next_wrong[0][1];
    for (size_t s = 0; s < entering.size(); ++s) {
      const State& from = entering[s];
      const int cost = from.cost + moves.Move(from.row, from.column, row, first);
      relax(first, 0, index_of(from.attribute), cost, Step::kEnter, 0, 0, 0, static_cast<int>(s));
    }

    std::vector<State> ended;
    for (int column = first; column <= kColumns + 1; ++column) {
      for (int phase = 0; phase < phases; ++phase) {
        for (int a = 0; a < count; ++a) {
          const Node here = node(column, phase, a);
          if (here.cost >= kInfinite) continue;
          const int attribute = attributes[a];
          const int next = column > kColumns ? kColumns + 1 : next_wrong[phase][column];
          if (next > kColumns) {
            // Nothing wrong is left on the row: an end state. After column
            // 80 the cursor is unknown (terminals differ there).
            const int node_index = static_cast<int>(&node(column, phase, a) - search.nodes.data());
            ended.push_back(State{here.cost, row, column > kColumns ? 0 : column, attribute,
                                  static_cast<int>(searches.size()), node_index});
            continue;
          }
          if (phase == 0) {
            // Erase to the end of the row, in a colour with the background
            // of the erase; the foreground it keeps does not show.
            for (int background : backgrounds) {
              const int to_phase = phase_of(background);
              const int first_text = next_wrong[to_phase][column];
              int choices[3] = {
                  attribute == kNoAttribute ? (0x07 | background) : (attribute & 0x0F) | background,
                  (target[column - 1].attribute & 0x0F) | background,
                  first_text <= kColumns ? (target[first_text - 1].attribute & 0x0F) | background
                                         : background | 0x07};
              for (int to : choices) {
                const int to_index = index_of(to);
                if (to_index >= count) continue;
                relax(column, to_phase, to_index,
                      here.cost + SgrSize(attribute, to) + static_cast<int>(kErase.size()),
                      Step::kErase, column, phase, a, -1);
              }
            }
          }
          if (next > column) {
            relax(next, phase, a, here.cost + moves.horizontal[column][next], Step::kSkip, column,
                  phase, a, -1);
          }
          const Cell cell = target[column - 1];
          const bool corner = row == kScreenRows && column == kColumns;
          // Only the model's scroll ever fills the corner, and it does not:
          // a blank there is erased. Anything else still goes out.
          if (corner && cell.character == ' ') continue;
          const int glyph = static_cast<int>(GlyphBytes(cell.character, encoding_).size());
          auto write_in = [&](int to) {
            const int to_index = index_of(to);
            if (to_index >= count) return;
            relax(column + 1, phase, to_index, here.cost + SgrSize(attribute, to) + glyph,
                  Step::kWrite, column, phase, a, -1);
          };
          write_in(cell.attribute);
          if (cell.character == ' ' && attribute != kNoAttribute) {
            write_in((attribute & 0x0F) | (cell.attribute & 0xF0));
          }
        }
      }
    }
    search.attributes = std::move(attributes);
    search.erase_backgrounds = std::move(backgrounds);
    search.entered_from = std::move(entering);
    searches.push_back(std::move(search));
    states = std::move(ended);
    // Costs only grow: a search already past a plan in hand is given up.
    int cheapest_end = kInfinite;
    for (const State& s : states) cheapest_end = std::min(cheapest_end, s.cost);
    if (cheapest_end >= give_up_at) return Plan{};
  }

  // The cursor goes where the program left it.
  int best = -1, best_cost = kInfinite;
  for (size_t s = 0; s < states.size(); ++s) {
    const int cost =
        states[s].cost + moves.Move(states[s].row, states[s].column, cursor_row, cursor_column);
    if (cost < best_cost) {
      best_cost = cost;
      best = static_cast<int>(s);
    }
  }

  // Back from the best end to the start, one row at a time, then forward
  // again to write the bytes and what the terminal then shows.
  struct Taken {
    int search;
    std::vector<int> nodes;  // node indices in order, the entered one first
    State entered_from;
  };
  std::vector<Taken> taken;
  State at = states[static_cast<size_t>(best)];
  while (at.painted_row >= 0) {
    const RowSearch& search = searches[static_cast<size_t>(at.painted_row)];
    const int phases = 1 + static_cast<int>(search.erase_backgrounds.size());
    const int count = static_cast<int>(search.attributes.size());
    Taken t{at.painted_row, {}, {}};
    int index = at.node;
    for (;;) {
      t.nodes.push_back(index);
      const Node& n = search.nodes[static_cast<size_t>(index)];
      if (n.step == Step::kEnter) {
        t.entered_from = search.entered_from[static_cast<size_t>(n.from_state)];
        break;
      }
      index = static_cast<int>(
          (static_cast<size_t>(n.from_column) * phases + n.from_phase) * count + n.from_attribute);
    }
    std::reverse(t.nodes.begin(), t.nodes.end());
    at = t.entered_from;
    taken.push_back(std::move(t));
  }
  std::reverse(taken.begin(), taken.end());

  Plan plan;
  plan.cost = best_cost;
  plan.shown = shown;
  plan.bytes = start_bytes;
  int row = start_row, column = start_column, attribute = start_attribute;
  for (const Taken& t : taken) {
    const RowSearch& search = searches[static_cast<size_t>(t.search)];
    const int phases = 1 + static_cast<int>(search.erase_backgrounds.size());
    const int count = static_cast<int>(search.attributes.size());
    auto& shown_row = plan.shown[static_cast<size_t>(search.row - 1)];
    for (int index : t.nodes) {
      const Node& n = search.nodes[static_cast<size_t>(index)];
      const int node_column = index / (phases * count);
      const int node_attribute = search.attributes[static_cast<size_t>(index % count)];
      switch (n.step) {
        case Step::kEnter: plan.bytes += Move(row, column, search.row, node_column); break;
        case Step::kSkip: plan.bytes += Horizontal(column, node_column); break;
        case Step::kErase:
          plan.bytes += Sgr(attribute, node_attribute);
          plan.bytes += kErase;
          for (int c = node_column; c <= kColumns; ++c)
            shown_row[c - 1] = Packed(' ', node_attribute);
          break;
        case Step::kWrite: {
          const Cell cell = frame[search.row - 1][node_column - 2];
          plan.bytes += Sgr(attribute, node_attribute);
          plan.bytes += GlyphBytes(cell.character, encoding_);
          shown_row[node_column - 2] = Packed(cell.character, node_attribute);
          break;
        }
        case Step::kNone: break;
      }
      row = search.row;
      column = node_column > kColumns ? 0 : node_column;
      attribute = node_attribute;
    }
  }
  plan.bytes += Move(row, column, cursor_row, cursor_column);
  // The search counted what the bytes cost; when it did not, the count (used
  // to choose between a clear and none) is put right.
  plan.cost = static_cast<int>(plan.bytes.size());
  plan.row = cursor_row;
  plan.column = cursor_column;
  plan.attribute = attribute;
  return plan;
}

}  // namespace tolvar
