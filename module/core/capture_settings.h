// The capture configuration: button combinations, pacing, video size and
// numbering, read once from ms0:/vt/kd/capture.ini.
#pragma once

#include <stdint.h>

// Set of controller button bits, as the controller service reports them.
typedef uint32_t ButtonMask;

// What a held combination asks for; also the index of ButtonCount.
enum CaptureAction : int32_t {
  None = 0,
  Screenshot = 1,
  StartNormalVideo = 2,
  StartAdvancedVideo = 3,
  StopVideo = 4,
};

struct CaptureSettingsRecord {
  ButtonMask ScreenShot;
  ButtonMask VideoStartNormal;
  ButtonMask VideoStartAdvanced;
  ButtonMask VideoStop;
  int32_t Delay;              // milliseconds between video frames
  int32_t VideoAdvancedMode;  // sampling step of advanced videos: 1 or 4
  int32_t Overwrite;          // 1: numbers restart at 1; 0: never replace a file
  int32_t ButtonCount[5];     // names on the line that set each action; [0] unused
};

// The module's one configuration record, holding the built-in defaults from load.
extern CaptureSettingsRecord CaptureSettings;

// Path of the configuration file on the memory stick.
extern const char kCaptureSettingsPath[];

// Sets ButtonCount to its defaults (1, 2, 3, 1); the capture thread does this
// just before it loads the file.
void ResetButtonCounts();
void LoadCaptureSettings(const char* path);
void ParseConfigLine(const char* line);
ButtonMask ParseButtonList(const char* line, int32_t action);

// The pause after a video frame in microseconds: Delay x 1,000, held at the
// largest signed 32-bit value instead of wrapping for very long delays.
uint32_t DelayMicroseconds(const CaptureSettingsRecord& settings);

// Puts every field back to its built-in default (the state at module load).
void ResetCaptureSettings();

// The controller's button names, in the order a line is searched for them.
struct ButtonName {
  const char* name;
  ButtonMask bit;
};
static const int kButtonNameCount = 22;
extern const ButtonName kButtonNames[kButtonNameCount];

// Bytes of the configuration file that are read.
static const int32_t kConfigReadLimit = 5120;
