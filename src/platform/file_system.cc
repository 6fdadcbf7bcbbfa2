#include "platform/file_system.h"

#include "platform/dos_error.h"

namespace tolvar {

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
  return transferred == count ? kDosOk : kDiskWriteError;
}

int ReadExactlyAt(File& file, int64_t position, uint8_t* buffer, uint32_t count) {
  const int code = file.Seek(position);
  return code != kDosOk ? code : ReadExactly(file, buffer, count);
}

int WriteExactlyAt(File& file, int64_t position, const uint8_t* buffer, uint32_t count) {
  const int code = file.Seek(position);
  return code != kDosOk ? code : WriteExactly(file, buffer, count);
}

}  // namespace tolvar
