// The 24-bit BMP screenshot: 480 x 272, bottom row first, brightened by the
// exposure level, each saved pixel marked on the live screen.
#include "module/imaging/screenshot.h"

#include "module/core/capture_file.h"
#include "module/imaging/exposure.h"
#include "module/imaging/frame_buffer.h"
#include "module/video/palette_parts.h"
#include "platform/psp_kernel.h"

namespace {

// The file header: the signature, the rest of the file header, then the
// 40-byte information header. Little-endian fields.
const int32_t kHeaderBytes = 54;
const uint8_t kHeader[kHeaderBytes] = {
    'B', 'M',                // signature
    0x36, 0xFA, 0x05, 0x00,  // file size: 391,734
    0x00, 0x00, 0x00, 0x00,  // reserved, reserved
    0x36, 0x00, 0x00, 0x00,  // offset of the pixel data: 54
    0x28, 0x00, 0x00, 0x00,  // information header size: 40
    0xE0, 0x01, 0x00, 0x00,  // width: 480
    0x10, 0x01, 0x00, 0x00,  // height: 272, rows stored bottom-up
    0x01, 0x00, 0x18, 0x00,  // planes: 1, bits per pixel: 24
    0x00, 0x00, 0x00, 0x00,  // compression: none
    0x00, 0x00, 0x00, 0x00,  // pixel data size: 0 (uncompressed)
    0x00, 0x00, 0x00, 0x00,  // horizontal pixels per metre
    0x00, 0x00, 0x00, 0x00,  // vertical pixels per metre
    0x00, 0x00, 0x00, 0x00,  // colours used
    0x00, 0x00, 0x00, 0x00,  // important colours
};

const int32_t kRowBytes = kScreenWidth * 3;  // 1,440: no padding needed
// The screen mark: the pixel's second byte is raised by this much, to 255 at most.
const int32_t kMarkStep = 32;

// The picture's tables, made once per picture:
// - [0, 256): format 3: the scaling of a channel value; 16-bit formats: the
//   scaled blue channel of a pixel by its high byte;
// - [256, 512): a second byte after the mark, by its value before;
// - [512, 576) and [576, 640): 16-bit formats: the scaled red and green
//   channels by their raw field values (6 bits at most);
// - from 1,024 on, format 565: the scaled green and red of a pixel, one
//   halfword (green in the low byte) by the pixel's low 11 bits.
// A pixel's green (format 3) or high byte (16-bit formats) thus finds its
// scaled channel and its mark through one address.
// They, and the rows below, borrow the video mapping's work space: no video
// frame uses it while a screenshot is written (the controller takes none
// while it records), and every frame's mapping starts it afresh.
const int32_t kMarkTable = 256;
const int32_t kRedTable = 512;
const int32_t kGreenTable = 576;
const int32_t kGreenRedTable = 1024;
const int32_t kGreenRedEntries = 1 << 11;
inline uint8_t* Tables() { return palette_parts::ArenaBytes(); }

// Rows go to the file as many at a time as the rest of the work space holds,
// the header in front of the first of them: 12 writes in place of 274. The
// rows begin word-aligned, as the converters need, and leave room for the
// byte that a converter of whole words writes past the last of them.
const int32_t kRowsAt = kGreenRedTable + kGreenRedEntries * 2 + 4 * ((kHeaderBytes + 3) / 4);
const int32_t kRowsPerWrite = (palette_parts::kArenaBytes - kRowsAt - 1) / kRowBytes;  // 24
static_assert(kRowsAt % 4 == 0 && kRowsPerWrite >= 1, "the tables, the header and a row fit the work space");
inline uint8_t* Rows() { return Tables() + kRowsAt; }

typedef uint16_t __attribute__((may_alias)) PixelHalf;
typedef uint32_t __attribute__((may_alias)) PixelWord;
inline PixelHalf* GreenRedTable() { return reinterpret_cast<PixelHalf*>(Tables() + kGreenRedTable); }

// The format 3 converters take sixteen pixels a pass (480 is a multiple of
// 16), where their loop's own three instructions (two pointers and the test)
// cost under a fifth of an instruction a pixel. The 565 ones take eight, and
// four without repeats, to keep the module's code small.
const int32_t kPassPixels8888 = 16;
const int32_t kPassPixels565 = 8;

// Format 3: a pixel is read byte by byte, its three channels scaled into
// out as blue, green, red, its green byte marked; its green finds its scaled
// value and its mark through one address.
void ConvertRow8888(uint8_t* __restrict pixel, uint8_t* __restrict out) {
  const uint8_t* table = Tables();
  const int32_t kPass = kPassPixels8888;
  for (uint8_t* end = pixel + 4 * kScreenWidth; pixel != end; pixel += 4 * kPass, out += 3 * kPass) {
#pragma GCC unroll 16
    for (int32_t k = 0; k < kPass; ++k) {
      uint8_t* at = pixel + 4 * k;
      const uint8_t* high = table + at[1];
      out[3 * k] = table[at[2]];
      out[3 * k + 1] = high[0];
      out[3 * k + 2] = table[at[0]];
      at[1] = high[kMarkTable];
    }
  }
}

typedef struct __attribute__((packed, may_alias)) {
  uint32_t v;
} UnalignedWord;

// Format 3, for rows of runs: a pixel equal to the one before it (as read,
// before its mark) takes that pixel's bytes without a look-up. A pixel's
// three bytes go as one word, whose top byte the next pixel's overwrites
// (past a row's end it falls on the next row's first byte, or on the room
// left past the rows); every fourth pixel's word, from a pass's first, is
// aligned, the rest are not. The row must be word-aligned.
void ConvertRow8888Runs(uint8_t* __restrict pixel, uint8_t* __restrict out) {
  const uint8_t* table = Tables();
  uint32_t last = ~*reinterpret_cast<const PixelWord*>(pixel);  // unlike the first pixel
  uint32_t bytes = 0;  // blue, green, red from the low byte up
  uint8_t mark = 0;
  const int32_t kPass = kPassPixels8888;
  for (uint8_t* end = pixel + 4 * kScreenWidth; pixel != end; pixel += 4 * kPass, out += 3 * kPass) {
#pragma GCC unroll 16
    for (int32_t k = 0; k < kPass; ++k) {
      uint8_t* at = pixel + 4 * k;
      uint32_t v = *reinterpret_cast<const PixelWord*>(at);
      if (v != last) {
        __asm__("" : "+r"(v));  // nothing of the look-ups before the comparison
        last = v;
        const uint8_t* high = table + at[1];
        bytes = table[at[2]] | high[0] << 8 | table[at[0]] << 16;
        mark = high[kMarkTable];
      }
      if (k % 4 == 0) {
        *reinterpret_cast<PixelWord*>(out + 3 * k) = bytes;
      } else {
        reinterpret_cast<UnalignedWord*>(out + 3 * k)->v = bytes;
      }
      at[1] = mark;
    }
  }
}

// Format 3, channel by channel: a channel equal to the same channel of the
// pixel before it (as read, before its mark) keeps that pixel's scaled
// value without a look-up; green keeps its mark too. Each channel's byte is
// stored as soon as it is known, so that the store fills the delay slot of
// the next channel's test.
void ConvertRow8888Channels(uint8_t* __restrict pixel, uint8_t* __restrict out) {
  const uint8_t* table = Tables();
  uint32_t lastRed = 0x100, lastGreen = 0x100, lastBlue = 0x100;  // no channel value
  uint8_t blue = 0, green = 0, red = 0, mark = 0;
  const int32_t kPass = kPassPixels8888;
  for (uint8_t* end = pixel + 4 * kScreenWidth; pixel != end; pixel += 4 * kPass, out += 3 * kPass) {
#pragma GCC unroll 16
    for (int32_t k = 0; k < kPass; ++k) {
      uint8_t* at = pixel + 4 * k;
      uint32_t r = at[0], g = at[1], b = at[2];
      if (r != lastRed) red = table[r];
      out[3 * k + 2] = red;
      if (g != lastGreen) {
        const uint8_t* high = table + g;
        green = high[0];
        mark = high[kMarkTable];
      }
      out[3 * k + 1] = green;
      if (b != lastBlue) blue = table[b];
      out[3 * k] = blue;
      lastRed = r;
      lastGreen = g;
      lastBlue = b;
      at[1] = mark;
    }
  }
}

// The 16-bit formats: the high byte gives blue and the mark, the red and
// green fields their own tables, at the places the format gives them.
inline void ConvertPixel16(const uint8_t* table, uint8_t* __restrict pixel, uint8_t* __restrict out,
                           uint32_t redMask, int32_t greenShift, uint32_t greenMask) {
  uint32_t v = *reinterpret_cast<const PixelHalf*>(pixel);
  const uint8_t* high = table + (v >> 8);
  out[0] = high[0];
  out[1] = table[kGreenTable + ((v >> greenShift) & greenMask)];
  out[2] = table[kRedTable + (v & redMask)];
  pixel[1] = high[kMarkTable];
}

// Two pixels a pass.
__attribute__((noinline)) void ConvertRow16(uint8_t* __restrict pixel, uint8_t* __restrict out, uint32_t redMask, int32_t greenShift,
                  uint32_t greenMask) {
  const uint8_t* table = Tables();
  for (uint8_t* end = pixel + 2 * kScreenWidth; pixel != end; pixel += 4, out += 6) {
    ConvertPixel16(table, pixel, out, redMask, greenShift, greenMask);
    ConvertPixel16(table, pixel + 2, out + 3, redMask, greenShift, greenMask);
  }
}

// The halfwords from the 64-entry tables, two entries a word: entry
// (green << 5) + red is the scaled green, then the scaled red.
void MakeGreenRedTable() {
  const uint8_t* tables = Tables();
  uint32_t redPairs[16];  // the scaled reds of two neighbouring entries, in place
  for (int32_t r = 0; r < 32; r += 2)
    redPairs[r / 2] = (tables[kRedTable + r] << 8) | (tables[kRedTable + r + 1] << 24);
  PixelWord* to = reinterpret_cast<PixelWord*>(GreenRedTable());
  for (int32_t g = 0; g < 64; ++g, to += 16) {
    uint32_t green = tables[kGreenTable + g] * 0x10001u;
    for (int32_t k = 0; k < 16; ++k) to[k] = redPairs[k] | green;
  }
}

// Format 565, the display's usual 16-bit format: a pixel's scaled green and
// red come together, by its low 11 bits; its blue and its mark by its high
// byte as in the other formats. A pass's bytes begin word-aligned in out, so
// the green and red pair of every odd pixel lands on a halfword boundary;
// that of every even pixel lands off one and goes as a whole word, whose
// upper half the next pixel's blue and green overwrite. With kRepeats a
// pixel equal to the one before it (as read, before its mark) takes that
// pixel's bytes without a look-up.
template <bool kRepeats>
void ConvertRow565(uint8_t* __restrict pixel, uint8_t* __restrict out) {
  const uint8_t* table = Tables();
  const PixelHalf* greenRed = GreenRedTable();
  uint32_t last = 0x10000;  // no 16-bit value
  uint8_t blue = 0, mark = 0;
  uint16_t pair = 0;
  const int32_t kPass = kRepeats ? kPassPixels565 : kPassPixels565 / 2;
  for (uint8_t* end = pixel + 2 * kScreenWidth; pixel != end; pixel += 2 * kPass, out += 3 * kPass) {
#pragma GCC unroll 8
    for (int32_t k = 0; k < kPass; ++k) {
      uint32_t v = reinterpret_cast<const PixelHalf*>(pixel)[k];
      if (!kRepeats || v != last) {
        if (kRepeats) __asm__("" : "+r"(v));  // nothing of the look-ups before the comparison
        last = v;
        const uint8_t* high = table + (v >> 8);
        blue = high[0];
        mark = high[kMarkTable];
        pair = greenRed[v & (kGreenRedEntries - 1)];
      }
      out[3 * k] = blue;
      if (k % 2 == 0) {
        reinterpret_cast<UnalignedWord*>(out + 3 * k + 1)->v = pair;
      } else {
        *reinterpret_cast<PixelHalf*>(out + 3 * k + 1) = pair;
      }
      pixel[2 * k + 1] = mark;
    }
  }
}

// The tables of a 16-bit format from the channel scaling in Tables()[0, 256).
// A field of value f decodes to f shifted left by the field's spare bits:
// redShift for red and blue, greenShift for green. Blue is the field at
// blueAt of the high byte.
void MakeFieldTables(int32_t redShift, int32_t greenShift, int32_t blueAt, int32_t blueMask) {
  uint8_t* tables = Tables();
  for (int32_t f = 0; f < 64; ++f) {
    tables[kRedTable + f] = tables[(f << redShift) & 0xFF];
    tables[kGreenTable + f] = tables[(f << greenShift) & 0xFF];
  }
  for (int32_t high = 0; high < 256; ++high) tables[high] = tables[kRedTable + ((high >> blueAt) & blueMask)];
}

// The tables of the frame's format, once per picture.
void MakeTables(int32_t level) {
  uint8_t* tables = Tables();
  BuildScaleTable(level, tables);
  for (int32_t v = 0; v < 256; ++v)
    tables[kMarkTable + v] = static_cast<uint8_t>(v + kMarkStep > 255 ? 255 : v + kMarkStep);
  switch (FrameBufferInfo.pixelFormat) {
    case kPixelFormat565:
      MakeFieldTables(3, 2, 3, 0x1F);
      MakeGreenRedTable();
      break;
    case kPixelFormat5551: MakeFieldTables(3, 3, 2, 0x1F); break;
    case kPixelFormat4444: MakeFieldTables(4, 4, 0, 0x0F); break;
    case kPixelFormat8888: break;
    default: MakeFieldTables(0, 0, 0, 0); break;  // every channel the scaled 0: black
  }
}

// Whether a row of format 565 repeats pixels often enough for the converter
// that looks for repeats: one or more of four pairs of neighbours spread
// over it are equal. A repeat saves it about ten instructions and costs it
// about two and a half where there is none, so it wins from about one pixel
// in four on; a row of repeats shows them in a probe of a few pairs, and
// more pairs cost more than the better choices they make.
const int32_t kProbePairs = 4;
const int32_t kProbeSpacing = kScreenWidth / kProbePairs;

bool RowRepeats565(const uint8_t* row) {
  const PixelHalf* pixel = reinterpret_cast<const PixelHalf*>(row);
  int32_t equal = 0;
  for (int32_t x = 0; x < kScreenWidth; x += kProbeSpacing) equal += pixel[x] == pixel[x + 1];
  return equal != 0;
}

// Which converter a word-aligned row of format 3 takes: the one of fewest
// instructions for what a probe of six pairs of neighbours spread over it
// finds. For a row whose pixels equal their left neighbour in a share p and
// whose channels equal their left neighbour's in a share c, the converters
// cost, in quarters of an instruction a pixel: plain 56, runs 75 - 56 p,
// channel by channel 68 - 28 c. Six pairs tell the rows of a photograph
// apart better than four, and more cost more than they save.
enum Converter8888 { kPlain8888, kRuns8888, kChannels8888 };
const int32_t kProbePairs8888 = 6;

Converter8888 ConverterFor(const uint8_t* row) {
  const PixelWord* pixel = reinterpret_cast<const PixelWord*>(row);
  int32_t pairs = 0, channels = 0;  // equal of kProbePairs8888, of three times as many
#pragma GCC unroll 6
  for (int32_t x = 0; x < kScreenWidth; x += kScreenWidth / kProbePairs8888) {
    uint32_t d = pixel[x] ^ pixel[x + 1];
    pairs += d == 0;
    channels += ((d & 0xFF) == 0) + ((d & 0xFF00) == 0) + ((d & 0xFF0000) == 0);
  }
  // The costs above times 3 kProbePairs8888.
  const int32_t n = 3 * kProbePairs8888;
  int32_t plain = 56 * n, runs = 75 * n - 56 * 3 * pairs, byChannel = 68 * n - 28 * channels;
  if (runs < plain && runs <= byChannel) return kRuns8888;
  return byChannel < plain ? kChannels8888 : kPlain8888;
}

void ConvertRow(uint8_t* pixel, uint8_t* out) {
  switch (FrameBufferInfo.pixelFormat) {
    case kPixelFormat565:  // the display's usual 16-bit format: repeats are looked for
      if (RowRepeats565(pixel)) {
        ConvertRow565<true>(pixel, out);
      } else {
        ConvertRow565<false>(pixel, out);
      }
      break;
    case kPixelFormat5551: ConvertRow16(pixel, out, 0x1F, 5, 0x1F); break;
    case kPixelFormat4444: ConvertRow16(pixel, out, 0x0F, 4, 0x0F); break;
    case kPixelFormat8888:
      switch ((reinterpret_cast<uintptr_t>(pixel) & 3) == 0 ? ConverterFor(pixel) : kPlain8888) {
        case kRuns8888: ConvertRow8888Runs(pixel, out); break;
        case kChannels8888: ConvertRow8888Channels(pixel, out); break;
        case kPlain8888: ConvertRow8888(pixel, out); break;
      }
      break;
    default: ConvertRow16(pixel, out, 0, 0, 0); break;  // DecodePixel leaves the channels 0
  }
}


}  // namespace

