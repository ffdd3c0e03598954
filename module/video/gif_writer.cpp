// The animated GIF: a looping GIF89a file, one full-screen frame per call
// with its own 256-colour table and uncompressed 9-bit codes.
#include "module/video/gif_writer.h"

#include "module/core/capture_file.h"
#include "module/imaging/capture_buffer.h"
#include "module/imaging/exposure.h"
#include "module/imaging/frame_buffer.h"
#include "module/video/code_packer.h"
#include "module/video/palette.h"
#include "platform/psp_kernel.h"

int32_t VideoFile = 0;
int32_t VideoStopFlag = 0;

namespace {

// Bytes of the open video up to the end of its last complete frame, where
// its trailer belongs, and up to the end of the frame before that.
uint32_t VideoCompleteBytes = 0;
uint32_t VideoPreviousBytes = 0;
// Name of the open video.
const int32_t kVideoPathCapacity = 100;
char VideoPath[kVideoPathCapacity];

// Byte offsets of the size fields patched into the templates.
const int32_t kFileWidthAt = 6;
const int32_t kFileHeightAt = 8;
const int32_t kFrameWidthAt = 13;
const int32_t kFrameHeightAt = 15;

const uint8_t kMinimumCodeSize[1] = {8};
const uint8_t kBlockTerminator[1] = {0};
const uint8_t kTrailer[1] = {0x3B};

const int32_t kCodeWidth = 9;
const int32_t kEndCode = 257;
const int32_t kClearInterval = 128;  // columns between clear codes
const uint8_t kMarkByte = 0xFF;

void PutWord(uint8_t* at, int32_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Steps below 1 count as 1; a usable step divides both screen sides.
int32_t UsableStep(int32_t step) {
  if (step < 1) step = 1;
  if (kScreenWidth % step != 0 || kScreenHeight % step != 0) return 0;
  return step;
}

// The progress marks on the live screen: with e just past pixel 479 and k
// one step in bytes, the bytes at e - 2k - 3, e - k - 3 and e - 3 (the
// second byte of a pixel near the row's right end) become 0xFF.
void MarkRow(uint8_t* rowStart, int32_t step) {
  int32_t bytesPerPixel = FrameBufferInfo.bytesPerPixel;
  uint8_t* end = rowStart + kScreenWidth * bytesPerPixel;
  int32_t k = step * bytesPerPixel;
  end[-2 * k - 3] = kMarkByte;
  end[-k - 3] = kMarkByte;
  end[-3] = kMarkByte;
}

// One captured row's palette indices, past the code packer's sub-blocks.
uint8_t* const gRowIndices = CaptureBuffer + kFrameIndicesAt;
static_assert(kCodePackerBufferSize <= kFrameIndicesAt, "a row's indices begin past the sub-block");

// The row's pixels are mapped first, then sent as runs of codes, each run
// beginning with a clear code at a column x that is a multiple of 128.
void WriteRow(uint8_t* pixel, int32_t step) {
  int32_t columns = kScreenWidth / step;
  MapRow(pixel, step * FrameBufferInfo.bytesPerPixel, columns, gRowIndices);
  WriteRowOfCodes(VideoFile, gRowIndices, columns, kClearInterval / step);
}

// A name too long to keep is not kept: no other file may be removed in its
// place.
void KeepVideoPath(const char* path) {
  int32_t i = 0;
  while (i < kVideoPathCapacity - 1 && path[i] != 0) {
    VideoPath[i] = path[i];
    ++i;
  }
  VideoPath[path[i] == 0 ? i : 0] = 0;
}

void CloseVideo() {
  sceIoClose(VideoFile);
  VideoFile = 0;
}

// The largest offset a 32-bit seek reaches.
const uint32_t kLargestSeek = 0x7FFFFFFF;

// Writes the trailer at a frame's end, over bytes the file already holds.
bool TrailerAt(uint32_t end) {
  if (end <= sizeof(GifFileHeader) || end > kLargestSeek) return false;  // no frame, or too far
  int32_t at = static_cast<int32_t>(end);
  if (sceIoLseek32(VideoFile, at, kIoSeekSet) != at) return false;
  ResetCaptureWrites();
  return WriteAll(VideoFile, kTrailer, sizeof(kTrailer));
}

// After a failed write: the video ends with its last complete frame, the
// trailer right after it, so that it decodes whatever became of the bytes
// after that; they stay behind the trailer, where decoders do not look. A
// stick without room for even that byte has the trailer put over the start
// of the last frame, which is given up. A video left without a frame is no
// video and is removed; a longer one is kept as it is when no trailer fits.
void EndAfterFailedWrite() {
  bool ended = TrailerAt(VideoCompleteBytes) || TrailerAt(VideoPreviousBytes);
  CloseVideo();
  if (!ended && VideoPreviousBytes <= sizeof(GifFileHeader)) sceIoRemove(VideoPath);
}

bool StopHeld(ButtonMask stopMask) {
  CtrlRecord record;
  record.buttons = 0;
  sceCtrlPeekBufferPositive(&record, 1);
  return (record.buttons & stopMask) == stopMask;
}

}  // namespace

// The file's first 32 bytes and each frame's first 18; the size fields are
// written before each use.
uint8_t GifFileHeader[32] = {
    'G', 'I', 'F', '8', '9', 'a',  // signature and version
    0x00, 0x00,                    // logical screen width
    0x00, 0x00,                    // logical screen height
    0x77,                          // no global table; colour resolution 8 bits
    0x00,                          // background colour index
    0x00,                          // pixel aspect ratio: none
    0x21, 0xFF, 0x0B,              // application extension, block size 11
    'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
    0x03, 0x01,                    // sub-block of 3: loop count follows
    0x00, 0x00,                    // loop count 0: forever
    0x00,                          // block terminator
};

uint8_t GifFrameHeader[18] = {
    0x21, 0xF9, 0x04,  // graphic control extension, block size 4
    0x04,              // disposal: leave in place; no input; no transparency
    0x0A, 0x00,        // delay: 10 hundredths of a second
    0x00,              // transparent colour index (unused)
    0x00,              // block terminator
    0x2C,              // image separator
    0x00, 0x00,        // left
    0x00, 0x00,        // top
    0x00, 0x00,        // width
    0x00, 0x00,        // height
    0x87,              // local table of 256 entries, not interlaced
};

void ResetGifWriter() {
  VideoFile = 0;
  VideoStopFlag = 0;
  VideoCompleteBytes = 0;
  VideoPreviousBytes = 0;
  PutWord(GifFileHeader + kFileWidthAt, 0);
  PutWord(GifFileHeader + kFileHeightAt, 0);
  PutWord(GifFrameHeader + kFrameWidthAt, 0);
  PutWord(GifFrameHeader + kFrameHeightAt, 0);
}

int32_t GifOpen(const char* path, int32_t step) {
  GifClose();  // a file still open is finished, not forgotten
  step = UsableStep(step);
  if (step == 0) return 0;
  if (PixelAddress(0, 0) == 0) return 0;
  int file = CreateCaptureFile(path);
  if (file <= 0) return 0;
  PutWord(GifFileHeader + kFileWidthAt, kScreenWidth / step);
  PutWord(GifFileHeader + kFileHeightAt, kScreenHeight / step);
  ResetCaptureWrites();
  if (!WriteAll(file, GifFileHeader, sizeof(GifFileHeader))) {
    // Without its whole header the file is no video.
    sceIoClose(file);
    sceIoRemove(path);
    return 0;
  }
  VideoCompleteBytes = CaptureWrites.written;
  VideoPreviousBytes = 0;
  KeepVideoPath(path);
  VideoFile = file;
  return 1;
}

int32_t GifWriteFrame(int32_t step, ButtonMask stopMask) {
  step = UsableStep(step);
  if (VideoFile == 0 || step == 0) return 0;
  // Without a frame buffer a frame would hold no image data, which no
  // decoder accepts: nothing is written instead.
  if (PixelAddress(0, 0) == 0) return 0;
  PutWord(GifFrameHeader + kFrameWidthAt, kScreenWidth / step);
  PutWord(GifFrameHeader + kFrameHeightAt, kScreenHeight / step);
  ResetCaptureWrites();
  if (!WriteAll(VideoFile, GifFrameHeader, sizeof(GifFrameHeader))) {
    EndAfterFailedWrite();
    return 0;
  }
  FrameExposureLevel = ComputeExposureLevel();
  BuildPalette();
  WriteAll(VideoFile, FramePalette, sizeof(FramePalette));
  WriteAll(VideoFile, kMinimumCodeSize, sizeof(kMinimumCodeSize));
  BeginFrameMapping();
  ResetCodePacker();
  for (int32_t y = 0; y < kScreenHeight;) {
    uint8_t* rowStart = PixelAddress(0, y);
    if (rowStart == 0) break;
    WriteRow(rowStart, step);
    if (step >= 2) MarkRow(rowStart, step);
    RowEndHook();
    y += step;
    if (y == kScreenHeight) WriteCode(VideoFile, kEndCode, kCodeWidth);
    if (StopHeld(stopMask)) VideoStopFlag = 1;
  }
  FlushCodePacker(VideoFile);
  WriteAll(VideoFile, kBlockTerminator, sizeof(kBlockTerminator));
  if (CaptureWrites.failed) {
    // The frame did not reach the file whole: the video ends before it.
    EndAfterFailedWrite();
    return 0;
  }
  VideoPreviousBytes = VideoCompleteBytes;
  VideoCompleteBytes += CaptureWrites.written;
  return 1;
}

void GifClose() {
  if (VideoFile == 0) return;
  ResetCaptureWrites();
  if (WriteAll(VideoFile, kTrailer, sizeof(kTrailer))) {
    CloseVideo();
  } else {
    EndAfterFailedWrite();
  }
}
