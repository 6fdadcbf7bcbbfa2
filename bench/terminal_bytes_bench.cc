// Bytes the terminal sends for the bank's main screen and for one move of the
// command bar's highlight, against the characters a caller actually sees. On a
// 2400 bps line every byte is 4 ms, so these figures are the screen's speed.
//
// Targets: the whole screen in at most 1.5 bytes per visible character, one
// highlight move in at most 64 bytes (UTF-8, where box glyphs are 3 bytes).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ansi_terminal.h"
#include "platform/screen.h"
#include "platform/signals.h"

namespace {

using tolvar::AnsiTerminal;
using tolvar::Screen;
using tolvar::TerminalEncoding;

// Colour roles of the host scheme the test fixtures use.
constexpr int kNormalText = 7;
constexpr int kInverseText = 15;
constexpr int kInverseBackground = 1;
constexpr int kHeadingColour = 14;
constexpr int kSpecialMessages = 11;
constexpr int kAlternateColour = 9;
constexpr int kPromptColour = 14;

struct Item {
  std::string name;
  char hotkey;
  std::string description;
};

const std::vector<Item> kItems = {
    {"Deposit", 'D', "Put minutes of this call into the bank"},
    {"Withdraw", 'W', "Take minutes out of the bank"},
    {"TolStats", 'T', "How the bank is used"},
    {"Config", 'C', "Limits and colours of the bank"},
    {"Sysop", 'S', "Accounts of all callers"},
    {"Quit", 'Q', "Back to the board"},
};

void Centred(Screen& screen, const std::string& text) {
  screen.GotoXY((80 - static_cast<int>(text.size())) / 2, screen.WhereY());
  screen.Write(text);
  screen.WriteLine();
}

void Label(Screen& screen, int column, int row, const std::string& label, long long value,
           int value_colour, int width = 0) {
  screen.GotoXY(column, row);
  screen.SetForeground(kNormalText);
  screen.Write(label);
  screen.SetForeground(value_colour);
  screen.WriteNumber(value, width);
}

int ItemColumn(size_t index) {
  int column = 10;
  for (size_t i = 0; i < index; ++i) column += static_cast<int>(kItems[i].name.size()) + 2;
  return column;
}

void DrawPlainItem(Screen& screen, size_t index) {
  const Item& item = kItems[index];
  screen.GotoXY(ItemColumn(index), 14);
  screen.SetBackground(0);
  const std::string text = " " + item.name + " ";
  bool coloured = false;
  for (char c : text) {
    const bool hotkey = !coloured && (c & ~0x20) == item.hotkey;
    coloured = coloured || hotkey;
    screen.SetForeground(hotkey ? kInverseText : kPromptColour);
    screen.WriteChar(static_cast<uint8_t>(c));
  }
}

void DrawHighlightedItem(Screen& screen, size_t index) {
  screen.GotoXY(ItemColumn(index), 14);
  screen.SetBackground(kInverseBackground);
  screen.SetForeground(kInverseText);
  screen.Write(" " + kItems[index].name + " ");
}

void DrawDescription(Screen& screen, size_t index, bool clear) {
  screen.GotoXY(1, 15);
  screen.SetBackground(0);
  screen.SetForeground(kSpecialMessages);
  if (clear) screen.ClearToEndOfLine();
  screen.Write(kItems[index].description);
}

void DrawMainScreen(Screen& screen) {
  screen.SetBackground(0);
  screen.SetForeground(7);
  screen.ClearScreen();
  screen.SetBackground(0);
  screen.SetForeground(kAlternateColour);
  Centred(screen, std::string(60, '\xDC'));
  screen.SetBackground(kInverseBackground);
  screen.SetForeground(kInverseText);
  Centred(screen, "                    -=- The Time Bank -=-                   ");
  screen.SetBackground(0);
  screen.SetForeground(kAlternateColour);
  Centred(screen, std::string(60, '\xDF'));

  screen.GotoXY(1, 5);
  screen.SetForeground(kHeadingColour);
  screen.Write(" Time Bank Information:");
  screen.GotoXY(1, 7);
  screen.SetForeground(kNormalText);
  screen.Write("                   Name: ");
  screen.SetForeground(kSpecialMessages);
  screen.Write("Ada Thornquist");
  Label(screen, 1, 8, "                Balance: ", 75, kSpecialMessages);
  Label(screen, 1, 9, "Maximum Balance Allowed: ", 120, kAlternateColour);
  Label(screen, 40, 9, "Total Transactions: ", 7, kSpecialMessages, 3);
  Label(screen, 1, 11, "        Time Left Today: ", 48, kSpecialMessages);
  Label(screen, 40, 11, "     Total Time IN: ", 130, kSpecialMessages, 3);
  Label(screen, 1, 12, "Total Time This Session: ", 31, kSpecialMessages);
  Label(screen, 40, 12, "    Total Time OUT: ", 55, kSpecialMessages, 3);

  screen.GotoXY(1, 14);
  screen.SetForeground(kNormalText);
  screen.Write("Command: ");
  for (size_t i = 0; i < kItems.size(); ++i) DrawPlainItem(screen, i);
  DrawDescription(screen, 0, false);
  DrawHighlightedItem(screen, 0);
}

int VisibleCharacters(const Screen& screen) {
  int visible = 0;
  for (int row = 1; row <= Screen::kRows; ++row) {
    for (int column = 1; column <= Screen::kColumns; ++column) {
      const uint8_t c = screen.At(row, column).character;
      if (c != ' ' && c != 0 && c != 0xFF) ++visible;
    }
  }
  return visible;
}

// The bytes of the glyphs alone that a cleared black screen has to be sent to
// show the model (coloured blanks included): no terminal can do with fewer.
uint64_t GlyphBytes(const Screen& screen, TerminalEncoding encoding) {
  uint64_t bytes = 0;
  for (int row = 1; row <= Screen::kRows; ++row) {
    for (int column = 1; column <= Screen::kColumns; ++column) {
      const tolvar::Cell cell = screen.At(row, column);
      if (cell.character == ' ' && (cell.attribute & 0xF0) == 0) continue;
      bytes += encoding == TerminalEncoding::kUtf8 ? tolvar::Cp437ToUtf8(cell.character).size() : 1;
    }
  }
  return bytes;
}

struct Figures {
  uint64_t screen_bytes;
  uint64_t screen_writes;
  int visible;
  uint64_t glyph_bytes;
  uint64_t move_bytes;
};

Figures Measure(TerminalEncoding encoding, int fd) {
  tolvar::SignalFlags signals;
  AnsiTerminal terminal(fd, encoding, signals);
  Screen screen(&terminal);
  DrawMainScreen(screen);
  screen.Flush();
  Figures figures{terminal.bytes_written(), terminal.write_calls(), VisibleCharacters(screen),
                  GlyphBytes(screen, encoding), 0};

  // One press of Right: the old item plain, the new description, the new
  // item highlighted, in the order the caller's terminal receives them.
  DrawPlainItem(screen, 0);
  DrawDescription(screen, 1, true);
  DrawHighlightedItem(screen, 1);
  screen.Flush();
  figures.move_bytes = terminal.bytes_written() - figures.screen_bytes;
  return figures;
}

}  // namespace

