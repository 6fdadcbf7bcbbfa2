/*
 * Turns a plain or gzip log into lines through one text buffer of fixed size. Once Open has made
 * the buffers, NextLine takes a line from the text; when none is whole there, it calls Fill, which
 * moves the unread rest to the front and adds bytes behind it, read directly or inflated from the
 * raw block. The file's first block decides between the two. Lines are views into the buffer, so a
 * Fill makes earlier ones invalid, and a recorded error stops all further filling.
 */
#include "bank/log_reader.h"

#include <cstring>
#include <utility>

#include "platform/dos_error.h"
#include "platform/inflate_library.h"

namespace tolvar {
namespace {

constexpr size_t kRawBlock = 128 << 10;
// Room for a block and the longest line left over from the one before.
constexpr size_t kTextSize = 2 * kRawBlock;
// Fill runs only when TakeWhole found nothing, so at most 4096 bytes are left over. At least
// 262144 - 4096 = 258048 are then free, and a whole raw block fits.
static_assert(kLongestLogLine < kRawBlock);

bool IsGzip(const uint8_t* bytes, size_t size) {
  return size >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

}  // namespace

// zlib's stream state; only this file knows zlib.
struct LogReader::Inflater {
  const InflateLibrary& zlib;
  z_stream stream{};
  bool ready = false;
  bool member_ended = false;  // at the end of one gzip member: another may follow

