#include "platform/ansi_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/screen.h"
#include "testing/ansi_replay.h"

namespace tolvar {
namespace {

using testing::AnsiReplay;
using testing::DecodeUtf8;

// A Screen rendered by a real AnsiTerminal into a temporary file.
class Rendered {
 public:
  explicit Rendered(TerminalEncoding encoding)
      : file_(std::tmpfile()), terminal_(fileno(file_), encoding, signals_), screen_(&terminal_) {}
  ~Rendered() { std::fclose(file_); }

  Screen& screen() { return screen_; }
  AnsiTerminal& terminal() { return terminal_; }
  SignalFlags& signals() { return signals_; }

  // Flushes the screen and returns the bytes written since the last call.
  std::string Take() {
    screen_.Flush();
    return Written();
  }

  // The bytes written since the last call, without a flush.
  std::string Written() {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = pread(fileno(file_), buffer, sizeof buffer, read_)) > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
      read_ += n;
    }
    return bytes;
  }

 private:
  FILE* file_;
  SignalFlags signals_;
  AnsiTerminal terminal_;
  Screen screen_;
  off_t read_ = 0;
};

uint8_t ExpectedGlyph(uint8_t character, TerminalEncoding encoding) {
  if (encoding == TerminalEncoding::kCp437) {
    return character < 0x20 || character == 0x7F ? kCp437ControlStandIn : character;
  }
  return character == 0 ? ' ' : character;
}

// Every cell of the decoded terminal looks like the model, and the cursor is
// where the model has it. A blank shows no foreground, so for blanks only the
// background and the blink bit count.
::testing::AssertionResult SameAsModel(const AnsiReplay& decoder, const Screen& screen,
                                       TerminalEncoding encoding) {
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const Cell model = screen.At(row, column);
      const Cell shown = decoder.At(row, column);
      const uint8_t glyph = ExpectedGlyph(model.character, encoding);
      const uint8_t mask = glyph == ' ' ? 0xF0 : 0xFF;
      if (shown.character != glyph || (shown.attribute & mask) != (model.attribute & mask)) {
        return ::testing::AssertionFailure()
               << "cell " << row << "," << column << ": model " << int(model.character) << "/"
               << int(model.attribute) << ", terminal " << int(shown.character) << "/"
               << int(shown.attribute);
      }
    }
  }
  if (decoder.row() != screen.WhereY() || decoder.column() != screen.WhereX()) {
    return ::testing::AssertionFailure() << "cursor " << decoder.row() << "," << decoder.column()
                                         << ", model " << screen.WhereY() << "," << screen.WhereX();
  }
  return ::testing::AssertionSuccess();
}

// Each session runs in both encodings, against both kinds of corner wrap.
class TerminalSessionTest : public ::testing::TestWithParam<std::tuple<TerminalEncoding, bool>> {};

TEST_P(TerminalSessionTest, DecodedBytesReproduceTheModel) {
  // Named copies, not a structured binding: the lambda below captures them.
  const TerminalEncoding encoding = std::get<0>(GetParam());
  const bool wraps_at_once = std::get<1>(GetParam());
  Rendered rendered(encoding);
  Screen& screen = rendered.screen();
  AnsiReplay decoder(encoding, wraps_at_once);
  auto check = [&](const char* step) {
    const std::string error = decoder.Feed(rendered.Take());
    ASSERT_EQ(error, "") << step;
    ASSERT_TRUE(SameAsModel(decoder, screen, encoding)) << step;
  };

  screen.SetBackground(1);
  screen.ClearScreen();
  check("clear in blue");

  screen.SetForeground(14);
  screen.Write("Yellow on blue ");
  screen.SetForeground(12);
  screen.WriteNumber(-42, 6);
  screen.SetForeground(7);
  screen.SetBackground(0);
  screen.WriteLine();
  screen.GotoXY(75, 3);
  screen.Write("across the edge");  // wraps to row 4
  screen.GotoXY(1, 6);
  // A name that holds a clear-screen, a title change and line controls.
  screen.Write(std::string("Name\x1b[2J\x1b]0;pwned\x07\r\n\b\t\x00!", 21));
  check("text, wrap and control bytes");

  for (int c = 0; c < 256; ++c) {
    screen.GotoXY(1 + c % 64, 8 + c / 64);
    screen.SetForeground(c);  // every foreground, blink included
    screen.SetBackground(c % 8);
    screen.WriteChar(static_cast<uint8_t>(c));
  }
  check("every byte in every colour");

  screen.GotoXY(40, 9);
  screen.SetBackground(4);
  screen.ClearToEndOfLine();
  screen.SetForeground(15);
  screen.GotoXY(10, 1);
  screen.Write("bold");
  screen.SetForeground(7);
  screen.Write("plain");
  screen.SetForeground(31);
  screen.Write("blink");
  screen.SetForeground(3);
  screen.Write("steady");
  check("clear to end of line and bold/blink off");

  screen.GotoXY(78, 25);
  screen.SetBackground(2);
  screen.Write("wxyz");  // the corner, then the scroll, then "z" on the new row
  check("scroll by wrap on row 25");
  screen.SetBackground(5);
  screen.WriteLine();
  screen.WriteLine();
  check("scroll by line end on row 25");

  screen.GotoXY(80, 12);
  screen.Write("!");
  screen.GotoXY(80, 24);
  screen.Write("?");
  screen.ClearToEndOfLine();
  check("after column 80");
}

