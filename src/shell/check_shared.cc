#include "shell/check_shared.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "platform/coding.h"
#include "platform/dos_error.h"
#include "platform/signals.h"
#include "platform/wall_clock.h"

namespace tolvar {
namespace {

// Every file the check makes starts with this, so a sysop can tell them
// (and remove what a killed check left behind).
constexpr const char* kPrefix = "TOLVAR-CHECK.";

// Rounds of the turn-taking test: each instance checks half of them.
constexpr int kRounds = 40;
// Lines each instance appends to the shared log.
constexpr int kAppendLines = 400;
constexpr size_t kLineSize = 64;
// The shared data file: the record rewritten in place every round at
// kSlotAt, then one record appended per round from kRoundsAt on.
constexpr size_t kRecordSize = 16;
constexpr int64_t kReleaseAt = 0;  // when the first holder let go (real time, us)
constexpr int64_t kSlotAt = 16;
constexpr int64_t kRoundsAt = 32;
// How often a step file is looked for, and a lock tried where the kernel
// will not wait for one.
constexpr int64_t kPollMicros = 1000;

struct Property {
  explicit Property(std::string label) : name(std::move(label)) {}
  std::string name;
  bool checked = false;
  bool holds = true;
  std::string figure;
};

void Fail(Property& property, std::string figure) {
  property.checked = true;
  property.holds = false;
  property.figure = std::move(figure);
}

void Hold(Property& property, std::string figure = "") {
  property.checked = true;
  if (property.holds) property.figure = std::move(figure);
}

std::string Count(int good, int all) { return std::to_string(good) + " of " + std::to_string(all); }

std::string Millis(int64_t micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms", static_cast<double>(micros) / 1000.0);
  return text;
}

std::string CodeText(int code) {
  return std::to_string(code) + " (" + std::string(DosErrorText(code)) + ")";
}

// One instance's files and the protocol's steps.
class SharedCheck {
 public:
  SharedCheck(FileSystem& files, const CheckSharedOptions& options)
      : files_(files), options_(options), dir_(options.directory) {
    if (!dir_.empty() && dir_.back() != '/') dir_ += '/';
  }

  std::string Path(const std::string& name) const { return dir_ + kPrefix + name; }

  bool Exists(const std::string& name) {
    FoundFile found;
    return files_.FindFirst(Path(name), 0, &found).code() == kDosOk;
  }

  // A file made only where nothing is: the instances' way of telling each
  // other that a step is done (a new name is seen by every client at once,
  // also where the contents of files are cached).
  int Make(const std::string& name, std::string_view text = {}) {
    std::unique_ptr<File> file;
    const int code = files_.Create(Path(name), CreateMode::kNew, &file).code();
    if (code != kDosOk) return code;
    made_.insert(name);
    if (!text.empty()) {
      const int wrote = WriteExactly(*file, reinterpret_cast<const uint8_t*>(text.data()),
                                     static_cast<uint32_t>(text.size()))
                            .code();
      if (wrote != kDosOk) {
        file->Close();
        return wrote;
      }
    }
    return file->Close().code();
  }

  bool Signal(const std::string& step) { return Make("S." + step) == kDosOk; }

  bool AwaitFor(const std::string& name, std::chrono::milliseconds longest) {
    const int64_t end = MonotonicMicros() + longest.count() * 1000;
    for (;;) {
      if (Exists(name)) return true;
      if (MonotonicMicros() >= end) return false;
      SleepMicros(kPollMicros);
    }
  }
  // Once the other has failed to answer one step it is taken to be gone, so
  // that the rest of the steps do not wait for it in turn.
  bool Await(const std::string& step) {
    if (lost_) return false;
    if (AwaitFor("S." + step, options_.step_wait)) return true;
    lost_ = true;
    return false;
  }

  std::unique_ptr<File> Open(const std::string& name, int* code) {
    std::unique_ptr<File> file;
    *code = files_.OpenExisting(Path(name), &file).code();
    return file;
  }

