#include "platform/frame_renderer.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace tolvar {
namespace {

// A small ANSI terminal: enough of one to replay what the renderer sends
// (cursor moves, CR, LF, erase to end of line, clear, SGR) onto 80x25 cells.
// It keeps the PC attribute each cell was drawn in, so colours are checked
// as the program meant them. Anything it does not know is an error.
class Replay {
 public:
  explicit Replay(TerminalEncoding encoding) : encoding_(encoding) {
    for (auto& row : cells_) row.fill(Cell{'?', 0x00});  // the host's screen: anything
  }

  // "" or what went wrong.
  std::string Feed(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const auto byte = static_cast<unsigned char>(bytes[at]);
      if (byte == 0x1b) {
        std::string error = Escape(bytes, at);
        if (!error.empty()) return error;
      } else if (byte == '\r') {
        column_ = 1;
        ++at;
      } else if (byte == '\n') {
        if (row_ == 0) return "LF with an unknown cursor";
        if (row_ == 25) return "LF on row 25 scrolls";
        ++row_;
        ++at;
      } else {
        if (row_ == 0 || column_ == 0) return "glyph with an unknown cursor";
        if (attribute_ < 0) return "glyph with an unknown colour";
        if (row_ == 25 && column_ == 80) ++corner_writes_;
        uint8_t character = 0;
        if (encoding_ == TerminalEncoding::kCp437) {
          if (byte < 0x20 || byte == 0x7F) return "control byte " + std::to_string(byte);
          character = byte;
          ++at;
        } else {
          size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
          if (byte < 0x20 || byte == 0x7F) return "control byte " + std::to_string(byte);
          bool found = false;
          for (int c = 0; c < 256 && !found; ++c) {
            if (Cp437ToUtf8(static_cast<uint8_t>(c)) ==
                std::string_view(bytes).substr(at, length)) {
              character = static_cast<uint8_t>(c == 0 ? ' ' : c);
              found = true;
            }
          }
          if (!found) return "unknown glyph at byte " + std::to_string(at);
          at += length;
        }
        cells_[row_ - 1][column_ - 1] = Cell{character, static_cast<uint8_t>(attribute_)};
        // Past column 80 terminals differ: the cursor is not known.
        if (++column_ > 80) row_ = column_ = 0;
      }
    }
    return "";
  }

  // Whether the cells and cursor are those of `frame`, each cell as its glyph
  // looks (0 is a blank in UTF-8; CP437's control codes are the stand-in);
  // blanks compare by background and blink only, since they show no
  // foreground.
  ::testing::AssertionResult Shows(const Frame& frame, int cursor_row, int cursor_column) const {
    for (int r = 0; r < 25; ++r) {
      for (int c = 0; c < 80; ++c) {
        Cell want = frame[r][c];
        const Cell have = cells_[r][c];
        if (encoding_ == TerminalEncoding::kUtf8 && want.character == 0) want.character = ' ';
        if (encoding_ == TerminalEncoding::kCp437 &&
            (want.character < 0x20 || want.character == 0x7F)) {
          want.character = kCp437ControlStandIn;
        }
        const bool blank = want.character == ' ' && have.character == ' ';
        if (blank ? (want.attribute & 0xF0) != (have.attribute & 0xF0) : !(want == have)) {
          return ::testing::AssertionFailure()
                 << "cell " << r + 1 << "," << c + 1 << ": wanted " << int(want.character) << "/"
                 << int(want.attribute) << ", shows " << int(have.character) << "/"
                 << int(have.attribute);
        }
      }
    }
    if (row_ != cursor_row || column_ != cursor_column) {
      return ::testing::AssertionFailure() << "cursor " << row_ << "," << column_;
    }
    return ::testing::AssertionSuccess();
  }

  int corner_writes() const { return corner_writes_; }