// Random operations, compared after every flush: catches what the scripted
// session did not think of.
TEST_P(TerminalSessionTest, RandomSessionsMatchTheModel) {
  const auto [encoding, wraps_at_once] = GetParam();
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    Rendered rendered(encoding);
    Screen& screen = rendered.screen();
    AnsiReplay decoder(encoding, wraps_at_once);
    for (int step = 0; step < 400; ++step) {
      switch (pick(0, 9)) {
        case 0: screen.GotoXY(pick(1, 80), pick(1, 25)); break;
        case 1: screen.SetForeground(pick(0, 255)); break;
        case 2: screen.SetBackground(pick(-2, 17)); break;
        case 3: {
          std::string text(static_cast<size_t>(pick(1, 100)), ' ');
          for (char& c : text) c = static_cast<char>(pick(0, 255));
          screen.Write(text);
          break;
        }
        case 4: screen.WriteNumber(pick(-99999, 99999), pick(0, 8)); break;
        case 5: screen.WriteLine(); break;
        case 6: screen.ClearToEndOfLine(); break;
        case 7:
          if (pick(0, 9) == 0) screen.ClearScreen();
          break;
        case 8: screen.Write(std::string(static_cast<size_t>(pick(1, 30)), 'x')); break;
        case 9: {
          const std::string error = decoder.Feed(rendered.Take());
          ASSERT_EQ(error, "") << "seed " << seed << " step " << step;
          ASSERT_TRUE(SameAsModel(decoder, screen, encoding))
              << "seed " << seed << " step " << step;
          break;
        }
      }
    }
    ASSERT_EQ(decoder.Feed(rendered.Take()), "") << "seed " << seed;
    ASSERT_TRUE(SameAsModel(decoder, screen, encoding)) << "seed " << seed;
  }
}

}  // namespace
// Encodings by name in test listings (found by lookup in the enum's namespace).
static void PrintTo(TerminalEncoding encoding, std::ostream* os) {
  *os << (encoding == TerminalEncoding::kUtf8 ? "UTF-8" : "CP437");
}
namespace {
INSTANTIATE_TEST_SUITE_P(
    EncodingsAndWraps, TerminalSessionTest,
    ::testing::Combine(::testing::Values(TerminalEncoding::kUtf8, TerminalEncoding::kCp437),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<TerminalEncoding, bool>>& info) {
      const bool utf8 = std::get<0>(info.param) == TerminalEncoding::kUtf8;
      return std::string(utf8 ? "Utf8" : "Cp437") +
             (std::get<1>(info.param) ? "WrapAtOnce" : "PendingWrap");
    });

// The shortest exact SGR in each encoding. A CP437 (ANSI-BBS) terminal is
// grey on black after a reset, shows the bright colours as bold and knows no
// bold or blink off; a UTF-8 (modern) one has bright colours of their own
// (90-97, never bold), knows 25 and has unknown colours after a reset.
TEST(AnsiTerminalTest, AttributeChangesTakeTheShortestExactForm) {
  const struct {
    int from;  // -1: the first output, colours unknown
    uint8_t to;
    const char* utf8;
    const char* cp437;
  } cases[] = {
      {0x07, 0x07, "", ""},
      {0x07, 0x0E, "\x1b[93m", "\x1b[1;33m"},  // yellow: bright, or bold brown
      {0x1E, 0x1C, "\x1b[91m", "\x1b[31m"},    // light red keeps blue (and bold)
      {0x17, 0x47, "\x1b[41m", "\x1b[41m"},    // PC red background is ANSI 1
      {0x07, 0x03, "\x1b[36m", "\x1b[36m"},    // PC cyan is ANSI 6
      {0x07, 0x87, "\x1b[5m", "\x1b[5m"},
      {0x07, 0x79, "\x1b[94;47m", "\x1b[1;34;47m"},
      {0x07, 0x08, "\x1b[90m", "\x1b[1;30m"},  // dark grey
      {0x0F, 0x07, "\x1b[37m", "\x1b[0m"},     // bright to dim
      {0x0E, 0x07, "\x1b[37m", "\x1b[0m"},
      {0x0F, 0x0E, "\x1b[93m", "\x1b[33m"},  // bright to bright
      {0x0F, 0x03, "\x1b[36m", "\x1b[0;36m"},
      {0x9E, 0x1E, "\x1b[25m", "\x1b[0;1;33;44m"},  // blink off keeps the colours
      {0x8F, 0x07, "\x1b[25;37m", "\x1b[0m"},
      {0x87, 0x0F, "\x1b[25;97m", "\x1b[0;1m"},
      {0x1F, 0x07, "\x1b[37;40m", "\x1b[0m"},
      {0x1E, 0x07, "\x1b[37;40m", "\x1b[0m"},
      {0x9E, 0x07, "\x1b[0;37;40m", "\x1b[0m"},  // the reset is shorter in both
      {-1, 0x07, "\x1b[0;37;40m", "\x1b[0m"},
      {-1, 0x0B, "\x1b[0;96;40m", "\x1b[0;1;36m"},  // bright cyan on black
      {-1, 0x9C, "\x1b[0;5;91;44m", "\x1b[0;1;5;31;44m"},
  };
  for (TerminalEncoding encoding : {TerminalEncoding::kUtf8, TerminalEncoding::kCp437}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << (encoding == TerminalEncoding::kUtf8 ? "UTF-8 " : "CP437 ") << c.from
                   << " to " << int(c.to));
      Rendered rendered(encoding);
      Screen& screen = rendered.screen();
      AnsiReplay decoder(encoding);
      std::string bytes;
      if (c.from >= 0) {
        screen.set_attribute(static_cast<uint8_t>(c.from));
        screen.Write("a");
        bytes = rendered.Take();
      }
      const size_t before = bytes.size();
      screen.set_attribute(c.to);
      screen.Write("b");
      bytes += rendered.Take();
      const std::string sgr = encoding == TerminalEncoding::kUtf8 ? c.utf8 : c.cp437;
      // The first output also places the cursor, which is unknown until then.
      EXPECT_EQ(bytes.substr(before), (c.from >= 0 ? "" : "\x1b[H") + sgr + "b");
      // The decoder agrees on what the bytes show.
      ASSERT_EQ(decoder.Feed(bytes), "");
      EXPECT_EQ(decoder.At(1, c.from >= 0 ? 2 : 1), (Cell{'b', c.to}));
    }
  }
}

