// The capture controller: the endless loop of the capture thread that turns
// held button combinations into screenshots and videos.
#pragma once

#include <stdint.h>

#include "module/core/capture_settings.h"
#include "platform/psp_kernel.h"

// A capture needs strictly more than this many bytes free on the memory stick.
static const uint64_t kMinimumFreeSpace = 409600;

// Pause when idle, after every action and in every wait for release.
static const unsigned int kPollPauseMicroseconds = 10000;

// Names of the capture files; "%d" is the number without leading zeros.
extern const char kScreenshotPattern[];
extern const char kVideoPattern[];

// Room for the longest name either pattern can produce.
static const int32_t kPathCapacity = 100;

// Thread ids as the kernel lists them; ids past the 64th are not looked at.
static const int32_t kThreadListCapacity = 64;
struct ThreadIdList {
  int ids[kThreadListCapacity];
  int32_t count;
};

// Threads that existed 10 ms after the capture thread started: captures leave
// them running.
extern ThreadIdList StartupThreads;
// The capture thread's own id.
extern int32_t CaptureThreadId;

// Sampling step and free-space check interval of a recording.
struct VideoMode {
  int32_t samplingStep;
  int32_t checkInterval;  // frames between two free-space measurements
};

struct CaptureControllerRecord {
  int32_t recording;  // 1: a video file is open
  int32_t screenshotNumber;
  int32_t videoNumber;
  int32_t samplingStep;
  int32_t checkInterval;
  int32_t frameCounter;    // frames since the last free-space measurement
  uint64_t lastFreeSpace;  // the latest measurement taken for a video
  // The list SuspendLateThreads took, and which of its threads it suspended.
  ThreadIdList lateThreads;
  uint8_t suspended[kThreadListCapacity];
  CtrlRecord buttonState;  // read at every poll
  char path[kPathCapacity];
};

extern CaptureControllerRecord CaptureController;

// a * b * c, or the largest 64-bit count when the product does not fit.
uint64_t MultiplyWithoutWrap(uint32_t a, uint32_t b, uint32_t c);
// Free bytes on the memory stick: the product of the third, fourth and fifth
// words of the device's record, without wrap-around.
uint64_t QueryFreeSpace();
// 1 when the file opens for reading.
int32_t FilePresent(const char* path);

// Fills the list with the ids of the threads that exist now.
void TakeThreadList(ThreadIdList* list);
void SuspendLateThreads();
void ResumeLateThreads();

// Reads the button state once, without waiting.
void ReadButtons();
// Waits while the last button state holds every bit of either mask.
void WaitForRelease(ButtonMask first, ButtonMask second);

// The action the held buttons ask for (clears VideoStopFlag if it was set).
int32_t ChooseCaptureAction();

// Start-up numbering from the files present (Overwrite 0) or from 0.
void StartNumbering();
// Adds 1 to the number, builds the name into the path buffer and, with
// Overwrite 0, skips names of files that are present.
void TakeNextNumber(int32_t* number, const char* pattern);

// The controller's start state: Idle, step 2, interval 10.
void ResetCaptureController();

// One pass of the loop: read the buttons, act, then record a frame or pause.
void CaptureLoopIteration();
// The loop itself; never returns.
void RunCaptureLoop();
