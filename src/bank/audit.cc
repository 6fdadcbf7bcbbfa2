#include "bank/audit.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "bank/accounts.h"
#include "bank/bank_file.h"
#include "bank/log_reader.h"
#include "bank/settings.h"
#include "platform/coding.h"
#include "platform/dos_error.h"
#include "platform/termination.h"

namespace tolvar {
namespace {

constexpr size_t kNameCapacity = decltype(AccountRecord::Name)::kCapacity;

int CurrentLog(const AuditState& state) { return static_cast<int>(state.result.logs.size()) - 1; }

LogPlace HereIn(const AuditState& state) {
  return {CurrentLog(state), state.result.logs.back().lines};
}

void Find(AuditState& state, AuditFinding finding) {
  state.result.findings.push_back(std::move(finding));
}

bool InPeriod(const AuditState& state, const LogStamp& stamp) {
  return !state.since || stamp.Seconds() >= state.since->Seconds();
}

// Moves the chain on by a line that follows from its balance.
void Follow(AuditState::Chain& chain, int32_t after, LogPlace place) {
  chain.balance = after;
  chain.last = place;
}

// Lines that waited for the one they follow, taken in turn as they now fit.
void TakeWaiting(AuditState::Chain& chain) {
  for (bool moved = true; moved;) {
    moved = false;
    for (auto it = chain.pending.begin(); it != chain.pending.end(); ++it) {
      if (it->before != chain.balance) continue;
      Follow(chain, it->after, it->place);
      chain.pending.erase(it);
      moved = true;
      break;
    }
  }
}

// The oldest waiting line follows nothing the log holds: the minutes between
// were changed where the log did not see it.
void GapAtOldest(AuditState& state, const std::string& name, AuditState::Chain& chain) {
  const AuditState::Pending oldest = chain.pending.front();
  chain.pending.erase(chain.pending.begin());
  AuditFinding gap;
  gap.kind = FindingKind::kChainGap;
  gap.account = name;
  gap.record = chain.record;
  gap.place = oldest.place;
  gap.other = chain.last;
  gap.value = chain.balance;
  gap.second = oldest.before;
  Find(state, std::move(gap));
  Follow(chain, oldest.after, oldest.place);
  TakeWaiting(chain);
}

void Chain(AuditState& state, const std::string& name, AuditState::Chain& chain,
           const LogLine& line) {
  const LogPlace place = HereIn(state);
  if (!chain.started) {
    chain.started = true;
    Follow(chain, line.balance_after, place);
    return;
  }
  if (chain.pending.empty() && line.balance_before == chain.balance) {
    Follow(chain, line.balance_after, place);
    return;
  }
  chain.pending.push_back({line.balance_before, line.balance_after, line.stamp.Seconds(), place});
  TakeWaiting(chain);
  while (!chain.pending.empty() &&
         (chain.pending.size() > kReorderLines ||
          line.stamp.Seconds() - chain.pending.front().seconds > kReorderSeconds))
    GapAtOldest(state, name, chain);
}

// A line whose balances do not move by its amount was not written so.
void CheckAmount(AuditState& state, const std::string& name, int32_t record, const LogLine& line) {
  int64_t moved = line.balance_after - line.balance_before;
  int64_t amount = line.amount;
  if (line.event == BankEvent::kWithdrawal) amount = -amount;
  if (line.event != BankEvent::kBalanceEdit) {
    // The balance is a 16-bit field: compared as the door adds to it.
    moved = static_cast<uint16_t>(line.balance_after - line.balance_before);
    amount = static_cast<uint16_t>(amount);
  }
  if (moved == amount) return;
  AuditFinding finding;
  finding.kind = FindingKind::kAmountMismatch;
  finding.account = name;
  finding.record = record;
  finding.place = HereIn(state);
  finding.value = line.amount;
  finding.second = line.balance_after - line.balance_before;
  Find(state, std::move(finding));
}

void Count(AuditState& state, const LogLine& line) {
  AuditResult& result = state.result;
  if (!result.period_first) result.period_first = line.stamp;
  result.period_last = line.stamp;
  if (line.ending) {
    EndingCount& ending = result.endings[line.exit_code];
    ++ending.count;
    ending.latest = line.stamp;
    ending.latest_cause = line.cause;
    return;
  }
  if (line.event != BankEvent::kDeposit && line.event != BankEvent::kWithdrawal) return;
  const int64_t day = line.stamp.Day();
  DayMoves& moves = state.days[day];
  moves.day = day;
  if (line.event == BankEvent::kDeposit) {
    moves.deposited += line.amount;
    result.log_in += line.amount;
  } else {
    moves.withdrawn += line.amount;
    result.log_out += line.amount;
  }
  ++result.log_transactions;
  // Only the last days are shown: the map stays as long as that, whatever
  // the log's length.
  state.latest_day = std::max(state.latest_day, day);
  while (!state.days.empty() && state.days.begin()->first <= state.latest_day - kAuditDays)
    state.days.erase(state.days.begin());
}

std::string FaultWhy(const RuntimeFault& fault) {
  std::string why = RuntimeFaultCause(fault.number);
  if (!fault.detail.empty()) why += " (" + fault.detail + ")";
  return why;
}

}  // namespace

void AuditAccountFile(std::span<const uint8_t> bytes, AuditState& state) {
  AuditResult& result = state.result;
  result.file_size = static_cast<int64_t>(bytes.size());
  const size_t count = bytes.size() / kAccountRecordSize;
  result.accounts.reserve(count);
  AccountRecord record;
  for (size_t i = 0; i < count; ++i) {
    const auto raw = bytes.subspan(i * kAccountRecordSize, kAccountRecordSize);
    DecodeAccount(raw, record);
    const auto index = static_cast<int32_t>(i);
    AuditAccount& account = result.accounts.emplace_back();
    account.name = EscapedLogText(record.Name.view());
    account.record = index;
    account.Balance = record.Balance;
    account.Transactions = record.Transactions;
    account.TimeIn = record.TimeIn;
    account.TimeOut = record.TimeOut;
    // Added as the door's statistics add them: the 32-bit way.
    result.stored += record.Balance;
    result.time_in += record.TimeIn;
    result.time_out += record.TimeOut;
    result.transactions += record.Transactions;

    AuditFinding finding;
    finding.account = account.name;
    finding.record = index;
    if (StoredNameLength(raw) > kNameCapacity) {
      finding.kind = FindingKind::kNameLength;
      finding.value = StoredNameLength(raw);
      Find(state, finding);
    }
    const std::pair<std::string_view, int32_t> totals[] = {
        {"TimeIn", record.TimeIn}, {"TimeOut", record.TimeOut}, {"Transactions", record.Transactions}};
    for (const auto& [field, value] : totals) {
      if (value >= 0) continue;
      finding.kind = FindingKind::kNegativeField;
      finding.field = field;
      finding.value = value;
      Find(state, finding);
    }
    // A damaged length byte matches no name the door looks for: no duplicate.
    if (StoredNameLength(raw) > kNameCapacity) continue;
    const auto [entry, fresh] = state.chains.try_emplace(account.name);
    if (fresh) {
      entry->second.record = index;
    } else {
      finding.kind = FindingKind::kDuplicateName;
      finding.value = entry->second.record;
      Find(state, finding);
    }
  }
  if (const size_t rest = bytes.size() % kAccountRecordSize; rest != 0) {
    AuditFinding finding;
    finding.kind = FindingKind::kTrailingBytes;
    finding.record = static_cast<int32_t>(count);
    finding.value = static_cast<int64_t>(rest);
    Find(state, std::move(finding));
  }
}

void BeginAuditLog(AuditState& state, const std::string& path) {
  state.result.logs.push_back({path, 0, std::nullopt, std::nullopt});
}

void AuditLogLine(AuditState& state, std::string_view text) {
  AuditLog& log = state.result.logs.back();
  ++log.lines;
  LogLine line;
  if (!ParseLogLine(text, line)) {
    AuditFinding finding;
    finding.kind = FindingKind::kMalformedLine;
    finding.place = HereIn(state);
    Find(state, std::move(finding));
    return;
  }
  if (!log.first) log.first = line.stamp;
  log.last = line.stamp;
  const bool counted = InPeriod(state, line.stamp);
  if (counted) Count(state, line);
  if (line.ending) return;
  if (line.event == BankEvent::kSettingsSave) {
    // The balance a save tells is the one the sysop's screen last read,
    // not one read under the lock: no link in the chain.
    state.result.limits_saved = line.stamp;
    state.result.limits_saved_by = line.caller;
    state.result.limits_logged = line.settings;
    return;
  }
  const std::string name(line.account);
  auto& chain = state.chains[name];
  CheckAmount(state, name, chain.record, line);
  if (line.event == BankEvent::kBalanceEdit) chain.edits += line.balance_after - line.balance_before;
  Chain(state, name, chain, line);
}

void FinishAudit(AuditState& state) {
  AuditResult& result = state.result;
  // Records first, then the names the log holds without one, each in a
  // fixed order so that two runs over the same books print the same.
  std::vector<std::pair<const std::string*, AuditState::Chain*>> order;
  order.reserve(state.chains.size());
  for (auto& [name, chain] : state.chains) order.emplace_back(&name, &chain);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    const auto key = [](const auto& entry) {
      const int64_t record = entry.second->record;
      return std::pair{record < 0 ? INT64_MAX : record, *entry.first};
    };
    return key(a) < key(b);
  });
  for (auto& [name, chain] : order) {
    while (!chain->pending.empty()) GapAtOldest(state, *name, *chain);
    if (!chain->started) continue;
    ++result.log_accounts;
    result.log_stored += chain->balance;
    AuditFinding finding;
    finding.account = *name;
    finding.record = chain->record;
    finding.place = chain->last;
    if (chain->record < 0) {
      finding.kind = FindingKind::kNoRecord;
      Find(state, std::move(finding));
      continue;
    }
    const uint16_t stored = result.accounts[static_cast<size_t>(chain->record)].Balance;
    if (stored != chain->balance) {
      finding.kind = FindingKind::kLastBalance;
      finding.value = chain->balance;
      finding.second = stored;
      Find(state, std::move(finding));
    }
  }
  for (const AuditAccount& account : result.accounts) {
    const int64_t net = int64_t{account.Balance} - (int64_t{account.TimeIn} - account.TimeOut);
    int64_t logged = 0;
    if (auto it = state.chains.find(account.name);
        it != state.chains.end() && it->second.record == account.record)
      logged = it->second.edits;
    if (net != logged) result.notes.push_back({account.name, account.record, net, logged});
  }
  if (result.period_last) {
    const int64_t last = result.period_last->Day();
    for (int64_t day = last - kAuditDays + 1; day <= last; ++day) {
      auto it = state.days.find(day);
      result.days.push_back(it != state.days.end() ? it->second : DayMoves{day, 0, 0});
    }
  }
}

