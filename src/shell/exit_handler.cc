/*
 * Puts the last lines of a run on the screen and then closes the host's files. ExitHandler prints
 * the exit code if there is one to report, makes room for the box, has DrawClosingBox draw it from
 * the cursor down and closes the files last. The two body lines are built as strings of exactly 75
 * columns, so drawing needs no measuring. Colours come from the bank's settings or, before those
 * are loaded, from the fallbacks.
 */
#include "shell/exit_handler.h"

#include "console/text_output.h"
#include "host/host_config.h"
#include "host/user_file.h"

namespace tolvar {

namespace {

constexpr int kBoxWidth = 75;
constexpr int kTitleWidth = 61;
// From row 21 the four lines fill rows 21 to 24 and leave the cursor on row 25.
constexpr int kLastRowBeforeBox = 21;  // a box started lower would scroll away
constexpr uint8_t kLowerHalfBlock = 0xDC;
constexpr uint8_t kUpperHalfBlock = 0xDF;
constexpr uint8_t kSharpS = 0xE1;  // CP437's beta-like glyph after the version

constexpr std::string_view kTitle = "Tolvar -- time bank for BBS callers";
constexpr std::string_view kNotice =
    "Updates: ask your sysop, or look in the Tolvar area of its file library";
// Centred subtracts unsigned sizes, so a text longer than its width would wrap round to a huge
// left margin.
static_assert(kTitle.size() <= kTitleWidth);
static_assert(kNotice.size() <= kBoxWidth);

std::string Centred(std::string_view text, size_t width) {
  const size_t left = (width - text.size()) / 2;
  std::string line(left, ' ');
  line += text;
  // The left margin rounds down, so an odd blank ends up on the right.
  line.resize(width, ' ');
  return line;
}

struct BoxColours {
  uint8_t rule;
  uint8_t text;
  uint8_t background;
};

BoxColours ColoursNow(const Bank& bank) {
  if (!bank.settings_loaded)
    return {kFallbackRuleColour, kFallbackBodyText, kFallbackBodyBackground};
  return {bank.settings.Colour(AlternateColour), bank.settings.Colour(InverseText),
          bank.settings.Colour(InverseBackground)};
}

}  // namespace

std::string ClosingBoxTitleLine() {
  // 61 columns of title, 11 of version, 1 glyph and 2 blanks make 75.
  std::string line = Centred(kTitle, kTitleWidth);
  line += "Version 1.5";
  line += static_cast<char>(kSharpS);
  line += "  ";
  return line;
}

std::string ClosingBoxNoticeLine() { return Centred(kNotice, kBoxWidth); }

void DrawClosingBox(Door& door) {
  Console& console = door.console;
  Screen& screen = console.screen();
  const BoxColours colours = ColoursNow(door.bank);

  SetBackColour(console, 0);
  SetTextColour(console, colours.rule);
  // 33 blocks, the 9 columns of the heading and 33 more blocks make 75.
  screen.Write(std::string(33, static_cast<char>(kLowerHalfBlock)));
  screen.Write(" Credits ");
  screen.Write(std::string(33, static_cast<char>(kLowerHalfBlock)));
  screen.WriteLine();

  SetTextColour(console, colours.text);
  SetBackColour(console, colours.background);
  screen.Write(ClosingBoxTitleLine());
  screen.WriteLine();
  screen.Write(ClosingBoxNoticeLine());
  screen.WriteLine();

  SetBackColour(console, 0);
  SetTextColour(console, colours.rule);
  screen.Write(std::string(kBoxWidth, static_cast<char>(kUpperHalfBlock)));
  screen.WriteLine();
}

void ExitHandler(Door& door) {
  Console& console = door.console;
  Screen& screen = console.screen();

  // A fault gets the runtime's own report after the box instead.
  const Ending& ending = door.ending;
  if (ending.exit_code != 0 && ending.kind != EndingKind::kFault) {
    SetTextColour(console, 12);
    screen.Write("ERROR [");
    screen.WriteNumber(ending.exit_code);
    screen.Write("]: ");
    SetTextColour(console, 3);
    if (ending.exit_code == static_cast<int>(ExitCode::kNoArgument)) {
      screen.Write("path to CONFIG.SL2 must be passed on command line");
    }
    screen.WriteLine();
  }
  // Tested after the report, whose line break may have moved the cursor from row 21 to 22.
  if (screen.WhereY() > kLastRowBeforeBox) screen.ClearScreen();
  DrawClosingBox(door);

  // Closing only: the host files are written back on Quit and nowhere else.
  CloseUserFile(door.host);
  CloseHostFiles(door.host);
}

}  // namespace tolvar