  // The whole file's lock, waited for as the door waits: in the kernel where
  // it will, else by trying again. 0, or the code that ended the attempts.
  int LockWaiting(File& file, std::chrono::milliseconds longest) {
    const int64_t end = MonotonicMicros() + longest.count() * 1000;
    for (;;) {
      int code = file.LockRegion(0, 0).code();
      if (code != kDosLockViolation) return code;
      const int64_t left = end - MonotonicMicros();
      if (left <= 0) return code;
      code = file.WaitForRegion(0, 0, std::chrono::microseconds(left), signals_).code();
      if (code == kDosOk) return code;
      if (code != kRegionWaitUnsupported && code != kDosLockViolation) return code;
      if (code == kRegionWaitUnsupported) SleepMicros(kPollMicros);
    }
  }

  void Remove(const std::string& name) { files_.Remove(Path(name)); }

  // Removes every file this instance made, and with `all` the names the
  // other may have made too.
  void CleanUp(bool all) {
    std::set<std::string> names = made_;
    if (all) names.insert(shared_names_.begin(), shared_names_.end());
    for (const std::string& name : names) Remove(name);
  }
  void Shared(const std::string& name) { shared_names_.insert(name); }

  FileSystem& files_;
  const CheckSharedOptions& options_;
  std::string dir_;
  SignalFlags signals_;
  std::set<std::string> made_;
  std::set<std::string> shared_names_;
  bool lost_ = false;
};

// The step that says round `round` is written. Built by appends: GCC 12
// warns of an overlap, wrongly, in "T" + std::to_string(n).
std::string Turn(int round) {
  std::string name = "T";
  name += std::to_string(round);
  return name;
}

std::vector<uint8_t> Record(int64_t round, int role) {
  std::vector<uint8_t> bytes(kRecordSize, 0);
  EncodeI32(bytes, 0, static_cast<int32_t>(round));
  EncodeI32(bytes, 4, role);
  EncodeI32(bytes, 8, static_cast<int32_t>(round * 7919 + role));
  EncodeI32(bytes, 12, 0x544f4c56);
  return bytes;
}

std::string Line(int role, int number) {
  std::string line = "role=" + std::to_string(role) + " line=" + std::to_string(number) + " ";
  line.resize(kLineSize - 1, '.');
  return line + '\n';
}

// --- What one machine can check alone ----------------------------------------

void CheckLocksBetweenDescriptors(SharedCheck& check, int role, Property& property) {
  const std::string name = "L" + std::to_string(role);
  std::unique_ptr<File> first;
  int code = check.files_.Create(check.Path(name), CreateMode::kNew, &first).code();
  if (code != kDosOk) return Fail(property, "cannot make a file: " + CodeText(code));
  check.made_.insert(name);
  std::unique_ptr<File> second = check.Open(name, &code);
  if (!second) return Fail(property, "cannot open it again: " + CodeText(code));
  code = first->LockRegion(0, 0).code();
  if (code != kDosOk) return Fail(property, "lock refused: " + CodeText(code));
  code = second->LockRegion(0, 0).code();
  if (code != kDosLockViolation) {
    return Fail(property, "a second open file took the held lock (answer " + CodeText(code) + ")");
  }
  code = first->UnlockRegion(0, 0).code();
  if (code != kDosOk) return Fail(property, "unlock refused: " + CodeText(code));
  code = second->LockRegion(0, 0).code();
  if (code != kDosOk) return Fail(property, "not handed over after the unlock: " + CodeText(code));
  second->Close();
  first->Close();
  Hold(property);
}

void CheckRename(SharedCheck& check, int role, Property& property) {
  const std::string target = "FIG" + std::to_string(role);
  const std::string fresh = target + ".new";
  const std::string other = target + ".other";
  check.made_.insert(target);
  int code = check.Make(fresh, "first");
  if (code != kDosOk) return Fail(property, "cannot make a file: " + CodeText(code));
  code = check.files_.RenameIfAbsent(check.Path(fresh), check.Path(target)).code();
  if (code != kDosOk) return Fail(property, "rename to a free name: " + CodeText(code));
  code = check.Make(other, "second");
  if (code != kDosOk) return Fail(property, "cannot make a file: " + CodeText(code));
  code = check.files_.RenameIfAbsent(check.Path(other), check.Path(target)).code();
  if (code != kDosFileExists) {
    return Fail(property, "a rename replaced an existing file (answer " + CodeText(code) + ")");
  }
  FoundFile found;
  if (check.files_.FindFirst(check.Path(target), 0, &found).code() != kDosOk || found.size != 5) {
    return Fail(property, "the file in place is not the first one");
  }
  Hold(property);
}

void CheckSync(SharedCheck& check, int role, Property& property) {
  const std::string name = "SYNC" + std::to_string(role);
  std::unique_ptr<File> file;
  int code = check.files_.Create(check.Path(name), CreateMode::kNew, &file).code();
  if (code != kDosOk) return Fail(property, "cannot make a file: " + CodeText(code));
  check.made_.insert(name);
  const std::vector<uint8_t> bytes = Record(1, role);
  code = WriteExactlyAt(*file, 0, bytes.data(), kRecordSize).code();
  const int64_t start = MonotonicMicros();
  if (code == kDosOk) code = file->Sync().code();
  const int64_t took = MonotonicMicros() - start;
  file->Close();
  if (code != kDosOk) return Fail(property, "fdatasync answered " + CodeText(code));
  Hold(property, Millis(took) + " after a record's write");
}

// Appends whole lines to `log` and checks the file: each expected line
// exactly once, nothing else. `roles` appended kAppendLines each.
void CheckLog(SharedCheck& check, const std::string& log, const std::vector<int>& roles,
              Property& property) {
  int code = kDosOk;
  std::unique_ptr<File> file = check.Open(log, &code);
  if (!file) return Fail(property, "cannot open the log: " + CodeText(code));
  int64_t size = 0;
  code = file->Size(&size).code();
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
  if (code == kDosOk && size > 0)
    code = ReadExactlyAt(*file, 0, bytes.data(), static_cast<uint32_t>(size)).code();
  file->Close();
  if (code != kDosOk) return Fail(property, "cannot read the log: " + CodeText(code));
  std::set<std::string> expected;
  for (const int role : roles) {
    for (int n = 0; n < kAppendLines; ++n) expected.insert(Line(role, n));
  }
  const int all = static_cast<int>(expected.size());
  const std::string text(bytes.begin(), bytes.end());
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    expected.erase(text.substr(at, end - at));
    at = end;
  }
  const int lost = static_cast<int>(expected.size());
  const bool exact = lost == 0 && text.size() == static_cast<size_t>(all) * kLineSize;
  if (!exact) {
    return Fail(property, Count(lost, all) + " lines damaged or lost, " +
                              std::to_string(text.size()) + " bytes for " +
                              std::to_string(all * static_cast<int>(kLineSize)));
  }
  Hold(property, Count(0, all) + " lines damaged");
}

bool AppendLines(SharedCheck& check, const std::string& log, int role) {
  for (int n = 0; n < kAppendLines; ++n) {
    if (check.files_.AppendToFile(check.Path(log), Line(role, n)).code() != kDosOk) return false;
  }
  return true;
}

// --- The two machines ---------------------------------------------------------

struct CrossResults {
  Property exclude{"locks exclude across machines"};
  Property hand_over{"locks hand over on release"};
  Property reads{"reads under a lock see the other machine's writes"};
  Property size{"file size under a lock is current"};
  Property appends{"whole-line appends from both machines"};
};

// Lets go of the lock after telling, under it, when: long enough after the
// other said it is about to wait for it that it sleeps in that wait.
void ReleaseTimed(File& data) {
  SleepMicros(50000);
  uint8_t stamp[8];
  const int64_t released = RealTimeMicros();
  EncodeU32(stamp, 0, static_cast<uint32_t>(released & 0xffffffff));
  EncodeU32(stamp, 4, static_cast<uint32_t>(static_cast<uint64_t>(released) >> 32));
  WriteExactlyAt(data, kReleaseAt, stamp, 8).code();
  data.UnlockRegion(0, 0).code();
}

// Tries the lock the other holds (it must be refused), says so with
// `tried`, then waits for the other's ReleaseTimed and tells how long the
// lock took to come over. True when this side holds the lock afterwards.
bool TryThenWait(SharedCheck& check, File& data, CrossResults& r, const std::string& tried) {
  int code = data.LockRegion(0, 0).code();
  bool have = false;
  if (code == kDosOk) {
    Fail(r.exclude, "taken on this machine while the other held it");
    have = true;
  } else if (code != kDosLockViolation) {
    Fail(r.exclude, "lock answered " + CodeText(code));
  } else {
    Hold(r.exclude, "refused while the other held it, both ways");
  }
  check.Signal(tried);
  if (have) {
    Fail(r.hand_over, "nothing to hand over: both held the lock");
    return true;
  }
  code = check.LockWaiting(data, check.options_.step_wait);
  const int64_t taken = RealTimeMicros();
  if (code != kDosOk) {
    Fail(r.hand_over, "not had within " + std::to_string(check.options_.step_wait.count()) +
                          " ms: " + CodeText(code));
    return false;
  }
  uint8_t stamp[8] = {};
  const int64_t released =
      ReadExactlyAt(data, kReleaseAt, stamp, 8).code() == kDosOk
          ? static_cast<int64_t>(DecodeU32(stamp, 0) | (uint64_t{DecodeU32(stamp, 4)} << 32))
          : 0;
  // Compared between two machines' clocks: as exact as they agree.
  if (released > 0 && taken >= released && taken - released < 60000000) {
    Hold(r.hand_over, Millis(taken - released) + " after the release, both ways");
  } else {
    Hold(r.hand_over, "the time of the release was not readable");
  }
  return true;
}

// The lock test: the first holds the lock while the second tries it, then
// lets go while the second waits; then the same the other way round.
void LockTest(SharedCheck& check, int role, CrossResults& r) {
  int code = kDosOk;
  if (role == 2 && !check.Await("locked")) {
    return Fail(r.exclude, "the other instance stopped answering");
  }
  std::unique_ptr<File> data = check.Open("DAT", &code);
  if (!data) {
    check.lost_ = true;
    return Fail(r.exclude, "cannot open the shared file: " + CodeText(code));
  }
  if (role == 1) {
    code = data->LockRegion(0, 0).code();
    if (code != kDosOk) Fail(r.exclude, "lock refused: " + CodeText(code));
    check.Signal("locked");
    if (!check.Await("tried")) return Fail(r.exclude, "the other instance stopped answering");
    ReleaseTimed(*data);
    if (!check.Await("taken")) return;
    if (TryThenWait(check, *data, r, "retried")) data->UnlockRegion(0, 0).code();
  } else {
    const bool have = TryThenWait(check, *data, r, "tried");
    check.Signal("taken");
    if (check.Await("retried") && have) ReleaseTimed(*data);
  }
  data->Close();
}

// The door's pattern: open, lock, read what the other wrote under the same
// lock, write, unlock, close. Round n is written by the instance n % 2 + 1
// ... and checked by the other one.
void TakeTurns(SharedCheck& check, int role, CrossResults& r) {
  int reads_good = 0;
  int sizes_good = 0;
  int checked = 0;
  std::string size_note;
  // Under the lock: whether the file holds what `writer` wrote in `round`,
  // in the slot and at its full size.
  auto verify = [&](File& data, int round, int writer) {
    ++checked;
    const std::vector<uint8_t> want = Record(round, writer);
    std::vector<uint8_t> slot(kRecordSize, 0);
    if (ReadExactlyAt(data, kSlotAt, slot.data(), kRecordSize).code() == kDosOk && slot == want)
      ++reads_good;
    int64_t size = 0;
    const int64_t expected = kRoundsAt + static_cast<int64_t>(round + 1) * kRecordSize;
    if (data.Size(&size).code() == kDosOk && size == expected) {
      ++sizes_good;
    } else if (size_note.empty()) {
      size_note = ", first stale: " + std::to_string(size) + " for " + std::to_string(expected);
    }
  };
  for (int round = 0; round < kRounds; ++round) {
    const int writer = round % 2 == 0 ? 2 : 1;
    if (writer != role) continue;
    const bool first = round == 0;
    if (!first && !check.Await(Turn(round - 1))) {
      Fail(r.reads, "the other instance stopped answering at round " + std::to_string(round));
      Fail(r.size, "the other instance stopped answering");
      return;
    }
    int code = kDosOk;
    std::unique_ptr<File> data = check.Open("DAT", &code);
    if (!data) return Fail(r.reads, "cannot open the shared file: " + CodeText(code));
    code = check.LockWaiting(*data, check.options_.step_wait);
    if (code != kDosOk && code != kDosLockViolation) {
      Fail(r.reads, "lock answered " + CodeText(code));
    }
    if (!first) verify(*data, round - 1, 3 - role);
    const std::vector<uint8_t> mine = Record(round, role);
    WriteExactlyAt(*data, kSlotAt, mine.data(), kRecordSize).code();
    WriteExactlyAt(*data, kRoundsAt + static_cast<int64_t>(round) * kRecordSize, mine.data(),
                   kRecordSize)
        .code();
    data->UnlockRegion(0, 0).code();
    data->Close();
    check.Signal(Turn(round));
  }
  // The last round is the other's when this one wrote the one before.
  if (kRounds % 2 == 0 && role == 2) {
    if (check.Await(Turn(kRounds - 1))) {
      int code = kDosOk;
      std::unique_ptr<File> data = check.Open("DAT", &code);
      if (data && check.LockWaiting(*data, check.options_.step_wait) == kDosOk) {
        verify(*data, kRounds - 1, 1);
        data->UnlockRegion(0, 0).code();
      }
    }
  }
  if (reads_good == checked) {
    Hold(r.reads, Count(reads_good, checked));
  } else {
    Fail(r.reads, Count(reads_good, checked) + " reads current");
  }
  if (sizes_good == checked) {
    Hold(r.size, Count(sizes_good, checked));
  } else {
    Fail(r.size, Count(sizes_good, checked) + " sizes current" + size_note);
  }
}

void WriteLine(const std::function<void(std::string_view)>& out, const Property& property,
               bool alone) {
  std::string line = property.name + ": ";
  if (!property.checked) {
    line += alone ? "not checked (needs a second machine)" : "not checked";
  } else {
    line += property.holds ? "holds" : "FAILS";
  }
  if (property.checked && !property.figure.empty()) line += " (" + property.figure + ")";
  out(line);
}

}  // namespace