int main() {
  const int fd = open("/dev/null", O_WRONLY);
  if (fd < 0) {
    std::perror("/dev/null");
    return 1;
  }
  for (TerminalEncoding encoding : {TerminalEncoding::kUtf8, TerminalEncoding::kCp437}) {
    const Figures f = Measure(encoding, fd);
    const double ratio = static_cast<double>(f.screen_bytes) / f.visible;
    const bool primary = encoding == TerminalEncoding::kUtf8;
    std::printf("%s main screen: %llu bytes in %llu write(s) for %d visible characters = %.2f bytes each%s\n",
                primary ? "UTF-8" : "CP437", static_cast<unsigned long long>(f.screen_bytes),
                static_cast<unsigned long long>(f.screen_writes), f.visible, ratio,
                primary ? (ratio <= 1.5 ? "  (target 1.5: met)" : "  (target 1.5: NOT met)") : "");
    std::printf("%s   of which glyphs alone: %llu bytes = %.2f per visible character\n",
                primary ? "UTF-8" : "CP437", static_cast<unsigned long long>(f.glyph_bytes),
                static_cast<double>(f.glyph_bytes) / f.visible);
    std::printf("%s highlight move: %llu bytes%s\n", primary ? "UTF-8" : "CP437",
                static_cast<unsigned long long>(f.move_bytes),
                primary ? (f.move_bytes <= 64 ? "  (target 64: met)" : "  (target 64: NOT met)") : "");
  }
  close(fd);
  return 0;
}
