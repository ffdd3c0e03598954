// The configuration loader on any file: the settings must come out exactly as
// a plain reading of the rules gives them for the first 5,120 bytes up to the
// first zero byte, and hold their invariants. The kernel's block is handed
// out holding key lines beyond its end, so a load that reads past the block
// changes the settings and is caught.
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz/fuzz_check.h"
#include "module/core/capture_settings.h"
#include "platform/desktop/kernel_sim.h"

namespace {

// The rules, read plainly: split at LF (runs of LF count as one), every key
// test on every line, values at fixed places.
struct Settings {
  uint32_t mask[5] = {0, 0x00800000, 0x00800200, 0x00800300, 0x00800000};
  int32_t count[5] = {0, 1, 2, 3, 1};
  int32_t delay = 100;
  int32_t mode = 1;
  int32_t overwrite = 1;
};

bool Has(const std::string& line, const char* text) { return line.find(text) != std::string::npos; }

int32_t Number(const char* text) {
  long long v = strtoll(text, nullptr, 0);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void ApplyLine(const std::string& line, Settings* s) {
  const char* keys[5] = {nullptr, "ScreenShot", "VideoStartNormal", "VideoStartAdvanced", "VideoStop"};
  for (int action = 1; action <= 4; ++action) {
    std::string key = keys[action];
    if (!Has(line, (key + " =").c_str()) && !Has(line, (key + "=").c_str())) continue;
    uint32_t mask = 0;
    int32_t count = 0;
    for (const ButtonName& name : kButtonNames) {
      if (Has(line, name.name)) {
        mask |= name.bit;
        ++count;
      }
    }
    s->count[action] = count;
    if (mask != 0) s->mask[action] = mask;
  }
  // A line shorter than the value's index has no value: the module's text
  // ends there (the zero byte that follows the line).
  auto valueAt = [&](size_t index) -> std::string {
    if (line.size() < index) return std::string();
    bool equals = line.find('=', index) != std::string::npos;
    size_t at = equals ? index + 1 : index;
    return at <= line.size() ? line.substr(at) : std::string();
  };
  if (Has(line, "Delay =") || Has(line, "Delay=")) {
    int32_t v = Number(valueAt(6).c_str());
    s->delay = v > 0 ? v : 100;
  }
  if (Has(line, "VideoAdvancedMode =") || Has(line, "VideoAdvancedMode=")) {
    if (Has(line, "FULL_SIZE")) s->mode = 1;
    if (Has(line, "QUARTER_SIZE")) s->mode = 4;
  }
  if (Has(line, "Overwrite =") || Has(line, "Overwrite=")) {
    std::string value = valueAt(10);
    if (Has(value, "NO") || Has(value, "no")) s->overwrite = 0;
  }
}

Settings Expected(const std::string& file) {
  std::string text = file.substr(0, kConfigReadLimit);
  text = text.substr(0, text.find('\0'));
  Settings s;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) ApplyLine(text.substr(at, end - at), &s);
    at = end + 1;
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string file(reinterpret_cast<const char*>(data), size);
  const std::string& stick = fuzz::ScratchFolder();
  fuzz::WriteFile(stick + "/vt/kd/capture.ini", file);

  kernel_sim::Reset();
  kernel_sim::SetMemoryStickRoot(stick);
  // Whatever lies in a block beyond what its owner asked for: lines that
  // would change every setting if they were read.
  kernel_sim::SetBlockLeftovers(
      "\nScreenShot = PSP_CTRL_HOME\nVideoStop=PSP_CTRL_SELECT\nDelay = 77\n"
      "VideoAdvancedMode = QUARTER_SIZE\nOverwrite = NO\nVideoStartNormal = PSP_CTRL_UP\n"
      "VideoStartAdvanced = PSP_CTRL_DOWN\n");
  ResetCaptureSettings();
  LoadCaptureSettings(kCaptureSettingsPath);
  FUZZ_CHECK(kernel_sim::HeldMemoryBlocks() == 0, "the block was not given back");
  FUZZ_CHECK(kernel_sim::OpenFileCount() == 0, "the file was left open");

  const CaptureSettingsRecord& c = CaptureSettings;
  uint32_t masks[5] = {0, c.ScreenShot, c.VideoStartNormal, c.VideoStartAdvanced, c.VideoStop};
  for (int action = 1; action <= 4; ++action) {
    FUZZ_CHECK(masks[action] != 0, "mask %d is 0", action);
    FUZZ_CHECK(c.ButtonCount[action] >= 0 && c.ButtonCount[action] <= kButtonNameCount,
               "count %d is %d", action, c.ButtonCount[action]);
  }
  FUZZ_CHECK(c.Delay >= 1, "Delay %d", c.Delay);
  uint32_t sleep = DelayMicroseconds(c);
  FUZZ_CHECK(sleep >= 1000 && sleep <= 0x7FFFFFFFu, "sleep %u us for Delay %d", sleep, c.Delay);
  FUZZ_CHECK(c.Delay > 2147483 ? sleep == 0x7FFFFFFFu : sleep == static_cast<uint32_t>(c.Delay) * 1000u,
             "sleep %u us for Delay %d", sleep, c.Delay);
  FUZZ_CHECK(c.VideoAdvancedMode == 1 || c.VideoAdvancedMode == 4, "VideoAdvancedMode %d",
             c.VideoAdvancedMode);
  FUZZ_CHECK(c.Overwrite == 0 || c.Overwrite == 1, "Overwrite %d", c.Overwrite);

  Settings e = Expected(file);
  for (int action = 1; action <= 4; ++action) {
    FUZZ_CHECK(masks[action] == e.mask[action], "mask %d: 0x%08X, expected 0x%08X", action,
               masks[action], e.mask[action]);
    FUZZ_CHECK(c.ButtonCount[action] == e.count[action], "count %d: %d, expected %d", action,
               c.ButtonCount[action], e.count[action]);
  }
  FUZZ_CHECK(c.Delay == e.delay, "Delay %d, expected %d", c.Delay, e.delay);
  FUZZ_CHECK(c.VideoAdvancedMode == e.mode, "VideoAdvancedMode %d, expected %d", c.VideoAdvancedMode,
             e.mode);
  FUZZ_CHECK(c.Overwrite == e.overwrite, "Overwrite %d, expected %d", c.Overwrite, e.overwrite);
  return 0;
}
