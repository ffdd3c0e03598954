// Reading the capture configuration into CaptureSettings.
#include "module/core/capture_settings.h"

#include "platform/psp_kernel.h"

const char kCaptureSettingsPath[] = "ms0:/vt/kd/capture.ini";

namespace {

// Built-in defaults.
const ButtonMask kDefaultScreenShot = 0x00800000;          // NOTE
const ButtonMask kDefaultVideoStartNormal = 0x00800200;    // NOTE + RTRIGGER
const ButtonMask kDefaultVideoStartAdvanced = 0x00800300;  // NOTE + LTRIGGER + RTRIGGER
const ButtonMask kDefaultVideoStop = 0x00800000;           // NOTE
const int32_t kDefaultDelay = 100;
const int32_t kFullSizeStep = 1;
const int32_t kQuarterSizeStep = 4;

// The kernel memory block that holds the text while it is parsed: the bytes
// read plus one that always stays zero, so the text ends inside the block.
const char kConfigBlockName[] = "inibuffer";
const int kConfigPartition = 1;
const uint32_t kConfigBlockSize = kConfigReadLimit + 1;
const int kReadOnlyMode = 0777;

// Where the values of "Delay" and "Overwrite" are read: a fixed index from
// the start of the line, one further when an "=" occurs from the index on.
const int32_t kDelayValueIndex = 6;
const int32_t kOverwriteValueIndex = 10;

// Largest Delay whose microseconds still fit a signed 32-bit sleep.
const int32_t kLargestDelayMs = 2147483;
const uint32_t kLongestSleepUs = 0x7FFFFFFF;

// The key may stand anywhere in the line, in exactly this case, with no space or one space before
// the equals sign.
bool HasKey(const char* line, const char* spaced, const char* tight) {
  return strstr(line, spaced) != 0 || strstr(line, tight) != 0;
}

// "Delay = 100" has its "=" at index 6, so the value starts at 7 and strtol skips the space;
// "Delay=100" has none from 6 on, so it starts at 6. Either spelling of the key fills the line at
// least up to the index, so the search starts inside the text.
const char* ValueAt(const char* line, int32_t index) {
  return strchr(line + index, '=') != 0 ? line + index + 1 : line + index;
}

void SetButtonKey(const char* line, int32_t action, ButtonMask* field) {
  ButtonMask mask = ParseButtonList(line, action);
  // A line without a known button name gives 0. Every button state contains the empty mask, so the
  // field keeps its earlier combination instead.
  if (mask > 0) *field = mask;
}

// strtol with automatic base; held to the signed 32-bit range as the
// handheld's 32-bit long is.
int32_t ReadNumber(const char* text) {
  // Base 0 reads "100" as decimal, "0x64" as the same 100 and "064" as octal 52; text without a
  // number gives 0.
  long value = strtol(text, 0, 0);
  if (value > 0x7FFFFFFFL) return 0x7FFFFFFF;
  if (value < -0x7FFFFFFFL - 1) return -0x7FFFFFFF - 1;
  return static_cast<int32_t>(value);
}

}  // namespace

// ParseButtonList searches by substring, so no name may be the beginning of another: a line with
// the longer one would set both bits.
const ButtonName kButtonNames[kButtonNameCount] = {
    {"PSP_CTRL_SELECT", 0x00000001},   {"PSP_CTRL_START", 0x00000008},
    {"PSP_CTRL_UP", 0x00000010},       {"PSP_CTRL_RIGHT", 0x00000020},
    {"PSP_CTRL_DOWN", 0x00000040},     {"PSP_CTRL_LEFT", 0x00000080},
    {"PSP_CTRL_LTRIGGER", 0x00000100}, {"PSP_CTRL_RTRIGGER", 0x00000200},
    {"PSP_CTRL_TRIANGLE", 0x00001000}, {"PSP_CTRL_CIRCLE", 0x00002000},
    {"PSP_CTRL_CROSS", 0x00004000},    {"PSP_CTRL_SQUARE", 0x00008000},
    {"PSP_CTRL_HOME", 0x00010000},     {"PSP_CTRL_HOLD", 0x00020000},
    {"PSP_CTRL_NOTE", 0x00800000},     {"PSP_CTRL_SCREEN", 0x00400000},
    {"PSP_CTRL_VOLUP", 0x00100000},    {"PSP_CTRL_VOLDOWN", 0x00200000},
    {"PSP_CTRL_WLAN_UP", 0x00040000},  {"PSP_CTRL_REMOTE", 0x00080000},
    {"PSP_CTRL_DISC", 0x01000000},     {"PSP_CTRL_MS", 0x02000000},
};

// The values stand in the order of the record's fields and must agree with ResetCaptureSettings.
CaptureSettingsRecord CaptureSettings = {
    kDefaultScreenShot, kDefaultVideoStartNormal, kDefaultVideoStartAdvanced, kDefaultVideoStop,
    kDefaultDelay,      kFullSizeStep,            1,
    {0, 1, 2, 3, 1},
};