int32_t WriteScreenshot(const char* path) {
  if (PixelAddress(0, 0) == 0) return 0;
  int file = CreateCaptureFile(path);
  if (file <= 0) return 0;
  ResetCaptureWrites();
  uint8_t* const rows = Rows();
  uint8_t* unwritten = rows - kHeaderBytes;  // the first byte not yet written
  for (int32_t i = 0; i < kHeaderBytes; ++i) unwritten[i] = kHeader[i];
  MakeTables(ComputeExposureLevel());
  uint8_t* out = rows;
  // The rows from the bottom up, a stride apart: the frame buffer does not
  // move while the picture is taken, and it was there for the first row.
  uint8_t* pixel = PixelAddress(0, kScreenHeight - 1);
  const int32_t stride = FrameBufferInfo.rowStride;
  for (int32_t y = kScreenHeight - 1; y >= 0; --y, pixel -= stride) {
    if (pixel == 0) break;  // a row without an address ends the picture
    // Where the rows lie is hidden from the converters: knowing their bytes
    // word-aligned, the compiler would gather them into words, at more cost.
    ConvertRow(pixel, palette_parts::InRegister(out));
    RowEndHook();
    out += kRowBytes;
    if (out == rows + kRowsPerWrite * kRowBytes) {
      WriteAll(file, unwritten, out - unwritten);
      unwritten = out = rows;
    }
  }
  if (out != unwritten) WriteAll(file, unwritten, out - unwritten);
  sceIoClose(file);
  // A picture that did not reach the stick whole is not left posing as one.
  if (CaptureWrites.failed) {
    sceIoRemove(path);
    return 0;
  }
  return 1;
}
