// The animated GIF: headers, sizes, bytes against the plain writer, what a
// standard decoder reads, the stop combination, the marks, failures.
#include <gif_lib.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "module/imaging/frame_buffer.h"
#include "module/video/gif_writer.h"
#include "module/video/palette.h"
#include "platform/desktop/kernel_sim.h"
#include "tests/module/oracle.h"
#include "tests/module/support.h"
#include "bench/scenes/scenes.h"

namespace {

using module_test::FrameBytes;
using module_test::Hex;
using module_test::ModuleTest;
using module_test::ReadFile;

const char kPath[] = "ms0:/video1.gif";
const ButtonMask kNote = 0x00800000;

class GifWriterTest : public ModuleTest {
 protected:
  std::vector<uint8_t> Video() { return ReadFile(stick + "/video1.gif"); }
};

// Every frame decodes as w x h, and every pixel's index is one the mapping
// rules allow for that pixel against the frame's own table: within 15 when
// some entry is, otherwise at the smallest distance.
void ExpectDecodes(const std::string& path, int step, const std::vector<std::vector<uint8_t>>& shown,
                   int format) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  ASSERT_NE(gif, nullptr) << GifErrorString(error);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
  ASSERT_EQ(gif->ImageCount, static_cast<int>(shown.size()));
  int w = 480 / step, h = 272 / step;
  EXPECT_EQ(gif->SWidth, w);
  EXPECT_EQ(gif->SHeight, h);
  for (int f = 0; f < gif->ImageCount; ++f) {
    const SavedImage& image = gif->SavedImages[f];
    ASSERT_EQ(image.ImageDesc.Width, w);
    ASSERT_EQ(image.ImageDesc.Height, h);
    ASSERT_NE(image.ImageDesc.ColorMap, nullptr);
    ASSERT_EQ(image.ImageDesc.ColorMap->ColorCount, 256);
    std::vector<uint8_t> frame = shown[f];
    oracle::Frame plain = {frame.data(), format};
    oracle::DisallowedPixel bad;
    const uint8_t* table = reinterpret_cast<const uint8_t*>(image.ImageDesc.ColorMap->Colors);
    ASSERT_TRUE(oracle::EveryIndexAllowed(plain, step, table, image.RasterBits, &bad))
        << "frame " << f << " pixel " << bad.x << "," << bad.y << " distance " << bad.distance << " best "
        << bad.best;
  }
  DGifCloseFile(gif, &error);
}

TEST_F(GifWriterTest, FileHeaderForEachStep) {
  std::vector<uint8_t> frame(FrameBytes(3), 0);
  module_test::ShowFrame(frame, 3);
  const struct {
    int step;
    const char* size;
  } cases[] = {{2, "F0 00 88 00"}, {1, "E0 01 10 01"}, {4, "78 00 44 00"}, {0, "E0 01 10 01"},
               {-3, "E0 01 10 01"}, {16, "1E 00 11 00"}};
  for (const auto& c : cases) {
    ASSERT_EQ(GifOpen(kPath, c.step), 1) << "step " << c.step;
    GifClose();
    std::vector<uint8_t> file = Video();
    ASSERT_EQ(file.size(), 33u);
    EXPECT_EQ(Hex(file.data(), 33), std::string("47 49 46 38 39 61 ") + c.size +
                                         " 77 00 00 21 FF 0B 4E 45 54 53 43 41 50 45 32 2E 30 "
                                         "03 01 00 00 00 3B")
        << "step " << c.step;
  }
}

