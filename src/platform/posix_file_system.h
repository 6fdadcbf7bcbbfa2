// The production FileSystem on POSIX: open(2) read/write, region locks as
// open-file-description locks (F_OFD_SETLK), errno mapped to DOS codes.
#pragma once

#include "platform/file_system.h"

namespace tolvar {

class PosixFileSystem : public FileSystem {
 public:
  int OpenExisting(const std::string& path, std::unique_ptr<File>* file) override;
  int Create(const std::string& path, CreateMode mode, std::unique_ptr<File>* file) override;
  int FindFirst(const std::string& path, uint8_t attribute_mask, FoundFile* found) override;
  int Rename(const std::string& from, const std::string& to) override;
  int RenameIfAbsent(const std::string& from, const std::string& to) override;
  std::string ResolveLinks(const std::string& path) override;
  int Remove(const std::string& path) override;
  int AppendToFile(const std::string& path, std::string_view bytes) override;
};

// errno to DOS error code, for errors that mean the same whatever the call
// (a missing file is 2 here; the file system tells 2 from 3 by the parent).
int DosErrorFromErrno(int error);
// errno of a failed region lock to DOS error code: 33 while another open file
// holds the region, 1 when the file system cannot lock at all.
int DosErrorFromLockErrno(int error);

// Answered by Seek for a negative position. DOS would have moved the pointer
// before the start and failed on the next transfer; POSIX refuses the seek
// itself, so the refusal needs a code of its own that is not success.
inline constexpr int kNegativeSeek = 131;

}  // namespace tolvar
