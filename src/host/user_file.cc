#include "host/user_file.h"

#include <algorithm>
#include <span>
#include <tuple>
#include <vector>

#include "host/host_config.h"
#include "host/shared_file.h"
#include "platform/coding.h"
#include "platform/dos_error.h"

namespace tolvar {
namespace {

namespace off = user_record_offsets;

constexpr uint8_t kStartupMarkerValue = 24;

}  // namespace

std::string UserName(const HostUserRecord& record) {
  const std::vector<uint8_t>& bytes = record.bytes;
  if (bytes.size() <= off::kUserName) return {};
  // The length byte comes from another program's file: never read past the buffer.
  const size_t available = bytes.size() - off::kUserName - 1;
  const size_t length = std::min<size_t>(bytes[off::kUserName], available);
  const auto first = bytes.begin() + off::kUserName + 1;
  return std::string(first, first + static_cast<std::ptrdiff_t>(length));
}

uint16_t AccessLevel(const HostUserRecord& record) {
  return DecodeU16(record.bytes, off::kAccessLevel);
}

int16_t TimeLeftToday(const HostUserRecord& record) {
  return DecodeI16(record.bytes, off::kTimeLeftToday);
}

void SetTimeLeftToday(HostUserRecord& record, int16_t minutes) {
  EncodeI16(record.bytes, off::kTimeLeftToday, minutes);
}

void StartUserFile(Host& host, ShutdownChain& chain) {
  host.user_record.bytes.assign(kHostUserRecordMinimum, 0);
  host.user_record.bytes[off::kStartupMarker] = kStartupMarkerValue;
  host.user_file = SharedFile{};
  chain.Install([&host] {
    if (host.user_file.IsOpen) CloseUserFile(host);
  });
}

bool OpenUserFile(Host& host, FileResult* why) {
  host.user_file.file.name = DataPath(host.config) + kUserFileName;
  return OpenShared(host, host.user_file, why);
}

void ReadUserRecord(Host& host, HostUserRecord& record, int32_t n) {
  // A host whose records are longer than ours still gets every byte back.
  if (record.bytes.size() < host.user_file.RecordSize)
    record.bytes.resize(host.user_file.RecordSize, 0);
  ReadRecord(host, host.user_file, n, record.bytes.data());
  host.user_record_on_disk = record;
  host.user_record_on_disk_number = n;
}

namespace {

// The bytes of the record that differ from what the file holds, when the
// file's copy is known: [first, last), empty when none differ.
bool ChangedSpan(const Host& host, const HostUserRecord& record, int32_t n, size_t* first,
                 size_t* last) {
  const std::vector<uint8_t>& before = host.user_record_on_disk.bytes;
  const size_t size = host.user_file.RecordSize;
  if (host.user_record_on_disk_number != n || before.size() < size || record.bytes.size() < size)
    return false;
  std::tie(*first, *last) =
      DifferingBytes(std::span(record.bytes).first(size), std::span(before).first(size));
  return true;
}

}  // namespace

// Once the record is known, only the bytes that changed are written (the
// caller's time left today, two bytes): a write of the whole record that
// stopped part way, on a full disk or at a file size limit, could carry the
// first of the two and not the second, and the host would see a day that
// agrees neither with the call nor with the bank. Should even that write
// fail, the old bytes are put back before the stop goes on.
void WriteUserRecord(Host& host, const HostUserRecord& record, int32_t n) {
  size_t first = 0, last = 0;
  if (ChangedSpan(host, record, n, &first, &last)) {
    if (first == last) return;  // the file holds every byte already
    const int64_t position = RecordPosition(host.user_file, n) + static_cast<int64_t>(first);
    const auto count = static_cast<uint16_t>(last - first);
    try {
      WriteAt(host, host.user_file.file, record.bytes.data() + first,
              static_cast<int32_t>(position), count);
    } catch (...) {
      HostUserRecord& on_disk = host.user_record_on_disk;
      File* file = host.user_file.file.file.get();
      if (file == nullptr ||
          WriteExactlyAt(*file, position, on_disk.bytes.data() + first, count) != kDosOk) {
        host.user_record_on_disk_number.reset();  // nobody knows what the file holds now
      }
      throw;
    }
    std::copy(record.bytes.begin() + static_cast<std::ptrdiff_t>(first),
              record.bytes.begin() + static_cast<std::ptrdiff_t>(last),
              host.user_record_on_disk.bytes.begin() + static_cast<std::ptrdiff_t>(first));
    return;
  }
  // The file's copy is not known (a record never read, or a put-back that
  // failed): the whole record.
  if (record.bytes.size() >= host.user_file.RecordSize) {
    WriteRecord(host, host.user_file, n, record.bytes.data());
    return;
  }
  // Only a record never read can be shorter than the file's records.
  std::vector<uint8_t> padded(record.bytes);
  padded.resize(host.user_file.RecordSize, 0);
  WriteRecord(host, host.user_file, n, padded.data());
}

void SyncUserFile(Host& host) {
  ByteFile& file = host.user_file.file;
  const FileResult synced =
      file.is_open() ? file.file->Sync() : FileResult(kFileNotOpen, "sync", file.name);
  if (!synced.ok()) ReportFileError(host, file, FileOp::kWrite, synced);
}

void TouchUserRecord(Host& host, int32_t n) {
  ByteFile& file = host.user_file.file;
  const int64_t position = RecordPosition(host.user_file, n);
  if (file.is_open() && n >= 1 && position >= 0)
    file.file->Touch(position, host.user_file.RecordSize);
}

void CloseUserFile(Host& host) { CloseShared(host, host.user_file); }

}  // namespace tolvar