TEST_F(GifWriterTest, OneFrameFilesHaveTheirSizesAndDecode) {
  const struct {
    int step;
    size_t size;
    const char* frameHeader;
  } cases[] = {
      {4, 10347, "21 F9 04 04 0A 00 00 00 2C 00 00 00 00 78 00 44 00 87"},
      {2, 38302, "21 F9 04 04 0A 00 00 00 2C 00 00 00 00 F0 00 88 00 87"},
      {1, 149508, "21 F9 04 04 0A 00 00 00 2C 00 00 00 00 E0 01 10 01 87"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> frame(FrameBytes(3));
    module_test::DrawScene(frame.data(), 3, 40 + c.step, 200);
    module_test::ShowFrame(frame, 3);
    SeedRandom(1);
    ASSERT_EQ(GifOpen(kPath, c.step), 1);
    RowEndHookCalls = 0;
    ASSERT_EQ(GifWriteFrame(c.step, kNote), 1);
    EXPECT_EQ(RowEndHookCalls, 272 / c.step);
    GifClose();
    std::vector<uint8_t> file = Video();
    ASSERT_EQ(file.size(), c.size) << "step " << c.step;
    EXPECT_EQ(Hex(&file[32], 18), c.frameHeader);
    EXPECT_EQ(file[32 + 18 + 768], 8);
    EXPECT_EQ(file[file.size() - 2], 0) << "block terminator";
    EXPECT_EQ(file[file.size() - 1], 0x3B) << "trailer";
    ExpectDecodes(stick + "/video1.gif", c.step, {frame}, 3);
  }
}

// Several frames in every format and step: the file is byte for byte what
// the plain writer gives for the same seed, and a decoder reads it.
TEST_F(GifWriterTest, SameBytesAsThePlainWriter) {
  const int kFrames = 2;
  for (int format : {0, 1, 2, 3}) {
    for (int step : {1, 2, 4}) {
      SCOPED_TRACE(testing::Message() << "format " << format << " step " << step);
      uint32_t seed = 100 + format * 10 + step;
      SeedRandom(seed);
      oracle::Random random(seed);
      std::vector<uint8_t> expected = oracle::GifHeader(step);
      std::vector<uint8_t> plainFrame(FrameBytes(format));
      std::vector<std::vector<uint8_t>> shown;
      kernel_sim::SetPixelFormat(format);
      QueryFrameBuffer();
      ASSERT_EQ(GifOpen(kPath, step), 1);
      for (int f = 0; f < kFrames; ++f) {
        // A new scene drawn over the old one, except in the right-hand
        // columns, where the last frame's marks stay.
        std::vector<uint8_t> scene(FrameBytes(format));
        module_test::DrawScene(scene.data(), format, seed + f, f ? 70 : 255);
        int bpp = module_test::BytesPerPixel(format);
        for (int y = 0; y < 272; ++y)
          memcpy(&plainFrame[y * 512 * bpp], &scene[y * 512 * bpp], 440 * bpp);
        memcpy(kernel_sim::FrameBuffer(), plainFrame.data(), plainFrame.size());
        QueryFrameBuffer();
        shown.push_back(plainFrame);
        ASSERT_EQ(GifWriteFrame(step, kNote), 1);
        std::vector<uint8_t> bytes = oracle::GifFrame({plainFrame.data(), format}, step, random);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        ASSERT_EQ(module_test::ShownFrame(format), plainFrame) << "marks after frame " << f;
      }
      GifClose();
      expected.push_back(0x3B);
      std::vector<uint8_t> file = Video();
      ASSERT_EQ(file.size(), expected.size());
      ASSERT_TRUE(file == expected);
      ExpectDecodes(stick + "/video1.gif", step, shown, format);
    }
  }
}

// The benchmark scenes (flat, dark, sprites, photo, gradients, grey
// texture, noise), each a video of one frame per step in a row, byte for
// byte against the plain writer: the fast table building, colour memory,
// candidate search and code packing on every kind of picture.
TEST_F(GifWriterTest, BenchmarkScenesSameBytesAsThePlainWriter) {
  for (int format : {3, 0}) {
    for (const std::string& name : scenes::Names()) {
      SCOPED_TRACE(testing::Message() << name << " in format " << format);
      std::vector<uint8_t> scene = scenes::DrawFrame(name, format);
      uint32_t seed = 7 + format;
      SeedRandom(seed);
      oracle::Random random(seed);
      for (int step : {4, 2, 1}) {
        module_test::ShowFrame(scene, format);
        std::vector<uint8_t> plainFrame = scene;
        ASSERT_EQ(GifOpen(kPath, step), 1);
        ASSERT_EQ(GifWriteFrame(step, kNote), 1);
        GifClose();
        std::vector<uint8_t> expected = oracle::GifHeader(step);
        std::vector<uint8_t> bytes = oracle::GifFrame({plainFrame.data(), format}, step, random);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        expected.push_back(0x3B);
        ASSERT_TRUE(Video() == expected) << "step " << step;
      }
      ASSERT_EQ(NextRandom(), random.Next()) << "the random streams are in step";
    }
  }
}

TEST_F(GifWriterTest, MarksChangeThreeBytesPerCapturedRow) {
  const struct {
    int format, step;
    std::vector<int> markedBytes;  // byte offsets inside a captured row
  } cases[] = {
      {3, 2, {475 * 4 + 1, 477 * 4 + 1, 479 * 4 + 1}},
      {3, 4, {471 * 4 + 1, 475 * 4 + 1, 479 * 4 + 1}},
      {0, 2, {474 * 2 + 1, 476 * 2 + 1, 478 * 2 + 1}},
      {1, 4, {470 * 2 + 1, 474 * 2 + 1, 478 * 2 + 1}},
      {3, 1, {}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> frame(FrameBytes(c.format), 0);
    module_test::ShowFrame(frame, c.format);
    ASSERT_EQ(GifOpen(kPath, c.step), 1);
    ASSERT_EQ(GifWriteFrame(c.step, kNote), 1);
    GifClose();
    std::vector<uint8_t> after = module_test::ShownFrame(c.format);
    int rowBytes = 512 * module_test::BytesPerPixel(c.format);
    int changed = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i] == frame[i]) continue;
      ++changed;
      int row = static_cast<int>(i) / rowBytes, offset = static_cast<int>(i) % rowBytes;
      bool expected = row % c.step == 0 &&
                      std::find(c.markedBytes.begin(), c.markedBytes.end(), offset) != c.markedBytes.end();
      ASSERT_TRUE(expected) << "format " << c.format << " step " << c.step << " row " << row << " byte " << offset;
      ASSERT_EQ(after[i], 0xFF);
    }
    EXPECT_EQ(changed, static_cast<int>(c.markedBytes.size()) * (272 / c.step))
        << "format " << c.format << " step " << c.step;
  }
}

