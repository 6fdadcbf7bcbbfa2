/*
 * Draws the usage statistics screen and turns ratios and doubles into text with one decimal.
 * ShowUsageStatistics puts up the banner first, then sums the accounts, and only then writes the
 * figures and waits for a key. The banner and the figures are separate steps so that another
 * caller can supply its own totals between them. No drawing step here positions the cursor itself,
 * so the blank lines written between the steps decide which rows the figures land on.
 */
#include "sysop/statistics.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "bank/accounts.h"
#include "bank/role_text.h"
#include "console/labelled_number.h"
#include "console/text_output.h"
#include "host/shared_file.h"

namespace tolvar {

namespace {

constexpr std::string_view kStatisticsTitle =
    "              -=- Tolvar Usage Statistics -=-               ";
// The spaces are part of the title's width, so a change to the wording must be balanced in the
// padding or the build stops here.
static_assert(kStatisticsTitle.size() == 60);

constexpr int64_t kMinutesPerDay = 1440;

// A label and one total, the whole row.
void TotalRow(Console& console, const BankSettings& settings, std::string_view label,
              int32_t total) {
  WriteLabelledNumber(console, {settings.Colour(NormalText), settings.Colour(SpecialMessages)},
                      label, total);
  console.screen().WriteLine();
}

// Takes the magnitude in tenths, so 63 gives "6.3" and 5 gives "0.5". The sign is dropped when
// nothing is left after rounding, which avoids "-0.0".
std::string FromTenths(bool negative, uint64_t tenths) {
  std::string text = negative && tenths != 0 ? "-" : "";
  text += std::to_string(tenths / 10);
  text += '.';
  text += static_cast<char>('0' + tenths % 10);
  return text;
}

}  // namespace

std::string FormatOneDecimal(int64_t numerator, int64_t denominator) {
  if (denominator == 0) return "0.0";
  const bool negative = (numerator < 0) != (denominator < 0);
  // Negating in unsigned arithmetic also gives the right magnitude for the lowest int64_t, whose
  // signed negation would overflow.
  const uint64_t n = numerator < 0 ? 0 - static_cast<uint64_t>(numerator) : numerator;
  const uint64_t d = denominator < 0 ? 0 - static_cast<uint64_t>(denominator) : denominator;
  // Long division to the second decimal; the remainders stay below 10 x d.
  const uint64_t whole = n / d;
  // For 90 / 1440, whole is 0, r1 is 900 and first is 0; then 9000 / 1440 makes second 6, so the
  // result rounds up to "0.1".
  const uint64_t r1 = (n % d) * 10;
  const uint64_t first = r1 / d;
  const uint64_t second = ((r1 % d) * 10) / d;
  uint64_t tenths = whole * 10 + first;
  // Whole part and first decimal share one integer, so a carry needs no special case: 9.96 goes
  // from 99 to 100 tenths, "10.0".
  if (second >= 5) ++tenths;
  return FromTenths(negative, tenths);
}

std::string FormatOneDecimal(double value) {
  // The shortest decimal digits that name the double: 6.25 is "6.25" and 0.05
  // is "0.05", whatever the binary value lies just below or above.
  char digits[400];
  // Fixed notation rules out an exponent, which the digit handling below could not read. The
  // longest finite double needs fewer than 400 characters.
  auto [end, error] =
      std::to_chars(digits, digits + sizeof digits, std::abs(value), std::chars_format::fixed);
  if (error != std::errc()) return "0.0";
  std::string_view text(digits, static_cast<size_t>(end - digits));
  const size_t point = text.find('.');
  std::string whole(text.substr(0, point));
  // A whole number such as 150 is written without a point; both decimals then count as 0.
  std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  char first = fraction.size() > 0 ? fraction[0] : '0';
  const char second = fraction.size() > 1 ? fraction[1] : '0';
  if (second >= '5') {
    // Decimal carry through the first decimal into the whole part.
    if (first < '9') {
      ++first;
    } else {
      first = '0';
      // Trailing nines turn to 0 until a digit can take the carry: 129.97 becomes "130.0". If all
      // were nines, a 1 goes in front: 9.96 becomes "10.0".
      size_t i = whole.size();
      while (i > 0 && whole[i - 1] == '9') whole[--i] = '0';
      if (i == 0) {
        whole.insert(whole.begin(), '1');
      } else {
        ++whole[i - 1];
      }
    }
  }
  // Tested after rounding, so -0.04 gives "0.0" while -0.05 gives "-0.1".
  const bool zero = whole.find_first_not_of('0') == std::string::npos && first == '0';
  std::string result = value < 0 && !zero ? "-" : "";
  return result + whole + '.' + first;
}

void DrawStatisticsBanner(Console& console, const BankSettings& settings) {
  console.screen().ClearScreen();
  DrawBanner(console, kStatisticsTitle, settings.Colour(AlternateColour),
             settings.Colour(InverseText), settings.Colour(InverseBackground));
}

// Writes five rows from the cursor's current line down, leaving the cursor on the line after them.
void DrawStatisticsFigures(Console& console, const BankSettings& settings,
                           const AccountTotals& totals, int32_t users) {
  Screen& screen = console.screen();
  const int32_t stored = static_cast<int32_t>(totals.balance);

  const LabelColours inverse{settings.Colour(NormalText), settings.Colour(InverseText)};
  const LabelColours special{settings.Colour(NormalText), settings.Colour(SpecialMessages)};
  WriteLabelledNumber(console, inverse, "             Users: ", totals.accounts);
  if (users >= 0) {
    // The accounts are scaled by 100 before dividing, which makes the figure a percentage: 5
    // accounts of 80 users give 500 / 80 = 6.25, shown as 6.3.
    WriteLabelledNumber(console, special, " of ", users);
    WriteInRole(console, settings, NormalText, " = ");
    // No users cannot happen with the caller's own record in the file; the
    // figure is then shown as 0.0 rather than dividing by zero.
    WriteInRole(console, settings, SpecialMessages, FormatOneDecimal(totals.accounts * 100, users));
    WriteInRole(console, settings, NormalText, " % usage");
  }
  screen.WriteLine();

  WriteLabelledNumber(console, inverse, " Total Time Stored: ", stored);
  WriteInRole(console, settings, NormalText, " min = ");
  WriteInRole(console, settings, SpecialMessages, FormatOneDecimal(stored, kMinutesPerDay));
  WriteInRole(console, settings, NormalText, " days.");
  screen.WriteLine();

  TotalRow(console, settings, "     Total Time IN: ", static_cast<int32_t>(totals.time_in));
  TotalRow(console, settings, "    Total Time OUT: ", static_cast<int32_t>(totals.time_out));
  TotalRow(console, settings, "Total Transactions: ", static_cast<int32_t>(totals.transactions));
}

void ShowUsageStatistics(Console& console, Host& host, Bank& bank) {
  Screen& screen = console.screen();
  const BankSettings& settings = bank.settings;
  DrawStatisticsBanner(console, settings);
  screen.WriteLine();  // row 4

  const AccountTotals totals = SumAccounts(host, bank);
  screen.WriteLine();  // row 5

  DrawStatisticsFigures(console, settings, totals, RecordCount(host.user_file));

  screen.WriteLine();  // row 11
  PressAnyKey(console);
}

}  // namespace tolvar
