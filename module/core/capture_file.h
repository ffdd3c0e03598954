// Writing a capture file so that the writer knows whether every byte reached
// the memory stick.
#pragma once

#include <stdint.h>

// The writes made since the last ResetCaptureWrites.
struct CaptureWritesRecord {
  int32_t failed;    // 1: a write failed; later writes are not attempted
  uint32_t written;  // bytes that reached the file
};

extern CaptureWritesRecord CaptureWrites;

void ResetCaptureWrites();

// Opens a new capture file for writing, created or truncated. With Overwrite
// 0 a file of that name is never replaced: the open fails instead, so a
// presence test that went wrong cannot cost an earlier capture. A handle
// above 0 on success.
int CreateCaptureFile(const char* path);

// Writes length bytes; a write that falls short goes on with the rest. 1 when
// all of them reached the file; 0 when a write failed or wrote nothing, or an
// earlier one since the reset had (nothing is attempted then).
int32_t WriteAll(int32_t file, const void* data, int32_t length);