TEST_F(GifWriterTest, StopCombinationHeldDuringAFrame) {
  std::vector<uint8_t> frame(FrameBytes(3), 0);
  module_test::ShowFrame(frame, 3);
  const struct {
    const char* name;
    uint32_t held;
    int fromRead;
    int stop;
  } cases[] = {
      {"not held", 0x00000200, 1, 0},
      {"held with other buttons from row 10", 0x00800201, 10, 1},
      {"held on the last row only", 0x00800000, 68, 1},
  };
  for (const auto& c : cases) {
    int reads = 0;
    kernel_sim::SetButtonReadHook([&] { kernel_sim::SetButtons(++reads >= c.fromRead ? c.held : 0); });
    VideoStopFlag = 0;
    ASSERT_EQ(GifOpen(kPath, 4), 1);
    ASSERT_EQ(GifWriteFrame(4, kNote), 1);
    GifClose();
    EXPECT_EQ(reads, 68) << c.name << ": one read per row";
    EXPECT_EQ(VideoStopFlag, c.stop) << c.name;
    EXPECT_EQ(Video().size(), 10347u) << c.name << ": the frame is completed";
  }
}

TEST_F(GifWriterTest, FailuresAndNoOpenFile) {
  std::vector<uint8_t> frame(FrameBytes(3), 0);
  module_test::ShowFrame(frame, 3);
  // Nothing open: nothing written.
  EXPECT_EQ(GifWriteFrame(2, kNote), 0);
  GifClose();
  EXPECT_EQ(kernel_sim::OpenFileCount(), 0);
  // Steps that do not divide the screen would give frames of the wrong size.
  EXPECT_EQ(GifOpen(kPath, 3), 0);
  EXPECT_EQ(GifOpen(kPath, 32), 0);
  EXPECT_EQ(VideoFile, 0);
  // The file cannot be created.
  EXPECT_EQ(GifOpen("ms0:/missing/video1.gif", 2), 0);
  EXPECT_EQ(VideoFile, 0);
  // No frame buffer at open: no file.
  kernel_sim::SetNoFrameBuffer(true);
  QueryFrameBuffer();
  EXPECT_EQ(GifOpen(kPath, 2), 0);
  EXPECT_TRUE(Video().empty());
}