  explicit Inflater(const InflateLibrary& library) : zlib(library) {
    ready = zlib.InflateInit(&stream, 15 + 16) == Z_OK;  // 16: gzip's header, not zlib's
  }
  ~Inflater() {
    if (ready) zlib.end(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

LogReader::LogReader(FileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}

LogReader::~LogReader() {
  if (file_) file_->Close();
}

void LogReader::Fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
}

void LogReader::FailRead(const FileResult& result) {
  Fail(result.text().empty() ? "read failed (DOS error " + std::to_string(result.code()) + ")"
                             : result.text());
}

bool LogReader::Open() {
  const FileResult result = files_.OpenExisting(path_, &file_);
  if (result.ok()) {
    raw_.resize(kRawBlock);
    // Left uninitialised, as only text_begin_ to text_end_ is read. A null text_ tells NextLine
    // that Open has not succeeded.
    text_ = std::make_unique_for_overwrite<char[]>(kTextSize);
    return true;
  }
  file_.reset();
  missing_ = result == kDosFileNotFound || result == kDosPathNotFound;
  Fail(result.text().empty() ? "cannot be opened (DOS error " + std::to_string(result.code()) + ")"
                             : result.text());
  return false;
}

// Overwrites raw_ from its start, so it may be called only when raw_begin_ has reached raw_end_.
bool LogReader::ReadRaw() {
  if (raw_done_) return false;
  uint32_t got = 0;
  const FileResult result = file_->Read(raw_.data(), static_cast<uint32_t>(raw_.size()), &got);
  if (!result.ok()) {
    FailRead(result);
    return false;
  }
  raw_begin_ = 0;
  raw_end_ = got;
  if (got == 0) raw_done_ = true;
  return got > 0;
}

// True means reading can go on, not that text was added: inflate may have used up no more than a
// header. NextLine therefore loops.
bool LogReader::Fill() {
  if (!error_.empty() || !file_) return false;
  // Only the part line not yet handed out is kept, at the front.
  std::memmove(text_.get(), text_.get() + text_begin_, text_end_ - text_begin_);
  text_end_ -= text_begin_;
  text_begin_ = 0;
  char* const room = text_.get() + text_end_;
  const size_t room_size = kTextSize - text_end_;
  if (sniffed_ && !inflater_) {
    // A plain log is read straight into the text.
    uint32_t got = 0;
    const FileResult result =
        file_->Read(reinterpret_cast<uint8_t*>(room),
                    static_cast<uint32_t>(std::min(room_size, kRawBlock)), &got);
    if (!result.ok()) {
      FailRead(result);
      return false;
    }
    text_end_ += got;
    return got > 0;
  }
  // Leftover raw bytes are used before more are read, since a block can inflate to more than the
  // room holds. If the file ends inside a member, the log was cut.
  if (raw_begin_ == raw_end_ && !ReadRaw()) {
    if (inflater_ && !inflater_->member_ended && error_.empty())
      Fail("the compressed log ends before its end (a copy cut short?)");
    return false;
  }
  if (!sniffed_) {
    sniffed_ = true;
    if (!IsGzip(raw_.data() + raw_begin_, raw_end_ - raw_begin_)) {
      std::memcpy(room, raw_.data() + raw_begin_, raw_end_ - raw_begin_);
      text_end_ += raw_end_ - raw_begin_;
      raw_begin_ = raw_end_;
      return true;
    }
    std::string why;
    const InflateLibrary* zlib = LoadInflateLibrary(&why);
    if (zlib == nullptr) {
      Fail(why);
      return false;
    }
    inflater_ = std::make_unique<Inflater>(*zlib);
  }
  Inflater& inflater = *inflater_;
  if (!inflater.ready) {
    Fail("no memory to decompress it");
    return false;
  }
  if (inflater.member_ended) {
    // logrotate writes one member; `cat a.gz b.gz` makes more, and gzip reads them all.
    if (!IsGzip(raw_.data() + raw_begin_, raw_end_ - raw_begin_)) {
      Fail("bytes after the compressed data that are not gzip");
      return false;
    }
    // Without the reset, inflate would go on reporting the end of the previous member.
    inflater.zlib.reset(&inflater.stream);
    inflater.member_ended = false;
  }
  inflater.stream.next_in = raw_.data() + raw_begin_;
  inflater.stream.avail_in = static_cast<uInt>(raw_end_ - raw_begin_);
  inflater.stream.next_out = reinterpret_cast<Bytef*>(room);
  inflater.stream.avail_out = static_cast<uInt>(room_size);
  const int result = inflater.zlib.inflate(&inflater.stream, Z_NO_FLUSH);
  // zlib counts avail_out and avail_in down as it works. With raw_end_ at 1000 and 100 bytes
  // unread, raw_begin_ becomes 900.
  text_end_ += room_size - inflater.stream.avail_out;
  raw_begin_ = raw_end_ - inflater.stream.avail_in;
  // Z_BUF_ERROR says that no progress was possible with this input and room, not that the data is
  // bad, so it is no failure.
  if (result == Z_STREAM_END) {
    inflater.member_ended = true;
  } else if (result != Z_OK && result != Z_BUF_ERROR) {
    Fail(std::string("not a whole gzip file (") +
         (inflater.stream.msg != nullptr ? inflater.stream.msg : "zlib error") + ")");
    return false;
  }
  return true;
}

bool LogReader::TakeWhole(std::string_view& line) {
  const char* begin = text_.get() + text_begin_;
  const size_t size = text_end_ - text_begin_;
  const auto* end = static_cast<const char*>(std::memchr(begin, '\n', size));
  if (end != nullptr && static_cast<size_t>(end - begin) <= kLongestLogLine) {
    line = std::string_view(begin, static_cast<size_t>(end - begin));
    text_begin_ += line.size() + 1;
    return true;
  }
  // With exactly 4096 bytes the next one may still be the line end, so a cut needs more. A line of
  // 4098 characters comes out as 4096 and then 2.
  if (size > kLongestLogLine) {
    line = std::string_view(begin, kLongestLogLine);
    text_begin_ += kLongestLogLine;
    return true;
  }
  return false;
}

bool LogReader::NextLine(std::string_view& line) {
  if (!text_) return false;
  for (;;) {
    if (TakeWhole(line)) return true;
    if (!Fill()) {
      // After a failure the rest may be a broken piece of a line, so it is not handed out.
      if (!error_.empty() || text_begin_ == text_end_ || leave_out_unended_) return false;
      // A last line without its line end.
      line = std::string_view(text_.get() + text_begin_, text_end_ - text_begin_);
      text_begin_ = text_end_;
      return true;
    }
  }
}

bool LogReader::NextLines(std::vector<std::string_view>& lines, size_t most) {
  lines.clear();
  std::string_view line;
  // Only the first may read on; the rest are lines whole in the text already,
  // so none of them moves before the caller is done.
  if (!NextLine(line)) return false;
  lines.push_back(line);
  while (lines.size() < most && TakeWhole(line)) lines.push_back(line);
  return true;
}

bool ReadFirstLogLine(FileSystem& files, const std::string& path, std::string& line,
                      std::string& error) {
  LogReader reader(files, path);
  line.clear();
  if (!reader.Open()) {
    error = reader.error();
    return false;
  }
  std::string_view first;
  if (reader.NextLine(first)) line = first;
  // NextLine is false for an empty log and for a failure alike; only the error text tells them
  // apart.
  error = reader.error();
  return error.empty();
}

}  // namespace tolvar
