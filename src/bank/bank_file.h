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
  // Makes the file only where nothing is yet (CreateMode::kNew): false, with
  // nothing open, when something is there.
  bool CreateNew(FileSystem& files);

  // Exclusive lock of the whole file and whatever it grows to. Only another
  // node holding it is waited for: 9-tick waits, 121 attempts, then fault 33.
  // On a single-node host, where no other node can change the file, a file
  // system that cannot lock at all (the lock call answers 1) goes on
  // unlocked, as a door that never locked this file would, rather than a
  // minute of waiting and a fault on every call. On a multinode host the
  // lock is what keeps two nodes' changes apart, so there a lock service that
  // answers 1, 6 or 36 stops the door as the host's own files do (exit code
  // 2), and any other failure is a fault, on either kind of host.
  void LockWhole(Host& host);
  // The same wait for a shared lock of the whole file, for a reader that
  // changes nothing: transactions wait for it as for another node's.
  void LockWholeShared(Host& host);
  // Lets go of that lock; the file stays open. A lock that was passed over
  // is not let go, and on a single-node host an unlock the file system
  // refuses (1) is passed over as well.
  void UnlockWhole();

  int64_t Size();
  void Seek(int64_t position);
  // Exactly `count` bytes; fewer is a read (100) or write (101) fault.
  void Read(uint8_t* buffer, uint32_t count);
  void ReadAt(int64_t position, uint8_t* buffer, uint32_t count);
  // The same, but false where the file ends before `count` bytes.
  bool ReadAtIfThere(int64_t position, uint8_t* buffer, uint32_t count);
  void WriteAt(int64_t position, const uint8_t* buffer, uint32_t count);
  void Write(const uint8_t* buffer, uint32_t count);
  // See File::Touch.
  void Touch(int64_t position, uint32_t count);
  // Everything written is on the disk.
  void Sync();
  void Close();

  // A fault the program finds itself, no call having failed: `why` stands
  // where the system's words would.
  [[noreturn]] void Fault(int code, std::string_view operation, std::string_view why) const;
  // A failed call is a fault naming this file, with the call's own result.
  void Check(const FileResult& result) const;
  const std::string& name() const { return name_; }

 private:
  void Lock(Host& host, bool shared);

  std::string name_;
  std::string path_;
  std::unique_ptr<File> file_;
  FileResult missing_;             // why OpenExisting found no file
  bool lock_passed_over_ = false;  // the last LockWhole went on without the lock
  bool single_node_ = false;       // the host of the last LockWhole locks nothing
};

}  // namespace tolvar