// A blank shows only its background: it goes out in the current foreground
// when that needs the shorter SGR, and never costs an SGR when only the
// foreground would change.
TEST(AnsiTerminalTest, BlanksIgnoreTheForeground) {
  Rendered rendered(TerminalEncoding::kUtf8);
  Screen& screen = rendered.screen();
  screen.set_attribute(0x1F);
  screen.Write("a");
  rendered.Take();
  screen.set_attribute(0x1E);
  screen.Write(" ");  // same background: no SGR
  screen.set_attribute(0x0E);
  screen.Write(" ");  // black background only
  screen.set_attribute(0x0F);
  screen.Write("D");  // the foreground kept for the blank fits
  EXPECT_EQ(rendered.Take(), " \x1b[40m D");
}

// Clearing to the end of a row and writing over it sends the erase only for
// what the new text leaves. The rows are painted top to bottom, so the bytes
// need not follow the program's order; each case gives what painting in that
// order took, which the painting must reproduce the screen within.
TEST(AnsiTerminalTest, AnEraseWaitsForTheTextWrittenOverIt) {
  const struct {
    const char* name;
    const char* old_text;
    int clear_column, write_column;
    const char* new_text;
    const char* in_program_order;  // from the cursor at 15,1 to the "x" at 16,10
  } cases[] = {
      {"shorter text", "Withdraw time from your account", 1, 1, "Deposit time to your account",
       "Deposit time to your account\x1b[K\x1b[16;10Hx"},
      {"longer text", "Deposit time to your account", 1, 1, "Withdraw time from your account",
       "Withdraw time from your account\x1b[16;10Hx"},
      {"the same text", "Tolvar Statistics", 1, 1, "Tolvar Statistics", "\x1b[16;10Hx"},
      {"nothing written", "Quit to BBS", 1, 0, "", "\x1b[K\x1b[16;10Hx"},
      {"clear past the text", "Quit", 10, 0, "", "\x1b[16;10Hx"},
      // Old text skipped over: one erase and the new text again beats blanks.
      {"text skipped over", "0123456789ABCDEF", 1, 11, "XY",
       "\x1b[10CXY\r\x1b[K\x1b[10CXY\x1b[16;10Hx"},
  };
  for (TerminalEncoding encoding : {TerminalEncoding::kUtf8, TerminalEncoding::kCp437}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Rendered rendered(encoding);
      Screen& screen = rendered.screen();
      AnsiReplay decoder(encoding);
      screen.set_attribute(0x0B);
      screen.ClearScreen();
      screen.GotoXY(1, 15);
      screen.Write(c.old_text);
      screen.GotoXY(1, 15);
      std::string bytes = rendered.Take();
      const size_t before = bytes.size();
      screen.GotoXY(c.clear_column, 15);
      screen.ClearToEndOfLine();
      if (c.write_column > 0) {
        screen.GotoXY(c.write_column, 15);
        screen.Write(c.new_text);
      }
      screen.GotoXY(10, 16);
      screen.Write("x");
      bytes += rendered.Take();
      EXPECT_LE(bytes.size() - before, std::string(c.in_program_order).size())
          << bytes.substr(before);
      ASSERT_EQ(decoder.Feed(bytes), "");
      EXPECT_TRUE(SameAsModel(decoder, screen, encoding));
    }
  }
}

// The owed erase goes out with the flush, in the cleared background, and a
// clear screen makes it unneeded.
TEST(AnsiTerminalTest, AnOwedEraseIsSettledByTheFlushAndDroppedByAClearScreen) {
  Rendered rendered(TerminalEncoding::kUtf8);
  Screen& screen = rendered.screen();
  AnsiReplay decoder(TerminalEncoding::kUtf8);
  screen.set_attribute(0x07);
  screen.ClearScreen();
  screen.Write("some old words");
  std::string bytes = rendered.Take();
  screen.GotoXY(5, 1);
  screen.SetBackground(4);
  screen.ClearToEndOfLine();
  screen.Write("new");
  const std::string settled = rendered.Take();
  EXPECT_EQ(settled, "\x1b[10D\x1b[41m\x1b[Knew");
  bytes += settled;
  ASSERT_EQ(decoder.Feed(bytes), "");
  EXPECT_TRUE(SameAsModel(decoder, screen, TerminalEncoding::kUtf8));
  screen.GotoXY(1, 2);
  screen.Write("more");
  screen.GotoXY(1, 2);
  rendered.Take();
  screen.ClearToEndOfLine();
  screen.ClearScreen();
  EXPECT_EQ(rendered.Take().find("\x1b[K"), std::string::npos);
}

// A clear of a screen that shows only blanks of the same background sends
// nothing, and what follows still lands where the model has it; a clear in
// another background, or of a screen with text, is sent.
TEST(AnsiTerminalTest, AClearOfABlankScreenSendsNothing) {
  Rendered rendered(TerminalEncoding::kUtf8);
  Screen& screen = rendered.screen();
  AnsiReplay decoder(TerminalEncoding::kUtf8);
  screen.set_attribute(0x07);
  screen.ClearScreen();
  std::string bytes = rendered.Take();
  EXPECT_NE(bytes.find("\x1b[2J"), std::string::npos);
  screen.GotoXY(30, 12);
  screen.ClearScreen();
  screen.set_attribute(0x0E);  // another foreground: blanks look the same
  screen.ClearScreen();
  EXPECT_EQ(rendered.Take(), "");
  screen.Write("here");
  std::string after = rendered.Take();
  EXPECT_EQ(after.find("\x1b[2J"), std::string::npos);
  bytes += after;
  screen.set_attribute(0x17);  // a blue background must be painted
  screen.ClearScreen();
  after = rendered.Take();
  EXPECT_NE(after.find("\x1b[2J"), std::string::npos);
  screen.ClearScreen();
  EXPECT_EQ(rendered.Take(), "");
  screen.Write("there");
  bytes += after + rendered.Take();
  ASSERT_EQ(decoder.Feed(bytes), "");
  EXPECT_TRUE(SameAsModel(decoder, screen, TerminalEncoding::kUtf8));
}

