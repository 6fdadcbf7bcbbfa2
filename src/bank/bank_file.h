// One of the bank's own files (TOLVAR.DAT, TOLVACON.FIG), opened, used and
// closed within one operation. Every failure is a runtime fault naming the
// file: the door has no recovery of its own for a damaged bank file, and a
// fault ends the call before anything half-done reaches the host's files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/host.h"
#include "platform/file_system.h"

namespace tolvar {

class BankFile {
 public:
  // `name` is the file as reports name it; `path` the one opened, when
  // another (the fresh file that replaces the settings file, say).
  explicit BankFile(std::string name, std::string path = "");
  // Whatever unwinds out of the operation (a fault, a stop from a wait) still
  // closes the file, which also drops the lock it held.
  ~BankFile();
  BankFile(const BankFile&) = delete;
  BankFile& operator=(const BankFile&) = delete;

  // False only when the file does not exist; every other failure is a fault.
  bool OpenExisting(FileSystem& files);
  // A missing file is a fault as well.
  void OpenExistingOrFault(FileSystem& files);
  void Create(FileSystem& files, CreateMode mode);

  // Exclusive lock of the whole file and whatever it grows to. Only another
  // node holding it is waited for: 9-tick waits, 121 attempts, then fault 33.
  // A file system that cannot lock at all (some network mounts: the lock
  // call answers 1) goes on unlocked, as a door that never locked this file
  // would, rather than a minute of waiting and a fault on every call. Any
  // other failure is a fault: going on unlocked then could lose an update.
  void LockWhole(Host& host);
  // Lets go of that lock; the file stays open.
  void UnlockWhole();

  int64_t Size();
  void Seek(int64_t position);
  // Exactly `count` bytes; fewer is a read (100) or write (101) fault.
  void Read(uint8_t* buffer, uint32_t count);
  void ReadAt(int64_t position, uint8_t* buffer, uint32_t count);
  void WriteAt(int64_t position, const uint8_t* buffer, uint32_t count);
  void Write(const uint8_t* buffer, uint32_t count);
  // See File::Touch.
  void Touch(int64_t position, uint32_t count);
  // Everything written is on the disk.
  void Sync();
  void Close();

  // A failed call is a fault naming this file, with the call's own result.
  void Check(const FileResult& result) const;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string path_;
  std::unique_ptr<File> file_;
  FileResult missing_;  // why OpenExisting found no file
};

}  // namespace tolvar
