// The GIF code packer: codes go in least significant bit first; a full
// sub-block (size byte 255 and 255 data bytes) goes to the file as soon as
// a bit needs a 256th data byte.
#include "module/video/code_packer.h"

#include "module/core/capture_file.h"
#include "module/imaging/capture_buffer.h"
#include "platform/psp_kernel.h"

CodePackerRecord CodePacker = {CaptureBuffer, 0, 0, 0, {}, 0};

namespace {

const int32_t kFullSubBlockBytes = 1 + kSubBlockDataLimit;

// The bit index of each bit mask 1, 2, 4, ..., 128: multiplying by the
// de Bruijn sequence 00011101 puts a different 3-bit pattern in bits 4 to 6
// for each of the eight masks.
const uint32_t kMaskSequence = 0x1D;
const uint8_t kBitIndexOfPattern[8] = {7, 0, 5, 1, 6, 4, 3, 2};

int32_t BitIndex(uint8_t mask) { return kBitIndexOfPattern[((mask * kMaskSequence) >> 4) & 7]; }

void WriteFullSubBlock(int32_t file) {
  WriteAll(file, CodePacker.buffer, kFullSubBlockBytes);
  CodePacker.currentPosition = 0;
  CodePacker.bitMask = 0;
  CodePacker.buffer[0] = 0;
}

void PackPendingCodes(int32_t file);

// Bytes past the last one begun may hold bytes of an earlier sub-block: a
// data byte is cleared as it is begun.
inline void BeginDataByte(int32_t file) {
  if (CodePacker.buffer[CodePacker.sizePosition] == kSubBlockDataLimit) WriteFullSubBlock(file);
  CodePacker.buffer[++CodePacker.currentPosition] = 0;
  CodePacker.bitMask = 1;
  ++CodePacker.buffer[CodePacker.sizePosition];
}

}  // namespace

void ResetCodePacker() {
  CodePacker.buffer = CaptureBuffer;
  memset(CodePacker.buffer, 0, kCodePackerBufferSize);
  CodePacker.sizePosition = 0;
  CodePacker.currentPosition = 0;
  CodePacker.bitMask = 0;
  CodePacker.pendingCount = 0;
}

// One bit at a time: codes of other widths are few (the end code of a
// frame). Past bit 31 the code's sign bit repeats.
void WriteCode(int32_t file, int32_t code, int32_t width) {
  if (width <= 0) return;
  if (CodePacker.pendingCount != 0) PackPendingCodes(file);
  for (; width > 0; --width, code >>= 1) {
    if (CodePacker.bitMask == 0) BeginDataByte(file);
    if (code & 1) CodePacker.buffer[CodePacker.currentPosition] |= CodePacker.bitMask;
    CodePacker.bitMask = static_cast<uint8_t>(CodePacker.bitMask << 1);
  }
}

void FlushCodePacker(int32_t file) {
  if (CodePacker.pendingCount != 0) PackPendingCodes(file);
  int32_t size = CodePacker.buffer[CodePacker.sizePosition];
  if (size >= 1) WriteAll(file, CodePacker.buffer + CodePacker.sizePosition, size + 1);
}

