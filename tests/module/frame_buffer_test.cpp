// The frame buffer record, pixel addresses and the four pixel formats.
#include <string.h>

#include "module/imaging/frame_buffer.h"
#include "platform/desktop/kernel_sim.h"
#include "tests/module/support.h"

namespace {

using module_test::ModuleTest;

// Checks the shared FrameBufferInfo record that QueryFrameBuffer fills from the display and that
// DecodePixel and PixelAddress then read. The decoding test sets the format in the record
// directly, while the address tests set up the simulated display and must query again after
// changing it.
class FrameBufferTest : public ModuleTest {};

// Two-byte pixels are little-endian with red in the lowest bits, and channels are shifted up
// without filling the low bits, so white is 248 or 240 rather than 255. In format 2, 0x0321 gives
// 1, 2, 3 times 16. The top bits of formats 1 and 2 do not affect the colour.
TEST_F(FrameBufferTest, DecodesEachFormatByItsTable) {
  const struct {
    int format;
    uint8_t bytes[4];
    int r, g, b;
  } cases[] = {
      {0, {0xFF, 0xFF}, 248, 252, 248},
      {0, {0x1F, 0x00}, 248, 0, 0},
      {0, {0xE0, 0x07}, 0, 252, 0},
      {0, {0x00, 0xF8}, 0, 0, 248},
      {1, {0xFF, 0x7F}, 248, 248, 248},
      {1, {0x00, 0x80}, 0, 0, 0},
      {1, {0x1F, 0x03}, 248, 192, 0},
      {2, {0xFF, 0x0F}, 240, 240, 240},
      {2, {0x00, 0xF0}, 0, 0, 0},
      {2, {0x21, 0x03}, 16, 32, 48},
      {3, {0x12, 0x34, 0x56, 0x78}, 0x12, 0x34, 0x56},
      {5, {0xFF, 0xFF}, -1, -2, -3},  // unknown: out-places untouched
  };
  for (const auto& c : cases) {
    FrameBufferInfo.pixelFormat = c.format;
    int r = -1, g = -2, b = -3;
    DecodePixel(c.bytes, &r, &g, &b);
    EXPECT_EQ(r, c.r) << "format " << c.format << " bytes " << module_test::Hex(c.bytes, 2);
    EXPECT_EQ(g, c.g) << "format " << c.format << " bytes " << module_test::Hex(c.bytes, 2);
    EXPECT_EQ(b, c.b) << "format " << c.format << " bytes " << module_test::Hex(c.bytes, 2);
  }
}

// The stride is 512 pixels whatever width the display reports: format 3 at width 1024 still gives
// 512 * 4 = 2048. An unknown format counts as two bytes per pixel.
TEST_F(FrameBufferTest, QueryTakesAddressAndFormatButNotTheWidth) {
  const struct {
    int format, width;
    int bytesPerPixel, rowStride;
  } cases[] = {{3, 512, 4, 2048}, {0, 512, 2, 1024}, {1, 1024, 2, 1024}, {2, 768, 2, 1024},
               {3, 1024, 4, 2048}, {5, 512, 2, 1024}};
  kernel_sim::SetFrameBufferOffset(0x4000);
  for (const auto& c : cases) {
    kernel_sim::SetPixelFormat(c.format);
    kernel_sim::SetBufferWidth(c.width);
    EXPECT_EQ(QueryFrameBuffer(), 1);
    EXPECT_EQ(FrameBufferInfo.address, kernel_sim::VideoMemory() + 0x4000);
    EXPECT_EQ(FrameBufferInfo.pixelFormat, c.format);
    EXPECT_EQ(FrameBufferInfo.bytesPerPixel, c.bytesPerPixel) << "format " << c.format;
    EXPECT_EQ(FrameBufferInfo.rowStride, c.rowStride) << "format " << c.format;
    EXPECT_EQ(PixelAddress(479, 271), FrameBufferInfo.address + 271 * c.rowStride + 479 * c.bytesPerPixel);
    EXPECT_EQ(PixelAddress(0, 0), FrameBufferInfo.address);
  }
}

// A null base must give null for far pixels too, not a bare offset that looks like an address.
TEST_F(FrameBufferTest, NoFrameBufferGivesNullAddresses) {
  kernel_sim::SetNoFrameBuffer(true);
  QueryFrameBuffer();
  EXPECT_EQ(FrameBufferInfo.address, nullptr);
  EXPECT_EQ(PixelAddress(0, 0), nullptr);
  EXPECT_EQ(PixelAddress(479, 271), nullptr);
}

}  // namespace
