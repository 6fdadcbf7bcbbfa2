#include "platform/frame_renderer.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "testing/ansi_replay.h"

namespace tolvar {
namespace {

// The renderer paints onto whatever the host left on the screen.
testing::AnsiReplay OnTheHostsScreen(TerminalEncoding encoding) {
  return testing::AnsiReplay(encoding, false, testing::AnsiReplay::Start::kHostScreen);
}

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
    testing::AnsiReplay terminal = OnTheHostsScreen(encoding);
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
  testing::AnsiReplay terminal = OnTheHostsScreen(encoding);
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
  testing::AnsiReplay terminal = OnTheHostsScreen(encoding);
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
