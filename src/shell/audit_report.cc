/*
 * Turns a finished AuditResult into text without changing it. FormatAuditReport passes one string
 * through the section writers, each of which appends its part, then adds the notes and the
 * findings. The findings come from FormatAuditFindings, which can also be called alone, so both
 * outputs word a finding alike through FindingLine. Sums, dates and totals are taken as they stand
 * in the result, so the audit has to be finished first.
 */
#include "shell/audit_report.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string_view>

namespace tolvar {
namespace {

constexpr int kReportWidth = 80;
constexpr size_t kLargestShown = 10;

// Fits a row into 255 characters and cuts what is longer, so a path or a cause is appended outside
// it. The values go through C varargs: each must match its conversion, and a string must come as
// c_str().
std::string Printf(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

std::string Quoted(std::string_view name) {
  std::string text;
  text.reserve(name.size() + 2);
  text += '"';
  text += name;
  text += '"';
  return text;
}

// "account "ANN" (record 3)", or what there is of it.
std::string Whose(const AuditFinding& finding) {
  std::string text;
  // A negative record means that none is known. Record 3 without a name gives "record 3", ANN with
  // record -1 gives "account "ANN" (no record)", and neither gives an empty text, which
  // FindingLine leaves out.
  if (finding.account.empty() && finding.record >= 0) {
    text = "record " + std::to_string(finding.record);
  } else if (finding.record >= 0 || !finding.account.empty()) {
    text = "account " + Quoted(finding.account);
    text +=
        finding.record >= 0 ? " (record " + std::to_string(finding.record) + ")" : " (no record)";
  }
  return text;
}

// The kind decides what value and second mean: for a chain gap they are the balance left and the
// balance started from, while for a duplicate name value is the number of another record.
std::string What(const AuditResult& result, const AuditFinding& finding) {
  const auto minutes = [](int64_t n) {
    return std::to_string(n) + (n == 1 || n == -1 ? " minute" : " minutes");
  };
  switch (finding.kind) {
    case FindingKind::kTrailingBytes:
      return std::to_string(finding.value) + " bytes after the last whole record of " +
             std::to_string(kAccountRecordSize) +
             ": a record cut short (the records before it are checked)";
    case FindingKind::kNameLength:
      return "name length " + std::to_string(finding.value) + ", the field holds at most " +
             std::to_string(decltype(AccountRecord::Name)::kCapacity) +
             ": the door finds this record under no name";
    case FindingKind::kDuplicateName:
      return "the same name as record " + std::to_string(finding.value) +
             ": the door always finds that one, never this one";
    case FindingKind::kNegativeField:
      return std::string(finding.field) + " is " + std::to_string(finding.value) + ", below zero";
    case FindingKind::kChainGap:
      // The change is the starting balance less the one left by the other line: 50 left and 40 at
      // the start reads "-10 minutes".
      return "starts from balance " + std::to_string(finding.second) + ", but " +
             PlaceText(result, finding.other) + " left " + std::to_string(finding.value) + ": " +
             minutes(finding.second - finding.value) + " changed where the log did not see";
    case FindingKind::kLastBalance:
      return "the last line leaves balance " + std::to_string(finding.value) +
             ", the record holds " + std::to_string(finding.second) + ": " +
             minutes(finding.second - finding.value) + " changed where the log did not see";
    case FindingKind::kNoRecord: return "named by the log, but TOLVAR.DAT has no such record";
    case FindingKind::kAmountMismatch:
      return "amount " + std::to_string(finding.value) + " but the balance moves by " +
             std::to_string(finding.second) + ": not a line the door wrote";
    case FindingKind::kMalformedLine: return "not a line of the log's format, skipped";
  }
  return "";
}

void Row(std::string& out, std::string_view label, int64_t file, int64_t logs) {
  // The label is copied because a string_view need not end in a null byte, which %s relies on. The
  // casts give %lld its exact type where int64_t is long.
  out += Printf("  %-16s %12lld %12lld\n", std::string(label).c_str(), static_cast<long long>(file),
                static_cast<long long>(logs));
}

void Period(std::string& out, const AuditResult& result) {
  out += "Period:   ";
  // Only period_first is tested, so period_last must be set whenever it is.
  if (result.period_first) {
    out += result.period_first->Text() + " to " + result.period_last->Text() + "\n";
  } else {
    out += "no line of the log in it\n";
  }
  out += "Logs:     ";
  if (result.logs.empty()) out += "none";
  for (size_t i = 0; i < result.logs.size(); ++i) {
    const AuditLog& log = result.logs[i];
    if (i > 0) out += "\n          ";
    out += log.path + " (" + std::to_string(log.lines) + " lines";
    if (log.first) out += ", from " + log.first->Text();
    out += ")";
  }
  out += "\n\n";
}

void Sums(std::string& out, const AuditResult& result) {
  out += Printf("  %-16s %12s %12s\n", "", "TOLVAR.DAT", "logs");
  Row(out, "Accounts", static_cast<int64_t>(result.accounts.size()), result.log_accounts);
  Row(out, "Minutes stored", result.stored, result.log_stored);
  Row(out, "Minutes in", result.time_in, result.log_in);
  Row(out, "Minutes out", result.time_out, result.log_out);
  Row(out, "Transactions", result.transactions, result.log_transactions);
  out +=
      "  (the logs' accounts and minutes stored are as their lines leave the accounts\n"
      "  they name; in, out and transactions count the period's lines)\n\n";
}

void Limits(std::string& out, const AuditResult& result) {
  out += "Limits:   ";
  if (result.limits) {
    out += Printf("MaxTime %u  MaxOut %u  MaxTotal %u (TOLVACON.FIG)\n", result.limits->MaxTime,
                  result.limits->MaxOut, result.limits->MaxTotal);
  } else {
    out += "TOLVACON.FIG missing or short: the door makes one with 120, 60, 120\n";
  }
  out += "          ";
  if (result.limits_saved) {
    out += "last saved " + result.limits_saved->Text() + " by " + Quoted(result.limits_saved_by);
    // The values logged with the last save are added only when the file disagrees with them; one
    // differing limit is enough to show all three.
    if (result.limits_logged && result.limits &&
        (result.limits_logged->MaxTime != result.limits->MaxTime ||
         result.limits_logged->MaxOut != result.limits->MaxOut ||
         result.limits_logged->MaxTotal != result.limits->MaxTotal))
      out += Printf(" as %u, %u, %u", result.limits_logged->MaxTime, result.limits_logged->MaxOut,
                    result.limits_logged->MaxTotal);
    out += "\n\n";
  } else {
    out += "not saved within these logs\n\n";
  }
}

// One row a day: date, minutes in and out, then a bar of '+' for deposits
// and '-' for withdrawals scaled to the busiest day.
void Chart(std::string& out, const AuditResult& result) {
  if (result.days.empty()) return;
  out += "Minutes deposited (+) and withdrawn (-), the last " + std::to_string(kAuditDays) +
         " days:\n";
  constexpr int kLabel = 28;  // "2026-12-22 +123456 -123456  "
  // 80 - 28 leaves 52 columns for the bars. A figure of more than six digits widens the label and
  // pushes the row past 80.
  constexpr int kBar = kReportWidth - kLabel;
  int64_t busiest = 0;
  // A day counts with both directions together, because its two bars share one row.
  for (const DayMoves& day : result.days)
    busiest = std::max(busiest, day.deposited + day.withdrawn);
  // At least one mark for a day with any movement, so it never looks idle.
  const auto marks = [&](int64_t minutes) {
    // When no day has any movement busiest stays 0, which must not reach the division.
    if (minutes <= 0 || busiest == 0) return 0;
    // Multiplies before dividing, as minutes / busiest alone would be 0 below the busiest figure.
    // With 100 as the busiest, 50 minutes get 50 * 52 / 100 = 26 marks, and 1 minute gets 0,
    // raised to 1.
    return static_cast<int>(std::max<int64_t>(1, minutes * kBar / busiest));
  };
  for (const DayMoves& day : result.days) {
    std::string row =
        Printf("%s +%6lld -%6lld", LogStamp::FromDay(day.day).DateText().c_str(),
               static_cast<long long>(day.deposited), static_cast<long long>(day.withdrawn));
    const int in = marks(day.deposited);
    // 1000 in and 1 out give 51 and 1 marks, 52 together: the small side raised to one mark uses
    // the column lost to rounding. The cap keeps the pair within kBar.
    const int out_marks = std::min(marks(day.withdrawn), kBar - in);
    if (in + out_marks > 0) row += "  ";
    row.append(static_cast<size_t>(in), '+');
    row.append(static_cast<size_t>(out_marks), '-');
    out += row + "\n";
  }
  out += "\n";
}

void Largest(std::string& out, const AuditResult& result) {
  std::vector<size_t> order(result.accounts.size());
  std::iota(order.begin(), order.end(), size_t{0});
  const size_t shown = std::min(kLargestShown, order.size());
  // Sorts indices, so the const result stays as it is, and puts only the places shown in order.
  // Accounts with equal balances may come in either order, as partial_sort is not stable.
  std::partial_sort(
      order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
      [&](size_t a, size_t b) { return result.accounts[a].Balance > result.accounts[b].Balance; });
  out += "The largest balances:\n";
  if (shown == 0) out += "  no account yet\n";
  for (size_t i = 0; i < shown; ++i) {
    const AuditAccount& account = result.accounts[order[i]];
    out += Printf("  %2zu. %-40s record %7d  %6u min\n", i + 1, Quoted(account.name).c_str(),
                  account.record, account.Balance);
  }
  out += "\n";
}

void Endings(std::string& out, const AuditResult& result) {
  out += "Endings other than Quit and hang-up, by exit code:\n";
  if (result.endings.empty()) out += "  none\n";
  for (const auto& [code, ending] : result.endings) {
    out += Printf("  exit %3d: %6lld, the latest %s:\n", code, static_cast<long long>(ending.count),
                  ending.latest.Text().c_str());
    // Appended outside Printf, whose buffer would cut a long cause.
    out += "            " + Quoted(ending.latest_cause) + "\n";
  }
  out += "\n";
}

}  // namespace

std::string PlaceText(const AuditResult& result, const LogPlace& place) {
  // A place that names no log gives an empty text, which FindingLine takes to mean the account
  // file.
  if (place.log < 0 || static_cast<size_t>(place.log) >= result.logs.size()) return "";
  return result.logs[static_cast<size_t>(place.log)].path + ":" + std::to_string(place.line);
}

std::string FindingLine(const AuditResult& result, const AuditFinding& finding) {
  std::string where = PlaceText(result, finding.place);
  if (where.empty()) where = "TOLVAR.DAT";
  const std::string whose = Whose(finding);
  return where + ": " + (whose.empty() ? "" : whose + ": ") + What(result, finding);
}

// The minutes left unexplained are net less logged: a net of 9 with no logged edit leaves 9 - 0 =
// 9. The date is the first stamp met in the order of result.logs; logs without one are passed
// over, and if none has one the words "the first log" stay.
std::string NoteLine(const AuditResult& result, const AuditNote& note) {
  std::string since = "the first log";
  for (const AuditLog& log : result.logs) {
    if (log.first) {
      since = log.first->DateText();
      break;
    }
  }
  const int64_t outside = note.net - note.logged;
  return "account " + Quoted(note.account) + " (record " + std::to_string(note.record) +
         "): Balance - (TimeIn - TimeOut) is " + std::to_string(note.net) +
         ", the logs' balance edits add up to " + std::to_string(note.logged) + ": " +
         std::to_string(outside) + " minutes edited before " + since + " or where no log saw it";
}

std::string FormatAuditFindings(const AuditResult& result) {
  std::string out;
  for (const AuditFinding& finding : result.findings) out += FindingLine(result, finding) + "\n";
  if (result.findings_left_out > 0)
    out += "... and " + std::to_string(result.findings_left_out) + " findings more, not listed\n";
  return out;
}

std::string FormatAuditReport(const AuditResult& result) {
  std::string out = "Tolvar audit of the bank's books\n\n";
  Period(out, result);
  Sums(out, result);
  Limits(out, result);
  Chart(out, result);
  Largest(out, result);
  Endings(out, result);
  // Notes do not count as findings: a report may list some and still say that every minute is
  // accounted for.
  if (!result.notes.empty()) {
    out += "Notes (not findings):\n";
    for (const AuditNote& note : result.notes) out += NoteLine(result, note) + "\n";
    out += "\n";
  }
  if (result.findings.empty()) {
    out += "No findings: every minute is accounted for.\n";
  } else {
    // The total takes in the findings left out of the list, so 100 listed and 5 left out give 105.
    out += "Findings: " +
           std::to_string(static_cast<int64_t>(result.findings.size()) + result.findings_left_out) +
           "\n";
    out += FormatAuditFindings(result);
  }
  return out;
}

}  // namespace tolvar
