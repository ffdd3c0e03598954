#include "module/core/capture_controller.h"

#include "module/imaging/frame_buffer.h"
#include "module/imaging/screenshot.h"
#include "module/video/gif_writer.h"

const char kScreenshotPattern[] = "ms0:/psp/photo/screen%d.bmp";
const char kVideoPattern[] = "ms0:/psp/photo/Quindarel/video%d.gif";

ThreadIdList StartupThreads;
int32_t CaptureThreadId;
CaptureControllerRecord CaptureController;

namespace {

const char kMemoryStickDevice[] = "ms0:";

// The free-space record of the memory stick's device control: five words,
// of which the third, fourth and fifth multiply to the free bytes.
const int kFreeSpaceRecordWords = 5;
const int kFreeSpaceFactor1 = 2;
const int kFreeSpaceFactor2 = 3;
const int kFreeSpaceFactor3 = 4;

const uint64_t kLargestByteCount = ~static_cast<uint64_t>(0);

// Video settings chosen when a recording starts. An advanced video takes its
// step from VideoAdvancedMode; its interval depends on that step.
const VideoMode kNormalVideo = {2, 10};
const int32_t kFullSizeCheckInterval = 2;  // advanced videos of step 1
const int32_t kSmallCheckInterval = 15;    // advanced videos of a larger step

// Open flag and mode used to test whether a file is present.
const int kFileMode = 0777;

// Number of candidates a poll can collect: one per action 1 to 4.
const int kMaxCandidates = 4;

int32_t FreeSpaceAllowsCapture(uint64_t freeBytes) { return freeBytes > kMinimumFreeSpace; }

int32_t FullyHeld(ButtonMask mask) {
  return (CaptureController.buttonState.buttons & mask) == mask;
}

void PollPause() { sceKernelDelayThread(kPollPauseMicroseconds); }

int32_t IsStartupThread(int id) {
  for (int32_t i = 0; i < StartupThreads.count; ++i) {
    if (StartupThreads.ids[i] == id) return 1;
  }
  return 0;
}

// A late thread: neither in the start-up snapshot nor the capture thread.
int32_t IsLateThread(int id) {
  if (StartupThreads.count == 0) return 0;
  if (id == CaptureThreadId) return 0;
  return !IsStartupThread(id);
}

// Stable sort, largest ButtonCount first: a candidate moves ahead of another
// only when its count is strictly larger.
void SortCandidatesByButtonCount(int32_t* candidates, int count) {
  for (int i = 1; i < count; ++i) {
    int32_t action = candidates[i];
    int j = i;
    while (j > 0 && CaptureSettings.ButtonCount[action] >
                        CaptureSettings.ButtonCount[candidates[j - 1]]) {
      candidates[j] = candidates[j - 1];
      --j;
    }
    candidates[j] = action;
  }
}

VideoMode ChooseVideoMode(int32_t action) {
  if (action == StartNormalVideo) return kNormalVideo;
  VideoMode mode;
  mode.samplingStep = CaptureSettings.VideoAdvancedMode;
  mode.checkInterval =
      mode.samplingStep < 2 ? kFullSizeCheckInterval : kSmallCheckInterval;
  return mode;
}

void BuildName(int32_t number, const char* pattern) {
  sprintf(CaptureController.path, pattern, number);
}

// The number before the first of 1, 2, 3, ... whose file is not present.
int32_t FirstFreeNumber(const char* pattern) {
  int32_t n = 1;
  BuildName(n, pattern);
  while (FilePresent(CaptureController.path)) {
    ++n;
    BuildName(n, pattern);
  }
  return n - 1;
}

void TakeScreenshot() {
  if (FreeSpaceAllowsCapture(QueryFreeSpace())) {
    SuspendLateThreads();
    TakeNextNumber(&CaptureController.screenshotNumber, kScreenshotPattern);
    QueryFrameBuffer();
    WriteScreenshot(CaptureController.path);
    ResumeLateThreads();
  }
  WaitForRelease(CaptureSettings.ScreenShot, CaptureSettings.ScreenShot);
}

void StartVideo(int32_t action) {
  CaptureControllerRecord& c = CaptureController;
  if (c.recording) {
    // A start combination held during a recording ends it.
    GifClose();
    c.recording = 0;
  } else {
    c.lastFreeSpace = QueryFreeSpace();
    if (FreeSpaceAllowsCapture(c.lastFreeSpace)) {
      TakeNextNumber(&c.videoNumber, kVideoPattern);
      VideoMode mode = ChooseVideoMode(action);
      c.samplingStep = mode.samplingStep;
      c.checkInterval = mode.checkInterval;
      QueryFrameBuffer();
      if (GifOpen(c.path, c.samplingStep)) {
        c.recording = 1;
        c.frameCounter = 0;
        VideoStopFlag = 0;
      }
    }
  }
  WaitForRelease(CaptureSettings.VideoStartNormal, CaptureSettings.VideoStartAdvanced);
}

void StopRecording() {
  GifClose();
  WaitForRelease(CaptureSettings.VideoStop, CaptureSettings.VideoStop);
  CaptureController.recording = 0;
}

// One frame of the recording, or its end when the last measurement found too
// little space.
void RecordFrame() {
  CaptureControllerRecord& c = CaptureController;
  if (!FreeSpaceAllowsCapture(c.lastFreeSpace)) {
    GifClose();
    c.recording = 0;
    return;
  }
  SuspendLateThreads();
  QueryFrameBuffer();
  ++c.frameCounter;
  GifWriteFrame(c.samplingStep, CaptureSettings.VideoStop);
  // A frame that could not be written whole has ended the video.
  if (VideoFile == 0) c.recording = 0;
  if (c.frameCounter >= c.checkInterval) {
    c.frameCounter = 0;
    c.lastFreeSpace = QueryFreeSpace();
  }
  ResumeLateThreads();
  sceKernelDelayThread(DelayMicroseconds(CaptureSettings));
}

}  // namespace

