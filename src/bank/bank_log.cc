#include "bank/bank_log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>

#include "host/host_config.h"
#include "host/user_file.h"

namespace tolvar {
namespace {

static_assert(kLoggedNameLimit >= decltype(AccountRecord::Name)::kCapacity,
              "every account name is logged whole");

// In the order of BankEvent. No two are of one length: a line's event is
// told by its length and confirmed by one compare.
constexpr std::string_view kBankEventNames[] = {"deposit", "withdrawal", "balance-edit",
                                                "settings-save"};
static_assert(static_cast<size_t>(BankEvent::kSettingsSave) + 1 == std::size(kBankEventNames));

bool EventNamed(std::string_view word, BankEvent& event) {
  for (size_t i = 0; i < std::size(kBankEventNames); ++i) {
    if (kBankEventNames[i].size() != word.size()) continue;
    event = static_cast<BankEvent>(i);
    return SameLoggedText(kBankEventNames[i], word);
  }
  return false;
}

void AppendKey(std::string& line, std::string_view key) {
  line += ' ';
  line += key;
  line += '=';
}

void AppendNumber(std::string& line, std::string_view key, int64_t value) {
  AppendKey(line, key);
  line += std::to_string(value);
}

void AppendChange(std::string& line, std::string_view key, int before, int after) {
  line += ' ';
  line += key;
  line += '=';
  line += std::to_string(before);
  line += '>';
  line += std::to_string(after);
}

// Room for the quotes and every byte escaped, so a name is cut to its first
// kLoggedNameLimit bytes, never to fit.
void AppendQuotedName(std::string& line, std::string_view name) {
  constexpr size_t kWhollyEscaped = kLoggedNameLimit * 4 + 2 + 3;
  AppendQuotedText(line, name.substr(0, kLoggedNameLimit), kWhollyEscaped);
}

// The bytes that stand for themselves inside a quoted text: printable ASCII
// but the quote and the backslash.
constexpr std::array<bool, 256> kPlainInQuotes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// Reads a line from left to right, each step taking one piece or failing.
// It walks a pointer: an audit reads millions of lines, and each step is a
// handful of instructions this way, no library call.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : at_(line.data()), end_(line.data() + line.size()) {}

  bool AtEnd() const { return at_ == end_; }

  bool Literal(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  // " key=". The keys are constants, so the compare is inlined as a few
  // word compares.
  bool Key(std::string_view key) {
    const auto size = static_cast<std::ptrdiff_t>(key.size() + 2);
    if (end_ - at_ < size || at_[0] != ' ' || at_[size - 1] != '=' ||
        !SameLoggedText(std::string_view(at_ + 1, key.size()), key))
      return false;
    at_ += size;
    return true;
  }
  // A decimal integer of at most 12 digits, optionally negative, within [low, high].
  bool Number(int64_t low, int64_t high, int64_t& value) {
    const char* p = at_;
    const bool negative = p != end_ && *p == '-';
    if (negative) ++p;
    const char* const digits = p;
    int64_t magnitude = 0;
    for (; p != end_ && static_cast<unsigned>(*p - '0') <= 9; ++p) {
      if (p - digits == 12) return false;
      magnitude = magnitude * 10 + (*p - '0');
    }
    if (p == digits) return false;
    value = negative ? -magnitude : magnitude;
    if (value < low || value > high) return false;
    at_ = p;
    return true;
  }

  template <typename T>
  bool Field(std::string_view key, int64_t low, int64_t high, T& value) {
    int64_t number = 0;
    if (!Key(key) || !Number(low, high, number)) return false;
    value = static_cast<T>(number);
    return true;
  }

  bool Change(std::string_view key, int64_t low, int64_t high, int32_t& before, int32_t& after) {
    int64_t a = 0, b = 0;
    if (!Key(key) || !Number(low, high, a) || !Literal('>') || !Number(low, high, b)) return false;
    before = static_cast<int32_t>(a);
    after = static_cast<int32_t>(b);
    return true;
  }

  // A quoted text as AppendQuotedText writes it; `text` is what is between
  // the quotes, escapes kept.
  bool Quoted(std::string_view key, std::string_view& text) {
    if (!Key(key) || !Literal('"')) return false;
    const char* p = at_;
    for (;;) {
      while (p != end_ && kPlainInQuotes[static_cast<uint8_t>(*p)]) ++p;
      if (p == end_) return false;
      if (*p == '"') break;
      if (*p != '\\' || end_ - p < 4 || p[1] != 'x' || !IsUpperHex(p[2]) || !IsUpperHex(p[3]))
        return false;  // a control byte, or a backslash that is no \xNN
      p += 4;
    }
    text = std::string_view(at_, static_cast<size_t>(p - at_));
    at_ = p + 1;
    return true;
  }

  // Up to the next blank or the end.
  std::string_view Word() {
    const char* p = at_;
    while (p != end_ && *p != ' ') ++p;
    const std::string_view word(at_, static_cast<size_t>(p - at_));
    at_ = p;
    return word;
  }

 private:
  static bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

  const char* at_;
  const char* end_;
};

// "YYYY-MM-DDTHH:MM:SS", each part within the calendar's range.
bool ParseStamp(std::string_view text, LogStamp& stamp) {
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':')
    return false;
  bool digits = true;
  auto part = [&](size_t at, size_t width) {
    int value = 0;
    for (size_t i = at; i < at + width; ++i) {
      const unsigned digit = static_cast<unsigned>(text[i] - '0');
      digits = digits && digit <= 9;
      value = value * 10 + static_cast<int>(digit);
    }
    return value;
  };
  stamp.year = part(0, 4);
  stamp.month = part(5, 2);
  stamp.day = part(8, 2);
  stamp.hour = part(11, 2);
  stamp.minute = part(14, 2);
  stamp.second = part(17, 2);
  return digits && stamp.month >= 1 && stamp.month <= 12 && stamp.day >= 1 && stamp.day <= 31 &&
         stamp.hour <= 23 && stamp.minute <= 59 && stamp.second <= 59;
}

}  // namespace

