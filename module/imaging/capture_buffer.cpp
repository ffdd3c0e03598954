/*
 * Sets aside the one static, word-aligned work buffer that the capture steps share.
 */
#include "module/imaging/capture_buffer.h"

alignas(4) uint8_t CaptureBuffer[kCaptureBufferBytes];
