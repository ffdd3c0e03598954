// The GIF code packer on any sequence of codes and widths. The first input
// byte picks the check:
// - even: codes of any value and width (-128 to 127 bits) against a packer
//   that follows the rules one bit at a time: the same bytes reach the file,
//   the sub-blocks are well formed and unpack to the codes' bits;
// - odd: the palette indices of a small picture sent as a frame sends them (a
//   clear code before each run of at most 200, 9 bits each, the end code
//   last), wrapped in a GIF file that giflib must read back to the same
//   indices; the same codes sent in rows of runs must give the same bytes.
#include <gif_lib.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "module/video/code_packer.h"
#include "platform/desktop/kernel_sim.h"
#include "platform/psp_kernel.h"

namespace {

const char kCodesPath[] = "ms0:/codes.bin";
const size_t kMostBits = 1 << 20;

// The rules, one bit at a time.
struct PlainPacker {
  uint8_t block[256] = {};
  uint8_t mask = 0;
  int at = 0;
  std::string out;

  void Code(int32_t code, int32_t width) {
    for (int32_t i = 0; i < width; ++i) {
      if (mask == 0) {
        if (block[0] == 255) {
          out.append(reinterpret_cast<const char*>(block), 256);
          memset(block, 0, sizeof block);
          at = 0;
        }
        ++at;
        mask = 1;
        ++block[0];
      }
      if (code & 1) block[at] |= mask;
      code >>= 1;
      mask = static_cast<uint8_t>(mask << 1);
    }
  }
  void Flush() {
    if (block[0] >= 1) out.append(reinterpret_cast<const char*>(block), block[0] + 1u);
  }
};

struct Code {
  int32_t value;
  int32_t width;
};

std::string Pack(const std::vector<Code>& codes) {
  kernel_sim::Reset();
  kernel_sim::SetMemoryStickRoot(fuzz::ScratchFolder());
  int file = sceIoOpen(kCodesPath, kIoWriteOnly | kIoCreate | kIoTruncate, 0777);
  FUZZ_CHECK(file > 0, "cannot create %s", kCodesPath);
  ResetCodePacker();
  for (const Code& c : codes) WriteCode(file, c.value, c.width);
  FlushCodePacker(file);
  sceIoClose(file);
  return fuzz::ReadFile(kernel_sim::HostPath(kCodesPath));
}

// The data bytes of the sub-blocks, checking their shape: every size byte 1
// to 255, all but the last 255.
std::string Unblock(const std::string& blocks) {
  std::string data;
  size_t at = 0;
  while (at < blocks.size()) {
    uint8_t size = static_cast<uint8_t>(blocks[at]);
    FUZZ_CHECK(size >= 1, "an empty sub-block at %zu", at);
    FUZZ_CHECK(at + 1 + size <= blocks.size(), "a sub-block runs past the end at %zu", at);
    FUZZ_CHECK(size == 255 || at + 1 + size == blocks.size(), "a short sub-block before the last at %zu", at);
    data.append(blocks, at + 1, size);
    at += 1 + size;
  }
  return data;
}

void CheckAnyCodes(fuzz::Input& in) {
  std::vector<Code> codes;
  PlainPacker plain;
  size_t bits = 0;
  while (in.Left() >= 5) {
    Code c;
    c.width = static_cast<int8_t>(in.Byte());
    c.value = static_cast<int32_t>(in.Word());
    if (c.width > 0) bits += static_cast<size_t>(c.width);
    if (bits > kMostBits) break;
    codes.push_back(c);
    plain.Code(c.value, c.width);
  }
  plain.Flush();
  std::string file = Pack(codes);
  FUZZ_CHECK(file == plain.out, "%zu bytes written, %zu by the plain packer", file.size(), plain.out.size());

  // The data bits are the codes' bits, least significant first; past bit 31
  // a code's sign bit repeats; the last byte's unused bits are 0.
  std::string data = Unblock(file);
  size_t bit = 0;
  for (const Code& c : codes) {
    for (int32_t i = 0; i < c.width; ++i, ++bit) {
      int expected = (c.value >> (i < 31 ? i : 31)) & 1;
      int got = (static_cast<uint8_t>(data[bit / 8]) >> (bit % 8)) & 1;
      FUZZ_CHECK(got == expected, "bit %zu", bit);
    }
  }
  FUZZ_CHECK(data.size() == (bit + 7) / 8, "%zu data bytes for %zu bits", data.size(), bit);
  for (size_t b = bit; b < data.size() * 8; ++b)
    FUZZ_CHECK(((static_cast<uint8_t>(data[b / 8]) >> (b % 8)) & 1) == 0, "padding bit %zu is set", b);
}

struct Reader {
  const std::string* bytes;
  size_t at;
};

int ReadGif(GifFileType* gif, GifByteType* buffer, int length) {
  Reader* r = static_cast<Reader*>(gif->UserData);
  size_t n = std::min(static_cast<size_t>(length), r->bytes->size() - r->at);
  memcpy(buffer, r->bytes->data() + r->at, n);
  r->at += n;
  return static_cast<int>(n);
}

void Put16(std::string* s, int v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8));
}

