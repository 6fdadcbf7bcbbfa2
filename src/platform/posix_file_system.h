// The production FileSystem on POSIX: open(2) read/write, region locks as
// open-file-description locks (F_OFD_SETLK), errno mapped to DOS codes.
#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/signals.h"

namespace tolvar {

class PosixFileSystem : public FileSystem {
 public:
  // With `signals`, a call that blocks (a network mount that stopped
  // answering, say) ends as soon as a hang-up or Ctrl-Break arrives: the
  // pending one is raised as the key read raises it (CheckSignals), or, when
  // the hang-up was raised already, the call fails with kDosInterrupted.
  // Without, an interrupted call is simply made again.
  explicit PosixFileSystem(SignalFlags* signals = nullptr) : signals_(signals) {}

  // A File over a descriptor opened elsewhere, which it then owns; no check
  // of what the descriptor is. For tests that need a read or write that
  // blocks, which no regular file does.
  // `path` is what its results name.
  std::unique_ptr<File> AdoptDescriptor(int fd, std::string path = "descriptor");

  FileResult OpenExisting(const std::string& path, std::unique_ptr<File>* file) override;
  FileResult Create(const std::string& path, CreateMode mode, std::unique_ptr<File>* file) override;
  FileResult FindFirst(const std::string& path, uint8_t attribute_mask, FoundFile* found) override;
  FileResult Rename(const std::string& from, const std::string& to) override;
  FileResult RenameIfAbsent(const std::string& from, const std::string& to) override;
  std::string ResolveLinks(const std::string& path) override;
  FileResult Remove(const std::string& path) override;
  FileResult AppendToFile(const std::string& path, std::string_view bytes) override;

 private:
  // Opens `path` with `flags` (O_CREAT among them or not), refusing anything
  // that is not a regular file.
  FileResult OpenRegular(const std::string& path, int flags, std::unique_ptr<File>* file);

  SignalFlags* signals_;
};

// Which way the data went when EIO came: the disk is then said to have failed
// to read (30) or to write (29); a call that moves no data says 31.
enum class Transfer { kNone, kRead, kWrite };

// The one mapping from errno to DOS error code, whatever the call (a missing
// file is 2 here; the file system tells 2 from 3 by the parent). Only what
// another node may be doing (access denied, a lock) maps to the codes the
// shared-file layer waits on; an errno with no DOS code of the same meaning is
// a general failure, reported at once. No space, no quota and the file size
// limit are a full disk (39).
int DosErrorFromErrno(int error, Transfer transfer = Transfer::kNone);
// errno of a failed region lock to DOS error code: 33 while another open file
// holds the region, 1 when the file system cannot lock at all.
int DosErrorFromLockErrno(int error);
// What File::WaitForRegion answers for the errno of a failed blocking lock:
// kRegionWaitUnsupported where the kernel refuses to wait at all, so that the
// caller waits by the clock; else as DosErrorFromLockErrno.
int RegionWaitCodeFromErrno(int error);

// Answered by Seek for a negative position. DOS would have moved the pointer
// before the start and failed on the next transfer; POSIX refuses the seek
// itself, so the refusal needs a code of its own that is not success.
inline constexpr int kNegativeSeek = 131;

}  // namespace tolvar
