#include "bank/audit.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "bank/accounts.h"
#include "bank/bank_file.h"
#include "bank/log_reader.h"
#include "bank/settings.h"
#include "platform/coding.h"
#include "platform/dos_error.h"
#include "platform/slot_pipeline.h"
#include "platform/termination.h"

namespace tolvar {
namespace {

constexpr size_t kNameCapacity = decltype(AccountRecord::Name)::kCapacity;
static_assert(sizeof(AuditState::Chain) == 64, "a chain fits one cache line");

// Eight bytes at a time, the last word overlapping the one before, with a
// final mix: names are short, and a byte-wise hash or a call into the
// library's costs more than this for each of millions of lines.
uint64_t Word8(const char* p) {
  uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}
uint32_t Word4(const char* p) {
  uint32_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

uint64_t HashOf(std::string_view name) {
  constexpr uint64_t kOdd = 0x9E3779B97F4A7C15;
  const char* const p = name.data();
  const size_t size = name.size();
  uint64_t hash = (size + 1) * kOdd;
  if (size >= 8) {
    for (size_t i = 0; i + 8 < size; i += 8) {
      hash = (hash ^ Word8(p + i)) * kOdd;
      hash ^= hash >> 29;
    }
    hash ^= Word8(p + size - 8);
  } else if (size >= 4) {
    hash ^= (uint64_t{Word4(p)} << 32) | Word4(p + size - 4);
  } else if (size > 0) {
    hash ^= (uint64_t{static_cast<uint8_t>(p[0])} << 16) |
            (uint64_t{static_cast<uint8_t>(p[size / 2])} << 8) | static_cast<uint8_t>(p[size - 1]);
  }
  hash ^= hash >> 29;
  hash *= 0xBF58476D1CE4E5B9;
  return hash ^ (hash >> 32);
}

// A slot holds the chain's index + 1 in its low half (0: free) and the top
// of its name's hash in the high half, so a probe passes other names
// without reading their chains.
uint64_t SlotOf(uint64_t hash, uint32_t index) {
  return (hash & ~uint64_t{0xFFFFFFFF}) | (index + 1);
}
bool SlotHolds(uint64_t slot, uint64_t hash) { return (slot >> 32) == (hash >> 32); }
uint32_t IndexIn(uint64_t slot) { return static_cast<uint32_t>(slot) - 1; }

void PlaceIn(std::vector<uint64_t>& slots, uint64_t hash, uint32_t index) {
  const size_t mask = slots.size() - 1;
  size_t at = hash & mask;
  while (slots[at] != 0) at = (at + 1) & mask;
  slots[at] = SlotOf(hash, index);
}

AuditState::Chain* FindChain(AuditState& state, std::string_view name, uint64_t hash) {
  if (state.slots.empty()) return nullptr;
  const size_t mask = state.slots.size() - 1;
  for (size_t at = hash & mask; state.slots[at] != 0; at = (at + 1) & mask) {
    if (!SlotHolds(state.slots[at], hash)) continue;
    AuditState::Chain& chain = state.chains[IndexIn(state.slots[at])];
    if (SameLoggedText(chain.name, name)) return &chain;
  }
  return nullptr;
}

// The chain of `name`, made when there is none yet (`fresh` then true).
AuditState::Chain& ChainOf(AuditState& state, std::string_view name, uint64_t hash, bool& fresh) {
  fresh = false;
  if (AuditState::Chain* found = FindChain(state, name, hash)) return *found;
  fresh = true;
  if (2 * (state.chains.size() + 1) > state.slots.size()) {
    std::vector<uint64_t> wider(std::max<size_t>(64, state.slots.size() * 2), 0);
    for (size_t i = 0; i < state.chains.size(); ++i)
      PlaceIn(wider, HashOf(state.chains[i].name), static_cast<uint32_t>(i));
    state.slots = std::move(wider);
  }
  AuditState::Chain& chain = state.chains.emplace_back();
  chain.name = name;
  PlaceIn(state.slots, hash, static_cast<uint32_t>(state.chains.size() - 1));
  return chain;
}

AuditState::Chain& ChainOf(AuditState& state, std::string_view name, bool& fresh) {
  return ChainOf(state, name, HashOf(name), fresh);
}

int CurrentLog(const AuditState& state) { return static_cast<int>(state.result.logs.size()) - 1; }

LogPlace HereIn(const AuditState& state) {
  return {CurrentLog(state), state.result.logs.back().lines};
}

void Find(AuditState& state, AuditFinding finding) {
  if (state.result.findings.size() < kMostFindings) {
    state.result.findings.push_back(std::move(finding));
  } else {
    ++state.result.findings_left_out;
  }
}

bool InPeriod(const AuditState& state, const LogStamp& stamp) {
  return !state.since || stamp.Seconds() >= state.since->Seconds();
}

// Moves the chain on by a line that follows from its balance.
void Follow(AuditState::Chain& chain, int32_t after, LogPlace place) {
  chain.balance = static_cast<uint16_t>(after);
  chain.last_log = place.log;
  chain.last_line = place.line;
}

std::vector<AuditState::Pending>& PendingOf(AuditState& state, AuditState::Chain& chain) {
  if (chain.pending == 0) {
    state.pending.emplace_back();
    chain.pending = static_cast<uint32_t>(state.pending.size());
  }
  return state.pending[chain.pending - 1];
}

bool HasPending(const AuditState& state, const AuditState::Chain& chain) {
  return chain.pending != 0 && !state.pending[chain.pending - 1].empty();
}

// Lines that waited for the one they follow, taken in turn as they now fit.
void TakeWaiting(AuditState& state, AuditState::Chain& chain) {
  std::vector<AuditState::Pending>& pending = PendingOf(state, chain);
  for (bool moved = true; moved;) {
    moved = false;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (it->before != chain.balance) continue;
      Follow(chain, it->after, it->place);
      pending.erase(it);
      moved = true;
      break;
    }
  }
}

// The oldest waiting line follows nothing the log holds: the minutes between
// were changed where the log did not see it.
void GapAtOldest(AuditState& state, AuditState::Chain& chain) {
  std::vector<AuditState::Pending>& pending = PendingOf(state, chain);
  const AuditState::Pending oldest = pending.front();
  pending.erase(pending.begin());
  AuditFinding gap;
  gap.kind = FindingKind::kChainGap;
  gap.account = chain.name;
  gap.record = chain.record;
  gap.place = oldest.place;
  gap.other = chain.last();
  gap.value = chain.balance;
  gap.second = oldest.before;
  Find(state, std::move(gap));
  Follow(chain, oldest.after, oldest.place);
  TakeWaiting(state, chain);
}

void Link(AuditState& state, AuditState::Chain& chain, const LogLine& line) {
  const LogPlace place = HereIn(state);
  if (!chain.started) {
    chain.started = true;
    Follow(chain, line.balance_after, place);
    return;
  }
  if (!HasPending(state, chain) && line.balance_before == chain.balance) {
    Follow(chain, line.balance_after, place);
    return;
  }
  PendingOf(state, chain)
      .push_back({line.balance_before, line.balance_after, line.stamp.Seconds(), place});
  TakeWaiting(state, chain);
  while (HasPending(state, chain)) {
    const std::vector<AuditState::Pending>& pending = PendingOf(state, chain);
    if (pending.size() <= kReorderLines &&
        line.stamp.Seconds() - pending.front().seconds <= kReorderSeconds)
      break;
    GapAtOldest(state, chain);
  }
}

// A line whose balances do not move by its amount was not written so.
void CheckAmount(AuditState& state, const AuditState::Chain& chain, const LogLine& line) {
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
  finding.account = chain.name;
  finding.record = chain.record;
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
  const bool deposit = line.event == BankEvent::kDeposit;
  (deposit ? result.log_in : result.log_out) += line.amount;
  ++result.log_transactions;
  // Consecutive lines mostly share their day.
  const LogStamp& date = state.last_date;
  if (line.stamp.day != date.day || line.stamp.month != date.month ||
      line.stamp.year != date.year) {
    state.last_date = line.stamp;
    state.last_day = line.stamp.Day();
  }
  const int64_t day = state.last_day;
  DayMoves& moves = state.days[static_cast<size_t>(((day % kAuditDays) + kAuditDays) % kAuditDays)];
  if (moves.day != day) {
    // A newer day there means this one is a whole window older: never shown.
    if (moves.day > day) return;
    moves = DayMoves{day, 0, 0};
  }
  (deposit ? moves.deposited : moves.withdrawn) += line.amount;
}

std::string FaultWhy(const RuntimeFault& fault) {
  std::string why = RuntimeFaultCause(fault.number);
  if (!fault.failed.text().empty()) why += " (" + fault.failed.text() + ")";
  return why;
}

}  // namespace

void AuditAccountFile(std::span<const uint8_t> bytes, AuditState& state) {
  AuditResult& result = state.result;
  result.file_size = static_cast<int64_t>(bytes.size());
  const size_t count = bytes.size() / kAccountRecordSize;
  result.accounts.reserve(count);
  // Room for every record's chain and as many names again from the log, so
  // neither grows by copying while the file is read.
  state.chains.reserve(count + count / 4 + 16);
  size_t slots = 64;
  while (slots < 2 * (count + count / 4 + 16)) slots *= 2;
  if (state.slots.size() < slots) {
    state.slots.assign(slots, 0);
    for (size_t i = 0; i < state.chains.size(); ++i)
      PlaceIn(state.slots, HashOf(state.chains[i].name), static_cast<uint32_t>(i));
  }
  // The records' slots are all over the table: a batch's are asked for
  // together, as the log's lines are, before any of them is looked into.
  constexpr size_t kBatch = 32;
  std::array<uint64_t, kBatch> hashes{};
  AccountRecord record;
  for (size_t from = 0; from < count; from += kBatch) {
    const size_t batch = std::min(kBatch, count - from);
    for (size_t i = from; i < from + batch; ++i) {
      DecodeAccount(bytes.subspan(i * kAccountRecordSize, kAccountRecordSize), record);
      AuditAccount& account = result.accounts.emplace_back();
      account.name = EscapedLogText(record.Name.view());
      account.record = static_cast<int32_t>(i);
      account.Balance = record.Balance;
      account.Transactions = record.Transactions;
      account.TimeIn = record.TimeIn;
      account.TimeOut = record.TimeOut;
      hashes[i - from] = HashOf(account.name);
      __builtin_prefetch(&state.slots[hashes[i - from] & (state.slots.size() - 1)]);
    }
    for (size_t i = from; i < from + batch; ++i) {
      const auto raw = bytes.subspan(i * kAccountRecordSize, kAccountRecordSize);
      AuditAccount& account = result.accounts[i];
      const int32_t index = account.record;
      // Added as the door's statistics add them: the 32-bit way.
      result.stored += account.Balance;
      result.time_in += account.TimeIn;
      result.time_out += account.TimeOut;
      result.transactions += account.Transactions;

      AuditFinding finding;
      finding.record = index;
      if (StoredNameLength(raw) > kNameCapacity) {
        finding.account = account.name;
        finding.kind = FindingKind::kNameLength;
        finding.value = StoredNameLength(raw);
        Find(state, finding);
      }
      const std::pair<std::string_view, int32_t> totals[] = {
          {"TimeIn", account.TimeIn},
          {"TimeOut", account.TimeOut},
          {"Transactions", account.Transactions}};
      for (const auto& [field, value] : totals) {
        if (value >= 0) continue;
        finding.account = account.name;
        finding.kind = FindingKind::kNegativeField;
        finding.field = field;
        finding.value = value;
        Find(state, finding);
      }
      // A damaged length byte matches no name the door looks for: no duplicate.
      if (StoredNameLength(raw) > kNameCapacity) continue;
      bool fresh = false;
      AuditState::Chain& chain = ChainOf(state, account.name, hashes[i - from], fresh);
      if (fresh) {
        chain.record = index;
        account.chain = static_cast<int32_t>(state.chains.size() - 1);
      } else {
        finding.account = account.name;
        finding.kind = FindingKind::kDuplicateName;
        finding.value = chain.record;
        Find(state, finding);
      }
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

namespace {

// One line as parsed (or not), with its account's chain when it was found
// beforehand; a chain not found then is looked up (and made) here.
void AuditParsedLine(AuditState& state, bool parsed, const LogLine& line,
                     AuditState::Chain* known) {
  AuditLog& log = state.result.logs.back();
  ++log.lines;
  if (!parsed) {
    AuditFinding finding;
    finding.kind = FindingKind::kMalformedLine;
    finding.place = HereIn(state);
    Find(state, std::move(finding));
    return;
  }
  if (!log.first) log.first = line.stamp;
  log.last = line.stamp;
  if (InPeriod(state, line.stamp)) Count(state, line);
  if (line.ending) return;
  if (line.event == BankEvent::kSettingsSave) {
    // The balance a save tells is the one the sysop's screen last read,
    // not one read under the lock: no link in the chain.
    state.result.limits_saved = line.stamp;
    state.result.limits_saved_by = line.caller;
    state.result.limits_logged = line.settings;
    return;
  }
  bool fresh = false;
  AuditState::Chain& chain = known != nullptr ? *known : ChainOf(state, line.account, fresh);
  CheckAmount(state, chain, line);
  if (line.event == BankEvent::kBalanceEdit)
    chain.edits += line.balance_after - line.balance_before;
  Link(state, chain, line);
}

}  // namespace

namespace {

// A line parsed on another thread, in what the checks need of it. The
// checking thread reads every line's from the memory of the core that parsed
// it, so it is kept to one cache line; the few lines that need more (endings,
// settings saves) are parsed again whole.
struct ParsedLine {
  enum class Kind : uint8_t { kMalformed, kChange, kWhole };
  uint64_t hash = 0;  // of the account's name, for a change
  std::string_view text;
  uint32_t account_at = 0, account_size = 0;  // the name within the text
  int32_t amount = 0;
  uint16_t balance_before = 0, balance_after = 0;
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  BankEvent event = BankEvent::kDeposit;
  Kind kind = Kind::kMalformed;

  std::string_view Account() const { return text.substr(account_at, account_size); }
};
static_assert(sizeof(ParsedLine) <= 64, "a parsed line fits one cache line");

bool NamesAccount(const ParsedLine& parsed) { return parsed.kind == ParsedLine::Kind::kChange; }

// All that can be done for a line before the audit's state is looked at: it
// needs nothing but the line, so it can be done on another thread. `line`
// is room for the parse, kept from one line to the next.
void ParseInto(std::string_view text, LogLine& line, ParsedLine& parsed) {
  parsed.text = text;
  parsed.kind = ParsedLine::Kind::kMalformed;
  if (!ParseLogLine(text, line)) return;
  if (line.ending || line.event == BankEvent::kSettingsSave) {
    parsed.kind = ParsedLine::Kind::kWhole;
    return;
  }
  parsed.kind = ParsedLine::Kind::kChange;
  parsed.hash = HashOf(line.account);
  parsed.account_at = static_cast<uint32_t>(line.account.data() - text.data());
  parsed.account_size = static_cast<uint32_t>(line.account.size());
  parsed.amount = line.amount;
  parsed.balance_before = static_cast<uint16_t>(line.balance_before);
  parsed.balance_after = static_cast<uint16_t>(line.balance_after);
  parsed.year = static_cast<uint16_t>(line.stamp.year);
  parsed.month = static_cast<uint8_t>(line.stamp.month);
  parsed.day = static_cast<uint8_t>(line.stamp.day);
  parsed.hour = static_cast<uint8_t>(line.stamp.hour);
  parsed.minute = static_cast<uint8_t>(line.stamp.minute);
  parsed.second = static_cast<uint8_t>(line.stamp.second);
  parsed.event = line.event;
}

// The line again as ParseLogLine gives it, as far as the checks read it;
// false for one not in the log's format.
bool Unpack(const ParsedLine& parsed, LogLine& line) {
  switch (parsed.kind) {
    case ParsedLine::Kind::kMalformed: return false;
    case ParsedLine::Kind::kWhole: return ParseLogLine(parsed.text, line);
    case ParsedLine::Kind::kChange: break;
  }
  line.stamp = {parsed.year, parsed.month, parsed.day, parsed.hour, parsed.minute, parsed.second};
  line.ending = false;
  line.event = parsed.event;
  line.account = parsed.Account();
  line.amount = parsed.amount;
  line.balance_before = parsed.balance_before;
  line.balance_after = parsed.balance_after;
  return true;
}

void AuditParsedLines(AuditState& state, std::span<const ParsedLine> parsed) {
  // The chains of a log's lines are all over the memory: fetched one line at
  // a time, each waits for the memory twice (its slot, then its chain).
  // A batch at a time, the slots and then the chains of the whole batch are
  // asked for together and arrive while the others are on the way.
  constexpr size_t kBatch = 32;
  // Indexes, not pointers: a line's new name may move the chains.
  constexpr uint32_t kNone = UINT32_MAX;
  std::array<uint32_t, kBatch> chains{};
  LogLine line;
  for (size_t from = 0; from < parsed.size(); from += kBatch) {
    const std::span<const ParsedLine> batch =
        parsed.subspan(from, std::min(kBatch, parsed.size() - from));
    const size_t mask = state.slots.empty() ? 0 : state.slots.size() - 1;
    if (!state.slots.empty()) {
      for (const ParsedLine& line : batch)
        if (NamesAccount(line)) __builtin_prefetch(&state.slots[line.hash & mask]);
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      chains[i] = kNone;
      if (!NamesAccount(batch[i]) || state.slots.empty()) continue;
      const uint64_t hash = batch[i].hash;
      for (size_t at = hash & mask; state.slots[at] != 0; at = (at + 1) & mask) {
        if (!SlotHolds(state.slots[at], hash)) continue;
        chains[i] = IndexIn(state.slots[at]);
        __builtin_prefetch(&state.chains[chains[i]]);
        break;
      }
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      // Confirmed by name now that the chain is at hand; a chain made by an
      // earlier line of the batch is found by the lookup.
      const bool ok = Unpack(batch[i], line);
      AuditState::Chain* known = chains[i] != kNone ? &state.chains[chains[i]] : nullptr;
      if (known != nullptr && !SameLoggedText(known->name, line.account)) known = nullptr;
      AuditParsedLine(state, ok, line, known);
    }
  }
}

}  // namespace

void AuditLogLine(AuditState& state, std::string_view text) {
  LogLine line;
  const bool parsed = ParseLogLine(text, line);
  AuditParsedLine(state, parsed, line, nullptr);
}

void AuditLogLines(AuditState& state, std::span<const std::string_view> lines) {
  std::vector<ParsedLine> parsed(lines.size());
  LogLine line;
  for (size_t i = 0; i < lines.size(); ++i) ParseInto(lines[i], line, parsed[i]);
  AuditParsedLines(state, parsed);
}

void FinishAudit(AuditState& state) {
  AuditResult& result = state.result;
  // Records first, then the names the log holds without one, as made.
  for (AuditState::Chain& chain : state.chains) {
    while (HasPending(state, chain)) GapAtOldest(state, chain);
    if (!chain.started) continue;
    ++result.log_accounts;
    result.log_stored += chain.balance;
    AuditFinding finding;
    finding.account = chain.name;
    finding.record = chain.record;
    finding.place = chain.last();
    if (chain.record < 0) {
      finding.kind = FindingKind::kNoRecord;
      Find(state, std::move(finding));
      continue;
    }
    const uint16_t stored = result.accounts[static_cast<size_t>(chain.record)].Balance;
    if (stored != chain.balance) {
      finding.kind = FindingKind::kLastBalance;
      finding.value = chain.balance;
      finding.second = stored;
      Find(state, std::move(finding));
    }
  }
  for (const AuditAccount& account : result.accounts) {
    const int64_t net = int64_t{account.Balance} - (int64_t{account.TimeIn} - account.TimeOut);
    const int64_t logged =
        account.chain >= 0 ? state.chains[static_cast<size_t>(account.chain)].edits : 0;
    if (net != logged) result.notes.push_back({account.name, account.record, net, logged});
  }
  if (result.period_last) {
    const int64_t last = result.period_last->Day();
    for (int64_t day = last - kAuditDays + 1; day <= last; ++day) {
      const DayMoves& moves =
          state.days[static_cast<size_t>(((day % kAuditDays) + kAuditDays) % kAuditDays)];
      result.days.push_back(moves.day == day ? moves : DayMoves{day, 0, 0});
    }
  }
}

namespace {

struct NamedLog {
  std::string path;
  std::string first;  // its first line
  size_t given;       // its place on the command line; the current log's is last
};

// The logs in time order: the order of their first lines, the current log,
// written last, last among equals (an empty one changes nothing).
std::vector<NamedLog> LogsInOrder(FileSystem& files, const Bank& bank,
                                  const AuditRequest& request) {
  std::vector<NamedLog> logs;
  for (size_t i = 0; i < request.older_logs.size(); ++i) {
    NamedLog named{request.older_logs[i], "", i};
    std::string why;
    if (!ReadFirstLogLine(files, named.path, named.first, why))
      throw AuditReadError{named.path, why};
    logs.push_back(std::move(named));
  }
  NamedLog current{bank.LogFilePath(), "", request.older_logs.size()};
  std::string why;
  if (ReadFirstLogLine(files, current.path, current.first, why)) {
    logs.push_back(std::move(current));
  } else {
    LogReader probe(files, current.path);
    // No log yet is a bank without a transaction; any other failure is one to tell.
    if (probe.Open() || !probe.missing()) throw AuditReadError{current.path, why};
  }
  // A log named twice, or the current log among the older ones (a sysop's
  // TOLVAR.LOG*), would have every line read twice: the same first line is
  // the same log, and the one named last (the current log) is kept.
  std::erase_if(logs, [&](const NamedLog& named) {
    return !named.first.empty() &&
           std::any_of(logs.begin(), logs.end(), [&](const NamedLog& other) {
             return other.given > named.given && other.first == named.first;
           });
  });
  std::stable_sort(logs.begin(), logs.end(), [](const NamedLog& a, const NamedLog& b) {
    return a.first.substr(0, 19) < b.first.substr(0, 19);
  });
  return logs;
}

// Some thousand lines of one log, as read, and parsed. Its buffers are kept
// from one use to the next.
struct LineBlock {
  size_t log = 0;       // in LogsInOrder's order
  bool begins = false;  // its log's first block
  std::vector<char> text;
  std::vector<std::pair<size_t, size_t>> lines;  // offset in text, size
  std::vector<ParsedLine> parsed;                // the first lines.size() of it
  std::optional<AuditReadError> error;           // the log could not be opened: no lines
  std::optional<AuditReadError> failure;         // reading failed after these lines

  void Reset(size_t log_index, bool first) {
    log = log_index;
    begins = first;
    text.clear();
    lines.clear();
    error.reset();
    failure.reset();
  }

  // Lines of a NextLines call, valid only until the reader's next call: they
  // lie in order in one stretch of the reader's text, copied whole.
  void Append(std::span<const std::string_view> read) {
    const char* const begin = read.front().data();
    const size_t base = text.size();
    text.insert(text.end(), begin, read.back().data() + read.back().size());
    for (const std::string_view line : read)
      lines.emplace_back(base + static_cast<size_t>(line.data() - begin), line.size());
  }

  // Room for every line's parse, made before the parsers share the block.
  void MakeRoom() {
    if (parsed.size() < lines.size()) parsed.resize(lines.size());
  }

  // Part `part` of `parts` of the lines, parsed: each parser takes its own.
  void Parse(size_t part, size_t parts) {
    const size_t end = lines.size() * (part + 1) / parts;
    LogLine line;
    for (size_t i = lines.size() * part / parts; i < end; ++i)
      ParseInto(std::string_view(text.data() + lines[i].first, lines[i].second), line, parsed[i]);
  }

  std::span<const ParsedLine> Parsed() const { return {parsed.data(), lines.size()}; }
};

// Few enough lines under way that they cost as much memory for any log
// but a short one, blocks big enough that the threads seldom wait for each
// other: each wait is a sleep and a wake-up.
constexpr size_t kBlocksAhead = 4;
constexpr size_t kBlockLines = 2048;
constexpr size_t kBlockBytes = 256 << 10;

// The stages of the pipeline through the blocks: one reads, two parse (each
// half of a block's lines, so each at half the pace of the reading), and
// the audit's own thread checks.
constexpr size_t kReadStage = 0;
constexpr size_t kParseStages = 2;
constexpr size_t kCheckStage = 1 + kParseStages;

// The first stage: each log in turn, a block at a time; a log's first block
// goes even when it has no line, so that every log is begun.
void ReadLogs(SlotPipeline& pipeline, std::vector<LineBlock>& blocks, FileSystem& files,
              const std::vector<NamedLog>& logs, size_t current) {
  std::vector<std::string_view> lines;
  for (size_t log = 0; log < logs.size(); ++log) {
    LogReader reader(files, logs[log].path);
    if (logs[log].given == current) reader.LeaveOutUnendedLastLine();
    const bool opened = reader.Open();
    bool more = opened;
    for (bool begins = true; begins || more; begins = false) {
      size_t slot = 0;
      if (!pipeline.Next(kReadStage, slot)) return;
      LineBlock& block = blocks[slot];
      block.Reset(log, begins);
      if (!opened) block.error = AuditReadError{logs[log].path, reader.error()};
      while (more && block.lines.size() < kBlockLines && block.text.size() < kBlockBytes) {
        more = reader.NextLines(lines, kBlockLines - block.lines.size());
        if (more) block.Append(lines);
      }
      block.MakeRoom();
      if (opened && !more && !reader.error().empty())
        block.failure = AuditReadError{logs[log].path, reader.error()};
      if (!opened || block.failure) return;
    }
  }
}

AuditResult AuditOnce(Host& host, const Bank& bank, const AuditRequest& request) {
  FileSystem& files = host.platform.files;
  AuditState state;
  state.since = request.since;
  const std::vector<NamedLog> logs = LogsInOrder(files, bank, request);
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadAccountFileShared(host, bank);
  } catch (const RuntimeFault& fault) {
    throw AuditReadError{bank.AccountFilePath(), FaultWhy(fault)};
  }
  state.result.limits = ReadSettingsIfPresent(host, bank);
  if (logs.empty()) {
    AuditAccountFile(bytes, state);
  } else {
    // Reading the logs, parsing their lines and checking them take about
    // as long each: the first two run on threads of their own, a few
    // blocks ahead of the checks, from the moment the account file is in
    // memory, while its records are checked. This thread keeps the audit's
    // state to itself and reads no file meanwhile. The blocks under way are
    // all the memory the logs cost.
    std::vector<LineBlock> blocks(kBlocksAhead);
    std::vector<SlotPipeline::Stage> stages;
    stages.emplace_back([&](SlotPipeline& pipeline) {
      ReadLogs(pipeline, blocks, files, logs, request.older_logs.size());
    });
    for (size_t part = 0; part < kParseStages; ++part) {
      stages.emplace_back([&blocks, part](SlotPipeline& pipeline) {
        for (size_t slot = 0; pipeline.Next(1 + part, slot);)
          blocks[slot].Parse(part, kParseStages);
      });
    }
    SlotPipeline pipeline(blocks.size(), std::move(stages));
    AuditAccountFile(bytes, state);
    for (size_t slot = 0; pipeline.Next(kCheckStage, slot);) {
      const LineBlock& block = blocks[slot];
      if (block.error) throw *block.error;
      if (block.begins) BeginAuditLog(state, logs[block.log].path);
      AuditParsedLines(state, block.Parsed());
      if (block.failure) throw *block.failure;
    }
  }
  FinishAudit(state);
  return std::move(state.result);
}

// A finding that a transaction on another node, made while the audit ran,
// can give: its record was written before TOLVAR.DAT was read and its line
// appended (after the syncs) only after the log was read to its end, or the
// other way round.
bool MayBeRace(const AuditResult& result) {
  return std::any_of(result.findings.begin(), result.findings.end(), [](const AuditFinding& f) {
    return f.kind == FindingKind::kLastBalance || f.kind == FindingKind::kNoRecord;
  });
}

// Longer than a transaction takes from its record write to its log line.
constexpr uint32_t kSettleMilliseconds = 300;

}  // namespace

AuditResult RunAudit(Host& host, const Bank& bank, const AuditRequest& request) {
  AuditResult result = AuditOnce(host, bank, request);
  if (!MayBeRace(result)) return result;
  // Once more after the moment such a transaction needs: what is still
  // found then is in the books, not in flight.
  host.platform.machine.Delay(kSettleMilliseconds);
  return AuditOnce(host, bank, request);
}

}  // namespace tolvar
