#include "platform/file_system.h"

#include <algorithm>

#include "platform/dos_error.h"

namespace tolvar {
namespace {

// A transfer that moved fewer bytes than the format needs: the runtime's
// read or write error, with the system's reason when it gave one (a full
// disk, a file size limit), else the code's own words (the end of the file).
FileResult ShortTransfer(const File& file, int code, std::string_view operation,
                         const FileResult& transfer) {
  return FileResult(code, operation, file.Path(), transfer.text());
}

}  // namespace

FileResult File::ReadAt(int64_t position, uint8_t* buffer, uint32_t count, uint32_t* transferred) {
  *transferred = 0;
  FileResult result = Seek(position);
  return result.ok() ? Read(buffer, count, transferred) : result;
}

FileResult File::WriteAt(int64_t position, const uint8_t* buffer, uint32_t count,
                         uint32_t* transferred) {
  *transferred = 0;
  FileResult result = Seek(position);
  return result.ok() ? Write(buffer, count, transferred) : result;
}

void File::Touch(int64_t position, uint32_t count) {
  // Large enough for the host's configuration image in one read and one write.
  uint8_t piece[8192];
  while (count > 0) {
    const uint32_t wanted = std::min<uint32_t>(count, sizeof piece);
    uint32_t read = 0, written = 0;
    if (!ReadAt(position, piece, wanted, &read).ok() || read == 0) return;
    if (!WriteAt(position, piece, read, &written).ok() || written != read) return;
    position += read;
    count -= read;
  }
}

FileResult ReadExactly(File& file, uint8_t* buffer, uint32_t count) {
  uint32_t transferred = 0;
  FileResult result = file.Read(buffer, count, &transferred);
  if (!result.ok()) return result;
  if (transferred == count) return FileResult();
  return ShortTransfer(file, kDiskReadError, "read", result);
}

FileResult WriteExactly(File& file, const uint8_t* buffer, uint32_t count) {
  uint32_t transferred = 0;
  FileResult result = file.Write(buffer, count, &transferred);
  if (!result.ok()) return result;
  if (transferred == count) return FileResult();
  return ShortTransfer(file, kDiskWriteError, "write", result);
}

FileResult ReadExactlyAt(File& file, int64_t position, uint8_t* buffer, uint32_t count) {
  uint32_t transferred = 0;
  FileResult result = file.ReadAt(position, buffer, count, &transferred);
  if (!result.ok()) return result;
  if (transferred == count) return FileResult();
  return ShortTransfer(file, kDiskReadError, "read", result);
}

FileResult WriteExactlyAt(File& file, int64_t position, const uint8_t* buffer, uint32_t count) {
  uint32_t transferred = 0;
  FileResult result = file.WriteAt(position, buffer, count, &transferred);
  if (!result.ok()) return result;
  if (transferred == count) return FileResult();
  return ShortTransfer(file, kDiskWriteError, "write", result);
}

}  // namespace tolvar