std::string_view BankEventName(BankEvent event) {
  const auto index = static_cast<size_t>(event);
  return index < std::size(kBankEventNames) ? kBankEventNames[index] : "unknown";
}

int64_t LogStamp::Day() const {
  // Days from the civil date (proleptic Gregorian), after H. Hinnant.
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t year_of_era = y - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

LogStamp LogStamp::FromDay(int64_t day) {
  // The inverse of Day().
  const int64_t z = day + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  LogStamp stamp;
  stamp.day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  stamp.month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  stamp.year = static_cast<int>(year_of_era + era * 400 + (stamp.month <= 2 ? 1 : 0));
  return stamp;
}

std::string LogStamp::Text() const {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return text;
}

std::string LogStamp::DateText() const { return Text().substr(0, 10); }

std::string EscapedLogText(std::string_view text) {
  // Most names need no escape at all.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return kPlainInQuotes[static_cast<uint8_t>(c)]; }))
    return std::string(text);
  std::string quoted;
  AppendQuotedText(quoted, text, text.size() * 4 + 2);
  return quoted.substr(1, quoted.size() - 2);
}

bool ParseLogLine(std::string_view line, LogLine& parsed) {
  if (!ParseStamp(line, parsed.stamp)) return false;
  LineReader reader(line.substr(19));
  if (!reader.Field(log_field::kNode, 0, 65535, parsed.node) ||
      !reader.Quoted(log_field::kCaller, parsed.caller) || !reader.Key(log_field::kEvent))
    return false;
  const std::string_view event = reader.Word();
  parsed.ending = SameLoggedText(event, kEndingEventName);
  if (parsed.ending) {
    return reader.Field(log_field::kExit, 0, 255, parsed.exit_code) &&
           reader.Quoted(log_field::kCause, parsed.cause) && reader.AtEnd();
  }
  if (!EventNamed(event, parsed.event)) return false;
  constexpr int64_t kMinutes = 32767;
  if (!reader.Quoted(log_field::kAccount, parsed.account) ||
      !reader.Field(log_field::kAmount, -65535, 65535, parsed.amount) ||
      !reader.Change(log_field::kBalance, 0, 65535, parsed.balance_before, parsed.balance_after) ||
      !reader.Change(log_field::kSession, -kMinutes - 1, kMinutes, parsed.session_before,
                     parsed.session_after) ||
      !reader.Change(log_field::kToday, -kMinutes - 1, kMinutes, parsed.today_before,
                     parsed.today_after))
    return false;
  if (parsed.event == BankEvent::kSettingsSave &&
      (!reader.Field(log_field::kMaxTime, 0, 65535, parsed.settings.MaxTime) ||
       !reader.Field(log_field::kMaxOut, 0, 65535, parsed.settings.MaxOut) ||
       !reader.Field(log_field::kMaxTotal, 0, 65535, parsed.settings.MaxTotal)))
    return false;
  return reader.AtEnd();
}

// Names come from the host's files as CP437 bytes, and a damaged record can
// hold anything: a line end or a quote must not end the field or the line.
void AppendQuotedText(std::string& line, std::string_view text, size_t budget) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  constexpr std::string_view kCut = "...";
  const size_t end = line.size() + budget - 2;  // room for the quotes
  line += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool escaped = byte < 0x20 || byte >= 0x7F || byte == '"' || byte == '\\';
    const size_t width = escaped ? 4 : 1;
    const bool last = i + 1 == text.size();
    if (line.size() + width + (last ? 0 : kCut.size()) > end) {
      line += kCut;
      break;
    }
    if (escaped) {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0x0F];
    } else {
      line += static_cast<char>(byte);
    }
  }
  line += '"';
}

