// The configuration file: defaults, the line rules as they stand, loading.
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "module/core/capture_settings.h"
#include "module/core/default_config.h"
#include "platform/desktop/kernel_sim.h"
#include "platform/psp_kernel.h"
#include "tests/module/support.h"

namespace {

using module_test::ModuleTest;

// Writes a configuration file onto the simulated memory stick and loads it through the module's
// own path. Load does not call ResetCaptureSettings, so a test that runs several cases has to do
// that itself, or values from one case would reach the next.
class CaptureSettingsTest : public ModuleTest {
 protected:
  void WriteConfig(const std::string& text) {
    std::filesystem::create_directories(stick + "/vt/kd");
    // Binary mode keeps line ends and zero bytes exactly as given. The stream is a temporary, so
    // the file is closed by the end of this statement and complete before Load reads it.
    std::ofstream(stick + "/vt/kd/capture.ini", std::ios::binary) << text;
  }
  void Load() {
    ResetButtonCounts();
    LoadCaptureSettings(kCaptureSettingsPath);
  }
};

// Each count equals the number of bits set in the mask it belongs to: 0x00800300 has three, so
// ButtonCount[3] is 3.
void ExpectDefaults(const CaptureSettingsRecord& s) {
  EXPECT_EQ(s.ScreenShot, 0x00800000u);
  EXPECT_EQ(s.VideoStartNormal, 0x00800200u);
  EXPECT_EQ(s.VideoStartAdvanced, 0x00800300u);
  EXPECT_EQ(s.VideoStop, 0x00800000u);
  EXPECT_EQ(s.Delay, 100);
  EXPECT_EQ(s.VideoAdvancedMode, 1);
  EXPECT_EQ(s.Overwrite, 1);
  EXPECT_EQ(s.ButtonCount[1], 1);
  EXPECT_EQ(s.ButtonCount[2], 2);
  EXPECT_EQ(s.ButtonCount[3], 3);
  EXPECT_EQ(s.ButtonCount[4], 1);
}

TEST_F(CaptureSettingsTest, NoFileKeepsTheDefaults) {
  Load();
  ExpectDefaults(CaptureSettings);
  EXPECT_EQ(kernel_sim::HeldMemoryBlocks(), 0);
}

TEST_F(CaptureSettingsTest, InstallersDefaultTextReadsAsTheDefaults) {
  std::string text;
  for (int i = 0; i < kDefaultConfigLineCount; ++i) text += std::string(kDefaultConfigLines[i]) + "\r\n";
  // Start from other values, so that the file has to set each one.
  CaptureSettings.ScreenShot = CaptureSettings.VideoStartNormal = 1;
  CaptureSettings.VideoStartAdvanced = CaptureSettings.VideoStop = 1;
  CaptureSettings.Delay = 5;
  // Overwrite keeps its default here, because a line in the file can turn it off but not on again.
  CaptureSettings.VideoAdvancedMode = 4;
  WriteConfig(text);
  Load();
  ExpectDefaults(CaptureSettings);
  const auto& request = kernel_sim::LastAllocation();
  EXPECT_EQ(request.name, "inibuffer");
  EXPECT_EQ(request.partition, 1);
  EXPECT_EQ(request.type, kAllocLow);
  // 5,120 bytes is the most that is read from the file, so the block must hold at least that much.
  EXPECT_GE(request.size, 5120u);
  EXPECT_EQ(kernel_sim::HeldMemoryBlocks(), 0) << "the block is released after the load";
}

// One line applied to the defaults: which fields change.
struct LineCase {
  const char* line;
  // Button names are found anywhere in the line, whatever stands between them, and go to each key
  // the line names. With SQUARE and CIRCLE on one line that also names both keys, ScreenShot and
  // VideoStop both become 0x8000 + 0x2000 = 0xA000. A # in front does not turn a line off.
  ButtonMask screenShot, videoStop;
  // Counts distinct buttons: HOME SELECT HOME gives 2. PSP_CTRL_NONE sets the count to 0 but
  // leaves the mask alone.
  int32_t screenShotCount, videoStopCount;
  // Delay has to start the line and follows C number prefixes, so 0x20 is 32 and 010 is 8. Zero,
  // negative and unreadable values keep 100, and too large a value stops at 0x7FFFFFFF. Overwrite
  // looks for a capital NO after the key, so NONE turns it off too, while No does not.
  int32_t delay, advancedMode, overwrite;
};

TEST_F(CaptureSettingsTest, LinesAreReadAsTheRulesSay) {
  // The default mask of both ScreenShot and VideoStop, so N in a row means that the line left that
  // key unchanged.
  const ButtonMask N = 0x00800000;
  const LineCase cases[] = {
      {"ScreenShot=PSP_CTRL_HOME", 0x00010000, N, 1, 1, 100, 1, 1},
      {"ScreenShot  = PSP_CTRL_HOME", N, N, 1, 1, 100, 1, 1},
      {"screenshot = PSP_CTRL_HOME", N, N, 1, 1, 100, 1, 1},
      {"ScreenShot = PSP_CTRL_HOME PSP_CTRL_SELECT PSP_CTRL_HOME", 0x00010001, N, 2, 1, 100, 1, 1},
      {"ScreenShot = PSP_CTRL_NONE", N, N, 0, 1, 100, 1, 1},
      {"ScreenShot = PSP_CTRL_SQUARE VideoStop = PSP_CTRL_CIRCLE", 0xA000, 0xA000, 2, 2, 100, 1, 1},
      {"ScreenShot = PSP_CTRL_UP,PSP_CTRL_DOWNPSP_CTRL_MS+PSP_CTRL_DISC", 0x03000050, N, 4, 1, 100, 1, 1},
      {"Delay=250", N, N, 1, 1, 250, 1, 1},
      {"Delay = 250", N, N, 1, 1, 250, 1, 1},
      {"Delay = 0x20", N, N, 1, 1, 32, 1, 1},
      {"Delay = 010", N, N, 1, 1, 8, 1, 1},
      {"Delay = -5", N, N, 1, 1, 100, 1, 1},
      {"Delay = 0", N, N, 1, 1, 100, 1, 1},
      {"Delay = abc", N, N, 1, 1, 100, 1, 1},
      {" Delay = 250", N, N, 1, 1, 100, 1, 1},
      {"Delay = 99999999999", N, N, 1, 1, 0x7FFFFFFF, 1, 1},
      {"VideoAdvancedMode = QUARTER_SIZE", N, N, 1, 1, 100, 4, 1},
      {"VideoAdvancedMode = QUARTER_SIZE FULL_SIZE", N, N, 1, 1, 100, 4, 1},
      {"VideoAdvancedMode = HALF", N, N, 1, 1, 100, 1, 1},
      {"Overwrite = NO", N, N, 1, 1, 100, 1, 0},
      {"Overwrite=no", N, N, 1, 1, 100, 1, 0},
      {"Overwrite = NONE", N, N, 1, 1, 100, 1, 0},
      {"Overwrite = No", N, N, 1, 1, 100, 1, 1},
      {"Overwrite = YES", N, N, 1, 1, 100, 1, 1},
      {"NO Overwrite = YES", N, N, 1, 1, 100, 1, 1},
      {"# ScreenShot = PSP_CTRL_HOME", 0x00010000, N, 1, 1, 100, 1, 1},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    ResetCaptureSettings();
    ParseConfigLine(c.line);
    EXPECT_EQ(CaptureSettings.ScreenShot, c.screenShot);
    EXPECT_EQ(CaptureSettings.VideoStop, c.videoStop);
    EXPECT_EQ(CaptureSettings.ButtonCount[Screenshot], c.screenShotCount);
    EXPECT_EQ(CaptureSettings.ButtonCount[StopVideo], c.videoStopCount);
    EXPECT_EQ(CaptureSettings.Delay, c.delay);
    EXPECT_EQ(CaptureSettings.VideoAdvancedMode, c.advancedMode);
    EXPECT_EQ(CaptureSettings.Overwrite, c.overwrite);
    // No line in the table names this key, so it must keep its default throughout.
    EXPECT_EQ(CaptureSettings.VideoStartNormal, 0x00800200u);
  }
}

TEST_F(CaptureSettingsTest, LaterLinesWinAndOverwriteOnlyTurnsOff) {
  WriteConfig(
      "ScreenShot = PSP_CTRL_HOME\n\n\nScreenShot = PSP_CTRL_START\n"
      "Overwrite = NO\nOverwrite = YES\n");
  Load();
  // The second line replaces the first: adding to it would have given 0x00010008.
  EXPECT_EQ(CaptureSettings.ScreenShot, 0x00000008u);
  EXPECT_EQ(CaptureSettings.Overwrite, 0);
}

TEST_F(CaptureSettingsTest, LineEndingsZeroBytesAndTheReadLimit) {
  const std::string body = "ScreenShot = PSP_CTRL_HOME\nDelay = 250\nVideoAdvancedMode = QUARTER_SIZE\n";
  std::string crlf;
  for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // A zero byte ends the text, so the key after it is not read. In the 5,120 byte case the line
  // feed (1), "ScreenShot=" (11) and "PSP_CTRL_HOME" (13) make up the 25 bytes that follow 5,095
  // x's, which puts the Delay line just past the limit.
  const struct {
    const char* name;
    std::string text;
    ButtonMask screenShot;
    int32_t delay;
  } cases[] = {
      {"LF", body, 0x00010000, 250},
      {"CR LF", crlf, 0x00010000, 250},
      {"text after a zero byte", std::string("Delay = 250\n") + '\0' + "ScreenShot = PSP_CTRL_HOME\n",
       0x00800000, 250},
      // The key ends exactly at byte 5,120: it is read, and nothing beyond is.
      {"5,120 bytes", std::string(5120 - 25, 'x') + "\nScreenShot=PSP_CTRL_HOME" + "\nDelay = 250\n",
       0x00010000, 100},
      {"far beyond the limit", std::string(5200, '\n') + "Delay = 250\n", 0x00800000, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCaptureSettings();
    WriteConfig(c.text);
    Load();
    EXPECT_EQ(CaptureSettings.ScreenShot, c.screenShot);
    EXPECT_EQ(CaptureSettings.Delay, c.delay);
  }
}

TEST_F(CaptureSettingsTest, AFullBlockIsParsedWithinItsBounds) {
  // 5,120 bytes without a line end or a zero byte: the whole block is one
  // line, and the parse stops at its end rather than at whatever follows.
  std::string text = "Delay = 7";
  // "Delay = 7" is 9 bytes long, so 5,111 spaces fill the block to its last byte.
  text += std::string(5120 - text.size(), ' ');
  text += "ScreenShot = PSP_CTRL_HOME";  // past the limit
  WriteConfig(text);
  // Whatever kernel memory held before would read as keys.
  kernel_sim::SetBlockLeftovers("\nScreenShot = PSP_CTRL_SELECT\n");
  Load();
  EXPECT_EQ(CaptureSettings.Delay, 7);
  // The default shows that neither HOME from beyond the limit nor SELECT from the leftover memory
  // was taken up.
  EXPECT_EQ(CaptureSettings.ScreenShot, 0x00800000u);
}

TEST_F(CaptureSettingsTest, NoMemoryBlockKeepsTheSettings) {
  WriteConfig("Delay = 250\n");
  // The file is there and would set Delay to 250, so only the refused block can explain the
  // defaults below.
  kernel_sim::SetAllocationFailure(true);
  Load();
  ExpectDefaults(CaptureSettings);
}

TEST_F(CaptureSettingsTest, DelayInMicrosecondsNeverWraps) {
  // 2147483 * 1000 = 2147483000 still fits below 0x7FFFFFFF (2147483647), while 2147484 * 1000 =
  // 2147484000 does not and is held at that limit.
  const struct {
    int32_t delay;
    uint32_t microseconds;
  } cases[] = {
      {1, 1000},
      {100, 100000},
      {2147483, 2147483000u},
      {2147484, 0x7FFFFFFF},
      {0x7FFFFFFF, 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    CaptureSettingsRecord settings = CaptureSettings;
    settings.Delay = c.delay;
    EXPECT_EQ(DelayMicroseconds(settings), c.microseconds) << "Delay " << c.delay;
  }
}

}  // namespace
