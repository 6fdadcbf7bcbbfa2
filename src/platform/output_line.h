// The caller's line as the door writes it: bytes handed to a file descriptor
// (standard output) without ever blocking in a write, with the stall limit,
// the hang-up and the Ctrl-Break acted on while it waits for room.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/signals.h"

namespace tolvar {

// How long output may stand still (not one byte taken) before the caller is
// taken to be gone. A host that stops reading the door's output for this long
// has lost its caller; waiting on would keep the door, and its write-back of
// the call time, hanging until someone kills it.
inline constexpr int kStalledOutputTimeoutMs = 60000;

class OutputLine {
 public:
  // A failed write counts as a hang-up and is flagged in `signals`. Before
  // each write the fd is waited on until it takes more (blocking or not; its
  // flags are never changed, since the host may share it with the input).
  // The wait ends at a hang-up (output failed and dropped from then on), at a
  // Ctrl-Break (the rest of the bytes dropped, the break left for the key
  // read to raise), or after `stalled_output_timeout_ms` without progress
  // (taken as a hang-up).
  OutputLine(int fd, SignalFlags& signals, int stalled_output_timeout_ms = kStalledOutputTimeoutMs);
  ~OutputLine();
  OutputLine(const OutputLine&) = delete;
  OutputLine& operator=(const OutputLine&) = delete;

  enum class Result {
    kWritten,  // every byte went out
    kDropped,  // a Ctrl-Break cut it short; the line may take more later
    kGone,     // the caller is gone: this and everything after is dropped
  };
  Result Write(std::string_view bytes);

  // Bytes handed to write(2) so far, and the number of write(2) calls, for
  // measurements.
  uint64_t bytes_written() const { return bytes_written_; }
  uint64_t write_calls() const { return write_calls_; }
  // True once a write failed; everything after that is dropped.
  bool failed() const { return failed_; }

 private:
  enum class WaitResult { kWritable, kBreak, kGone };
  // Waits until the fd takes more, a signal flag is set, or `deadline_ns`
  // (steady clock) passes.
  WaitResult WaitUntilWritable(int64_t deadline_ns);

  int fd_;
  // A socket is written with MSG_DONTWAIT, so that even a blocking one never
  // blocks in the write itself; only the wait before it does.
  bool is_socket_ = false;
  // A terminal is written through an open of its own in non-blocking mode,
  // so that no write blocks; -1 when the fd is no terminal (or it could not
  // be opened again, when writes wait as on any other fd).
  int own_tty_fd_ = -1;
  int stalled_output_timeout_ms_;
  SignalFlags& signals_;
  bool failed_ = false;
  uint64_t bytes_written_ = 0;
  uint64_t write_calls_ = 0;
};

}  // namespace tolvar