TEST(AnsiTerminalTest, CursorMovesTakeTheShortestForm) {
  const struct {
    int column, row;  // where the next character goes, after "ab" at 10,5
    const char* move;
  } cases[] = {
      {12, 5, ""},  // just behind
      {1, 5, "\r"},        {1, 6, "\r\n"},        {4, 6, "\r\n\x1b[3C"},   {13, 5, "\x1b[C"},
      {30, 5, "\x1b[18C"}, {9, 5, "\x1b[3D"},     {3, 5, "\x1b[9D"},       {2, 5, "\r\x1b[C"},
      {1, 1, "\x1b[H"},    {1, 20, "\x1b[20H"},   {40, 20, "\x1b[20;40H"}, {12, 4, "\x1b[A"},
      {12, 8, "\x1b[3B"},  {11, 7, "\x1b[7;11H"},  // as long as "ESC[2B ESC[D"
  };
  for (const auto& c : cases) {
    Rendered rendered(TerminalEncoding::kUtf8);
    Screen& screen = rendered.screen();
    screen.GotoXY(10, 5);
    screen.Write("ab");
    rendered.Take();
    screen.GotoXY(c.column, c.row);
    screen.Write("c");
    EXPECT_EQ(rendered.Take(), std::string(c.move) + "c") << c.column << "," << c.row;
  }
}

TEST(AnsiTerminalTest, CellsTheTerminalAlreadyShowsAreNotSentAgain) {
  Rendered rendered(TerminalEncoding::kUtf8);
  Screen& screen = rendered.screen();
  auto draw = [&screen] {
    screen.GotoXY(1, 3);
    screen.SetForeground(7);
    screen.SetBackground(0);
    screen.Write("               Label: ");  // leading blanks on the cleared black
    screen.SetForeground(11);
    screen.Write("value");
    screen.SetBackground(1);
    screen.GotoXY(10, 5);
    screen.Write("  on blue  ");
  };
  screen.ClearScreen();
  draw();
  const std::string first = rendered.Take();
  EXPECT_EQ(first.find("      "), std::string::npos) << "blanks on black were sent";
  // The same picture again: nothing but the cursor move back.
  draw();
  const std::string again = rendered.Take();
  EXPECT_LE(again.size(), 8u) << again;
  // A gap of one blank is cheaper sent than skipped.
  screen.SetBackground(0);
  screen.GotoXY(1, 7);
  screen.Write("a");
  screen.GotoXY(3, 7);
  screen.Write("b");
  const std::string gap = rendered.Take();
  EXPECT_NE(gap.find("a b"), std::string::npos) << gap;
  // Clearing what is already blank sends nothing.
  screen.GotoXY(40, 20);
  screen.SetBackground(2);
  screen.ClearToEndOfLine();
  rendered.Take();
  screen.GotoXY(40, 20);
  screen.ClearToEndOfLine();
  EXPECT_EQ(rendered.Take(), "");
}

TEST(AnsiTerminalTest, AfterColumn80TheNextCharacterIsPlacedExplicitly) {
  Rendered rendered(TerminalEncoding::kUtf8);
  Screen& screen = rendered.screen();
  screen.Write("x");
  rendered.Take();
  screen.GotoXY(79, 3);
  screen.Write("abc");  // the model's cursor wraps to 1,4 after "b"
  EXPECT_EQ(rendered.Take(), "\x1b[3;79Hab\x1b[4Hc");
}

TEST(AnsiTerminalTest, ContiguousTextNeedsNoMovesAndFlushWritesOnce) {
  Rendered rendered(TerminalEncoding::kUtf8);
  Screen& screen = rendered.screen();
  rendered.Take();
  screen.GotoXY(1, 5);
  screen.SetForeground(10);
  for (int i = 0; i < 8; ++i) screen.Write("0123456789");
  screen.GotoXY(1, 6);
  screen.Write("next");
  const uint64_t calls = rendered.terminal().write_calls();
  const std::string bytes = rendered.Take();
  std::string line;
  for (int i = 0; i < 8; ++i) line += "0123456789";
  // The colour is unknown at first, so the first attribute is sent whole.
  EXPECT_EQ(bytes, "\x1b[5H\x1b[0;92;40m" + line + "\x1b[6Hnext");
  EXPECT_EQ(rendered.terminal().write_calls(), calls + 1);
}

TEST(AnsiTerminalTest, FullScreenCostsLittleMoreThanItsCharacters) {
  for (TerminalEncoding encoding : {TerminalEncoding::kUtf8, TerminalEncoding::kCp437}) {
    Rendered rendered(encoding);
    Screen& screen = rendered.screen();
    screen.ClearScreen();
    rendered.Take();
    const uint64_t calls = rendered.terminal().write_calls();
    int visible = 0;
    for (int row = 1; row <= 25; ++row) {
      screen.GotoXY(1, row);
      const int width = row == 25 ? 79 : 80;  // the corner would scroll
      screen.Write(std::string(static_cast<size_t>(width), 'A' + row % 26));
      visible += width;
    }
    const std::string bytes = rendered.Take();
    // One move per row after a full row (at most "ESC[25H"), nothing else.
    EXPECT_LE(bytes.size(), static_cast<size_t>(visible + 24 * 5));
    EXPECT_EQ(rendered.terminal().write_calls(), calls + 1);
  }
}

