#include "host/shared_file.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "platform/coding.h"
#include "platform/dos_error.h"
#include "platform/dos_services.h"
#include "platform/termination.h"

namespace tolvar {
namespace {

constexpr int kMaxTransferRetries = 120;  // 121 attempts in all
constexpr int kMaxLockRetries = 45;       // 46 attempts in all
constexpr int kMultinodeDosVersion = 330;
constexpr int64_t kHeaderLockLength = static_cast<int64_t>(kSharedHeaderSize);

constexpr uint8_t kShareNotLoaded = 1;

bool Retryable(const FileResult& result) {
  return result == kDosAccessDenied || result == kDosLockViolation;
}

void WriteReportLine(Host& host, const std::string& text) {
  host.platform.screen.Write(text);
  host.platform.screen.WriteLine();
}

// A position before the start is refused before it reaches the file.
FileResult CheckPosition(const ByteFile& file, std::string_view operation, int32_t position) {
  if (!file.is_open()) return FileResult(kFileNotOpen, operation, file.name);
  if (position < 0) return FileResult(kBadFilePosition, operation, file.name, "before the start");
  return FileResult();
}

FileResult ReadOnce(ByteFile& file, uint8_t* buffer, int32_t position, uint16_t count) {
  FileResult result = CheckPosition(file, "read", position);
  return result.ok() ? ReadExactlyAt(*file.file, position, buffer, count) : result;
}

FileResult WriteOnce(ByteFile& file, const uint8_t* buffer, int32_t position, uint16_t count) {
  FileResult result = CheckPosition(file, "write", position);
  return result.ok() ? WriteExactlyAt(*file.file, position, buffer, count) : result;
}

// The retry rules shared by reads and writes: another node holding the data
// (5, 33) is waited on, a first short read may only mean that this handle has
// not yet seen the file grow, and anything else is final.
template <typename Transfer>
void TransferWithRetries(Host& host, ByteFile& file, FileOp op, Transfer transfer) {
  int tries = 0;
  bool first = true;
  for (;;) {
    const FileResult result = transfer();
    bool again = false;
    if (result == kDiskReadError && first) {
      ResyncFile(host, file);
      again = true;
    }
    if (Retryable(result)) {
      WaitTicks(host.platform, host.multitasker, kRetryWaitTicks);
      ++tries;
    }
    first = false;
    if (again) continue;
    if (Retryable(result) && tries <= kMaxTransferRetries) continue;
    if (!result.ok()) ReportFileError(host, file, op, result);
    return;
  }
}

}  // namespace

// A lock service that answers one of these cannot be waited out: the host is
// set up wrongly, so the program stops with the host's own wording.
void StopOnFatalSharingError(Host& host, const FileResult& result) {
  const char* message = nullptr;
  switch (result.code()) {
    case kShareNotLoaded: message = "Share not detected.  Load SHARE.EXE or equivalent."; break;
    case kDosInvalidHandle: message = "Invalid file handle"; break;
    case kDosSharingBufferExceeded: message = "SHARE buffer overflow"; break;
    default: return;
  }
  host.platform.screen.WriteLine();
  WriteReportLine(host, message);
  throw ProgramStop{ExitCode::kSharedFileFailure, result};
}

namespace {

void RequireMultinodeDos(Host& host) {
  if (host.DosVersion.Combined() < kMultinodeDosVersion) {
    WriteReportLine(host, "DOS 3.3 or higher is required for running multinode systems.");
    throw ProgramStop{ExitCode::kSharedFileFailure};
  }
}

// LockRegion on a file object that may be missing: a closed file is what DOS
// calls an invalid handle.
FileResult LockRegionOf(Host& host, FileOp operation, const ByteFile& file, int32_t offset,
                        int32_t length) {
  if (!host.MultinodeMode) return FileResult();
  if (file.file) return LockRegion(host, operation, *file.file, offset, length);
  RequireMultinodeDos(host);
  FileResult closed(kDosInvalidHandle, operation == FileOp::kLock ? "lock" : "unlock", file.name,
                    "the file is closed");
  StopOnFatalSharingError(host, closed);
  return closed;
}

}  // namespace

void StartSharedFiles(Host& host) {
  host.DosVersion = GetDosVersion(host.platform.machine);
  host.MultinodeMode = false;
}

void ReadAt(Host& host, ByteFile& file, uint8_t* buffer, int32_t position, uint16_t count) {
  TransferWithRetries(host, file, FileOp::kRead,
                      [&] { return ReadOnce(file, buffer, position, count); });
}

void WriteAt(Host& host, ByteFile& file, const uint8_t* buffer, int32_t position, uint16_t count) {
  TransferWithRetries(host, file, FileOp::kWrite,
                      [&] { return WriteOnce(file, buffer, position, count); });
}

FileResult LockRegion(Host& host, FileOp operation, File& file, int32_t offset, int32_t length) {
  if (!host.MultinodeMode) return FileResult();
  RequireMultinodeDos(host);
  for (int tries = 0;;) {
    FileResult result = operation == FileOp::kLock ? file.LockRegion(offset, length)
                                                   : file.UnlockRegion(offset, length);
    if (result.ok()) return result;
    StopOnFatalSharingError(host, result);
    ++tries;
    if (operation == FileOp::kLock && result == kDosLockViolation) {
      // Another node's lock is waited on in the kernel, which hands the
      // region over the moment that node lets go: a header held for
      // microseconds then costs microseconds, not the whole wait. That
      // counts as the next attempt.
      if (WaitTicksForRegion(host.platform, host.multitasker, {file, offset, length},
                             kRetryWaitTicks)) {
        return FileResult();
      }
    } else {
      WaitTicks(host.platform, host.multitasker, kRetryWaitTicks);
    }
    if (tries > kMaxLockRetries) return result;
  }
}

bool LockHeader(Host& host, SharedFile& file) {
  if (file.LockDepth > 0) {
    ++file.LockDepth;
    return true;
  }
  const FileResult result = LockRegionOf(host, FileOp::kLock, file.file, 0, kHeaderLockLength);
  if (result.ok()) {
    file.LockDepth = 1;
    return true;
  }
  ReportFileError(host, file.file, FileOp::kLock, result);
  return false;
}

void UnlockHeader(Host& host, SharedFile& file) {
  if (file.LockDepth <= 0) return;
  --file.LockDepth;
  if (file.LockDepth != 0) return;
  const FileResult result = LockRegionOf(host, FileOp::kUnlock, file.file, 0, kHeaderLockLength);
  if (!result.ok()) ReportFileError(host, file.file, FileOp::kUnlock, result);
}

bool OpenShared(Host& host, SharedFile& file, FileResult* why) {
  file.IsOpen = false;
  std::unique_ptr<File> opened;
  FileResult result = host.platform.files.OpenExisting(file.file.name, &opened);
  if (!result.ok()) {
    if (why != nullptr) *why = std::move(result);
    return false;
  }
  file.file.file = std::move(opened);
  file.IsOpen = true;
  file.LockDepth = 0;
  if (LockHeader(host, file)) {
    ReadAt(host, file.file, file.Header.data(), 0, kSharedHeaderSize);
    UnlockHeader(host, file);
  } else {
    // The LOCK report is on the screen. Reading the header unlocked risks a
    // header caught half-written by another node; not reading it would leave
    // a file that moves no bytes and divides by a zero record size.
    ReadAt(host, file.file, file.Header.data(), 0, kSharedHeaderSize);
  }
  file.RecordSize = DecodeU16(file.Header, 2);
  file.DataOffset = DecodeI32(file.Header, 4);
  if (file.RecordSize == 0 || file.DataOffset < 0) {
    const std::string what =
        file.RecordSize == 0 ? "record size 0" : "data offset " + std::to_string(file.DataOffset);
    WriteReportLine(host, "Damaged header (" + what + ") in file " + file.file.name);
    throw ProgramStop{ExitCode::kSharedFileFailure};
  }
  return true;
}

void CloseShared(Host& host, SharedFile& file) {
  if (!file.IsOpen) return;
  if (file.LockDepth > 0) {
    file.LockDepth = 1;
    // Closing the file drops its region lock anyway, so a stop asked for by a
    // failing unlock (or a break during its retries) must not keep the file
    // open: this runs on the way out, where the stop is already under way.
    try {
      UnlockHeader(host, file);
    } catch (const ProgramStop&) {
    } catch (const CallerHangUp&) {
    }
    file.LockDepth = 0;
  }
  if (file.file.file) file.file.file->Close();  // nothing to be done about a failed close
  file.file.file.reset();
  file.IsOpen = false;
}

int64_t RecordPosition(const SharedFile& file, int32_t n) {
  return (static_cast<int64_t>(n) - 1) * file.RecordSize + file.DataOffset;
}

namespace {

// The record's position as ReadAt and WriteAt take it, or the report for a
// record that lies before the start or beyond what 32 bits address.
int32_t CheckedRecordPosition(Host& host, SharedFile& file, int32_t n, FileOp op) {
  const int64_t position = RecordPosition(file, n);
  // Record 0 and below are refused even where they land inside the file (a
  // data offset of a record or more): that is the header or whatever the host
  // keeps before the records, never a record to read or overwrite.
  if (n < 1 || position < 0 || position > std::numeric_limits<int32_t>::max()) {
    ReportFileError(host, file.file, op,
                    FileResult(kBadFilePosition, op == FileOp::kRead ? "read" : "write",
                               file.file.name, "record " + std::to_string(n) + " out of range"));
  }
  return static_cast<int32_t>(position);
}

}  // namespace

void ReadRecord(Host& host, SharedFile& file, int32_t n, uint8_t* buffer) {
  const int32_t position = CheckedRecordPosition(host, file, n, FileOp::kRead);
  ReadAt(host, file.file, buffer, position, file.RecordSize);
}

void WriteRecord(Host& host, SharedFile& file, int32_t n, const uint8_t* buffer) {
  const int32_t position = CheckedRecordPosition(host, file, n, FileOp::kWrite);
  WriteAt(host, file.file, buffer, position, file.RecordSize);
}

int32_t RecordCount(SharedFile& file) {
  const int64_t size = FileSizeOrFault(file.file);
  // An open file always has a record size (the open refuses a header
  // without one), so this only keeps the division safe.
  if (file.RecordSize == 0) return 0;
  const int64_t count = (size - file.DataOffset) / file.RecordSize;  // truncating, as div does
  return static_cast<int32_t>(std::clamp<int64_t>(count, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

void ReportFileError(Host& host, const ByteFile& file, FileOp op, const FileResult& result) {
  static constexpr const char* kNames[] = {"LOCK", "UNLOCK", "READ", "WRITE"};
  WriteReportLine(host, std::string(kNames[static_cast<int>(op)]) + " Error " +
                            std::to_string(result.code()) + " on file " + file.name);
  if (op == FileOp::kRead || op == FileOp::kWrite)
    throw ProgramStop{ExitCode::kSharedFileFailure, result};
}

void ResyncFile(Host& host, ByteFile& file) {
  const int64_t old_size = FileSizeOrFault(file);
  ByteFile fresh;
  fresh.name = file.name;
  if (!host.platform.files.OpenExisting(file.name, &fresh.file).ok()) return;
  const int64_t new_size = FileSizeOrFault(fresh);
  // Positions are 32-bit; bytes beyond that are unreachable by any transfer.
  const int64_t end = std::min<int64_t>(new_size, std::numeric_limits<int32_t>::max());
  if (end > old_size) {
    std::vector<uint8_t> piece(
        static_cast<size_t>(std::min<int64_t>(end - old_size, kResyncPiece)));
    for (int64_t at = old_size; at < end;) {
      const auto length = static_cast<uint16_t>(std::min<int64_t>(end - at, kResyncPiece));
      ReadAt(host, fresh, piece.data(), static_cast<int32_t>(at), length);
      WriteAt(host, file, piece.data(), static_cast<int32_t>(at), length);
      at += length;
    }
  }
  const FileResult closed = fresh.file->Close();
  fresh.file.reset();
  if (!closed.ok()) throw RuntimeFault{closed.code(), file.name, closed};
}

int64_t FileSizeOrFault(ByteFile& file) {
  if (!file.is_open()) {
    throw RuntimeFault{kFileNotOpen, file.name, FileResult(kFileNotOpen, "size", file.name)};
  }
  int64_t size = 0;
  const FileResult result = file.file->Size(&size);
  if (!result.ok()) throw RuntimeFault{result.code(), file.name, result};
  return size;
}

}  // namespace tolvar
