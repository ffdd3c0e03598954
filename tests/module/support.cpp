/*
 * Gives each test built on the fixture a reset simulated kernel, reset module state and a
 * temporary folder of its own, and makes the frames to feed it. Frames are raw buffers 512 pixels
 * wide and 272 rows high, and the drawing helpers go through PutPixel, so each format's bit layout
 * stands in one place. ShowFrame puts such a buffer on the simulated display; ShownFrame copies it
 * back for comparison.
 */
#include "tests/module/support.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "module/core/capture_settings.h"
#include "module/imaging/frame_buffer.h"
#include "module/video/code_packer.h"
#include "module/video/gif_writer.h"
#include "module/video/palette.h"
#include "platform/desktop/kernel_sim.h"

namespace module_test {

void ModuleTest::SetUp() {
  kernel_sim::Reset();
  ResetCaptureSettings();
  ResetFrameBufferInfo();
  ResetGifWriter();
  ResetCodePacker();
  memset(FramePalette, 0, sizeof(FramePalette));
  FrameExposureLevel = 255;
  RowEndHookCalls = 0;
  // mkdtemp overwrites the X's in place, so this must be a writable array.
  char folder[] = "/tmp/module_test_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  stick = folder;
  kernel_sim::SetMemoryStickRoot(stick);
}

void ModuleTest::TearDown() {
  kernel_sim::Reset();
  std::filesystem::remove_all(stick);
}

int BytesPerPixel(int format) { return format == 3 ? 4 : 2; }
size_t FrameBytes(int format) { return static_cast<size_t>(BytesPerPixel(format)) * 512 * 272; }

// 16-bit pixels keep red in the lowest bits and are stored low byte first: {8, 4, 8} in format 0
// is 1 + 32 + 2048 = 0x0821, stored as 21 08. Channels must lie in 0 to 255; nothing masks them,
// so a red of 256 would spill into green.
void PutPixel(uint8_t* buffer, int format, int x, int y, Rgb c, int alpha) {
  uint8_t* p = buffer + (static_cast<size_t>(y) * 512 + x) * BytesPerPixel(format);
  uint32_t v = 0;
  switch (format) {
    case 0: v = (c.r >> 3) | ((c.g >> 2) << 5) | ((c.b >> 3) << 11); break;
    case 1: v = (c.r >> 3) | ((c.g >> 3) << 5) | ((c.b >> 3) << 10) | ((alpha & 1) << 15); break;
    case 2: v = (c.r >> 4) | ((c.g >> 4) << 4) | ((c.b >> 4) << 8) | ((alpha & 15) << 12); break;
    case 3:
      p[0] = static_cast<uint8_t>(c.r);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.b);
      p[3] = static_cast<uint8_t>(alpha);
      return;
    default: v = static_cast<uint32_t>(c.r ^ c.g ^ c.b); break;  // bytes no format reads
  }
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void FillFrame(uint8_t* buffer, int format, Rgb colour) {
  for (int y = 0; y < 272; ++y)
    for (int x = 0; x < 512; ++x) PutPixel(buffer, format, x, y, colour);
}

void DrawScene(uint8_t* buffer, int format, uint32_t seed, int brightness) {
  std::mt19937 random(seed);
  Rgb blocks[8][8];
  for (auto& row : blocks)
    for (Rgb& c : row) c = {int(random() % 256), int(random() % 256), int(random() % 256)};
  // Kind 0 is flat blocks throughout; kind 1 turns to gradients from column 160; kind 2 does too,
  // then to noise from column 320.
  int kind = random() % 3;
  for (int y = 0; y < 272; ++y) {
    for (int x = 0; x < 512; ++x) {
      Rgb c;
      if (x < 160 || kind == 0) {
        c = blocks[y / 34][(x / 64) % 8];  // flat blocks
      } else if (x < 320 || kind == 1) {
        // The divisors are the largest x, y and x + y (511 + 271 = 782), so each channel runs from
        // 0 to 255.
        c = {x * 255 / 511, y * 255 / 271, (x + y) * 255 / 782};  // gradients
      } else {
        c = {int(random() % 256), int(random() % 256), int(random() % 256)};  // noise
      }
      c = {c.r * brightness / 255, c.g * brightness / 255, c.b * brightness / 255};
      // Alpha is drawn even for formats that ignore it, so the random sequence, and with it the
      // colours, depends on the seed and not on the format.
      PutPixel(buffer, format, x, y, c, int(random() % 256));
    }
  }
}

void ShowFrame(const std::vector<uint8_t>& frame, int format) {
  kernel_sim::SetPixelFormat(format);
  memcpy(kernel_sim::FrameBuffer(), frame.data(), frame.size());
  QueryFrameBuffer();
}

std::vector<uint8_t> ShownFrame(int format) {
  const uint8_t* fb = kernel_sim::FrameBuffer();
  return std::vector<uint8_t>(fb, fb + FrameBytes(format));
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string Hex(const uint8_t* data, size_t size) {
  std::string text;
  // Room for a space, two digits and the terminating zero.
  char part[4];
  for (size_t i = 0; i < size; ++i) {
    snprintf(part, sizeof(part), i ? " %02X" : "%02X", data[i]);
    text += part;
  }
  return text;
}

}  // namespace module_test
