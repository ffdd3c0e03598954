// Naming the capture module in one of the host loader's boot lists.
#pragma once

#include "platform/vcl_classes.h"

// The entries the patcher knows, compared with whole lines, byte for byte.
extern const char* const kCaptureEntry;       // "ms0:/vt/kd/capture.prx"
extern const char* const kRootCaptureEntry;   // a module file at the stick's root
extern const char* const kScreenshotEntries[2];
extern const char* const kHostLoaderEntry;    // "ms0:/vt/kd/vantrel.prx"

// The three passes over the lines: old capture entries out, screenshot
// entries replaced by the capture entry, or else the capture entry added
// after the first host-loader entry.
void PatchBootLines(TStringList& Lines);

// Reads the boot list FileName, patches its lines and writes it back with
// CR LF after every line. The file is replaced only once the new content is
// complete. Errors: EFOpenError, EReadError, EFCreateError, EWriteError.
void PatchBootConfig(const String& FileName);