TEST(AnsiTerminalTest, BoxDrawingGoesOutAsUtf8Glyphs) {
  Rendered rendered(TerminalEncoding::kUtf8);
  Screen& screen = rendered.screen();
  rendered.Take();
  screen.Write("\xDC\xDF\xE1\x01");
  EXPECT_EQ(rendered.Take(), "\x1b[0;37;40m\u2584\u2580\u00DF\u263A");

  Rendered raw(TerminalEncoding::kCp437);
  raw.Take();
  raw.screen().Write("\xDC\xDF\x1b\x7F\x0D");
  EXPECT_EQ(raw.Take(), "\x1b[0m\xDC\xDF\xFA\xFA\xFA");  // grey on black is the reset
}

TEST(AnsiTerminalTest, AFailedWriteIsAHangUpAndLaterOutputIsDropped) {
  const int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  SignalFlags signals;
  {
    AnsiTerminal terminal(fd, TerminalEncoding::kUtf8, signals);
    Screen screen(&terminal);
    screen.Write("hello");
    screen.Flush();
    EXPECT_TRUE(terminal.failed());
    EXPECT_EQ(signals.hang_up_requested, 1);
    EXPECT_EQ(terminal.bytes_written(), 0u);
    const uint64_t calls = terminal.write_calls();
    screen.ClearScreen();
    screen.Write(std::string(3000, 'x'));
    screen.Flush();
    EXPECT_EQ(terminal.write_calls(), calls);  // dropped without trying
  }
  close(fd);
}

// Each encoding's decoder fails on the other's way of saying "bright": the
// strictness the session tests rely on.
TEST(AnsiDecoderTest, KnowsOnlyTheBrightColoursOfItsEncoding) {
  const struct {
    TerminalEncoding encoding;
    const char* bytes;
    bool understood;
  } cases[] = {
      {TerminalEncoding::kUtf8, "\x1b[0;97;40mx", true},
      {TerminalEncoding::kUtf8, "\x1b[0;1;37;40mx", false},
      {TerminalEncoding::kUtf8, "\x1b[0;37;40m\x1b[22mx", false},
      {TerminalEncoding::kCp437, "\x1b[0;1mx", true},
      {TerminalEncoding::kCp437, "\x1b[90mx", false},
  };
  for (const auto& c : cases) {
    AnsiReplay decoder(c.encoding);
    EXPECT_EQ(decoder.Feed(c.bytes).empty(), c.understood) << c.bytes + 1;
  }
}

// A non-blocking output fd (a BBS host's socket) whose reader is slower than
// the door: the write end of a pipe, as small as a pipe gets so that one
// screen fills it many times over, and a reader that drains it slowly.
class SlowReaderPipe {
 public:
  SlowReaderPipe() {
    EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0);
    EXPECT_EQ(fcntl(fds_[1], F_SETFL, fcntl(fds_[1], F_GETFL) | O_NONBLOCK), 0);
    EXPECT_GT(fcntl(fds_[1], F_SETPIPE_SZ, 4096), 0);
  }
  ~SlowReaderPipe() { Received(); }

  int writer() const { return fds_[1]; }

  // Reads everything until end of input, in small portions with pauses,
  // after waiting `start_ms` and, when given, until `go` is set.
  void DrainSlowly(int start_ms = 0, const std::atomic<bool>* go = nullptr) {
    reader_ = std::thread([this, start_ms, go] {
      std::this_thread::sleep_for(std::chrono::milliseconds(start_ms));
      while (go != nullptr && !*go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      char chunk[512];
      ssize_t n;
      while ((n = read(fds_[0], chunk, sizeof chunk)) > 0) {
        received_.append(chunk, static_cast<size_t>(n));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
  }

  // Closes the write end and returns all the reader got.
  const std::string& Received() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
    if (reader_.joinable()) reader_.join();
    if (fds_[0] >= 0) close(fds_[0]);
    fds_[0] = -1;
    return received_;
  }

 private:
  int fds_[2] = {-1, -1};
  std::thread reader_;
  std::string received_;
};

// Four redraws of every cell, each in new characters and colours.
void RedrawFourTimes(Screen& screen) {
  for (int round = 0; round < 4; ++round) {
    for (int row = 1; row <= 25; ++row) {
      screen.GotoXY(1, row);
      for (int column = 1; column <= (row == 25 ? 79 : 80); ++column) {
        screen.SetForeground((round + row + column) % 16);
        screen.SetBackground((round + row) % 8);
        screen.WriteChar(static_cast<uint8_t>(0xB0 + (round * 7 + row + column) % 40));
      }
    }
    screen.Flush();
  }
}

TEST(NonBlockingOutputTest, AFullBufferIsWaitedOutAndEverythingArrives) {
  SlowReaderPipe pipe;
  SignalFlags signals;
  pipe.DrainSlowly();
  Screen model;
  RedrawFourTimes(model);
  uint64_t written = 0, calls = 0;
  {
    AnsiTerminal terminal(pipe.writer(), TerminalEncoding::kUtf8, signals);
    Screen screen(&terminal);
    RedrawFourTimes(screen);
    EXPECT_FALSE(terminal.failed());
    written = terminal.bytes_written();
    calls = terminal.write_calls();
  }
  const std::string& received = pipe.Received();
  EXPECT_EQ(signals.hang_up_requested, 0);
  // The pipe really was full, again and again: partial and refused writes.
  EXPECT_GT(calls, 8u);
  EXPECT_GT(written, 4u * 4096u);
  EXPECT_EQ(received.size(), written);
  AnsiReplay decoder(TerminalEncoding::kUtf8);
  ASSERT_EQ(decoder.Feed(received), "");
  EXPECT_TRUE(SameAsModel(decoder, model, TerminalEncoding::kUtf8));
}

// A signal during the wait: a hang-up ends it (nobody is left to read), any
// other signal does not. The reader starts only after the signal and then
// drains everything, so a wait that missed the hang-up still ends.
// Puts back every handler the door installs (and SIGUSR1, which the tests
// use), so that no later test finds a signal routed to flags that are gone.
class SavedSignalHandlers {
 public:
  SavedSignalHandlers() {
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], nullptr, &saved_[i]);
  }
  ~SavedSignalHandlers() {
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }

 private:
  static constexpr std::array<int, 6> kSignals = {SIGINT,  SIGHUP,  SIGTERM,
                                                  SIGPIPE, SIGXFSZ, SIGUSR1};
  std::array<struct sigaction, kSignals.size()> saved_{};
};

