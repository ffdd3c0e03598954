// Faults of the memory stick reach the handheld build run on the emulated CPU
// as they reach the native build: both write the same memory stick, byte for
// byte, when a screenshot's write fails and when the stick fills up in the
// middle of a video (the writers then remove and seek through the kernel).
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/desktop/kernel_sim.h"
#include "platform/desktop/kernel_sim_threads.h"
#include "tools/capture_sim/button_timeline.h"
#include "tools/capture_sim/capture_engine.h"
#include "tools/capture_sim/frame_source.h"
#include "tools/prx_engine/prx_engine.h"

namespace fs = std::filesystem;

namespace {

using kernel_sim::FileFault;

const char kTimeline[] =
    "100 NOTE\n200 0\n"                    // a screenshot
    "400 NOTE+LTRIGGER+RTRIGGER\n500 0\n"  // a video of step 4
    "1000 NOTE\n1100 0\n";                 // its stop
const uint64_t kStopMicroseconds = 1300 * 1000;

std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    if (e.is_directory()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    files[fs::relative(e.path(), root).string()] =
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return files;
}

int DecodedFrames(const fs::path& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return -1;
  int frames = DGifSlurp(gif) == GIF_OK ? gif->ImageCount : -1;
  DGifCloseFile(gif, &error);
  return frames;
}

// One boot of the module as capture-sim does it, with a fault planned; the
// file calls it made.
std::vector<std::string> Boot(bool emulated, const fs::path& stick, const FileFault& fault) {
  fs::remove_all(stick);
  fs::create_directories(stick / "vt/kd");
  std::ofstream(stick / "vt/kd/capture.ini") << "VideoAdvancedMode = QUARTER_SIZE\r\n";
  kernel_sim::Reset();
  kernel_sim::ResetThreads();
  kernel_sim::SetMemoryStickRoot(stick.string());
  kernel_sim::SetSeedOverride(1234);
  capture_sim::RgbFrame scene;
  capture_sim::DrawTestScene(0, &scene);
  std::vector<uint8_t> buffer = capture_sim::EncodeFrame(scene, 3);
  capture_sim::ButtonTimeline timeline;
  std::string error;
  EXPECT_TRUE(timeline.Parse(kTimeline, "timeline", &error)) << error;
  kernel_sim::SetClockHook([&](uint64_t now) {
    std::memcpy(kernel_sim::FrameBuffer(), buffer.data(), buffer.size());
    kernel_sim::SetButtons(timeline.ButtonsAt(now / 1000));
  });
  std::memcpy(kernel_sim::FrameBuffer(), buffer.data(), buffer.size());
  kernel_sim::AddApplicationThread("system");
  kernel_sim::SetCurrentThread(kernel_sim::AddApplicationThread("loader"));
  kernel_sim::SetFileFault(fault);
  if (emulated) {
    PrxEngine engine;
    EXPECT_TRUE(engine.Load(CAPTURE_PRX, &error)) << error;
    EXPECT_TRUE(engine.Start(&error)) << error;
    EXPECT_TRUE(engine.Run(kStopMicroseconds, &error)) << error;
  } else {
    std::unique_ptr<capture_sim::CaptureEngine> engine =
        capture_sim::CreateNativeEngine(capture_sim::SimOptions());
    engine->StartModule();
    EXPECT_TRUE(engine->RunUntil(kStopMicroseconds));
  }
  kernel_sim::SetClockHook(nullptr);
  EXPECT_EQ(kernel_sim::OpenFileCount(), 0) << (emulated ? "prx" : "native");
  return std::vector<std::string>(kernel_sim::FileCallLog().begin(), kernel_sim::FileCallLog().end());
}

TEST(EngineFaults, BothEnginesMeetTheSameFaultsTheSameWay) {
  fs::path work = fs::temp_directory_path() / ("prx_faults_" + std::to_string(getpid()));
  // The fault-free boot tells where the screenshot's rows and the video's
  // second frame are written: the screenshot is the first file written, the
  // video the second.
  std::vector<std::string> calls = Boot(false, work / "native", FileFault());
  const int recordedFrames = DecodedFrames(work / "native/psp/photo/Quindarel/video1.gif");
  ASSERT_GE(recordedFrames, 3);
  std::vector<int> writeIndexes;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i] == "sceIoWrite") writeIndexes.push_back(static_cast<int>(i));
  // A screenshot: the header with the first 24 rows, ten more writes of 24
  // rows and one of the last eight.
  const int kScreenshotWrites = 12, kHeaderWrites = 1, kFrameWrites = 42;
  ASSERT_GT(writeIndexes.size(), size_t(kScreenshotWrites + kHeaderWrites + 2 * kFrameWrites));

  const struct {
    const char* name;
    FileFault::Kind kind;
    int write;  // which write, counted over the boot
    int screenshots;
    int videoFrames;  // of video1.gif; 0: as many as the fault-free boot recorded
  } cases[] = {
      {"a screenshot row fails", FileFault::kFailCall, 6, 0, 0},
      {"the stick fills up in the second frame", FileFault::kStickFull,
       kScreenshotWrites + kHeaderWrites + kFrameWrites + 10, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileFault fault;
    fault.kind = c.kind;
    fault.call = writeIndexes[c.write];
    std::map<std::string, std::string> sticks[2];
    for (int emulated = 0; emulated < 2; ++emulated) {
      fs::path stick = work / (emulated ? "prx" : "native");
      Boot(emulated != 0, stick, fault);
      EXPECT_TRUE(kernel_sim::FileFaultStruck());
      sticks[emulated] = Tree(stick);
      EXPECT_EQ(sticks[emulated].count("psp/photo/screen1.bmp"), size_t(c.screenshots));
      EXPECT_EQ(DecodedFrames(stick / "psp/photo/Quindarel/video1.gif"),
                c.videoFrames ? c.videoFrames : recordedFrames);
    }
    EXPECT_TRUE(sticks[0] == sticks[1]) << "the engines wrote different sticks";
  }
  fs::remove_all(work);
}

}  // namespace