TEST_F(GifWriterTest, LostFrameBufferSkipsTheFrameAndKeepsTheFileReadable) {
  std::vector<uint8_t> frame(FrameBytes(3));
  module_test::DrawScene(frame.data(), 3, 4, 255);
  module_test::ShowFrame(frame, 3);
  ASSERT_EQ(GifOpen(kPath, 4), 1);
  ASSERT_EQ(GifWriteFrame(4, kNote), 1);
  kernel_sim::SetNoFrameBuffer(true);
  QueryFrameBuffer();
  EXPECT_EQ(GifWriteFrame(4, kNote), 0);
  kernel_sim::SetNoFrameBuffer(false);
  QueryFrameBuffer();
  std::vector<uint8_t> second = module_test::ShownFrame(3);
  ASSERT_EQ(GifWriteFrame(4, kNote), 1);
  GifClose();
  EXPECT_EQ(Video().size(), 33u + 2 * 10314u);
  ExpectDecodes(stick + "/video1.gif", 4, {frame, second}, 3);
}

// A write that fails ends the video after its last complete frame; the
// bytes of the broken frame stay behind the trailer. With no room even for
// the trailer, it goes over the start of the last frame. A video left
// without a frame, or without its whole header, leaves no file.
TEST_F(GifWriterTest, FailedWriteEndsTheVideoAfterItsLastCompleteFrame) {
  std::vector<uint8_t> frame(FrameBytes(3), 0);
  module_test::ShowFrame(frame, 3);
  const size_t kFrame = 10314;
  const struct {
    const char* name;
    int framesBefore;
    int64_t room;   // bytes the stick can still take after those frames
    size_t size;    // of the file afterwards; 0: no file
    size_t frames;  // that decode
  } cases[] = {
      {"stick full inside the frame header", 1, 10, 33 + kFrame + 9, 1},
      {"stick full inside the image data", 1, 5000, 33 + kFrame + 4999, 1},
      {"stick full before the terminator", 1, kFrame - 1, 33 + kFrame + kFrame - 2, 1},
      {"no room for the trailer", 2, 0, 32 + 2 * kFrame, 1},
      {"no room for the trailer after the first frame", 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(GifOpen(kPath, 4), 1) << c.name;
    for (int f = 0; f < c.framesBefore; ++f) ASSERT_EQ(GifWriteFrame(4, kNote), 1) << c.name;
    kernel_sim::SetWriteLimit(c.room);
    EXPECT_EQ(GifWriteFrame(4, kNote), 0) << c.name;
    EXPECT_EQ(VideoFile, 0) << c.name;
    EXPECT_EQ(kernel_sim::OpenFileCount(), 0) << c.name;
    kernel_sim::SetWriteLimit(-1);
    std::vector<uint8_t> file = Video();
    ASSERT_EQ(file.size(), c.size) << c.name;
    if (c.frames == 0) continue;
    EXPECT_EQ(file[32 + c.frames * kFrame], 0x3B) << c.name;
    ExpectDecodes(stick + "/video1.gif", 4, std::vector<std::vector<uint8_t>>(c.frames, frame), 3);
  }
  // The trailer itself finds no room: the same, from GifClose.
  ASSERT_EQ(GifOpen(kPath, 4), 1);
  ASSERT_EQ(GifWriteFrame(4, kNote), 1);
  ASSERT_EQ(GifWriteFrame(4, kNote), 1);
  kernel_sim::SetWriteLimit(0);
  GifClose();
  kernel_sim::SetWriteLimit(-1);
  EXPECT_EQ(Video().size(), 32 + 2 * kFrame);
  ExpectDecodes(stick + "/video1.gif", 4, {frame}, 3);

  kernel_sim::SetWriteLimit(20);
  EXPECT_EQ(GifOpen(kPath, 4), 0);
  EXPECT_FALSE(std::ifstream(stick + "/video1.gif").good());
  EXPECT_EQ(kernel_sim::OpenFileCount(), 0);
}

TEST_F(GifWriterTest, OpeningAgainFinishesTheOpenFile) {
  std::vector<uint8_t> frame(FrameBytes(3), 0);
  module_test::ShowFrame(frame, 3);
  ASSERT_EQ(GifOpen("ms0:/video1.gif", 4), 1);
  ASSERT_EQ(GifWriteFrame(4, kNote), 1);
  ASSERT_EQ(GifOpen("ms0:/video2.gif", 4), 1);
  EXPECT_EQ(kernel_sim::OpenFileCount(), 1);
  GifClose();
  EXPECT_EQ(ReadFile(stick + "/video1.gif").size(), 10347u);
  ExpectDecodes(stick + "/video1.gif", 4, {frame}, 3);
}

}  // namespace