TEST(NonBlockingOutputTest, AHangUpEndsTheWaitAndOtherSignalsDoNot) {
  const SavedSignalHandlers restore;
  const struct {
    int signal_number;
    bool gives_up;
  } cases[] = {{SIGHUP, true}, {SIGTERM, true}, {SIGUSR1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal_number);
    SignalFlags signals;
    InstallSignalHandlers(signals);
    struct sigaction no_restart {};  // like the hang-up handlers: no SA_RESTART
    no_restart.sa_handler = [](int) {};
    sigemptyset(&no_restart.sa_mask);
    sigaction(SIGUSR1, &no_restart, nullptr);
    SlowReaderPipe pipe;
    const pthread_t writer = pthread_self();
    std::atomic<bool> sent{false};
    std::thread sender([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      pthread_kill(writer, c.signal_number);
      sent = true;
    });
    // The reader begins only once the signal is out (and a moment later, for
    // it to land), however late the sender runs on a loaded machine.
    pipe.DrainSlowly(300, &sent);
    bool failed = false;
    {
      AnsiTerminal terminal(pipe.writer(), TerminalEncoding::kUtf8, signals);
      Screen screen(&terminal);
      RedrawFourTimes(screen);
      failed = terminal.failed();
    }
    sender.join();
    EXPECT_EQ(failed, c.gives_up);
    EXPECT_EQ(signals.hang_up_requested, c.gives_up ? 1 : 0);
    const std::string& received = pipe.Received();
    if (!c.gives_up) {
      Screen model;
      RedrawFourTimes(model);
      AnsiReplay decoder(TerminalEncoding::kUtf8);
      EXPECT_EQ(decoder.Feed(received), "");
      EXPECT_TRUE(SameAsModel(decoder, model, TerminalEncoding::kUtf8));
    }
  }
}

// A BLOCKING pipe whose reader never reads, as small as a pipe gets: the
// first screen fills it and every write after that would block for good.
// Rescue() closes the read end, so that a writer stuck in write(2) gets EPIPE
// and a test that finds the fault fails instead of hanging.
class StuckPipe {
 public:
  StuckPipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    EXPECT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
    reader_ = fds[0];
    writer_ = fds[1];
  }
  ~StuckPipe() {
    Rescue();
    close(writer_);
  }
  int writer() const { return writer_; }
  void Rescue() {
    const int fd = reader_.exchange(-1);
    if (fd >= 0) close(fd);
  }

 private:
  std::atomic<int> reader_{-1};
  int writer_ = -1;
};

// A signal, or none, while output to a peer that takes nothing waits: a
// hang-up ends it as a failure, a Ctrl-Break drops the output and leaves the
// break to the key read, and with no signal at all the stall limit ends it
// as a hang-up.
TEST(BlockingOutputTest, APeerThatStopsReadingNeverHoldsTheDoor) {
  const SavedSignalHandlers restore;
  const struct {
    int signal_number;  // 0: none
    int stall_limit_ms;
    bool fails;
    int min_ms;
  } cases[] = {
      {SIGHUP, kStalledOutputTimeoutMs, true, 0},
      {SIGTERM, kStalledOutputTimeoutMs, true, 0},
      {SIGINT, kStalledOutputTimeoutMs, false, 0},
      {0, 200, true, 190},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal_number);
    SignalFlags signals;
    InstallSignalHandlers(signals);
    StuckPipe pipe;
    const pthread_t writer = pthread_self();
    std::atomic<bool> returned{false}, rescued{false};
    // Only a fault leaves the writer waiting until the rescue: a signal ends
    // the wait at once and the stall limit after 200 ms, and a loaded
    // machine delays either by far less than the 20 seconds given.
    std::thread watchdog([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (c.signal_number != 0) pthread_kill(writer, c.signal_number);
      for (int waited = 0; waited < 20000 && !returned; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!returned) rescued = true;
      pipe.Rescue();
    });
    const auto start = std::chrono::steady_clock::now();
    bool failed = false;
    uint64_t written = 0;
    {
      AnsiTerminal terminal(pipe.writer(), TerminalEncoding::kUtf8, signals, c.stall_limit_ms);
      Screen screen(&terminal);
      RedrawFourTimes(screen);
      failed = terminal.failed();
      written = terminal.bytes_written();
    }
    const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
    returned = true;
    watchdog.join();
    EXPECT_FALSE(rescued) << "the output waited " << elapsed_ms << " ms, until the rescue";
    EXPECT_GE(elapsed_ms, c.min_ms);
    EXPECT_EQ(failed, c.fails);
    EXPECT_EQ(signals.hang_up_requested, c.fails ? 1 : 0);
    EXPECT_EQ(signals.break_requested, c.signal_number == SIGINT ? 1 : 0);
    EXPECT_GT(written, 0u);  // the pipe took what it had room for
    EXPECT_LE(written, 4096u);
  }
}

