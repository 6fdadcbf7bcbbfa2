// Reads a log of the bank line by line, as it is or compressed with gzip (as
// logrotate leaves the older ones), without ever holding more of it than a
// block and the line being read. The log is read without a lock: the door
// only appends whole lines to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tolvar {

// A line longer than this is no line of the door's; it is handed on in
// pieces of this size (each then fails to parse) rather than held whole.
inline constexpr size_t kLongestLogLine = 4096;

class LogReader {
 public:
  LogReader(FileSystem& files, std::string path);
  ~LogReader();
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  // False, with error() saying why, when the file cannot be opened; a
  // missing file then answers missing() true.
  bool Open();
  // The next line without its line end. False at the end, and on a failure
  // to read or to decompress, with error() then saying why. The line stays
  // valid until the next call.
  bool NextLine(std::string_view& line);
  // The next lines, at least one and at most `most`, all valid until the
  // next call; false where NextLine is.
  bool NextLines(std::vector<std::string_view>& lines, size_t most);

  // For the current log, which a door may be appending to at this moment:
  // a last line without its line end is one still being written, not one
  // to hand out.
  void LeaveOutUnendedLastLine() { leave_out_unended_ = true; }

  bool missing() const { return missing_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  struct Inflater;

  // Adds decoded bytes to the text; false at the end of the file or on a failure.
  bool Fill();
  // The next whole line already in the text, if there is one.
  bool TakeWhole(std::string_view& line);
  bool ReadRaw();
  void Fail(std::string why);
  void FailRead(const FileResult& result);

  FileSystem& files_;
  std::string path_;
  std::unique_ptr<File> file_;
  std::unique_ptr<Inflater> inflater_;  // set once the file shows gzip's magic
  std::vector<uint8_t> raw_;
  size_t raw_begin_ = 0, raw_end_ = 0;
  bool raw_done_ = false;
  bool sniffed_ = false;  // the first block was looked at for gzip's magic
  // The text read and not yet handed out is text_[text_begin_, text_end_).
  std::unique_ptr<char[]> text_;
  size_t text_begin_ = 0, text_end_ = 0;
  bool missing_ = false;
  bool leave_out_unended_ = false;
  std::string error_;
};

// The first line of a log ("" for an empty one), for putting logs in time
// order. False when the file cannot be read, with `error` saying why.
bool ReadFirstLogLine(FileSystem& files, const std::string& path, std::string& line,
                      std::string& error);

}  // namespace tolvar