AuditResult RunAudit(Host& host, const Bank& bank, const AuditRequest& request) {
  FileSystem& files = host.platform.files;
  AuditState state;
  state.since = request.since;
  try {
    const std::vector<uint8_t> bytes = ReadAccountFileShared(host, bank);
    AuditAccountFile(bytes, state);
  } catch (const RuntimeFault& fault) {
    throw AuditReadError{bank.AccountFilePath(), FaultWhy(fault)};
  }
  state.result.limits = ReadSettingsIfPresent(host, bank);

  // The time order of the logs is that of their first lines; the current
  // log, written last, goes last among equals (an empty one changes nothing).
  struct Named {
    std::string path;
    std::string first;
    size_t given;
  };
  std::vector<Named> logs;
  for (size_t i = 0; i < request.older_logs.size(); ++i) {
    Named named{request.older_logs[i], "", i};
    std::string why;
    if (!ReadFirstLogLine(files, named.path, named.first, why))
      throw AuditReadError{named.path, why};
    logs.push_back(std::move(named));
  }
  {
    Named current{bank.LogFilePath(), "", request.older_logs.size()};
    std::string why;
    if (ReadFirstLogLine(files, current.path, current.first, why)) {
      logs.push_back(std::move(current));
    } else {
      LogReader probe(files, current.path);
      // No log yet is a bank without a transaction; any other failure is one to tell.
      if (probe.Open() || !probe.missing()) throw AuditReadError{current.path, why};
    }
  }
  std::stable_sort(logs.begin(), logs.end(), [](const Named& a, const Named& b) {
    return a.first.substr(0, 19) < b.first.substr(0, 19);
  });
  for (const Named& named : logs) {
    LogReader reader(files, named.path);
    if (!reader.Open()) throw AuditReadError{named.path, reader.error()};
    BeginAuditLog(state, named.path);
    std::string_view line;
    while (reader.NextLine(line)) AuditLogLine(state, line);
    if (!reader.error().empty()) throw AuditReadError{named.path, reader.error()};
  }
  FinishAudit(state);
  return std::move(state.result);
}

}  // namespace tolvar