 private:
  std::string Escape(const std::string& bytes, size_t& at) {
    if (at + 1 >= bytes.size() || bytes[at + 1] != '[') return "ESC without [";
    size_t end = at + 2;
    std::vector<int> params;
    std::string number;
    bool any = false;
    while (end < bytes.size() &&
           (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';')) {
      if (bytes[end] == ';') {
        params.push_back(number.empty() ? -1 : std::stoi(number));
        number.clear();
      } else {
        number += bytes[end];
      }
      any = true;
      ++end;
    }
    if (any) params.push_back(number.empty() ? -1 : std::stoi(number));
    if (end >= bytes.size()) return "unfinished sequence";
    const char final = bytes[end];
    at = end + 1;
    const int count = params.empty() ? 1 : params[0];
    switch (final) {
      case 'H':
        row_ = params.empty() ? 1 : params[0];
        column_ = params.size() > 1 ? params[1] : 1;
        return row_ >= 1 && row_ <= 25 && column_ >= 1 && column_ <= 80 ? "" : "H off the screen";
      case 'A':
      case 'B':
      case 'C':
      case 'D':
        if (row_ == 0 || column_ == 0) return "relative move with an unknown cursor";
        if (final == 'A') row_ -= count;
        if (final == 'B') row_ += count;
        if (final == 'C') column_ += count;
        if (final == 'D') column_ -= count;
        return row_ >= 1 && row_ <= 25 && column_ >= 1 && column_ <= 80 ? ""
                                                                        : "move off the screen";
      case 'K':
        if (row_ == 0 || column_ == 0) return "K with an unknown cursor";
        if (attribute_ < 0) return "K with an unknown colour";
        for (int c = column_; c <= 80; ++c)
          cells_[row_ - 1][c - 1] = Cell{' ', static_cast<uint8_t>(attribute_)};
        return "";
      case 'J':
        if (params != std::vector<int>{2}) return "J other than 2J";
        if (attribute_ < 0) return "clear with an unknown colour";
        for (auto& row : cells_) row.fill(Cell{' ', static_cast<uint8_t>(attribute_)});
        return "";
      case 'm': return Sgr(params);
      default: return std::string("final byte ") + final;
    }
  }

  // The PC attribute the SGR leaves; a UTF-8 terminal resets to colours of
  // its own, so there a reset leaves them unknown until both are given.
  std::string Sgr(const std::vector<int>& params) {
    static constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // ANSI digit to PC colour
    int attribute = attribute_ < 0 ? 0 : attribute_;
    bool foreground_known = attribute_ >= 0, background_known = attribute_ >= 0;
    for (int p : params) {
      if (p == 0) {
        attribute = 0x07;
        foreground_known = background_known = encoding_ == TerminalEncoding::kCp437;
      } else if (p == 1 && encoding_ == TerminalEncoding::kCp437) {
        attribute |= 0x08;
      } else if (p == 5) {
        attribute |= 0x80;
      } else if (p == 25 && encoding_ == TerminalEncoding::kUtf8) {
        attribute &= ~0x80;
      } else if (p >= 30 && p <= 37) {
        attribute =
            (attribute & 0xF8 & (encoding_ == TerminalEncoding::kUtf8 ? 0xF7 : 0xFF)) | kPc[p - 30];
        foreground_known = true;
      } else if (p >= 90 && p <= 97 && encoding_ == TerminalEncoding::kUtf8) {
        attribute = (attribute & 0xF0) | 0x08 | kPc[p - 90];
        foreground_known = true;
      } else if (p >= 40 && p <= 47) {
        attribute = (attribute & 0x8F) | (kPc[p - 40] << 4);
        background_known = true;
      } else {
        return "SGR " + std::to_string(p);
      }
    }
    attribute_ = foreground_known && background_known ? attribute : -1;
    return "";
  }

  TerminalEncoding encoding_;
  std::array<std::array<Cell, 80>, 25> cells_;
  int row_ = 0, column_ = 0;
  int attribute_ = -1;
  int corner_writes_ = 0;
};

Frame Filled(Cell cell) {
  Frame frame;
  for (auto& row : frame) row.fill(cell);
  return frame;
}

void Put(Frame& frame, int row, int column, std::string_view text, uint8_t attribute) {
  for (char c : text) frame[row - 1][column++ - 1] = Cell{static_cast<uint8_t>(c), attribute};
}

