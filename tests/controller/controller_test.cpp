// The capture controller, driven one loop pass at a time over the desktop
// kernel.
#include "tests/controller/controller_fixture.h"

namespace controller_test {
namespace {

// ---------------------------------------------------------------------------
// Choice of action

struct ChoiceCase {
  const char* name;
  const char* config;  // configuration lines; empty: defaults
  bool recording;
  // The mask is put straight into the controller's button state, so no poll takes part.
  uint32_t buttons;
  int32_t expected;
};

// Calls the choice function directly, without a loop pass. Of the actions whose buttons are all
// held, the one with the highest button count wins, and a tie goes to the smaller action number.
TEST_F(ControllerTest, ChoosesTheHeldCombinationWithTheMostButtons) {
  const uint32_t kCross = 0x4000, kCircle = 0x2000, kSquare = 0x8000;
  const uint32_t kSelect = 0x0001, kStart = 0x0008;
  // In the row with three pairs of candidates the counts are 1, 2, 2 and 3, so stopping wins with
  // 3. The row holding SELECT and NOTE while recording expects None, which shows that a screenshot
  // is no candidate during a recording.
  const ChoiceCase cases[] = {
      {"nothing held", "", false, 0, None},
      {"RTRIGGER alone", "", false, kRTrigger, None},
      {"NOTE: screenshot", "", false, kNote, Screenshot},
      {"NOTE+R: normal video beats screenshot", "", false, kNote | kRTrigger, StartNormalVideo},
      {"NOTE+L+R: advanced video", "", false, kNote | kLTrigger | kRTrigger, StartAdvancedVideo},
      {"extra buttons do not matter", "", false, kNote | kRTrigger | kCross, StartNormalVideo},
      {"recording, NOTE: stop", "", true, kNote, StopVideo},
      {"recording, NOTE+R: start rule beats stop", "", true, kNote | kRTrigger, StartNormalVideo},
      {"equal counts: smaller action wins",
       "VideoStartNormal = PSP_CTRL_CROSS + PSP_CTRL_SQUARE\n"
       "ScreenShot = PSP_CTRL_CROSS + PSP_CTRL_CIRCLE\n",
       false, kCross | kCircle | kSquare, Screenshot},
      {"equal counts between the two starts",
       "VideoStartNormal = PSP_CTRL_CROSS + PSP_CTRL_SQUARE\n"
       "VideoStartAdvanced = PSP_CTRL_CIRCLE + PSP_CTRL_SQUARE\n",
       false, kCross | kCircle | kSquare, StartNormalVideo},
      {"larger count ahead of an earlier equal pair",
       "ScreenShot = PSP_CTRL_CROSS\n"
       "VideoStartNormal = PSP_CTRL_CROSS + PSP_CTRL_SQUARE\n"
       "VideoStartAdvanced = PSP_CTRL_CIRCLE + PSP_CTRL_SQUARE\n"
       "VideoStop = PSP_CTRL_CROSS PSP_CTRL_CIRCLE PSP_CTRL_SQUARE\n",
       true, kCross | kCircle | kSquare, StopVideo},
      {"a line with no button name ranks last",
       "VideoStartNormal = PSP_CTRL_NONE\n", false, kNote | kRTrigger, Screenshot},
      {"recording, half of a two-button stop", "VideoStop = PSP_CTRL_SELECT + PSP_CTRL_START\n",
       true, kSelect | kNote, None},
      {"recording, a two-button stop", "VideoStop = PSP_CTRL_SELECT + PSP_CTRL_START\n", true,
       kSelect | kStart, StopVideo},
  };
  for (const ChoiceCase& c : cases) {
    // Settings and button counts are reset separately, and both must go back to defaults or the
    // lines of the previous row would still count. An empty configuration text leaves the defaults
    // in place.
    ResetCaptureSettings();
    ResetButtonCounts();
    WriteConfig(c.config);
    LoadCaptureSettings(kCaptureSettingsPath);
    CaptureController.recording = c.recording;
    CaptureController.buttonState.buttons = c.buttons;
    // A flag left set would return StopVideo whatever the buttons are.
    VideoStopFlag = 0;
    EXPECT_EQ(ChooseCaptureAction(), c.expected) << c.name;
  }
}

// The flag is used up by one choice: the second call sees the same buttons and decides by them
// alone.
TEST_F(ControllerTest, StopFlagWinsOverHeldButtonsAndIsCleared) {
  CaptureController.recording = 1;
  CaptureController.buttonState.buttons = kNote | kRTrigger;
  VideoStopFlag = 1;
  EXPECT_EQ(ChooseCaptureAction(), StopVideo);
  EXPECT_EQ(VideoStopFlag, 0);
  EXPECT_EQ(ChooseCaptureAction(), StartNormalVideo);
}

// ---------------------------------------------------------------------------
// Scenarios

TEST_F(ControllerTest, NotePressedBeforeRTriggerTakesOnlyAScreenshot) {
  StartCaptureThread();
  // The first poll finds NOTE alone and takes the screenshot. RTRIGGER joins at 30 ms while the
  // controller is still waiting for the release, so the pair does not start a video.
  Press("0 NOTE\n30 NOTE+RTRIGGER\n200 0");
  RunFor(400);
  EXPECT_EQ(FileSize(Photo("screen1.bmp")), static_cast<long long>(kScreenshotBytes));
  // FileSize gives -1 for a file that does not exist.
  EXPECT_EQ(FileSize(Photo("screen2.bmp")), -1);
  EXPECT_EQ(FileSize(Video("video1.gif")), -1);
  EXPECT_FALSE(Recording());
}

TEST_F(ControllerTest, ScreenshotWaitsForReleaseBeforeTheNextOne) {
  StartCaptureThread();
  // NOTE is held across many polls but gives one picture. The second press lasts 10 ms, the length
  // of one poll pause, and gives the other.
  Press("0 NOTE\n100 0\n150 NOTE\n160 0");
  RunFor(300);
  EXPECT_EQ(FileSize(Photo("screen1.bmp")), static_cast<long long>(kScreenshotBytes));
  EXPECT_EQ(FileSize(Photo("screen2.bmp")), static_cast<long long>(kScreenshotBytes));
  EXPECT_EQ(FileSize(Photo("screen3.bmp")), -1);
}

TEST_F(ControllerTest, StopCombinationEndsTheRecordingWithACompleteFile) {
  StartCaptureThread();
  StartRecording();
  // The condition is never true, so the limit of 2 sets the number of passes. With the frame from
  // StartRecording the video has three frames.
  RunUntil([] { return false; }, 2);  // two more frames
  Press("0 NOTE\n25 0");
  CaptureLoopIteration();
  EXPECT_FALSE(Recording());
  EXPECT_EQ(kernel_sim::OpenFileCount(), 0);
  // 33 + 3 x 38,269 = 114,840 bytes. The 33 include the trailer, so the size also shows that the
  // file was finished.
  EXPECT_EQ(FileSize(Video("video1.gif")),
            static_cast<long long>(kGifFileOverhead + 3 * GifFrameBytes(2)));
  EXPECT_EQ(DecodeGif(Video("video1.gif"), 240, 136), 3);
  // The stop combination was waited out: the same press takes no screenshot.
  RunFor(50);
  // NOTE is also the screenshot combination, so a stop that did not wait for the release would be
  // followed by a picture.
  EXPECT_EQ(FileSize(Photo("screen1.bmp")), -1);
}

TEST_F(ControllerTest, StopSeenDuringAFrameEndsTheRecordingAfterRelease) {
  StartCaptureThread();
  StartRecording();  // frame 1
  // Press NOTE for a few rows inside the next frame only: the loop's own
  // poll is the first read after a sleep, the frame's reads follow it.
  int readsSinceSleep = 0;
  // Each sleep restarts the count, which makes read number 1 the loop's own poll in the next pass.
  onClockExtra_ = [&](uint64_t) { readsSinceSleep = 0; };
  kernel_sim::SetButtonReadHook([&] {
    ++readsSinceSleep;
    // NOTE goes down at read 10 and up again at read 12, well after the loop's poll, so the
    // frame's own reads are the ones that can notice it.
    if (readsSinceSleep == 10) kernel_sim::SetButtons(kNote);
    if (readsSinceSleep == 12) kernel_sim::SetButtons(0);
  });
  CaptureLoopIteration();  // frame 2, during which NOTE is held briefly
  // The hook refers to a local counter, so it is removed as soon as the pass is over.
  kernel_sim::SetButtonReadHook(nullptr);
  // A stop seen inside a frame does not cut that frame short. It is remembered in VideoStopFlag,
  // and the next pass ends the recording.
  EXPECT_TRUE(Recording());
  EXPECT_EQ(VideoStopFlag, 1);
  // The buttons are already up again, so the stop in the next pass can come from the flag alone.
  EXPECT_EQ(kernel_sim::Buttons(), 0u);

  uint64_t before = kernel_sim::ClockMicroseconds();
  CaptureLoopIteration();
  EXPECT_FALSE(Recording());
  EXPECT_EQ(VideoStopFlag, 0);
  // The closing pass writes no frame, so it sleeps for one poll pause instead of the longer frame
  // pause.
  EXPECT_EQ(kernel_sim::ClockMicroseconds() - before, kPollPauseMicroseconds);
  EXPECT_EQ(DecodeGif(Video("video1.gif"), 240, 136), 2);
  EXPECT_EQ(FileSize(Video("video1.gif")),
            static_cast<long long>(kGifFileOverhead + 2 * GifFrameBytes(2)));
}

// A stop combination of several buttons stops only when all of them are
// held, whether the loop's poll or a frame's row reads them.
TEST_F(ControllerTest, StopCombinationOfSeveralButtons) {
  const uint32_t kSelect = 0x0001, kStart = 0x0008, kCross = 0x4000;
  const struct {
    const char* name;
    // What the first button read after a sleep returns, which is the loop's poll.
    uint32_t atPoll;
    // What the later reads of the pass return, those made while a frame is being written.
    uint32_t duringFrame;
    bool recordingAfter;
  } rows[] = {
      {"poll: SELECT alone", kSelect, 0, true},
      {"poll: SELECT+START", kSelect | kStart, 0, false},
      {"frame: START alone", 0, kStart, true},
      {"frame: SELECT+START with CROSS", 0, kSelect | kStart | kCross, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // SetUp has already run once for the test, so each row first tears down and then builds a new
    // stick and simulator. The check for open handles in TearDown thus covers the preceding row
    // too.
    TearDown();
    SetUp();
    WriteConfig("VideoStop = PSP_CTRL_SELECT + PSP_CTRL_START\n");
    StartCaptureThread();
    StartRecording();
    int readsSinceSleep = 0;
    onClockExtra_ = [&](uint64_t) { readsSinceSleep = 0; };
    kernel_sim::SetButtonReadHook([&] {
      // The count goes up before the comparison, so value 1 is the first read after the sleep that
      // ended StartRecording.
      kernel_sim::SetButtons(++readsSinceSleep == 1 ? row.atPoll : row.duringFrame);
    });
    CaptureLoopIteration();
    kernel_sim::SetButtonReadHook(nullptr);
    // With nothing held, the second pass can stop the recording only because of a flag set during
    // the frame.
    kernel_sim::SetButtons(0);
    CaptureLoopIteration();  // a stop seen during the frame ends the recording here
    EXPECT_EQ(Recording(), row.recordingAfter);
    // The open video handle and the recording state must agree, whichever way the row ends.
    EXPECT_EQ(VideoFile != 0, row.recordingAfter);
  }
}

TEST_F(ControllerTest, StartCombinationDuringARecordingEndsIt) {
  StartCaptureThread();
  StartRecording();
  // Three held buttons outrank the single-button stop, so the choice is to start an advanced
  // video. During a recording that choice ends the recording and starts nothing.
  Press("0 NOTE+LTRIGGER+RTRIGGER\n50 0");
  CaptureLoopIteration();
  EXPECT_FALSE(Recording());
  // The one pass lasts until the release at 50 ms. timelineStart_ is in milliseconds and the clock
  // in microseconds, hence the factor.
  EXPECT_GE(kernel_sim::ClockMicroseconds() - timelineStart_ * 1000, 50000u);
  EXPECT_EQ(DecodeGif(Video("video1.gif"), 240, 136), 1);
  RunFor(100);
  // Without the wait for the release, the combination still held would have started a second
  // video.
  EXPECT_EQ(FileSize(Video("video2.gif")), -1);
}

// Free space: strictly more than 409,600 bytes are needed, and a refused
// capture takes no number.
TEST_F(ControllerTest, FreeSpaceGuard) {
  struct Case {
    const char* buttons;
    uint64_t freeBytes;
    const char* file;
    bool written;
  };
  // The first four rows sit on both sides of the limit for each kind of capture. 1 << 40 is a
  // multiple of 2^32, so a count cut to 32 bits would read as 0 and refuse the capture.
  const Case cases[] = {
      {"NOTE", 409600, "screen1.bmp", false},
      {"NOTE", 409601, "screen1.bmp", true},
      {"NOTE+RTRIGGER", 409600, "Quindarel/video1.gif", false},
      {"NOTE+RTRIGGER", 409601, "Quindarel/video1.gif", true},
      {"NOTE", 5ull << 30, "screen1.bmp", true},  // beyond 4 GiB
      {"NOTE+RTRIGGER", 1ull << 40, "Quindarel/video1.gif", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.buttons) + " with " + std::to_string(c.freeBytes) + " free");
    TearDown();
    SetUp();
    StartCaptureThread();
    // The space is set after the start-up, so the measurement made for this capture is the one
    // under test.
    kernel_sim::SetFreeSpace(c.freeBytes);
    Press(std::string("0 ") + c.buttons + "\n1 0");
    CaptureLoopIteration();
    // The rows that start a video leave it open; closing it here completes the file before its
    // size is read.
    GifClose();
    // A missing file reports -1, so a refused capture fails the comparison with 0 as intended.
    EXPECT_EQ(FileSize(Photo(c.file)) > 0, c.written);
    // A row makes one kind of capture, so at most one of the two counters moves and the sum is
    // enough.
    EXPECT_EQ(CaptureController.screenshotNumber + CaptureController.videoNumber,
              c.written ? 1 : 0);
  }
}

TEST(FreeSpaceProduct, NeverWrapsAround) {
  struct Case {
    uint32_t a, b, c;
    uint64_t expected;
  };
  // The largest 64-bit value is the result for a product that does not fit.
  const uint64_t kMax = ~0ull;
  // 0x80000000 squared is 2^62: times 3 still fits, times 4 is 2^64 and is held at the maximum.
  // The square of 0xFFFFFFFF fits as well, but its double does not. 100 x 512 x 8 gives exactly
  // the 409,600 of the free space limit.
  const Case cases[] = {
      {0, 512, 64, 0},
      {100, 512, 8, 409600},
      {0x00100000, 512, 64, 1ull << 35},  // 32 GiB
      {0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFE00000001ull},
      {0xFFFFFFFF, 0xFFFFFFFF, 2, kMax},
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, kMax},
      {0x80000000, 0x80000000, 4, kMax},  // exactly 2^64
      {0x80000000, 0x80000000, 3, 0xC000000000000000ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MultiplyWithoutWrap(c.a, c.b, c.c), c.expected) << c.a << " x " << c.b << " x " << c.c;
  }
}

TEST_F(ControllerTest, QueryFreeSpaceReadsTheTrueByteCount) {
  // 409,601 is odd, so a result rounded to whole sectors would fail. The last three counts are 3
  // GiB, above the signed 32-bit range, and 5 GiB and 1 TiB, above the unsigned one.
  for (uint64_t bytes : {0ull, 409601ull, 3ull << 30, 5ull << 30, 1ull << 40}) {
    kernel_sim::SetFreeSpace(bytes);
    EXPECT_EQ(QueryFreeSpace(), bytes);
  }
}

// A measurement that finds too little space ends the recording before the
// next frame; it is taken every 2, 10 or 15 frames by the size of the frames.
TEST_F(ControllerTest, LowSpaceMeasurementEndsTheRecordingAfterTheCheckInterval) {
  struct Case {
    const char* config;
    const char* buttons;
    int step;
    int interval;
  };
  // The larger the frames, the more often space is measured: every 2 frames of 149,475 bytes,
  // every 10 of 38,269 or every 15 of 10,314.
  const Case cases[] = {
      {"", "NOTE+RTRIGGER", 2, 10},
      {"VideoAdvancedMode = FULL_SIZE\n", "NOTE+LTRIGGER+RTRIGGER", 1, 2},
      {"VideoAdvancedMode = QUARTER_SIZE\n", "NOTE+LTRIGGER+RTRIGGER", 4, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buttons + std::string(" step ") + std::to_string(c.step));
    TearDown();
    SetUp();
    WriteConfig(c.config);
    StartCaptureThread();
    // The start measurement passes; from the first sleep on the stick is full.
    onClockExtra_ = [](uint64_t) { kernel_sim::SetFreeSpace(409600); };
    Press(std::string("0 ") + c.buttons + "\n1 0");
    // This pass starts the video and writes frame 1. The stick is reported full from here on, yet
    // the recording goes on until the next measurement is due.
    CaptureLoopIteration();
    ASSERT_TRUE(Recording());
    EXPECT_EQ(CaptureController.samplingStep, c.step);
    EXPECT_EQ(CaptureController.checkInterval, c.interval);
    // 40 passes are more than the longest interval of 15, so the limit is reached only if the
    // recording fails to end.
    ASSERT_TRUE(RunUntil([this] { return !Recording(); }, 40));
    int width = 480 / c.step, height = 272 / c.step;
    EXPECT_EQ(kernel_sim::OpenFileCount(), 0);
    // At step 2 the file holds ten frames, 33 + 10 x 38,269 = 382,723 bytes. One frame more would
    // mean that the low measurement was acted on too late.
    EXPECT_EQ(FileSize(Video("video1.gif")),
              static_cast<long long>(kGifFileOverhead + c.interval * GifFrameBytes(c.step)));
    EXPECT_EQ(DecodeGif(Video("video1.gif"), width, height), c.interval);
  }
}

// ---------------------------------------------------------------------------
// The state table, row by row: the state after the pass and the pause that
// ends it.

TEST_F(ControllerTest, IdleAndRecordingTable) {
  const uint64_t kPoll = kPollPauseMicroseconds;
  const uint64_t kDelay = 250 * 1000;  // Delay = 250
  // Stands for a pass that does not sleep at all.
  const uint64_t kNoPause = 0;
  enum Setup {
    kIdle,
    kRecordingRoom,
    kRecordingFull,
    kRecordingStickFull,  // the measurement passed, but no write finds room
    kIdleFull,
    kIdleNoDisplay,
    kIdleAfterVideo,
  };
  struct Row {
    const char* name;
    Setup setup;
    const char* buttons;
    bool recordingAfter;
    // The last sleep of the pass. Earlier sleeps, such as polls for the release, are not compared.
    uint64_t pause;
  };
  // A pass that gets as far as a frame ends with the Delay pause, even when the frame cannot be
  // written. A refused start, a stop or an idle pass ends with the poll pause. A low last
  // measurement closes the video without any sleep.
  const Row rows[] = {
      {"Idle, None", kIdle, "0", false, kPoll},
      {"Idle, Screenshot", kIdle, "NOTE", false, kPoll},
      {"Idle, start video", kIdle, "NOTE+RTRIGGER", true, kDelay},
      {"Idle, start advanced video", kIdle, "NOTE+LTRIGGER+RTRIGGER", true, kDelay},
      {"Idle after a closed video, start another", kIdleAfterVideo, "NOTE+RTRIGGER", true, kDelay},
      {"Idle, start video, guard fails", kIdleFull, "NOTE+RTRIGGER", false, kPoll},
      {"Idle, start video, no display", kIdleNoDisplay, "NOTE+RTRIGGER", false, kPoll},
      {"Recording, None, room left", kRecordingRoom, "0", true, kDelay},
      {"Recording, None, last measurement low", kRecordingFull, "0", false, kNoPause},
      {"Recording, None, the frame cannot be written", kRecordingStickFull, "0", false, kDelay},
      {"Recording, start video", kRecordingRoom, "NOTE+RTRIGGER", false, kPoll},
      {"Recording, StopVideo", kRecordingRoom, "NOTE", false, kPoll},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    // 250 ms differs from both the default of 100 ms and the poll pause, so each row shows clearly
    // which pause was taken.
    WriteConfig("Delay = 250\n");
    StartCaptureThread();
    // The recording has to start while the stick still has room; the shortages below would
    // otherwise prevent the start itself.
    if (row.setup == kRecordingRoom || row.setup == kRecordingFull ||
        row.setup == kRecordingStickFull)
      StartRecording();
    if (row.setup == kRecordingStickFull) kernel_sim::SetWriteLimit(0);
    // Sets the stored measurement directly, so the row need not run through a whole check
    // interval. 409,600 is the highest value that still counts as too little.
    if (row.setup == kRecordingFull) CaptureController.lastFreeSpace = 409600;
    if (row.setup == kIdleAfterVideo) {
      StartRecording();
      Press("0 NOTE\n1 0");
      CaptureLoopIteration();
      ASSERT_FALSE(Recording());
    }
    if (row.setup == kIdleFull) kernel_sim::SetFreeSpace(409600);
    if (row.setup == kIdleNoDisplay) kernel_sim::SetNoFrameBuffer(true);
    // The buttons are down for the poll of this pass and up at the first sleep, so a wait for the
    // release ends quickly.
    Press(std::string("0 ") + row.buttons + "\n1 0");
    // Drops the sleeps of the preparation, leaving those of the pass under test.
    sleeps_.clear();
    CaptureLoopIteration();
    EXPECT_EQ(Recording(), row.recordingAfter);
    EXPECT_EQ(sleeps_.empty() ? kNoPause : sleeps_.back(), row.pause);
    EXPECT_EQ(VideoFile != 0, row.recordingAfter);
  }
}

TEST_F(ControllerTest, WaitLastsWhileEitherStartCombinationIsHeld) {
  // Moves the advanced start to CROSS, while the normal start keeps its default buttons. The wait
  // must therefore watch the advanced combination too.
  WriteConfig("VideoStartAdvanced = PSP_CTRL_CROSS\n");
  StartCaptureThread();
  Press("0 CROSS\n60 0");
  sleeps_.clear();
  CaptureLoopIteration();
  EXPECT_TRUE(Recording());
  // Polls of 10 ms until the release, then the first frame and its pause.
  ASSERT_GE(sleeps_.size(), 7u);
  // Six polls of 10 ms cover the 60 ms the button is held, and the frame pause makes seven sleeps.
  // The last is the default Delay of 100 ms, the one before it a poll.
  EXPECT_EQ(sleeps_.back(), 100000u);
  EXPECT_EQ(sleeps_[sleeps_.size() - 2], kPollPauseMicroseconds);
  // With CROSS released, the next pass just adds a frame and the recording continues.
  CaptureLoopIteration();
  EXPECT_TRUE(Recording());
}

// Each capture sees the frame buffer shown at that moment, even when the
// display changed its format since the last one.
TEST_F(ControllerTest, CapturesReadTheDisplayAsItIsNow) {
  StartCaptureThread();
  Press("0 NOTE\n1 0");
  CaptureLoopIteration();
  // Format 0 has two bytes a pixel, so this fills the 512 x 272 pixels shown after the switch. The
  // screenshot before it was taken in format 3.
  std::memset(kernel_sim::FrameBuffer(), 0xFF, 512 * 272 * 2);
  kernel_sim::SetPixelFormat(0);
  Press("0 NOTE\n1 0");
  CaptureLoopIteration();
  std::vector<uint8_t> bmp = ReadBytes(Photo("screen2.bmp"));
  ASSERT_EQ(bmp.size(), kScreenshotBytes);
  // 248, 252, 248 is white with 5, 6 and 5 bits. Had the capture kept the earlier four-byte
  // format, the bytes of 0xFF would have come out as 255.
  EXPECT_EQ(std::vector<uint8_t>(bmp.begin() + 54, bmp.begin() + 57),
            std::vector<uint8_t>({248, 252, 248}));

  // A video frame after the display moved to another, black, buffer.
  ShowTestScene(3);
  StartRecording();
  // 1 << 20 is 1,048,576 bytes, beyond the 512 x 272 x 4 = 557,056 of the first buffer, so
  // clearing the second leaves the first untouched.
  const uint32_t kBlackBuffer = 1 << 20;
  std::memset(kernel_sim::VideoMemory() + kBlackBuffer, 0, 512 * 272 * 4);
  // Moves the display while the video is open. The frame taken next must look up the address again
  // instead of using the one from the start.
  kernel_sim::SetFrameBufferOffset(kBlackBuffer);
  CaptureLoopIteration();
  Press("0 NOTE\n1 0");
  CaptureLoopIteration();
  EXPECT_FALSE(Recording());
  // The file is decoded here because DecodeGif returns only the number of frames and this test
  // needs their pixels.
  int error = 0;
  GifFileType* gif = DGifOpenFileName(Video("video1.gif").c_str(), &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  ASSERT_EQ(gif->ImageCount, 2);
  auto frameIsBlack = [gif](int index) {
    const SavedImage& image = gif->SavedImages[index];
    for (int i = 0; i < image.ImageDesc.Width * image.ImageDesc.Height; ++i) {
      // Raster bytes are palette indices, not colours. The lookup uses the frame's own colour map,
      // which each frame of these videos is expected to carry.
      const GifColorType& colour = image.ImageDesc.ColorMap->Colors[image.RasterBits[i]];
      if (colour.Red != 0 || colour.Green != 0 || colour.Blue != 0) return false;
    }
    return true;
  };
  // The first frame shows the test scene. Checking that it is not black proves that the helper can
  // tell the two frames apart.
  EXPECT_FALSE(frameIsBlack(0));
  EXPECT_TRUE(frameIsBlack(1));
  DGifCloseFile(gif, &error);
}

// The pause after a frame is Delay milliseconds, held at the longest 32-bit
// sleep where Delay x 1,000 would not fit.
TEST_F(ControllerTest, FramePauseFollowsDelay) {
  // 2,147,483 x 1,000 = 2,147,483,000 still fits below 0x7FFFFFFF, which is 2,147,483,647.
  // 5,000,000 x 1,000 does not, so the pause is held at that limit.
  const std::pair<const char*, uint64_t> cases[] = {
      {"Delay = 1\n", 1000},
      {"Delay = 40\n", 40000},
      {"Delay = 2147483\n", 2147483000},
      {"Delay = 5000000\n", 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    TearDown();
    SetUp();
    WriteConfig(c.first);
    StartCaptureThread();
    sleeps_.clear();
    StartRecording();
    // StartRecording runs one pass with one frame, so the last sleep is the pause after that
    // frame.
    EXPECT_EQ(sleeps_.back(), c.second);
  }
}

// A start that passes the space check but cannot open its video has already used its number. A
// start refused for lack of space, by contrast, takes none.
TEST_F(ControllerTest, FailedVideoOpenKeepsItsNumberTaken) {
  StartCaptureThread();
  kernel_sim::SetNoFrameBuffer(true);
  Press("0 NOTE+RTRIGGER\n1 0");
  CaptureLoopIteration();
  EXPECT_FALSE(Recording());
  kernel_sim::SetNoFrameBuffer(false);
  StartRecording();
  // Number 1 is gone without a file, and the next recording is video2.
  EXPECT_EQ(FileSize(Video("video1.gif")), -1);
  EXPECT_GT(FileSize(Video("video2.gif")), 0);
}

// ---------------------------------------------------------------------------
// Numbering

TEST_F(ControllerTest, OverwriteOffFillsGapsAndNeverReplaces) {
  mkdir(Path("psp").c_str(), 0777);
  mkdir(Path("psp/photo").c_str(), 0777);
  mkdir(Path("psp/photo/Quindarel").c_str(), 0777);
  // Number 4 is left free on purpose, between an unbroken run and a later file.
  for (const char* name : {"screen1.bmp", "screen2.bmp", "screen3.bmp", "screen5.bmp"}) {
    WriteFile(Photo(name), "old");
  }
  WriteFile(Video("video1.gif"), "old");
  WriteConfig("Overwrite = NO\n");
  StartCaptureThread();
  // The counter stops at the end of the unbroken run 1, 2, 3; screen5 beyond the gap does not
  // raise it.
  EXPECT_EQ(CaptureController.screenshotNumber, 3);
  EXPECT_EQ(CaptureController.videoNumber, 1);

  // The first press takes the free number 4. The second finds 5 in use and goes on to 6.
  Press("0 NOTE\n1 0\n50 NOTE\n51 0");
  RunFor(100);
  EXPECT_EQ(FileSize(Photo("screen4.bmp")), static_cast<long long>(kScreenshotBytes));
  EXPECT_EQ(FileSize(Photo("screen6.bmp")), static_cast<long long>(kScreenshotBytes));
  // Three bytes are the old text, so the existing file was skipped, not replaced.
  EXPECT_EQ(FileSize(Photo("screen5.bmp")), 3);
  StartRecording();
  EXPECT_EQ(FileSize(Video("video1.gif")), 3);
  EXPECT_GT(FileSize(Video("video2.gif")), 0);
}

TEST_F(ControllerTest, OverwriteOnStartsAtOneAndReplaces) {
  mkdir(Path("psp").c_str(), 0777);
  mkdir(Path("psp/photo").c_str(), 0777);
  WriteFile(Photo("screen1.bmp"), "old");
  WriteFile(Photo("screen2.bmp"), "old");
  StartCaptureThread();
  // With overwriting on, as it is by default, the counter starts at 0 although files 1 and 2
  // exist.
  EXPECT_EQ(CaptureController.screenshotNumber, 0);
  Press("0 NOTE\n1 0");
  RunFor(50);
  EXPECT_EQ(FileSize(Photo("screen1.bmp")), static_cast<long long>(kScreenshotBytes));
  // Just the number that was used is replaced; screen2 keeps its three old bytes.
  EXPECT_EQ(FileSize(Photo("screen2.bmp")), 3);
}

// ---------------------------------------------------------------------------
// Threads

TEST_F(ControllerTest, SuspendsOnlyThreadsThatStartedLater) {
  StartCaptureThread();
  // Threads added after the start-up are missing from the snapshot, which is what makes them
  // candidates for suspension.
  int late = kernel_sim::AddApplicationThread("late");
  int parked = kernel_sim::AddApplicationThread("parked");
  ASSERT_EQ(sceKernelSuspendThread(parked), 0);  // suspended by its own program
  // Clears the log after the program's own suspension, so that it holds nothing but the
  // controller's calls.
  kernel_sim::ClearThreadLog();

  bool lateSuspendedWhileWriting = false;
  // The hook runs when the screenshot file is closed, the last moment of writing at which the
  // thread must still be held.
  kernel_sim::SetFileClosedHook([&](const std::string&, uint64_t) {
    lateSuspendedWhileWriting = kernel_sim::FindThread(late)->suspended;
  });
  Press("0 NOTE\n1 0");
  CaptureLoopIteration();
  EXPECT_TRUE(lateSuspendedWhileWriting);

  const std::vector<kernel_sim::ThreadEvent>& log = kernel_sim::ThreadLog();
  // Exactly two entries mean that the parked thread was neither suspended again nor resumed.
  // Resuming it would wake a thread that its own program wants stopped.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, kernel_sim::ThreadEvent::kSuspend);
  EXPECT_EQ(log[0].id, late);
  EXPECT_EQ(log[1].kind, kernel_sim::ThreadEvent::kResume);
  EXPECT_EQ(log[1].id, late);
  // The thread its program had suspended stays suspended.
  EXPECT_TRUE(kernel_sim::FindThread(parked)->suspended);
  for (int id : {systemThread_, captureThread_}) {
    // Requests are counted, not just the state, so a suspension that was quickly undone or refused
    // would show as well.
    EXPECT_EQ(kernel_sim::FindThread(id)->suspendRequests, 0) << kernel_sim::FindThread(id)->name;
  }
}

TEST_F(ControllerTest, VideoFramesSuspendLateThreadsAndResumeBeforeThePause) {
  StartCaptureThread();
  int late = kernel_sim::AddApplicationThread("late");
  bool suspendedInPause = false;
  // The OR keeps a single bad sleep on record even when later sleeps are fine.
  onClockExtra_ = [&](uint64_t) { suspendedInPause |= kernel_sim::FindThread(late)->suspended; };
  StartRecording();
  CaptureLoopIteration();
  // Two passes write two frames, and each frame has its own pair of suspend and resume.
  EXPECT_EQ(kernel_sim::FindThread(late)->suspendCount, 2);
  EXPECT_EQ(kernel_sim::FindThread(late)->resumeCount, 2);
  EXPECT_FALSE(suspendedInPause);
  EXPECT_EQ(kernel_sim::FindThread(captureThread_)->suspendRequests, 0);
}

// With more than 64 threads at start-up the capture thread can miss the
// snapshot; it is still never suspended.
TEST_F(ControllerTest, CaptureThreadIsNeverSuspendedEvenOutsideTheSnapshot) {
  StartCaptureThread();
  ASSERT_EQ(StartupThreads.ids[0], systemThread_);
  // The capture thread is second in the list, so cutting the count to 1 removes it from the
  // snapshot. It must then be spared by its own id.
  StartupThreads.count = 1;
  Press("0 NOTE\n1 0");
  CaptureLoopIteration();
  EXPECT_GT(FileSize(Photo("screen1.bmp")), 0);
  EXPECT_EQ(kernel_sim::FindThread(captureThread_)->suspendRequests, 0);
}

TEST_F(ControllerTest, EmptySnapshotSuspendsNothing) {
  StartCaptureThread();
  kernel_sim::AddApplicationThread("late");
  // Without a snapshot every thread would look late, the system's included. The controller
  // therefore suspends none and still takes the picture.
  StartupThreads.count = 0;
  kernel_sim::ClearThreadLog();
  Press("0 NOTE\n1 0");
  CaptureLoopIteration();
  EXPECT_GT(FileSize(Photo("screen1.bmp")), 0);
  EXPECT_TRUE(kernel_sim::ThreadLog().empty());
}

TEST_F(ControllerTest, LooksAtNoMoreThanSixtyFourThreads) {
  StartCaptureThread();  // the snapshot holds "system" and the capture thread
  std::vector<int> late;
  // 70 new threads and the two from the start-up make 72, eight more than the list can hold.
  for (int i = 0; i < 70; ++i) late.push_back(kernel_sim::AddApplicationThread("late"));
  SuspendLateThreads();
  // The count covers all threads listed, snapshot threads included, not just those that were
  // suspended.
  EXPECT_EQ(CaptureController.lateThreads.count, 64);
  ResumeLateThreads();
  // The list starts with the two snapshot threads: 62 late ones fit in it.
  for (size_t i = 0; i < late.size(); ++i) {
    // Threads beyond the first 62 are not listed and keep running during a capture.
    EXPECT_EQ(kernel_sim::FindThread(late[i])->suspendCount, i < 62 ? 1 : 0) << i;
    EXPECT_FALSE(kernel_sim::FindThread(late[i])->suspended);
  }
}

// ---------------------------------------------------------------------------
// Start-up and the module frame

TEST_F(ControllerTest, ModuleStartCreatesAndStartsTheCaptureThread) {
  struct Case {
    const char* name;
    int createResult;
    bool started;
  };
  const Case cases[] = {{"creation works", 0, true},
                        {"creation fails", kernel_sim::kThreadErrorIllegalArgument, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the system thread that SetUp added, so the thread count below is that of
    // module_start alone.
    kernel_sim::ResetThreads();
    kernel_sim::SetCreateThreadResult(c.createResult);
    int starts = 0;
    kernel_sim::StarterHook hook = [&](const kernel_sim::SimThread& thread) {
      ++starts;
      EXPECT_EQ(thread.name, "Capture");
      EXPECT_EQ(thread.entry, reinterpret_cast<uintptr_t>(&CaptureThread));
      EXPECT_EQ(thread.priority, 0x18);
      EXPECT_EQ(thread.stackSize, 0x1000);
      EXPECT_EQ(thread.attributes, 0u);
      // module_start hands its own arguments on to the thread unchanged: length 4 and the address
      // of the local counter.
      EXPECT_EQ(thread.argLength, 4u);
      EXPECT_EQ(thread.argPointer, reinterpret_cast<uintptr_t>(&starts));
    };
    kernel_sim::SetStarterHook(hook);
    // The result is 0 even when the thread could not be created; the failure shows only in the
    // missing start.
    EXPECT_EQ(module_start(4, &starts), 0);
    EXPECT_EQ(starts, c.started ? 1 : 0);
    EXPECT_EQ(kernel_sim::Threads().size(), c.started ? 1u : 0u);
    EXPECT_EQ(module_stop(0, nullptr), 0);
    // Neither starting nor stopping the module sleeps.
    EXPECT_EQ(kernel_sim::DelayCount(), 0);
  }
}

TEST(ModuleInfo, RecordCarriesTheModuleIdentity) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&module_info);
  // Eleven bytes are given and the language sets the other 21 to zero, so the padding after the
  // name is compared too.
  const uint8_t expected[32] = {0x00, 0x10, 0x00, 0x01, 'C', 'a', 'p', 't', 'u', 'r', 'e'};
  EXPECT_EQ(sizeof(module_info), 52u);
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof(expected)), 0);
  // The 20 bytes behind the first 32 must be zero.
  for (size_t i = 32; i < sizeof(module_info); ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST_F(ControllerTest, StartUpWithoutConfiguration) {
  // A thread that starts during the capture thread's first 10 ms belongs to
  // the snapshot.
  int early = -1;
  onClockExtra_ = [&](uint64_t) {
    // Adds the thread at the first sleep only; later sleeps leave the number unchanged.
    if (early < 0) early = kernel_sim::AddApplicationThread("early");
  };
  StartCaptureThread();
  for (const char* folder : {"psp", "psp/photo", "psp/photo/Quindarel"}) {
    struct stat info;
    EXPECT_TRUE(stat(Path(folder).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) << folder;
  }
  EXPECT_EQ(CaptureThreadId, captureThread_);
  // The clock shows the start-up pause and nothing more, so the start-up sleeps for that time in
  // total.
  EXPECT_EQ(kernel_sim::ClockMicroseconds(), kStartupPauseMicroseconds);
  // The snapshot is taken after the pause and lists threads in the order they were created, with
  // the capture thread itself among them.
  ASSERT_EQ(StartupThreads.count, 3);
  EXPECT_EQ(StartupThreads.ids[0], systemThread_);
  EXPECT_EQ(StartupThreads.ids[1], captureThread_);
  EXPECT_EQ(StartupThreads.ids[2], early);
  const CaptureSettingsRecord& s = CaptureSettings;
  EXPECT_EQ(s.ScreenShot, 0x00800000u);
  EXPECT_EQ(s.VideoStartNormal, 0x00800200u);
  EXPECT_EQ(s.VideoStartAdvanced, 0x00800300u);
  EXPECT_EQ(s.VideoStop, 0x00800000u);
  EXPECT_EQ(s.Delay, 100);
  EXPECT_EQ(s.Overwrite, 1);
  // The index is the action number, and each count is the number of buttons in that combination:
  // 0x00800300 has three. Entry 0 has no combination, so the loop starts at 1.
  const int32_t counts[5] = {0, 1, 2, 3, 1};
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(s.ButtonCount[i], counts[i]) << i;
  EXPECT_EQ(kernel_sim::LastSeedUsed(), kCaptureRandomSeed);
  // No memory block may remain held once the start-up is over.
  EXPECT_EQ(kernel_sim::HeldMemoryBlocks(), 0);
  EXPECT_EQ(CaptureController.recording, 0);
  EXPECT_EQ(CaptureController.samplingStep, 2);
  EXPECT_EQ(CaptureController.checkInterval, 10);
  EXPECT_EQ(CaptureController.frameCounter, 0);
  // Zero because no recording has measured the space yet.
  EXPECT_EQ(CaptureController.lastFreeSpace, 0u);
  EXPECT_EQ(CaptureController.screenshotNumber, 0);
  EXPECT_EQ(CaptureController.videoNumber, 0);
}

TEST_F(ControllerTest, StartUpWithConfigurationAndExistingFolders) {
  mkdir(Path("psp").c_str(), 0777);
  mkdir(Path("psp/photo").c_str(), 0777);
  WriteFile(Photo("screen1.bmp"), "old");
  // The lines end in CR LF, and the carriage return must not spoil the button name, the NO or the
  // number.
  WriteConfig("ScreenShot = PSP_CTRL_HOME\r\nOverwrite = NO\r\nDelay = 40\r\n");
  StartCaptureThread();
  EXPECT_EQ(CaptureSettings.ScreenShot, 0x00010000u);
  EXPECT_EQ(CaptureSettings.Overwrite, 0);
  // With overwriting off, the existing screen1 sets the counter to 1, so the next picture is
  // screen2.
  EXPECT_EQ(CaptureController.screenshotNumber, 1);
  Press("0 HOME\n1 0");
  CaptureLoopIteration();
  EXPECT_EQ(FileSize(Photo("screen2.bmp")), static_cast<long long>(kScreenshotBytes));
  // The start combinations were not configured, so the default buttons still work.
  StartRecording();
  sleeps_.clear();
  CaptureLoopIteration();
  // The whole list is compared: a recording pass with nothing held sleeps once, for the configured
  // 40 ms, with no poll pause added.
  EXPECT_EQ(sleeps_, std::vector<uint64_t>({40000}));
}

}  // namespace
}  // namespace controller_test
