// A simulated handheld for driving the capture thread one loop pass at a
// time: a temporary memory stick, a picture on the display, buttons that
// change on the simulated clock, and the capture thread's start-up.
#pragma once

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "module/core/capture_controller.h"
#include "module/core/capture_settings.h"
#include "module/core/capture_thread.h"
#include "module/core/module_frame.h"
#include "module/imaging/frame_buffer.h"
#include "module/video/gif_writer.h"
#include "platform/desktop/kernel_sim.h"
#include "platform/desktop/kernel_sim_threads.h"
#include "tools/capture_sim/button_timeline.h"
#include "tools/capture_sim/frame_source.h"

namespace controller_test {

// Buttons as the controller service reports them.
const uint32_t kNote = 0x00800000;
const uint32_t kLTrigger = 0x00000100;
const uint32_t kRTrigger = 0x00000200;

// Bytes of one video frame at each sampling step, and of the GIF file's
// header and trailer together.
const uint64_t kGifFileOverhead = 33;
inline uint64_t GifFrameBytes(int step) {
  switch (step) {
    case 1: return 149475;
    case 2: return 38269;
    default: return 10314;
  }
}
const uint64_t kScreenshotBytes = 391734;

inline std::string MakeTempFolder() {
  char pattern[] = "/tmp/capture-test-XXXXXX";
  const char* folder = mkdtemp(pattern);
  return folder ? folder : "";
}

inline void RemoveFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error) ADD_FAILURE() << "cannot remove " << folder << ": " << error.message();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

inline long long FileSize(const std::string& path) {
  kernel_sim::FlushFiles();  // the writes to files still open
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  return info.st_size;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  kernel_sim::FlushFiles();  // the writes to files still open
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(file.tellg()));
  file.seekg(0);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Decodes a whole GIF with giflib. Returns the number of frames, or -1 when
// giflib refuses the file; every frame must be width x height.
inline int DecodeGif(const std::string& path, int width, int height) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return -1;
  int frames = -1;
  if (DGifSlurp(gif) == GIF_OK) {
    frames = gif->ImageCount;
    for (int i = 0; i < gif->ImageCount; ++i) {
      const GifImageDesc& desc = gif->SavedImages[i].ImageDesc;
      if (desc.Width != width || desc.Height != height) frames = -1;
    }
  }
  DGifCloseFile(gif, &error);
  return frames;
}

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempFolder();
    ASSERT_FALSE(root_.empty());
    kernel_sim::Reset();
    kernel_sim::ResetThreads();
    ResetCaptureSettings();
    ResetFrameBufferInfo();
    ResetGifWriter();
    kernel_sim::SetMemoryStickRoot(root_);
    ShowTestScene(3);
    timeline_ = capture_sim::ButtonTimeline();
    timelineStart_ = 0;
    sleeps_.clear();
    lastClock_ = 0;
    onClockExtra_ = nullptr;
    kernel_sim::SetClockHook([this](uint64_t now) { OnClock(now); });
    systemThread_ = kernel_sim::AddApplicationThread("system");
  }

  void TearDown() override {
    // No handle is left open after any scenario: at most a recording's video.
    EXPECT_EQ(kernel_sim::OpenFileCount(), VideoFile != 0 ? 1 : 0) << "file handles left open";
    kernel_sim::SetClockHook(nullptr);
    kernel_sim::SetButtonReadHook(nullptr);
    kernel_sim::SetFileClosedHook(nullptr);
    GifClose();
    RemoveFolder(root_);
  }

  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  std::string Photo(const std::string& name) const { return Path("psp/photo/" + name); }
  std::string Video(const std::string& name) const { return Path("psp/photo/Quindarel/" + name); }

  void ShowTestScene(int pixelFormat) {
    // The scene in each format, drawn once.
    static std::vector<uint8_t> buffers[4];
    std::vector<uint8_t>& buffer = buffers[pixelFormat & 3];
    if (buffer.empty()) {
      capture_sim::RgbFrame frame;
      capture_sim::DrawTestScene(0, &frame);
      buffer = capture_sim::EncodeFrame(frame, pixelFormat & 3);
    }
    std::memcpy(kernel_sim::FrameBuffer(), buffer.data(), buffer.size());
    kernel_sim::SetPixelFormat(pixelFormat);
  }

  void WriteConfig(const std::string& text) {
    mkdir(Path("vt").c_str(), 0777);
    mkdir(Path("vt/kd").c_str(), 0777);
    WriteFile(Path("vt/kd/capture.ini"), text);
  }

  // The capture thread as module_start creates it, made current, through its
  // start-up.
  void StartCaptureThread() {
    ASSERT_EQ(module_start(0, nullptr), 0);
    captureThread_ = kernel_sim::FindThreadByName("Capture");
    ASSERT_GE(captureThread_, 0);
    kernel_sim::SetCurrentThread(captureThread_);
    CaptureThreadStartUp();
  }

  // Buttons from now on: "OFFSET_MS BUTTONS" lines, offsets from the current
  // simulated time. The first change applies at once.
  void Press(const std::string& timeline) {
    std::string error;
    ASSERT_TRUE(timeline_.Parse(timeline, "timeline", &error)) << error;
    timelineStart_ = kernel_sim::ClockMicroseconds() / 1000;
    kernel_sim::SetButtons(timeline_.ButtonsAt(0));
  }

  // Runs loop passes until the condition holds, at most `limit` passes.
  template <typename Condition>
  bool RunUntil(Condition condition, int limit = 200) {
    for (int i = 0; i < limit; ++i) {
      if (condition()) return true;
      CaptureLoopIteration();
    }
    return condition();
  }

  void RunFor(uint64_t milliseconds) {
    uint64_t end = kernel_sim::ClockMicroseconds() + milliseconds * 1000;
    RunUntil([&] { return kernel_sim::ClockMicroseconds() >= end; }, 100000);
  }

  bool Recording() const { return CaptureController.recording != 0; }

  // Starts a normal video: NOTE + RTRIGGER held for one poll.
  void StartRecording() {
    Press("0 NOTE+RTRIGGER\n1 0");
    CaptureLoopIteration();
    ASSERT_TRUE(Recording());
  }

  std::string root_;
  int systemThread_ = -1;
  int captureThread_ = -1;
  capture_sim::ButtonTimeline timeline_;
  uint64_t timelineStart_ = 0;
  std::vector<uint64_t> sleeps_;  // microseconds of every sleep, in order
  uint64_t lastClock_ = 0;
  std::function<void(uint64_t)> onClockExtra_;

 private:
  void OnClock(uint64_t now) {
    sleeps_.push_back(now - lastClock_);
    lastClock_ = now;
    uint64_t nowMs = now / 1000;
    if (nowMs >= timelineStart_) kernel_sim::SetButtons(timeline_.ButtonsAt(nowMs - timelineStart_));
    if (onClockExtra_) onClockExtra_(now);
  }
};

}  // namespace controller_test
