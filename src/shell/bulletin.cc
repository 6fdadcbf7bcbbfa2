#include "shell/bulletin.h"

#include "bank/bank_file.h"
#include "bank/settings.h"
#include "console/console.h"
#include "platform/dos_error.h"
#include "platform/screen.h"
#include "platform/termination.h"
#include "sysop/statistics.h"

namespace tolvar {
namespace {

constexpr int kBulletinRows = 24;

// PC colour numbers 0-7 in the order of the ANSI colour codes 30-37.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string Sgr(uint8_t attribute) {
  std::string code = "\x1b[0";
  if ((attribute & 0x08) != 0) code += ";1";
  if ((attribute & 0x80) != 0) code += ";5";
  code += ";3" + std::to_string(kAnsiColour[attribute & 0x07]);
  code += ";4" + std::to_string(kAnsiColour[(attribute >> 4) & 0x07]);
  return code + "m";
}

// What a CP437 glyph the screen uses looks like in ASCII.
char AsciiOf(uint8_t character) {
  if (character >= 0x20 && character < 0x7F) return static_cast<char>(character);
  switch (character) {
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xDB:
    case 0xDC:
    case 0xDD:
    case 0xDE:
    case 0xDF: return '=';
    case 0xB3:
    case 0xBA: return '|';
    case 0xC4:
    case 0xCD: return '-';
    default: return character >= 0xB3 && character <= 0xDA ? '+' : ' ';
  }
}

// Colours for a bank whose settings file is not made yet.
BankSettings PlainColours() {
  BankSettings settings;
  settings.Colours.fill(7);
  settings.Colours[InverseText - 1] = 15;
  settings.Colours[InverseBackground - 1] = 1;
  settings.Colours[SpecialMessages - 1] = 14;
  settings.Colours[AlternateColour - 1] = 9;
  return settings;
}

}  // namespace

std::string BulletinText(Platform& platform, const BankSettings& settings,
                         const AccountTotals& totals, BulletinForm form) {
  Screen screen;
  Platform drawing{screen, platform.keyboard, platform.files, platform.machine, platform.signals};
  Console console{drawing};
  DrawStatisticsBanner(console, settings);
  screen.WriteLine();
  screen.WriteLine();
  DrawStatisticsFigures(console, settings, totals, /*users=*/-1);

  std::string text = form == BulletinForm::kAnsi ? "\x1b[0m\x1b[2J\x1b[H" : "";
  int current = -1;
  for (int row = 1; row <= kBulletinRows; ++row) {
    // Blanks on black at the end of a row are left out, so that no row
    // reaches the last column and no terminal wraps it.
    int end = kScreenColumns;
    while (end > 0 && screen.At(row, end).character == ' ' &&
           (screen.At(row, end).attribute & 0x70) == 0)
      --end;
    for (int column = 1; column <= end; ++column) {
      const Cell& cell = screen.At(row, column);
      if (form == BulletinForm::kAscii) {
        text += AsciiOf(cell.character);
        continue;
      }
      if (cell.attribute != current) {
        text += Sgr(cell.attribute);
        current = cell.attribute;
      }
      text += static_cast<char>(cell.character);
    }
    if (row < kBulletinRows) text += "\r\n";
  }
  if (form == BulletinForm::kAnsi) text += "\x1b[0m";
  return text;
}

bool WriteBulletin(Host& host, const Bank& bank, const std::string& path, BulletinForm form,
                   std::string& error) {
  FileSystem& files = host.platform.files;
  const std::string fresh = path + ".new";
  try {
    const AccountTotals totals = SumAccounts(host, bank);
    const BankSettings settings = ReadSettingsIfPresent(host, bank).value_or(PlainColours());
    const std::string text = BulletinText(host.platform, settings, totals, form);
    BankFile file(path, fresh);
    file.Create(files, CreateMode::kTruncate);
    file.Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    // Whole on the disk before it takes the old one's place.
    file.Sync();
    file.Close();
    file.Check(files.Rename(fresh, path));
    return true;
  } catch (const RuntimeFault& fault) {
    files.Remove(fresh);
    error = fault.file + ": " + RuntimeFaultCause(fault.number);
    if (!fault.failed.text().empty()) error += " (" + fault.failed.text() + ")";
    return false;
  }
}

}  // namespace tolvar