// a * b * c, or the largest byte count when the product does not fit in 64
// bits. Built from 32 x 32 -> 64 bit products so that no 64-bit helper
// routine is needed on the handheld.
uint64_t MultiplyWithoutWrap(uint32_t a, uint32_t b, uint32_t c) {
  uint64_t ab = static_cast<uint64_t>(a) * b;
  uint64_t low = static_cast<uint64_t>(static_cast<uint32_t>(ab)) * c;
  uint64_t high = static_cast<uint64_t>(static_cast<uint32_t>(ab >> 32)) * c;
  if ((high >> 32) != 0) return kLargestByteCount;
  uint64_t product = low + (high << 32);
  if (product < low) return kLargestByteCount;
  return product;
}

uint64_t QueryFreeSpace() {
  uint32_t record[kFreeSpaceRecordWords];
  for (int i = 0; i < kFreeSpaceRecordWords; ++i) record[i] = 0;
  // The device control takes the address of the record as its input.
  uint32_t* recordAddress = record;
  sceIoDevctl(kMemoryStickDevice, kDevctlGetFreeSpace, &recordAddress,
              sizeof(recordAddress), 0, 0);
  return MultiplyWithoutWrap(record[kFreeSpaceFactor1], record[kFreeSpaceFactor2],
                             record[kFreeSpaceFactor3]);
}

int32_t FilePresent(const char* path) {
  int file = sceIoOpen(path, kIoReadOnly, kFileMode);
  if (file <= 0) return 0;
  sceIoClose(file);
  return 1;
}

void TakeThreadList(ThreadIdList* list) {
  int count = 0;
  sceKernelGetThreadmanIdList(kThreadmanListThread, list->ids, kThreadListCapacity, &count);
  // The kernel reports how many threads exist, which can exceed the ids it
  // wrote; only those written are looked at.
  if (count < 0) count = 0;
  if (count > kThreadListCapacity) count = kThreadListCapacity;
  list->count = count;
}

void SuspendLateThreads() {
  CaptureControllerRecord& c = CaptureController;
  TakeThreadList(&c.lateThreads);
  for (int32_t i = 0; i < c.lateThreads.count; ++i) {
    int id = c.lateThreads.ids[i];
    // Only threads this call suspended are resumed later; one that was
    // already suspended by its owner stays suspended.
    c.suspended[i] = IsLateThread(id) && sceKernelSuspendThread(id) >= 0;
  }
}

void ResumeLateThreads() {
  CaptureControllerRecord& c = CaptureController;
  for (int32_t i = 0; i < c.lateThreads.count; ++i) {
    if (c.suspended[i]) sceKernelResumeThread(c.lateThreads.ids[i]);
    c.suspended[i] = 0;
  }
  c.lateThreads.count = 0;
}

void ReadButtons() { sceCtrlPeekBufferPositive(&CaptureController.buttonState, 1); }

void WaitForRelease(ButtonMask first, ButtonMask second) {
  while (FullyHeld(first) || FullyHeld(second)) {
    ReadButtons();
    PollPause();
  }
}

int32_t ChooseCaptureAction() {
  if (VideoStopFlag) {
    VideoStopFlag = 0;
    return StopVideo;
  }
  const CaptureSettingsRecord& s = CaptureSettings;
  const int32_t recording = CaptureController.recording;
  int32_t candidates[kMaxCandidates];
  int count = 0;
  if (FullyHeld(s.ScreenShot) && !recording) candidates[count++] = Screenshot;
  if (FullyHeld(s.VideoStartNormal)) candidates[count++] = StartNormalVideo;
  if (FullyHeld(s.VideoStartAdvanced)) candidates[count++] = StartAdvancedVideo;
  if (FullyHeld(s.VideoStop) && recording) candidates[count++] = StopVideo;
  SortCandidatesByButtonCount(candidates, count);
  return count > 0 ? candidates[0] : static_cast<int32_t>(None);
}

void StartNumbering() {
  if (CaptureSettings.Overwrite) {
    CaptureController.screenshotNumber = 0;
    CaptureController.videoNumber = 0;
    return;
  }
  CaptureController.screenshotNumber = FirstFreeNumber(kScreenshotPattern);
  CaptureController.videoNumber = FirstFreeNumber(kVideoPattern);
}

void TakeNextNumber(int32_t* number, const char* pattern) {
  ++*number;
  BuildName(*number, pattern);
  if (CaptureSettings.Overwrite) return;
  while (FilePresent(CaptureController.path)) {
    ++*number;
    BuildName(*number, pattern);
  }
}

void ResetCaptureController() {
  CaptureControllerRecord& c = CaptureController;
  c.recording = 0;
  c.samplingStep = kNormalVideo.samplingStep;
  c.checkInterval = kNormalVideo.checkInterval;
  c.frameCounter = 0;
  c.lastFreeSpace = 0;
  c.lateThreads.count = 0;
}

void CaptureLoopIteration() {
  ReadButtons();
  int32_t action = ChooseCaptureAction();
  switch (action) {
    case Screenshot:
      TakeScreenshot();
      break;
    case StartNormalVideo:
    case StartAdvancedVideo:
      StartVideo(action);
      break;
    case StopVideo:
      StopRecording();
      PollPause();
      return;
    default:
      break;
  }
  if (CaptureController.recording) {
    RecordFrame();
  } else {
    PollPause();
  }
}

void RunCaptureLoop() {
  for (;;) CaptureLoopIteration();
}
