// The boot-list patcher on any bytes, read as the installer reads a boot
// list. After a run the list holds no root capture entry and no screenshot
// entry; the capture entry stands in place of each screenshot entry the list
// had, or else once right after the first host-loader entry, or nowhere;
// every other line survives in order; every line ends with CR LF. A list
// without a screenshot entry is settled after one run, any list after two.
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "installer/engine/boot_config.h"

namespace {

std::vector<std::string> Lines(const TStringList& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
  return lines;
}

std::string Patched(const std::string& text) {
  TStringList list;
  list.SetText(text);
  PatchBootLines(list);
  return list.Text();
}

bool IsScreenshot(const std::string& line) {
  return line == kScreenshotEntries[0] || line == kScreenshotEntries[1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  TStringList list;
  list.SetText(text);
  std::vector<std::string> before = Lines(list);
  PatchBootLines(list);
  std::vector<std::string> after = Lines(list);
  std::string written = list.Text();

  // The lines as the rules give them.
  std::vector<std::string> expected;
  bool replaced = false;
  for (const std::string& line : before) {
    if (line == kCaptureEntry || line == kRootCaptureEntry) continue;
    if (IsScreenshot(line)) {
      expected.push_back(kCaptureEntry);
      replaced = true;
    } else {
      expected.push_back(line);
    }
  }
  if (!replaced) {
    for (size_t i = 0; i < expected.size(); ++i) {
      if (expected[i] == kHostLoaderEntry) {
        expected.insert(expected.begin() + static_cast<long>(i) + 1, kCaptureEntry);
        break;
      }
    }
  }
  FUZZ_CHECK(after == expected, "%zu lines patched, %zu expected", after.size(), expected.size());
  for (const std::string& line : after) {
    FUZZ_CHECK(line != kRootCaptureEntry && !IsScreenshot(line), "an old entry is left");
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos, "a line holds a line break");
  }

  // Written: every line followed by CR LF, nothing else.
  std::string joined;
  for (const std::string& line : after) joined += line + "\r\n";
  FUZZ_CHECK(written == joined, "the file is not the lines each followed by CR LF");
  if (before.empty()) FUZZ_CHECK(written.empty(), "an empty list grew");
  // Read back, the written file gives the same lines.
  TStringList reread;
  reread.SetText(written);
  FUZZ_CHECK(Lines(reread) == after, "the written file reads back differently");

  std::string again = Patched(written);
  if (!replaced) FUZZ_CHECK(again == written, "a list without a screenshot entry changed on a second run");
  FUZZ_CHECK(Patched(again) == again, "the list changed on a third run");
  return 0;
}