// A terminal whose reader takes a little and then stops (a caller's line
// gone quiet behind a telnet or ssh server): a terminal is writable as soon
// as it has room for one byte, so a plain blocking write of a larger piece
// would wait in the kernel for good. The stall limit must still end it, and
// the terminal handed over must keep its blocking mode.
TEST(BlockingOutputTest, ATerminalThatStopsReadingIsGivenUpAfterTheStallLimit) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const int flags_before = fcntl(slave, F_GETFL);
  SignalFlags signals;
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    char buffer[1000];
    ssize_t taken = 0;
    while (taken < 1000) {
      const ssize_t n = read(master, buffer, sizeof buffer - static_cast<size_t>(taken));
      if (n <= 0) break;
      taken += n;
    }
    // Then nothing more, until the writer is back or a watchdog gives up
    // on it, so that a fault fails the test instead of hanging it: the
    // writes then go through and `failed` stays false.
    for (int waited = 0; waited < 20000 && !returned; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (!returned && read(master, buffer, sizeof buffer) > 0) {
    }
  });
  const auto start = std::chrono::steady_clock::now();
  bool failed = false;
  {
    AnsiTerminal terminal(slave, TerminalEncoding::kUtf8, signals, 300);
    Screen screen(&terminal);
    for (int i = 0; i < 8 && !terminal.failed(); ++i)
      RedrawFourTimes(screen);  // far more than a pty holds
    failed = terminal.failed();
  }
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
  returned = true;
  close(master);  // ends the reader's last read
  reader.join();
  EXPECT_TRUE(failed);
  EXPECT_EQ(signals.hang_up_requested, 1);
  EXPECT_GE(elapsed_ms, 300);  // not before the stall limit
  EXPECT_EQ(fcntl(slave, F_GETFL), flags_before);
  close(slave);
}

// A pending Ctrl-Break drops only what is pending, keeps the flag for the
// key read, and output flows again once the break is taken; the terminal is
// then redrawn from scratch, since what it shows is unknown.
TEST(BlockingOutputTest, APendingBreakDropsTheOutputWithoutAWrite) {
  Rendered rendered(TerminalEncoding::kUtf8);
  SignalFlags& signals = rendered.signals();
  signals.break_requested = 1;
  rendered.screen().Write("lost");
  EXPECT_EQ(rendered.Take(), "");
  EXPECT_EQ(rendered.terminal().write_calls(), 0u);
  EXPECT_FALSE(rendered.terminal().failed());
  EXPECT_EQ(signals.break_requested, 1);
  signals.break_requested = 0;
  rendered.screen().Write("next");
  const std::string after = rendered.Take();
  EXPECT_NE(after.find("next"), std::string::npos);
  EXPECT_EQ(after.rfind("\x1b[", 0), 0u);
}

// After a hang-up the door only winds up: what the line takes at once still
// goes out (the closing box on a host that merely closed the door's input),
// but a peer that takes nothing is not waited for, not even for a moment, and
// nothing is tried again.
TEST(BlockingOutputTest, AfterAHangUpOnlyWhatTheLineTakesAtOnceIsWritten) {
  {
    Rendered open_line(TerminalEncoding::kUtf8);
    open_line.signals().hang_up_requested = 1;
    open_line.screen().Write("box");
    EXPECT_NE(open_line.Take().find("box"), std::string::npos);
    EXPECT_FALSE(open_line.terminal().failed());
  }
  StuckPipe pipe;
  // Filled to the brim behind the terminal's back; the fd stays blocking.
  const int flags = fcntl(pipe.writer(), F_GETFL);
  fcntl(pipe.writer(), F_SETFL, flags | O_NONBLOCK);
  const std::string filler(4096, 'x');
  while (write(pipe.writer(), filler.data(), filler.size()) > 0) {
  }
  fcntl(pipe.writer(), F_SETFL, flags);
  SignalFlags signals;
  AnsiTerminal terminal(pipe.writer(), TerminalEncoding::kUtf8, signals);
  Screen screen(&terminal);
  signals.hang_up_requested = 1;
  const auto start = std::chrono::steady_clock::now();
  screen.Write("box");
  screen.Flush();
  const uint64_t calls = terminal.write_calls();
  screen.Write("more");
  screen.Flush();
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
  // A wait would last the stall limit (a minute); a loaded machine's
  // pauses stay far below the bound.
  EXPECT_LT(elapsed_ms, kStalledOutputTimeoutMs / 6);
  EXPECT_TRUE(terminal.failed());
  EXPECT_EQ(terminal.write_calls(), calls);
}