// A screen of the door's kind: a banner, labels and values, a command bar.
Frame Menu(int highlighted, uint8_t background = 0x00) {
  Frame frame = Filled(Cell{' ', static_cast<uint8_t>(0x07 | background)});
  Put(frame, 1, 10, std::string(60, '\xDC'), 0x0C);
  Put(frame, 2, 25, "-=- Tolvar Sysop Menu -=-", 0x1F);
  Put(frame, 3, 10, std::string(60, '\xDF'), 0x0C);
  Put(frame, 5, 2, "Balance: ", 0x0B);
  Put(frame, 5, 11, "120", 0x8E);  // blinking yellow
  const char* items[] = {"View", "Edit", "Stats", "Quit"};
  int column = 11;
  Put(frame, 24, 1, "Command: ", 0x0A);
  for (int i = 0; i < 4; ++i) {
    const std::string item = std::string(" ") + items[i] + " ";
    Put(frame, 24, column, item, i == highlighted ? 0x70 : 0x0F);
    column += static_cast<int>(item.size());
  }
  return frame;
}

struct Paint {
  const char* name;
  std::function<Frame()> before, after;
  int cursor_row, cursor_column;
};

const Paint kPaints[] = {
    {"a highlight move", [] { return Menu(0); }, [] { return Menu(1); }, 24, 80},
    {"another background", [] { return Menu(2); }, [] { return Menu(2, 0x10); }, 1, 1},
    {"text made shorter",
     [] {
       Frame f = Menu(0);
       Put(f, 25, 1, "List user records and balances", 0x03);
       return f;
     },
     [] {
       Frame f = Menu(0);
       Put(f, 25, 1, "Quit", 0x03);
       return f;
     },
     25, 5},
    {"a blank screen", [] { return Menu(3); },
     [] {
       return Filled(Cell{' ', 0x07});
     },
     1, 1},
    {"glyphs of the low codes",
     [] {
       return Filled(Cell{' ', 0x07});
     },
     [] {
       Frame f = Filled(Cell{' ', 0x07});
       for (int c = 0; c < 32; ++c)
         f[9][c] = Cell{static_cast<uint8_t>(c), static_cast<uint8_t>(c + 1)};
       f[9][40] = Cell{0x7F, 0x4E};
       return f;
     },
     11, 1},
    {"the last column and the corner",
     [] {
       return Filled(Cell{' ', 0x07});
     },
     [] {
       Frame f = Filled(Cell{' ', 0x07});
       for (int r = 1; r <= 24; ++r) Put(f, r, 80, "|", 0x0E);
       f[24][79] = Cell{' ', 0x40};  // a red blank in the corner: only an erase paints it
       return f;
     },
     12, 40},
};

class FrameRendererTest : public ::testing::TestWithParam<TerminalEncoding> {};

// Painted over the frame before it, every frame comes out exactly, with the
// cursor where it was asked for, and the corner never takes a glyph.
TEST_P(FrameRendererTest, APaintingOverThePreviousFrameShowsTheNewOne) {
  const TerminalEncoding encoding = GetParam();
  for (const Paint& p : kPaints) {
    SCOPED_TRACE(p.name);
    FrameRenderer renderer(encoding);
    Replay terminal(encoding);
    ASSERT_EQ(terminal.Feed(renderer.Paint(p.before(), 1, 1)), "");
    ASSERT_TRUE(terminal.Shows(p.before(), 1, 1));
    const std::string bytes = renderer.Paint(p.after(), p.cursor_row, p.cursor_column);
    ASSERT_EQ(terminal.Feed(bytes), "");
    EXPECT_TRUE(terminal.Shows(p.after(), p.cursor_row, p.cursor_column));
    EXPECT_EQ(terminal.corner_writes(), 0);
    // The same frame again costs nothing.
    EXPECT_EQ(renderer.Paint(p.after(), p.cursor_row, p.cursor_column), "");
  }
}

// Random frames over random frames: the replay must always match.
TEST_P(FrameRendererTest, RandomFramesComeOutExactly) {
  const TerminalEncoding encoding = GetParam();
  std::mt19937 random(7);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  FrameRenderer renderer(encoding);
  Replay terminal(encoding);
  Frame frame = Filled(Cell{' ', 0x07});
  for (int round = 0; round < 60; ++round) {
    // Some rounds change a little, some a lot.
    const int changes = pick(0, 1) ? pick(1, 20) : pick(100, 2000);
    for (int i = 0; i < changes; ++i) {
      const int row = pick(1, 25), column = pick(1, 80);
      const bool blank = pick(0, 2) == 0 || (row == 25 && column == 80);
      frame[row - 1][column - 1] =
          Cell{static_cast<uint8_t>(blank ? ' ' : pick(0, 255)),
               static_cast<uint8_t>(pick(0, 3) == 0 ? pick(0, 255) : 0x07 | (pick(0, 1) << 4))};
    }
    const int row = pick(1, 25), column = pick(1, 80);
    const std::string bytes = renderer.Paint(frame, row, column);
    // The search's count decides between a clear and none: it must be exact.
    ASSERT_EQ(static_cast<size_t>(renderer.planned_bytes()), bytes.size()) << "round " << round;
    ASSERT_EQ(terminal.Feed(bytes), "") << "round " << round;
    ASSERT_TRUE(terminal.Shows(frame, row, column)) << "round " << round;
    ASSERT_EQ(terminal.corner_writes(), 0) << "round " << round;
  }
}

