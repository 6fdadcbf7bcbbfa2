#include "bank/bank_log.h"

#include <cstdio>
#include <exception>

#include "host/host_config.h"
#include "host/user_file.h"

namespace tolvar {
namespace {

static_assert(kLoggedNameLimit >= decltype(AccountRecord::Name)::kCapacity,
              "every account name is logged whole");

std::string_view EventName(BankEvent event) {
  switch (event) {
    case BankEvent::kDeposit: return "deposit";
    case BankEvent::kWithdrawal: return "withdrawal";
    case BankEvent::kBalanceEdit: return "balance-edit";
    case BankEvent::kSettingsSave: return "settings-save";
  }
  return "unknown";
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

}  // namespace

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
  line += " node=" + std::to_string(node);
  line += " caller=";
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
  line += " event=";
  line += EventName(entry.event);
  line += " account=";
  AppendQuotedName(line, entry.account);
  line += " amount=" + std::to_string(entry.amount);
  AppendChange(line, "balance", entry.balance_before, entry.balance_after);
  AppendChange(line, "session", entry.session_before, entry.session_after);
  AppendChange(line, "today", entry.today_before, entry.today_after);
  if (entry.event == BankEvent::kSettingsSave) {
    line += " MaxTime=" + std::to_string(entry.settings.MaxTime);
    line += " MaxOut=" + std::to_string(entry.settings.MaxOut);
    line += " MaxTotal=" + std::to_string(entry.settings.MaxTotal);
  }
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
