// The exposure level: one read per grid sample, the same level as the sweep.
#include <vector>

#include "module/imaging/exposure.h"
#include "module/imaging/frame_buffer.h"
#include "platform/desktop/kernel_sim.h"
#include "tests/module/oracle.h"
#include "tests/module/support.h"

namespace {

using module_test::FrameBytes;
using module_test::ModuleTest;
using module_test::PutPixel;
using module_test::Rgb;

// Shows frames with known pixels and checks the exposure level computed from them, then checks how
// a level scales a colour channel. Frames start as zero bytes, are painted, and must be passed to
// ShowFrame before ComputeExposureLevel, which reads the shown buffer and takes no arguments.
// Expected levels are written out for simple pictures and come from the oracle's sweep for drawn
// scenes.
class ExposureTest : public ModuleTest {
 protected:
  std::vector<uint8_t> Frame(int format) { return std::vector<uint8_t>(FrameBytes(format), 0); }
};

// The levels fit 143 + L / 2, rounded down and capped at 255, where L is the largest value with r
// + g + b > 3 * L. Grey 128 has the sum 384, so L = 127 and the level is 143 + 63 = 206. Black
// exceeds no L and gives 142.
TEST_F(ExposureTest, UniformGreyLevels) {
  const struct {
    int c, level;
  } cases[] = {{0, 142}, {1, 143}, {64, 174}, {128, 206}, {200, 242},
               {223, 254}, {224, 254}, {225, 255}, {255, 255}};
  for (const auto& c : cases) {
    std::vector<uint8_t> frame = Frame(3);
    module_test::FillFrame(frame.data(), 3, {c.c, c.c, c.c});
    module_test::ShowFrame(frame, 3);
    EXPECT_EQ(ComputeExposureLevel(), c.level) << "grey " << c.c;
  }
}

// The grid has 60 columns and 34 rows, 2,040 samples, and the quota is 612 of them, or 30 percent.
// With 611 white samples the level stays that of a black frame.
TEST_F(ExposureTest, QuotaOfBrightSamples) {
  // A colour on the first n grid samples (in grid order), the rest black.
  const struct {
    int count;
    module_test::Rgb colour;
    int level;
  } cases[] = {
      {611, {255, 255, 255}, 142}, {612, {255, 255, 255}, 255}, {2040, {255, 255, 255}, 255},
      {612, {101, 100, 100}, 193},  // S = 301 is just above 3 x 100: L = 100
      {612, {100, 100, 100}, 192},  // S = 300 is not: L = 99
      {612, {102, 100, 100}, 193},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> frame = Frame(3);
    int n = 0;
    for (int y = 271; y >= 7; y -= 8)
      for (int x = 0; x <= 472; x += 8)
        if (n++ < c.count) PutPixel(frame.data(), 3, x, y, c.colour);
    module_test::ShowFrame(frame, 3);
    EXPECT_EQ(ComputeExposureLevel(), c.level) << c.count << " samples of red " << c.colour.r;
  }
}

// Grid rows are 7, 15, up to 271 and grid columns are multiples of 8, so row 0 and column 479 are
// never sampled and leave the level of black.
TEST_F(ExposureTest, OnlyGridSamplesCount) {
  const char* names[] = {"white row 0", "white column 479", "white format 0"};
  const int expected[] = {142, 142, 255};
  for (int i = 0; i < 3; ++i) {
    int format = i == 2 ? 0 : 3;
    std::vector<uint8_t> frame = Frame(format);
    for (int y = 0; y < 272; ++y)
      for (int x = 0; x < 512; ++x)
        if ((i == 0 && y == 0) || (i == 1 && x == 479) || i == 2)
          PutPixel(frame.data(), format, x, y, {255, 255, 255});
    module_test::ShowFrame(frame, format);
    EXPECT_EQ(ComputeExposureLevel(), expected[i]) << names[i];
  }
}

TEST_F(ExposureTest, NoFrameBufferLeavesColoursAsTheyAre) {
  kernel_sim::SetNoFrameBuffer(true);
  QueryFrameBuffer();
  EXPECT_EQ(ComputeExposureLevel(), 255);
}

TEST_F(ExposureTest, SameLevelAsTheSweepOnManyFrames) {
  for (int format : {0, 1, 2, 3, 7}) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      int brightness = static_cast<int>(seed * 21 % 256);
      std::vector<uint8_t> frame = Frame(format);
      module_test::DrawScene(frame.data(), format, seed, brightness);
      module_test::ShowFrame(frame, format);
      int expected = oracle::Exposure({frame.data(), format});
      ASSERT_EQ(ComputeExposureLevel(), expected) << "format " << format << " seed " << seed;
    }
  }
}

// The results fit c * 256 / level, rounded down and capped at 255: 100 * 256 / 206 gives 124, and
// c equal to the level gives 256, capped to 255. The table must agree with the single-channel
// function.
TEST_F(ExposureTest, ScalingOfChannels) {
  const struct {
    int level, c, scaled;
  } cases[] = {{206, 100, 124}, {206, 128, 159}, {206, 200, 248}, {206, 205, 254}, {206, 206, 255},
               {142, 1, 1},     {142, 100, 180}, {142, 141, 254}, {142, 142, 255}, {255, 0, 0},
               {255, 128, 128}, {255, 254, 254}, {255, 255, 255}, {200, 100, 128}};
  for (const auto& c : cases) {
    uint8_t table[256];
    BuildScaleTable(c.level, table);
    EXPECT_EQ(ScaleChannel(c.c, c.level), c.scaled) << c.c << " at " << c.level;
    EXPECT_EQ(table[c.c], c.scaled) << c.c << " at " << c.level;
  }
}

}  // namespace
