/*
 * Rewrites a boot list so that it names the capture module. PatchBootConfig loads the file, lets
 * PatchBootLines edit the lines in memory and only then writes them back, so a failed read leaves
 * the file untouched.
 */
#include "installer/engine/boot_config.h"

#include "installer/engine/whole_file.h"

const char* const kCaptureEntry = "ms0:/vt/kd/capture.prx";
const char* const kRootCaptureEntry = "ms0:/capture.prx";
const char* const kScreenshotEntries[2] = {"ms0:/vt/kd/screenshotbmp.prx", "ms0:/vt/kd/modfiles/screenshotbmp.prx"};
const char* const kHostLoaderEntry = "ms0:/vt/kd/vantrel.prx";

namespace {

bool IsScreenshotEntry(const String& line) {
  for (const char* entry : kScreenshotEntries)
    if (line == entry) return true;
  return false;
}

void RemoveCaptureEntries(TStringList& lines) {
  int i = 0;
  while (i < lines.Count()) {
    if (lines[i] == kRootCaptureEntry || lines[i] == kCaptureEntry)
      lines.Delete(i);  // the next line moves into place and is examined next
    else
      ++i;
  }
}

bool ReplaceScreenshotEntries(TStringList& lines) {
  bool replaced = false;
  for (int i = 0; i < lines.Count(); ++i) {
    if (IsScreenshotEntry(lines[i])) {
      lines.SetString(i, kCaptureEntry);
      replaced = true;
    }
  }
  return replaced;
}

void InsertAfterHostLoader(TStringList& lines) {
  // With the host loader at index 4 the new entry goes in at 5; a list without the host loader
  // stays unchanged.
  int i = lines.IndexOf(kHostLoaderEntry);
  if (i >= 0) lines.Insert(i + 1, kCaptureEntry);
}

}  // namespace

void PatchBootLines(TStringList& Lines) {
  // The removal comes first, so patching a list again does not add a second entry after the host
  // loader.
  RemoveCaptureEntries(Lines);
  if (!ReplaceScreenshotEntries(Lines)) InsertAfterHostLoader(Lines);
}

void PatchBootConfig(const String& FileName) {
  TStringList lines;
  lines.LoadFromFile(FileName);
  PatchBootLines(lines);
  WriteWholeFile(FileName, [&lines](TStream* stream) { lines.SaveToStream(stream); });
}
