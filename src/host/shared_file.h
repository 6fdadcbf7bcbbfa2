// Access to the files the host shares with its other nodes: positioned reads
// and writes that wait and retry while another node holds the data, a nested
// lock on a record file's 12-byte header (only on multinode hosts), and
// 1-based record addressing. Failures that survive the retries are reported
// on the screen in one line; reads and writes then stop with exit code 2.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"

namespace tolvar {

enum class FileOp { kLock = 0, kUnlock = 1, kRead = 2, kWrite = 3 };

// Start-up step: DosVersion read, MultinodeMode off.
void StartSharedFiles(Host& host);

// What a transfer at a position outside 0 .. 2^31-1 answers (a record number
// before record 1, or one whose position does not fit 32 bits): the code DOS
// gives a seek before the start of a file.
inline constexpr int kBadFilePosition = 131;

// Waits between retries of a shared file, in clock ticks.
inline constexpr int16_t kRetryWaitTicks = 9;

// Exactly `count` bytes at `position`, or the READ / WRITE report and
// ProgramStop{2}. Access denied and lock violations are retried (121 attempts,
// a 9-tick wait after each); a first short read resynchronises once.
void ReadAt(Host& host, ByteFile& file, uint8_t* buffer, int32_t position, uint16_t count);
void WriteAt(Host& host, ByteFile& file, const uint8_t* buffer, int32_t position, uint16_t count);

// FileOp::kLock or kUnlock; 0 at once when not in MultinodeMode. At most 46
// attempts.
FileResult LockRegion(Host& host, FileOp operation, File& file, int32_t offset, int32_t length);

bool LockHeader(Host& host, SharedFile& file);
void UnlockHeader(Host& host, SharedFile& file);

// Opens `file.file.name` and takes RecordSize and DataOffset from its header,
// read under the header lock. When the lock cannot be had (the LOCK report is
// then on the screen) the header is read without it, so the file stays usable.
// A header with RecordSize 0 or a negative DataOffset is reported in one line
// naming the file ("Damaged header (record size 0) in file <name>") and stops
// with exit code 2; a file shorter than its header is the READ report.
// False when the file could not be opened, with the open's result in `*why`.
bool OpenShared(Host& host, SharedFile& file, FileResult* why = nullptr);
// Releases a held header lock once, whatever the depth, and closes the file;
// nothing when not open. Runs on the way out, so a stop asked for by a failing
// unlock is not passed on: closing the file drops its lock in any case.
void CloseShared(Host& host, SharedFile& file);

// (n - 1) x RecordSize + DataOffset, in 64 bits so that a record number far
// out of range gives a position the callers can refuse instead of a wrapped one.
int64_t RecordPosition(const SharedFile& file, int32_t n);
// RecordSize bytes of record n through ReadAt / WriteAt; a record whose
// position falls outside 0 .. 2^31-1 gets the READ / WRITE report with
// kBadFilePosition before anything touches the file.
void ReadRecord(Host& host, SharedFile& file, int32_t n, uint8_t* buffer);
void WriteRecord(Host& host, SharedFile& file, int32_t n, const uint8_t* buffer);
int32_t RecordCount(SharedFile& file);

// A lock service that answers 1 (no sharing support), 6 or 36 cannot be
// waited out: the host is set up wrongly, so the program stops with the
// host's own wording and exit code 2. Any other result returns.
void StopOnFatalSharingError(Host& host, const FileResult& result);

// "READ Error 100 on file " + name; READ and WRITE then throw ProgramStop{2}
// with `result` as its cause.
void ReportFileError(Host& host, const ByteFile& file, FileOp op, const FileResult& result);

// Makes the file's own handle cover bytes another node appended since the
// handle last learnt the size: they are read through a fresh handle and
// written back, unchanged, through this one, in pieces of kResyncPiece bytes.
inline constexpr uint16_t kResyncPiece = 32 * 1024;
void ResyncFile(Host& host, ByteFile& file);

// The size through the file's own handle; a failure is a runtime fault.
int64_t FileSizeOrFault(ByteFile& file);

}  // namespace tolvar
