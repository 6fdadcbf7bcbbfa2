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
};

// errno to DOS error code.
int DosErrorFromErrno(int error);

}  // namespace tolvar