std::string LogLineStart(const DosDate& date, const DosTime& time, int node,
                         std::string_view caller) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d", date.year, date.month,
                date.day, time.hour, time.minute, time.second);
  std::string line = stamp;
  AppendNumber(line, log_field::kNode, node);
  AppendKey(line, log_field::kCaller);
  AppendQuotedName(line, caller);
  return line;
}

void ReadLogStamp(Machine& machine, DosDate& date, DosTime& time) {
  // Date and time are two calls, and midnight can fall between them: the
  // date read again tells, and then the time is read again for the new day,
  // so that a line is never stamped with the start of the day before.
  date = GetDosDate(machine);
  time = GetDosTime(machine);
  if (const DosDate again = GetDosDate(machine); again != date) {
    date = again;
    time = GetDosTime(machine);
  }
}

std::string FormatBankLogLine(const DosDate& date, const DosTime& time, int node,
                              std::string_view caller, const BankLogEntry& entry) {
  std::string line = LogLineStart(date, time, node, caller);
  AppendKey(line, log_field::kEvent);
  line += BankEventName(entry.event);
  AppendKey(line, log_field::kAccount);
  AppendQuotedName(line, entry.account);
  AppendNumber(line, log_field::kAmount, entry.amount);
  AppendChange(line, log_field::kBalance, entry.balance_before, entry.balance_after);
  AppendChange(line, log_field::kSession, entry.session_before, entry.session_after);
  AppendChange(line, log_field::kToday, entry.today_before, entry.today_after);
  if (entry.event == BankEvent::kSettingsSave) {
    AppendNumber(line, log_field::kMaxTime, entry.settings.MaxTime);
    AppendNumber(line, log_field::kMaxOut, entry.settings.MaxOut);
    AppendNumber(line, log_field::kMaxTotal, entry.settings.MaxTotal);
  }
  line += '\n';
  return line;
}

std::string FormatEndingLogLine(const DosDate& date, const DosTime& time, int node,
                                std::string_view caller, int exit_code, std::string_view cause) {
  std::string line = LogLineStart(date, time, node, caller);
  AppendKey(line, log_field::kEvent);
  line += kEndingEventName;
  AppendNumber(line, log_field::kExit, exit_code);
  AppendKey(line, log_field::kCause);
  // The whole line, its line end included, is one atomic append.
  AppendQuotedText(line, cause, kAtomicAppendLimit - 1 - line.size());
  line += '\n';
  return line;
}

void AppendBankLog(Host& host, const Bank& bank, const BankLogEntry& entry) {
  try {
    DosDate date;
    DosTime time;
    ReadLogStamp(host.platform.machine, date, time);
    const std::string line =
        FormatBankLogLine(date, time, NodeNumber(host.config), UserName(host.user_record), entry);
    // The transaction must not fail for its log, but a line lost without a
    // word would leave the sysop trusting a log with holes in it.
    const FileResult result = host.platform.files.AppendToFile(bank.LogFilePath(), line);
    if (!result.ok() && !bank.log_failure_told && bank.tell_sysop) {
      bank.log_failure_told = true;
      bank.tell_sysop("tolvar: a line of the bank's log was lost: cannot " + result.ToString());
    }
  } catch (const std::exception&) {
    // No memory for the line: it is lost like one the disk refused.
  }
}

}  // namespace tolvar