std::optional<CheckSharedOptions> CheckSharedRequest(const std::vector<std::string>& arguments) {
  if (arguments.size() != 2 || arguments[0] != "--check-shared") return std::nullopt;
  CheckSharedOptions options;
  options.directory = arguments[1];
  if (const std::optional<std::string> wait = EnvironmentValue("TOLVAR_CHECK_SHARED_WAIT_MS")) {
    char* end = nullptr;
    const long millis = std::strtol(wait->c_str(), &end, 10);
    if (end != wait->c_str() && *end == '\0' && millis >= 0) {
      options.partner_wait = std::chrono::milliseconds(millis);
    }
  }
  return options;
}

int RunCheckShared(FileSystem& files, const CheckSharedOptions& options,
                   const std::function<void(std::string_view line)>& out) {
  SharedCheck check(files, options);
  FoundFile found;
  const std::string dir = options.directory.empty() ? "." : options.directory;
  if (files.FindFirst(dir, kAttrDirectory, &found).code() != kDosOk) {
    out("tolvar --check-shared: no directory " + dir);
    return kCheckSharedCouldNotRun;
  }
  for (const char* name :
       {"ROLE2", "DAT", "LOG", "S.ready", "S.locked", "S.tried", "S.taken", "S.retried", "S.rounds",
        "S.append", "S.appended1", "S.appended2", "S.read2"}) {
    check.Shared(name);
  }
  for (int round = 0; round < kRounds; ++round) check.Shared("S." + Turn(round));

  // Who came first: the one whose name is made first. A third instance, or
  // files a killed check left, are told apart by the names being taken.
  int role = 0;
  const std::string me = ProcessIdentity();
  int code = check.Make("ROLE1", me);
  if (code == kDosOk) {
    role = 1;
  } else if (code == kDosFileExists) {
    code = check.Make("ROLE2", me);
    if (code == kDosOk) role = 2;
  }
  if (role == 0) {
    if (code == kDosFileExists) {
      out("tolvar --check-shared: another check is under way in " + dir +
          ", or one that was "
          "stopped left its files there (remove " +
          dir + "/" + kPrefix + "* when none runs)");
    } else {
      out("tolvar --check-shared: cannot make a file in " + dir + ": " + CodeText(code));
    }
    return kCheckSharedCouldNotRun;
  }

  bool partner = false;
  if (role == 1) {
    std::unique_ptr<File> data;
    code = files.Create(check.Path("DAT"), CreateMode::kNew, &data).code();
    if (code == kDosOk) code = data->Close().code();
    if (code == kDosOk) check.Signal("ready");
    const int64_t wait = options.partner_wait.count();
    out("tolvar --check-shared " + dir + ": waiting up to " +
        (wait >= 1000 ? std::to_string(wait / 1000) + " s" : std::to_string(wait) + " ms") +
        " for a second instance on another machine");
    partner = code == kDosOk && check.AwaitFor("ROLE2", options.partner_wait);
  } else {
    partner = check.Await("ready");
  }

  Property descriptors{"locks between two open files on this machine"};
  Property appends_here{"whole-line appends on this machine"};
  Property sync{"fdatasync"};
  Property rename{"no-replace rename (or its link fallback)"};
  CrossResults cross;

  if (partner) {
    out("tolvar --check-shared: met the other instance, as " +
        std::string(role == 1 ? "the first" : "the second"));
    LockTest(check, role, cross);
    TakeTurns(check, role, cross);
    // Both append at once, then each reads the whole log.
    if (role == 2) check.Signal("rounds");
    if (role == 1 && check.Await("rounds")) check.Signal("append");
    if (check.Await("append")) {
      const bool appended = AppendLines(check, "LOG", role);
      check.Signal("appended" + std::to_string(role));
      if (!appended) {
        Fail(cross.appends, "an append failed");
      } else if (check.Await("appended" + std::to_string(3 - role))) {
        CheckLog(check, "LOG", {1, 2}, cross.appends);
      } else {
        Fail(cross.appends, "the other instance stopped answering");
      }
    } else {
      Fail(cross.appends, "the other instance stopped answering");
    }
  }

  CheckLocksBetweenDescriptors(check, role, descriptors);
  const std::string own_log = "LOG" + std::to_string(role);
  check.made_.insert(own_log);
  if (AppendLines(check, own_log, role)) {
    CheckLog(check, own_log, {role}, appends_here);
  } else {
    Fail(appends_here, "an append failed");
  }
  CheckSync(check, role, sync);
  CheckRename(check, role, rename);

  const bool alone = !partner;
  bool all_hold = true;
  bool here_holds = true;  // what one machine checks: nodes on one machine need it too
  for (const Property* property : {&descriptors, &cross.exclude, &cross.hand_over, &cross.reads,
                                   &cross.size, &cross.appends, &appends_here, &sync, &rename}) {
    WriteLine(out, *property, alone);
    if (property->checked && !property->holds) all_hold = false;
  }
  for (const Property* property : {&descriptors, &appends_here, &sync, &rename}) {
    if (!property->holds) here_holds = false;
  }

  // The first cleans up the shared files once the second is done with them.
  if (partner && role == 2) {
    check.CleanUp(false);
    check.Signal("read2");
    check.made_.erase("S.read2");
  } else if (partner) {
    check.Await("read2");
    check.CleanUp(true);
  } else {
    check.CleanUp(true);
  }

  if (!all_hold) {
    out("verdict: NOT SAFE: the door must not share " + dir + " between machines" +
        (here_holds ? "" : ", nor between nodes on this machine alone"));
    return kCheckSharedFails;
  }
  if (alone) {
    out("verdict: what one machine can check holds; the cross-machine checks need a second "
        "machine: start tolvar --check-shared " +
        dir + " there within a minute of this one");
    return kCheckSharedAloneHolds;
  }
  out("verdict: safe: nodes on these two machines can share " + dir);
  return kCheckSharedAllHold;
}

}  // namespace tolvar
