/*
 * Builds positioned transfers from a seek followed by a plain transfer, and turns short transfers
 * into error codes for callers that need whole records. Touch works through ReadAt and WriteAt, so
 * a subclass that overrides those changes its path too. None of the helpers retries.
 */
#include "platform/file_system.h"

#include <algorithm>

#include "platform/dos_error.h"

namespace tolvar {

int File::ReadAt(int64_t position, uint8_t* buffer, uint32_t count, uint32_t* transferred) {
  *transferred = 0;
  // The count is already zero, so a failed seek reports nothing moved.
  const int code = Seek(position);
  return code != kDosOk ? code : Read(buffer, count, transferred);
}

int File::WriteAt(int64_t position, const uint8_t* buffer, uint32_t count, uint32_t* transferred) {
  *transferred = 0;
  const int code = Seek(position);
  return code != kDosOk ? code : Write(buffer, count, transferred);
}

void File::Touch(int64_t position, uint32_t count) {
  // Large enough for the host's configuration image in one read and one write.
  uint8_t piece[8192];
  while (count > 0) {
    // A count of 20000 goes as pieces of 8192, 8192 and 3616 bytes.
    const uint32_t wanted = std::min<uint32_t>(count, sizeof piece);
    uint32_t read = 0, written = 0;
    // Reading nothing ends the loop, so a range past the end does not grow the file.
    if (ReadAt(position, piece, wanted, &read) != kDosOk || read == 0) return;
    // Writes back `read` bytes, not `wanted`: after a short read the rest of the buffer is not
    // file data.
    if (WriteAt(position, piece, read, &written) != kDosOk || written != read) return;
    position += read;
    count -= read;
  }
}

int ReadExactly(File& file, uint8_t* buffer, uint32_t count) {
  uint32_t transferred = 0;
  const int code = file.Read(buffer, count, &transferred);
  if (code != kDosOk) return code;
  return transferred == count ? kDosOk : kDiskReadError;
}

int WriteExactly(File& file, const uint8_t* buffer, uint32_t count) {
  uint32_t transferred = 0;
  const int code = file.Write(buffer, count, &transferred);
  if (code != kDosOk) return code;
  // A short write is reported but not undone here.
  return transferred == count ? kDosOk : kDiskWriteError;
}

int ReadExactlyAt(File& file, int64_t position, uint8_t* buffer, uint32_t count) {
  uint32_t transferred = 0;
  const int code = file.ReadAt(position, buffer, count, &transferred);
  if (code != kDosOk) return code;
  return transferred == count ? kDosOk : kDiskReadError;
}

int WriteExactlyAt(File& file, int64_t position, const uint8_t* buffer, uint32_t count) {
  uint32_t transferred = 0;
  const int code = file.WriteAt(position, buffer, count, &transferred);
  if (code != kDosOk) return code;
  return transferred == count ? kDosOk : kDiskWriteError;
}

}  // namespace tolvar