// A frame that shares little with the one before goes out after a clear; one
// that shares much goes out as its difference alone.
TEST_P(FrameRendererTest, AClearOnlyWhereItIsCheaper) {
  const TerminalEncoding encoding = GetParam();
  FrameRenderer renderer(encoding);
  Replay terminal(encoding);
  const Frame menu = Menu(0);
  const std::string first = renderer.Paint(menu, 1, 1);
  EXPECT_NE(first.find("\x1b[2J"), std::string::npos) << "an unknown screen is cleared";
  ASSERT_EQ(terminal.Feed(first), "");

  Frame full = Filled(Cell{' ', 0x07});
  for (int r = 1; r <= 24; ++r) Put(full, r, 1, std::string(80, 'A' + r % 26), 0x0E);
  ASSERT_EQ(terminal.Feed(renderer.Paint(full, 1, 1)), "");

  Frame sparse = Filled(Cell{' ', 0x17});
  Put(sparse, 12, 30, "nearly empty", 0x1F);
  const std::string cleared = renderer.Paint(sparse, 1, 1);
  EXPECT_NE(cleared.find("\x1b[2J"), std::string::npos);
  EXPECT_LT(cleared.size(), 60u);
  ASSERT_EQ(terminal.Feed(cleared), "");
  ASSERT_TRUE(terminal.Shows(sparse, 1, 1));

  Frame one_more = sparse;
  Put(one_more, 12, 42, "!", 0x1F);
  const std::string difference = renderer.Paint(one_more, 12, 43);
  EXPECT_EQ(difference, "\x1b[12;42H!");  // still in the colour of the text before
  ASSERT_EQ(terminal.Feed(difference), "");
  EXPECT_TRUE(terminal.Shows(one_more, 12, 43));
}

// What the program never spoke of stays the host's; what it wrote is painted.
TEST_P(FrameRendererTest, CellsNotSpokenOfAreLeftAlone) {
  const TerminalEncoding encoding = GetParam();
  FrameRenderer renderer(encoding);
  Frame frame = Filled(Cell{' ', 0x07});
  Put(frame, 3, 5, "hi", 0x07);
  FrameRenderer::Mask spoken{};
  spoken[2][4] = spoken[2][5] = true;
  EXPECT_EQ(renderer.Paint(frame, 3, 7, &spoken), encoding == TerminalEncoding::kUtf8
                                                      ? "\x1b[3;5H\x1b[0;37;40mhi"
                                                      : "\x1b[3;5H\x1b[0mhi");
}

// A scroll goes out as a line feed on row 25 after the rows are painted, so
// the top row leaves into the terminal's scrollback.
TEST_P(FrameRendererTest, AScrollIsALineFeedOnTheLastRow) {
  const TerminalEncoding encoding = GetParam();
  FrameRenderer renderer(encoding);
  Frame frame = Filled(Cell{' ', 0x07});
  renderer.Paint(frame, 1, 1);
  Put(frame, 25, 1, "last", 0x07);
  const std::string bytes = renderer.ScrollUp(frame, 0x07, nullptr);
  EXPECT_EQ(bytes, "\x1b[25Hlast\r\n\x1b[K");
}

INSTANTIATE_TEST_SUITE_P(Encodings, FrameRendererTest,
                         ::testing::Values(TerminalEncoding::kUtf8, TerminalEncoding::kCp437),
                         [](const ::testing::TestParamInfo<TerminalEncoding>& info) {
                           return std::string(info.param == TerminalEncoding::kUtf8 ? "Utf8"
                                                                                    : "Cp437");
                         });

}  // namespace
}  // namespace tolvar