void CheckFrame(fuzz::Input& in) {
  int width = 1 + in.Byte() % 64;
  int height = 1 + in.Byte() % 64;
  int run = 1 + in.Byte() % 200;  // pixel codes between clear codes
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
  for (uint8_t& p : pixels) p = in.Byte();
  std::vector<Code> codes;
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (i % run == 0) codes.push_back({256, 9});
    codes.push_back({pixels[i], 9});
  }
  codes.push_back({257, 9});
  std::string blocks = Pack(codes);

  // The same codes as the frame writer sends them, in rows of whole runs:
  // the same bytes.
  size_t rowRuns = 1 + in.Byte() % 4;
  kernel_sim::Reset();
  kernel_sim::SetMemoryStickRoot(fuzz::ScratchFolder());
  int rows = sceIoOpen(kCodesPath, kIoWriteOnly | kIoCreate | kIoTruncate, 0777);
  FUZZ_CHECK(rows > 0, "cannot create %s", kCodesPath);
  ResetCodePacker();
  for (size_t at = 0; at < pixels.size(); at += rowRuns * run) {
    size_t count = std::min(rowRuns * run, pixels.size() - at);
    WriteRowOfCodes(rows, pixels.data() + at, static_cast<int32_t>(count), run);
  }
  WriteCode(rows, 257, 9);
  FlushCodePacker(rows);
  sceIoClose(rows);
  FUZZ_CHECK(fuzz::ReadFile(kernel_sim::HostPath(kCodesPath)) == blocks, "rows of codes differ from one code at a time");

  std::string gif = "GIF89a";
  Put16(&gif, width);
  Put16(&gif, height);
  gif += std::string("\x77\0\0", 3);
  gif += ",";
  Put16(&gif, 0);
  Put16(&gif, 0);
  Put16(&gif, width);
  Put16(&gif, height);
  gif += "\x87";
  for (int i = 0; i < 256; ++i) gif += std::string(3, static_cast<char>(i));
  gif += "\x08";
  gif += blocks;
  gif += std::string("\0;", 2);

  Reader reader = {&gif, 0};
  int error = 0;
  GifFileType* file = DGifOpen(&reader, ReadGif, &error);
  FUZZ_CHECK(file != nullptr, "giflib: %s", GifErrorString(error));
  int slurp = DGifSlurp(file);
  FUZZ_CHECK(slurp == GIF_OK, "giflib: %s", GifErrorString(file->Error));
  FUZZ_CHECK(file->ImageCount == 1, "%d images", file->ImageCount);
  const SavedImage& image = file->SavedImages[0];
  FUZZ_CHECK(image.ImageDesc.Width == width && image.ImageDesc.Height == height, "size");
  FUZZ_CHECK(memcmp(image.RasterBits, pixels.data(), pixels.size()) == 0, "the indices read back differ");
  DGifCloseFile(file, &error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  if (in.Byte() % 2 == 0)
    CheckAnyCodes(in);
  else
    CheckFrame(in);
  return 0;
}
