// What a file call answers: success, or the DOS code it failed with together
// with what failed (the operation and the path) and the system's own words
// for why. The value travels up with the failure, so that a report names the
// call that failed and never one made before or after it.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace tolvar {

class FileResult {
 public:
  // Success: no allocation, so a call that succeeds costs nothing more.
  FileResult() = default;
  // A failure with `code`. `operation` is a short verb ("open", "read",
  // "rename", ...), `path` the file as the program named it, `text` the
  // system's reason or "". kDosOk with a text is a success that says why a
  // transfer moved fewer bytes than asked (a full disk), for the caller that
  // makes that its own failure; kDosOk without one is a plain success.
  FileResult(int code, std::string_view operation, std::string_view path,
             std::string_view text = {});

  bool ok() const { return code() == 0; }
  int code() const;
  // "" for a success.
  const std::string& operation() const;
  const std::string& path() const;
  const std::string& text() const;
  // The system's words when it gave any, else those of the DOS code.
  std::string Reason() const;
  // "write of /bbs/USER.SL2 (disk full)", for reports; "ok" for a success.
  std::string ToString() const;

 private:
  struct State {
    int code;
    std::string operation;
    std::string path;
    std::string text;
  };
  // Shared, never changed once made: copies are cheap.
  std::shared_ptr<const State> state_;
};

// So that a result is compared with a code where only the code matters
// (`result == kDosOk`, EXPECT_EQ(result, kDosLockViolation)).
inline bool operator==(const FileResult& result, int code) { return result.code() == code; }

std::ostream& operator<<(std::ostream& out, const FileResult& result);

}  // namespace tolvar
