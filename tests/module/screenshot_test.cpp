// The BMP screenshot: layout, exposure, the marks on the screen, failures.
#include <string.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "module/imaging/frame_buffer.h"
#include "module/imaging/screenshot.h"
#include "module/video/gif_writer.h"
#include "module/video/palette.h"
#include "platform/desktop/kernel_sim.h"
#include "tests/module/oracle.h"
#include "bench/scenes/scenes.h"
#include "tests/module/support.h"

namespace {

using module_test::FrameBytes;
using module_test::ModuleTest;
using module_test::ReadFile;

const char kPath[] = "ms0:/screen1.bmp";

class ScreenshotTest : public ModuleTest {
 protected:
  std::vector<uint8_t> Shoot() {
    EXPECT_EQ(WriteScreenshot(kPath), 1);
    return ReadFile(stick + "/screen1.bmp");
  }
};

TEST_F(ScreenshotTest, HeaderIsTheFixedBmpHeader) {
  std::vector<uint8_t> frame(FrameBytes(3), 0);
  module_test::ShowFrame(frame, 3);
  std::vector<uint8_t> file = Shoot();
  ASSERT_EQ(file.size(), 391734u);
  EXPECT_EQ(module_test::Hex(file.data(), 54),
            "42 4D 36 FA 05 00 00 00 00 00 36 00 00 00 28 00 00 00 E0 01 00 00 10 01 00 00 01 00 "
            "18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(RowEndHookCalls, 272);
}

TEST_F(ScreenshotTest, UniformFramesAreBrightenedByTheirLevel) {
  const struct {
    int format;
    module_test::Rgb colour;
    uint8_t blue, green, red;
  } cases[] = {
      {3, {128, 128, 128}, 159, 159, 159},
      {3, {0, 0, 0}, 0, 0, 0},
      {0, {255, 255, 255}, 248, 252, 248},
      {5, {255, 255, 255}, 0, 0, 0},  // unknown format: black
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> frame(FrameBytes(c.format), 0);
    module_test::FillFrame(frame.data(), c.format, c.colour);
    module_test::ShowFrame(frame, c.format);
    std::vector<uint8_t> file = Shoot();
    ASSERT_EQ(file.size(), 391734u);
    bool same = true;
    for (size_t i = 54; i < file.size(); i += 3)
      same &= file[i] == c.blue && file[i + 1] == c.green && file[i + 2] == c.red;
    EXPECT_TRUE(same) << "format " << c.format << " colour " << c.colour.r;
  }
}

TEST_F(ScreenshotTest, RowsAreStoredBottomUp) {
  std::vector<uint8_t> frame(FrameBytes(3), 0);
  module_test::FillFrame(frame.data(), 3, {255, 255, 255});  // bright: level 255
  module_test::PutPixel(frame.data(), 3, 0, 271, {1, 2, 3});
  module_test::PutPixel(frame.data(), 3, 479, 0, {4, 5, 6});
  module_test::ShowFrame(frame, 3);
  std::vector<uint8_t> file = Shoot();
  ASSERT_EQ(file.size(), 391734u);
  EXPECT_EQ(module_test::Hex(&file[54], 3), "03 02 01");
  EXPECT_EQ(module_test::Hex(&file[391731], 3), "06 05 04");
}

TEST_F(ScreenshotTest, SameBytesAndMarksAsThePlainWriter) {
  for (int format : {0, 1, 2, 3}) {
    for (uint32_t seed : {3u, 8u}) {
      std::vector<uint8_t> frame(FrameBytes(format));
      module_test::DrawScene(frame.data(), format, seed, seed == 3 ? 255 : 90);
      // Columns 480 to 511 must stay as they are.
      module_test::ShowFrame(frame, format);
      std::vector<uint8_t> expected = oracle::Screenshot({frame.data(), format});
      std::vector<uint8_t> file = Shoot();
      ASSERT_EQ(file, expected) << "format " << format << " seed " << seed;
      ASSERT_EQ(module_test::ShownFrame(format), frame) << "marks, format " << format;
    }
  }
  for (int format : {3, 0}) {
    for (const std::string& name : scenes::Names()) {
      std::vector<uint8_t> frame = scenes::DrawFrame(name, format);
      module_test::ShowFrame(frame, format);
      std::vector<uint8_t> expected = oracle::Screenshot({frame.data(), format});
      ASSERT_EQ(Shoot(), expected) << name << " in format " << format;
      ASSERT_EQ(module_test::ShownFrame(format), frame) << "marks, " << name;
    }
  }
}

// Format 3 rows are converted by runs of equal pixels, by channels equal to
// their left neighbour's, or pixel by pixel, whichever suits the row: rows of
// each kind, with the changes those converters must not miss (alpha alone,
// one channel alone, greens about the mark's cap of 255), keep the plain
// writer's bytes and marks.
TEST_F(ScreenshotTest, RowsOfEveryKindKeepThePlainBytes) {
  const int kGreens[] = {0, 1, 100, 222, 223, 224, 254, 255};
  std::mt19937 random(21);
  auto any = [&](int n) { return int(random() % n); };
  auto green = [&] { return kGreens[any(8)]; };
  std::vector<uint8_t> frame(FrameBytes(3));
  for (int y = 0; y < 272; ++y) {
    module_test::Rgb c = {any(256), green(), any(256)};
    int alpha = 0xFF;
    for (int x = 0; x < 512; ++x) {
      switch (y % 3) {
        case 0:  // runs; now and then alpha alone changes
          if (any(5) == 0) c = {any(256), green(), any(256)};
          if (any(7) == 0) alpha = any(256);
          break;
        case 1:  // one channel at a time
          switch (any(3)) {
            case 0: c.r = any(256); break;
            case 1: c.g = green(); break;
            case 2: c.b = any(256); break;
          }
          alpha = any(256);
          break;
        case 2:  // every pixel new
          c = {any(256), green(), any(256)};
          break;
      }
      module_test::PutPixel(frame.data(), 3, x, y, c, alpha);
    }
  }
  module_test::ShowFrame(frame, 3);
  std::vector<uint8_t> expected = oracle::Screenshot({frame.data(), 3});
  ASSERT_EQ(Shoot(), expected);
  ASSERT_EQ(module_test::ShownFrame(3), frame) << "marks";
}

// The screenshot's tables borrow the video mapping's work space: a video
// after a screenshot, and the screenshot after a video, are still the plain
// writers' bytes.
TEST_F(ScreenshotTest, VideosBeforeAndAfterAScreenshotKeepTheirBytes) {
  const char kVideo[] = "ms0:/video1.gif";
  const ButtonMask kNote = 0x00800000;
  for (int format : {0, 3}) {
    SCOPED_TRACE(testing::Message() << "format " << format);
    std::vector<uint8_t> photo = scenes::DrawFrame("photo", format);
    std::vector<uint8_t> noise = scenes::DrawFrame("noise", format);
    SeedRandom(5);
    oracle::Random random(5);
    for (int video = 0; video < 2; ++video) {
      module_test::ShowFrame(photo, format);
      std::vector<uint8_t> expected = oracle::GifHeader(2);
      std::vector<uint8_t> frame = oracle::GifFrame({photo.data(), format}, 2, random);
      expected.insert(expected.end(), frame.begin(), frame.end());
      expected.push_back(0x3B);
      ASSERT_EQ(GifOpen(kVideo, 2), 1);
      ASSERT_EQ(GifWriteFrame(2, kNote), 1);
      GifClose();
      ASSERT_TRUE(ReadFile(stick + "/video1.gif") == expected) << "video " << video;
      module_test::ShowFrame(noise, format);
      ASSERT_EQ(Shoot(), oracle::Screenshot({noise.data(), format})) << "screenshot " << video;
    }
  }
}

TEST_F(ScreenshotTest, MarkRaisesTheSecondByteBy32UpTo255) {
  std::vector<uint8_t> frame(FrameBytes(3), 0);
  module_test::PutPixel(frame.data(), 3, 10, 10, {0, 200, 0});
  module_test::PutPixel(frame.data(), 3, 11, 10, {0, 250, 0});
  module_test::PutPixel(frame.data(), 3, 500, 10, {0, 7, 0});
  module_test::ShowFrame(frame, 3);
  Shoot();
  const uint8_t* fb = kernel_sim::FrameBuffer();
  EXPECT_EQ(fb[(10 * 512 + 10) * 4 + 1], 232);
  EXPECT_EQ(fb[(10 * 512 + 11) * 4 + 1], 255);
  EXPECT_EQ(fb[(10 * 512 + 500) * 4 + 1], 7) << "outside the captured area";
  EXPECT_EQ(fb[(10 * 512 + 12) * 4 + 1], 32);
}

TEST_F(ScreenshotTest, FailuresWriteNothingOrStopShort) {
  std::vector<uint8_t> frame(FrameBytes(3), 0);
  module_test::ShowFrame(frame, 3);
  // No frame buffer: 0, and an existing file is left alone.
  { std::ofstream(stick + "/screen1.bmp") << "old"; }
  kernel_sim::SetNoFrameBuffer(true);
  QueryFrameBuffer();
  EXPECT_EQ(WriteScreenshot(kPath), 0);
  EXPECT_EQ(ReadFile(stick + "/screen1.bmp").size(), 3u);
  // The file cannot be created.
  kernel_sim::SetNoFrameBuffer(false);
  QueryFrameBuffer();
  EXPECT_EQ(WriteScreenshot("ms0:/no/such/folder/screen1.bmp"), 0);
  // A full memory stick: the unfinished file is removed; the result is 0.
  kernel_sim::SetWriteLimit(1000);
  EXPECT_EQ(WriteScreenshot(kPath), 0);
  EXPECT_FALSE(std::ifstream(stick + "/screen1.bmp").good());
  EXPECT_EQ(kernel_sim::OpenFileCount(), 0);
  // Writes that fall short go on with the rest: the picture is whole.
  kernel_sim::SetWriteLimit(-1);
  kernel_sim::FileFault shortRow;
  shortRow.kind = kernel_sim::FileFault::kShortWrite;
  shortRow.call = 5;  // the open, four writes of rows, then a short one
  shortRow.shortBytes = 100;
  kernel_sim::SetFileFault(shortRow);
  EXPECT_EQ(WriteScreenshot(kPath), 1);
  EXPECT_TRUE(kernel_sim::FileFaultStruck());
  EXPECT_EQ(ReadFile(stick + "/screen1.bmp").size(), 391734u);
}

}  // namespace