// Nine-bit codes. The state is held as the bit position in the sub-block's
// data: data bytes begun = position rounded up to bytes. Codes go in eight
// at a time: eight 9-bit codes make exactly 9 bytes, stored whole, so the
// data stay byte-aligned. The codes that do not make a group of eight wait
// for the next run (the clear code and the codes before and after it make
// one); one at a time go only those that follow bits other writes left
// mid-byte. Bytes past the sub-block's 255th go to the room after it; once a
// code has begun a 256th data byte the full sub-block is written and those
// bytes move to the start of the next, as if written bit by bit.
namespace {

const uint32_t kFullSubBlockBits = 8 * kSubBlockDataLimit;
const int32_t kGroupCodes = 8;
const int32_t kGroupBytes = 9;
const uint32_t kClearCode = 256;

struct __attribute__((packed, may_alias)) UnalignedWord {
  uint32_t value;
};

inline uint32_t LoadWord(const uint8_t* at) { return reinterpret_cast<const UnalignedWord*>(at)->value; }
inline void StoreWord(uint8_t* at, uint32_t value) { reinterpret_cast<UnalignedWord*>(at)->value = value; }

// The four bytes of x (little-endian) as 9-bit codes: c0 | c1 << 9 |
// c2 << 18 | c3 << 27, the bits past 31 dropped. c2 and c3 move up by 2
// bits, then c1 and c3 by 1 more; no field reaches the next on the way.
inline uint32_t SpreadCodes(uint32_t x) {
  uint32_t high = x & 0xFFFF0000u;
  uint32_t y = x + high + (high << 1);
  return y + (y & 0xFC00FF00u);
}

// A group of eight 8-bit codes, the bytes of low and high, to byte-aligned
// data at out: codes 0 to 3 and the low 5 bits of code 3 fill the first
// word, the rest of code 3 and codes 4 to 7 the second, the top 7 bits of
// code 7 the ninth byte.
inline void PackGroup(uint8_t* out, uint32_t low, uint32_t high) {
  StoreWord(out, SpreadCodes(low));
  StoreWord(out + 4, (low >> 29) | (SpreadCodes(high) << 4));
  out[8] = static_cast<uint8_t>(high >> 25);
}

// Groups of eight 8-bit codes, two a pass.
void PackGroups(uint8_t* out, const uint8_t* codes, int32_t groups) {
  for (; groups >= 2; groups -= 2, codes += 2 * kGroupCodes, out += 2 * kGroupBytes) {
    PackGroup(out, LoadWord(codes), LoadWord(codes + 4));
    PackGroup(out + kGroupBytes, LoadWord(codes + 8), LoadWord(codes + 12));
  }
  if (groups != 0) PackGroup(out, LoadWord(codes), LoadWord(codes + 4));
}

// The data reach past the sub-block's 255 bytes: it goes to the file, and
// the bytes begun after it become the first of the next.
__attribute__((noinline)) uint32_t NextSubBlock(int32_t file, uint32_t bit) {
  CodePacker.buffer[0] = static_cast<uint8_t>(kSubBlockDataLimit);
  WriteAll(file, CodePacker.buffer, kFullSubBlockBytes);
  // At most a group's 9 bytes are begun past it; all 9 move, whatever they hold.
  uint8_t* past = CodePacker.buffer + kFullSubBlockBytes;
  StoreWord(CodePacker.buffer + 1, LoadWord(past));
  StoreWord(CodePacker.buffer + 5, LoadWord(past + 4));
  CodePacker.buffer[9] = past[8];
  return bit - kFullSubBlockBits;
}

// One code of up to 9 bits at the bit position: at most two bytes, the
// second always new. Only codes after bits other writes left mid-byte, and
// waiting codes before another kind of code, go one at a time.
__attribute__((noinline)) uint32_t PutCode(int32_t file, uint32_t bit, uint32_t code) {
  uint8_t* byte = CodePacker.buffer + 1 + (bit >> 3);
  uint32_t shift = bit & 7;
  uint32_t bits = code << shift;
  byte[0] = static_cast<uint8_t>((shift != 0 ? byte[0] : 0) | bits);
  byte[1] = static_cast<uint8_t>(bits >> 8);
  bit += 9;
  return bit > kFullSubBlockBits ? NextSubBlock(file, bit) : bit;
}

// The eight waiting codes, of 9 bits each, at a byte boundary.
uint32_t PackPendingGroup(int32_t file, uint32_t bit) {
  const uint16_t* c = CodePacker.pending;
  uint32_t c3 = c[3], c7 = c[7];
  uint32_t low = c[0] | (c[1] << 9) | (c[2] << 18) | (c3 << 27);
  uint32_t high = (c3 >> 5) | (c[4] << 4) | (c[5] << 13) | (c[6] << 22) | (c7 << 31);
  uint8_t* out = CodePacker.buffer + 1 + (bit >> 3);
  StoreWord(out, low);
  StoreWord(out + 4, high);
  out[8] = static_cast<uint8_t>(c7 >> 1);
  bit += 8 * kGroupBytes;
  return bit > kFullSubBlockBits ? NextSubBlock(file, bit) : bit;
}

// The group of the waiting codes, the lead code and the first codes of a
// run, when the waiting codes are the last ones before the run in the same
// codes: 7 bytes from codes (the waiting ones first) with the lead's low
// byte put in after the waiting ones, the lead's ninth bit set afterwards.
uint32_t PackJoinedGroup(int32_t file, uint32_t bit, const uint8_t* codes, int32_t waiting, uint32_t lead) {
  uint32_t low = LoadWord(codes);
  uint32_t high = LoadWord(codes + 4);
  uint32_t leadByte = lead & 0xFF;
  if (waiting < 4) {
    uint32_t keep = (1u << (8 * waiting)) - 1;
    high = (high << 8) | (low >> 24);
    low = (low & keep) | ((low & ~keep) << 8) | (leadByte << (8 * waiting));
  } else {
    uint32_t keep = (1u << (8 * (waiting - 4))) - 1;
    high = (high & keep) | ((high & ~keep) << 8) | (leadByte << (8 * (waiting - 4)));
  }
  uint8_t* out = CodePacker.buffer + 1 + (bit >> 3);
  PackGroup(out, low, high);
  // The lead is code number waiting of the group: its ninth bit is bit
  // 9 waiting + 8, bit waiting of byte waiting + 1.
  if (lead > 0xFF) out[waiting + 1] = static_cast<uint8_t>(out[waiting + 1] | (1u << waiting));
  bit += 8 * kGroupBytes;
  return bit > kFullSubBlockBits ? NextSubBlock(file, bit) : bit;
}

__attribute__((noinline)) uint32_t LoadBitPosition() {
  int32_t mask = CodePacker.bitMask;
  return mask != 0 ? 8 * (CodePacker.currentPosition - 1) + BitIndex(static_cast<uint8_t>(mask))
                   : 8 * CodePacker.currentPosition;
}

__attribute__((noinline)) void StoreBitPosition(uint32_t bit) {
  int32_t begun = static_cast<int32_t>((bit + 7) >> 3);
  CodePacker.currentPosition = begun;
  CodePacker.buffer[0] = static_cast<uint8_t>(begun);
  CodePacker.bitMask = static_cast<uint8_t>((bit & 7) != 0 ? 1u << (bit & 7) : 0);
}

// Runs of codes from the bit position: the lead code before each run of up
// to runLength of codes[0, count). Codes left over from a run wait in the
// codes themselves until the next run joins them, in the record past the
// call.
uint32_t PutRuns(int32_t file, uint32_t bit, uint32_t lead, const uint8_t* codes, int32_t count,
                 int32_t runLength) {
  uint16_t* pending = CodePacker.pending;
  int32_t waiting = CodePacker.pendingCount;
  bool inCodes = false;  // the waiting codes are codes[n - waiting, n)
  int32_t n = 0;
  int32_t runEnd = 0;
  do {
    runEnd = count - runEnd < runLength ? count : runEnd + runLength;
    if (waiting == 0 && (bit & 7) != 0) {
      // After bits other writes left mid-byte: one code at a time up to a byte boundary.
      bit = PutCode(file, bit, lead);
      while ((bit & 7) != 0 && n < runEnd) bit = PutCode(file, bit, codes[n++]);
      if ((bit & 7) != 0) continue;
    } else if ((inCodes || waiting == 0) && runEnd - n >= kGroupCodes - waiting) {
      bit = PackJoinedGroup(file, bit, codes + n - waiting, waiting, lead);
      n += kGroupCodes - 1 - waiting;
      waiting = 0;
      inCodes = false;
    } else {
      if (inCodes) {
        for (int32_t i = 0; i < waiting; ++i) pending[i] = codes[n - waiting + i];
        inCodes = false;
      }
      pending[waiting++] = static_cast<uint16_t>(lead);
      while (waiting < kGroupCodes && n < runEnd) pending[waiting++] = codes[n++];
      if (waiting < kGroupCodes) continue;
      bit = PackPendingGroup(file, bit);
      waiting = 0;
    }
    while (runEnd - n >= kGroupCodes) {
      int32_t at = static_cast<int32_t>(bit >> 3);
      int32_t groups = (runEnd - n) / kGroupCodes;
      int32_t fit = (kSubBlockDataLimit - at) / kGroupBytes + 1;  // the last may cross
      if (groups > fit) groups = fit;
      PackGroups(CodePacker.buffer + 1 + at, codes + n, groups);
      n += kGroupCodes * groups;
      bit += 8 * kGroupBytes * groups;
      if (bit > kFullSubBlockBits) bit = NextSubBlock(file, bit);
    }
    if (n < runEnd) {
      waiting = runEnd - n;
      n = runEnd;
      inCodes = true;
    }
  } while (runEnd < count);
  if (inCodes) {
    for (int32_t i = 0; i < waiting; ++i) pending[i] = codes[n - waiting + i];
  }
  CodePacker.pendingCount = waiting;
  return bit;
}

// The waiting codes one at a time, before a code of another kind or the flush.
__attribute__((noinline)) void PackPendingCodes(int32_t file) {
  uint32_t bit = LoadBitPosition();
  for (int32_t i = 0; i < CodePacker.pendingCount; ++i) bit = PutCode(file, bit, CodePacker.pending[i]);
  CodePacker.pendingCount = 0;
  StoreBitPosition(bit);
}

}  // namespace

void WriteNineBitCodes(int32_t file, int32_t lead, const uint8_t* codes, int32_t count) {
  StoreBitPosition(PutRuns(file, LoadBitPosition(), static_cast<uint32_t>(lead) & 0x1FF, codes, count, count));
}

void WriteRowOfCodes(int32_t file, const uint8_t* codes, int32_t count, int32_t runLength) {
  if (count <= 0 || runLength <= 0) return;
  StoreBitPosition(PutRuns(file, LoadBitPosition(), kClearCode, codes, count, runLength));
}