void ResetButtonCounts() {
  CaptureSettings.ButtonCount[Screenshot] = 1;
  CaptureSettings.ButtonCount[StartNormalVideo] = 2;
  CaptureSettings.ButtonCount[StartAdvancedVideo] = 3;
  CaptureSettings.ButtonCount[StopVideo] = 1;
}

void ResetCaptureSettings() {
  CaptureSettings.ScreenShot = kDefaultScreenShot;
  CaptureSettings.VideoStartNormal = kDefaultVideoStartNormal;
  CaptureSettings.VideoStartAdvanced = kDefaultVideoStartAdvanced;
  CaptureSettings.VideoStop = kDefaultVideoStop;
  CaptureSettings.Delay = kDefaultDelay;
  CaptureSettings.VideoAdvancedMode = kFullSizeStep;
  CaptureSettings.Overwrite = 1;
  CaptureSettings.ButtonCount[None] = 0;
  ResetButtonCounts();
}

uint32_t DelayMicroseconds(const CaptureSettingsRecord& settings) {
  if (settings.Delay <= 0) return 0;
  // 2,147,483 ms become 2,147,483,000 us, just under the limit of 2,147,483,647; one millisecond
  // more would pass it.
  if (settings.Delay > kLargestDelayMs) return kLongestSleepUs;
  return static_cast<uint32_t>(settings.Delay) * 1000u;
}

// Tests the line for each known name, so order and separators do not matter and a repeated name
// counts once. "PSP_CTRL_NOTE + PSP_CTRL_RTRIGGER" returns 0x00800200 and, as a side effect,
// stores 2 in the action's ButtonCount.
ButtonMask ParseButtonList(const char* line, int32_t action) {
  ButtonMask mask = 0;
  int32_t count = 0;
  for (int i = 0; i < kButtonNameCount; ++i) {
    if (strstr(line, kButtonNames[i].name) != 0) {
      mask |= kButtonNames[i].bit;
      ++count;
    }
  }
  // Keeps the index inside the array and the None entry untouched.
  if (action >= Screenshot && action <= StopVideo) CaptureSettings.ButtonCount[action] = count;
  return mask;
}

// The keys are tested independently, and a line that matches none changes nothing. What a line
// sets replaces the value of an earlier one.
void ParseConfigLine(const char* line) {
  if (HasKey(line, "ScreenShot =", "ScreenShot="))
    SetButtonKey(line, Screenshot, &CaptureSettings.ScreenShot);
  if (HasKey(line, "VideoStartNormal =", "VideoStartNormal="))
    SetButtonKey(line, StartNormalVideo, &CaptureSettings.VideoStartNormal);
  if (HasKey(line, "VideoStartAdvanced =", "VideoStartAdvanced="))
    SetButtonKey(line, StartAdvancedVideo, &CaptureSettings.VideoStartAdvanced);
  if (HasKey(line, "VideoStop =", "VideoStop="))
    SetButtonKey(line, StopVideo, &CaptureSettings.VideoStop);
  if (HasKey(line, "Delay =", "Delay=")) {
    int32_t delay = ReadNumber(ValueAt(line, kDelayValueIndex));
    // Zero also stands for unreadable text, so it falls back to the default just as a negative
    // number does.
    CaptureSettings.Delay = delay > 0 ? delay : kDefaultDelay;
  }
  if (HasKey(line, "VideoAdvancedMode =", "VideoAdvancedMode=")) {
    if (strstr(line, "FULL_SIZE") != 0) CaptureSettings.VideoAdvancedMode = kFullSizeStep;
    if (strstr(line, "QUARTER_SIZE") != 0) CaptureSettings.VideoAdvancedMode = kQuarterSizeStep;
  }
  if (HasKey(line, "Overwrite =", "Overwrite=")) {
    const char* value = ValueAt(line, kOverwriteValueIndex);
    // A line can only clear the flag: "YES" leaves it as it was, which is 1 from the defaults.
    if (strstr(value, "NO") != 0 || strstr(value, "no") != 0) CaptureSettings.Overwrite = 0;
  }
}

void LoadCaptureSettings(const char* path) {
  int block = sceKernelAllocPartitionMemory(kConfigPartition, kConfigBlockName, kAllocLow,
                                            kConfigBlockSize, 0);
  if (block < 0) return;  // no memory: the settings keep what they hold
  char* text = static_cast<char*>(sceKernelGetBlockHeadAddr(block));
  if (text != 0) {
    // Must come before the read: wherever that stops, a zero follows the text. If nothing is read,
    // strtok finds no line and the settings stay as they are.
    memset(text, 0, kConfigBlockSize);
    int file = sceIoOpen(path, kIoReadOnly, kReadOnlyMode);
    if (file > 0) {
      sceIoRead(file, text, kConfigReadLimit);
      sceIoClose(file);
      // strtok skips empty lines and keeps its place between calls, so ParseConfigLine must not
      // use strtok itself.
      for (char* line = strtok(text, "\n"); line != 0; line = strtok(0, "\n"))
        ParseConfigLine(line);
    }
  }
  // Reached with or without a readable file. The settings hold numbers only, so nothing points
  // into the block afterwards.
  sceKernelFreePartitionMemory(block);
}
