/*
 * Prepares the capture thread once, in a fixed order, then hands it over to the endless capture
 * loop.
 */
#include "module/core/capture_thread.h"

#include "module/core/capture_controller.h"
#include "module/core/capture_settings.h"
#include "module/video/palette.h"
#include "platform/psp_kernel.h"

const char* const kCaptureFolders[kCaptureFolderCount] = {
    "ms0:/psp",
    "ms0:/psp/photo",
    "ms0:/psp/photo/Quindarel",
};

void CaptureThreadStartUp() {
  // Folders that exist already are no obstacle: the results are not looked at.
  for (int i = 0; i < kCaptureFolderCount; ++i) {
    // Creates one level per call, which is why parents come first in the list.
    sceIoMkdir(kCaptureFolders[i], kCaptureFolderMode);
  }
  CaptureThreadId = sceKernelGetThreadId();
  sceKernelDelayThread(kStartupPauseMicroseconds);
  TakeThreadList(&StartupThreads);
  ResetButtonCounts();
  strcpy(CaptureController.path, kCaptureSettingsPath);
  LoadCaptureSettings(CaptureController.path);
  // Numbering depends on Overwrite, so the configuration must be loaded by now.
  StartNumbering();
  SeedRandom(kCaptureRandomSeed);
  // Comes last, so the loop begins from the controller's start state.
  ResetCaptureController();
}

int CaptureThread(unsigned int argLength, void* argPointer) {
  (void)argLength;
  (void)argPointer;
  CaptureThreadStartUp();
  RunCaptureLoop();
  return 0;
}
