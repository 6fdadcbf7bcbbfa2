// A FileSystem that passes every call on and remembers the last one that
// failed, with the file's name: the door's own code answers most failures
// with a silent end or a bare exit code, and the line that tells the sysop
// why is built from what this saw.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tolvar {

struct FileFailure {
  std::string operation;  // "open", "find", "read", "write", "lock", ...
  std::string path;       // as the program named the file
  int code = 0;           // the DOS error code it got
  std::string text;       // the system's words for it, "" when it gave none
};

class WatchedFileSystem : public FileSystem {
 public:
  explicit WatchedFileSystem(FileSystem& inner) : inner_(inner) {}

  const std::optional<FileFailure>& last_failure() const { return last_failure_; }

  int OpenExisting(const std::string& path, std::unique_ptr<File>* file) override;
  int Create(const std::string& path, CreateMode mode, std::unique_ptr<File>* file) override;
  int FindFirst(const std::string& path, uint8_t attribute_mask, FoundFile* found) override;
  int Rename(const std::string& from, const std::string& to) override;
  int RenameIfAbsent(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override;
  // A log that cannot be written is not why the door ended: not recorded.
  int AppendToFile(const std::string& path, std::string_view bytes) override;
  std::string ResolveLinks(const std::string& path) override;
  std::string LastErrorText() const override { return inner_.LastErrorText(); }

  // Called by the files this hands out.
  int Note(std::string_view operation, const std::string& path, int code);

 private:
  FileSystem& inner_;
  std::optional<FileFailure> last_failure_;
};

}  // namespace tolvar