// The model's changes only build the frame: nothing reaches the line until
// the flush, and then in one write.
TEST(AnsiTerminalTest, AnOverlayRowLeavesTheModelAndTheNextFlushPutsTheRowBack) {
  for (const TerminalEncoding encoding : {TerminalEncoding::kCp437, TerminalEncoding::kUtf8}) {
    Rendered rendered(encoding);
    Screen& screen = rendered.screen();
    AnsiReplay decoder(encoding);
    screen.ClearScreen();
    screen.GotoXY(1, 24);
    screen.SetForeground(14);
    screen.Write("Command:");
    screen.GotoXY(1, 25);
    screen.SetForeground(11);
    screen.SetBackground(1);
    screen.Write("Deposit time to your account");
    screen.SetBackground(0);
    screen.GotoXY(10, 24);  // the cursor where the caller types
    ASSERT_EQ(decoder.Feed(rendered.Take()), "");
    ASSERT_TRUE(SameAsModel(decoder, screen, encoding));
    const Frame model = screen.frame();
    const uint8_t attribute = screen.attribute();

    FrameRow notice;
    notice.fill(Cell{' ', 0x8D});  // blinking light magenta
    const std::string text = "Are you there?";
    for (size_t i = 0; i < text.size(); ++i) notice[i].character = static_cast<uint8_t>(text[i]);
    screen.Overlay(25, notice, /*bell=*/true);
    const std::string shown = rendered.Written();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0], '\a');
    EXPECT_EQ(shown.find('\a', 1), std::string::npos) << "one bell";
    ASSERT_EQ(decoder.Feed(shown.substr(1)), "");
    for (int column = 1; column <= 80; ++column) {
      EXPECT_EQ(decoder.At(25, column).character, notice[column - 1].character) << column;
      EXPECT_EQ(decoder.At(25, column).attribute & 0xF0, 0x80) << column;
    }
    EXPECT_EQ(decoder.At(25, 1).attribute, 0x8D);
    EXPECT_EQ(decoder.At(24, 1).character, 'C') << "the rows above stay";
    EXPECT_EQ(decoder.row(), 24);
    EXPECT_EQ(decoder.column(), 10);
    // The model never held the notice.
    EXPECT_EQ(screen.frame(), model);
    EXPECT_EQ(screen.attribute(), attribute);
    EXPECT_EQ(screen.WhereY(), 24);

    // The flush paints the model's row back, cell for cell (a blank shows
    // no foreground, so there only the background counts).
    ASSERT_EQ(decoder.Feed(rendered.Take()), "");
    EXPECT_TRUE(SameAsModel(decoder, screen, encoding));
    for (int column = 1; column <= 80; ++column) {
      const Cell was = model[24][column - 1];
      const uint8_t mask = was.character == ' ' ? 0xF0 : 0xFF;
      EXPECT_EQ(decoder.At(25, column).character, was.character) << column;
      EXPECT_EQ(decoder.At(25, column).attribute & mask, was.attribute & mask) << column;
    }
    EXPECT_EQ(rendered.Take(), "") << "nothing more to paint";
  }
}

TEST(AnsiTerminalTest, OnlyTheFlushSends) {
  FILE* file = std::tmpfile();
  SignalFlags signals;
  {
    AnsiTerminal terminal(fileno(file), TerminalEncoding::kCp437, signals);
    Screen screen(&terminal);
    screen.ClearScreen();
    screen.Write("bye");
    EXPECT_EQ(terminal.write_calls(), 0u);
    screen.Flush();
    EXPECT_EQ(terminal.write_calls(), 1u);
  }
  char buffer[64] = {};
  const ssize_t n = pread(fileno(file), buffer, sizeof buffer, 0);
  std::fclose(file);
  ASSERT_GT(n, 3);
  EXPECT_EQ(std::string(buffer + n - 3, 3), "bye");
}

TEST(AnsiTerminalTest, FinishLeavesTheScreenAndRestoresTheDefaultColours) {
  FILE* file = std::tmpfile();
  SignalFlags signals;
  {
    AnsiTerminal terminal(fileno(file), TerminalEncoding::kUtf8, signals);
    Screen screen(&terminal);
    screen.SetForeground(9);
    screen.Write("box");
    terminal.Finish(screen);
    EXPECT_EQ(terminal.write_calls(), 1u);  // the unflushed text and the reset in one write
  }
  char buffer[64] = {};
  const ssize_t n = pread(fileno(file), buffer, sizeof buffer, 0);
  std::fclose(file);
  const std::string bytes(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  ASSERT_GE(bytes.size(), 7u);
  EXPECT_EQ(bytes.substr(bytes.size() - 7), "box\x1b[0m");
}

TEST(Cp437Test, TableIsCompleteAndNeverAControlCode) {
  std::map<long, int> seen;
  for (int c = 0; c < 256; ++c) {
    const std::string glyph(Cp437ToUtf8(static_cast<uint8_t>(c)));
    size_t at = 0;
    const long code_point = DecodeUtf8(glyph, at);
    ASSERT_GT(code_point, 0) << c;
    EXPECT_EQ(at, glyph.size()) << c;
    EXPECT_GE(code_point, 0x20) << c;
    EXPECT_FALSE(code_point >= 0x7F && code_point <= 0x9F) << c;
    if (c != 0) {
      EXPECT_EQ(seen.count(code_point), 0u) << c << " repeats " << seen[code_point];
      seen[code_point] = c;
    }
  }
  EXPECT_EQ(seen.size(), 255u);
  for (int c = 0x20; c < 0x7F; ++c)
    EXPECT_EQ(Cp437ToUtf8(static_cast<uint8_t>(c)), std::string(1, char(c)));
}

TEST(Cp437Test, PcGlyphsForLowCodesAndTheUpperHalf) {
  const std::string low = "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
  std::string joined;
  for (int c = 1; c < 32; ++c) joined += Cp437ToUtf8(static_cast<uint8_t>(c));
  EXPECT_EQ(joined, low);
  const struct {
    uint8_t character;
    const char* glyph;
  } cases[] = {
      {0x7F, "⌂"}, {0x80, "Ç"}, {0x9E, "₧"}, {0xA8, "¿"}, {0xB0, "░"},
      {0xB1, "▒"}, {0xB2, "▓"}, {0xB3, "│"}, {0xC4, "─"}, {0xC9, "╔"},
      {0xCD, "═"}, {0xDA, "┌"}, {0xDB, "█"}, {0xDC, "▄"}, {0xDD, "▌"},
      {0xDE, "▐"}, {0xDF, "▀"}, {0xE1, "ß"}, {0xE3, "π"}, {0xEC, "∞"},
      {0xF9, "∙"}, {0xFA, "·"}, {0xFD, "²"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUtf8(c.character), c.glyph) << int(c.character);
}

TEST(EncodingTest, FollowsTheLocaleCodeset) {
  const char* saved = std::getenv("LC_ALL");
  const std::string saved_value = saved ? saved : "";
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(EncodingFromLocale(), TerminalEncoding::kUtf8);
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(EncodingFromLocale(), TerminalEncoding::kCp437);
  if (saved) {
    setenv("LC_ALL", saved_value.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

}  // namespace
}  // namespace tolvar
