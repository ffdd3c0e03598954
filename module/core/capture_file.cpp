/*
 * Opens capture files and writes them through one shared record, whose failed flag stays set until
 * ResetCaptureWrites, so a caller can make many WriteAll calls and look at the outcome once at the
 * end.
 */
#include "module/core/capture_file.h"

#include "module/core/capture_settings.h"
#include "platform/psp_kernel.h"

CaptureWritesRecord CaptureWrites;

namespace {

const int kCreateFlags = kIoWriteOnly | kIoCreate | kIoTruncate;
const int kFileMode = 0777;

}  // namespace

void ResetCaptureWrites() {
  CaptureWrites.failed = 0;
  CaptureWrites.written = 0;
}

int CreateCaptureFile(const char* path) {
  int flags = kCreateFlags;
  if (!CaptureSettings.Overwrite) flags |= kIoExclusive;
  return sceIoOpen(path, flags, kFileMode);
}

int32_t WriteAll(int32_t file, const void* data, int32_t length) {
  const uint8_t* next = static_cast<const uint8_t*>(data);
  while (!CaptureWrites.failed && length > 0) {
    int put = sceIoWrite(file, next, length);
    // Zero counts as a failure because a write without progress would repeat forever.
    if (put <= 0 || put > length) {
      CaptureWrites.failed = 1;
      break;
    }
    CaptureWrites.written += static_cast<uint32_t>(put);
    next += put;
    length -= put;
  }
  return !CaptureWrites.failed;
}
