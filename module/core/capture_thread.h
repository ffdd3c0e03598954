// The capture thread: its identity, its start-up and its entry point.
#pragma once

#include <stdint.h>

// The thread's values, stated once.
static const char kCaptureThreadName[] = "Capture";
static const int kCaptureThreadPriority = 0x18;
static const int kCaptureThreadStackSize = 0x1000;
static const unsigned int kCaptureThreadAttributes = 0;

// Seed of the module's random generator. Any constant serves: the colour
// quantiser only needs the generator seeded once before the first frame.
static const uint32_t kCaptureRandomSeed = 0x43415054u;  // "CAPT"

// Folders created at start-up, parents first, and their access mode.
static const int kCaptureFolderCount = 3;
extern const char* const kCaptureFolders[kCaptureFolderCount];
static const int kCaptureFolderMode = 0777;

// Pause between learning the thread's own id and taking the thread snapshot.
static const unsigned int kStartupPauseMicroseconds = 10000;

// Everything the thread does before its loop: folders, own id, thread
// snapshot, configuration, numbering, random seed, controller state.
void CaptureThreadStartUp();

// The thread's entry: start-up, then the capture loop. Never returns.
int CaptureThread(unsigned int argLength, void* argPointer);
