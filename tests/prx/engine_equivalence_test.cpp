// The handheld build run on the emulated CPU and the desktop build run
// natively write the same memory stick, byte for byte, for the same seed:
// screenshots and videos at every sampling step, in every pixel format. The
// emulator also measures the capture thread's stack, which must stay within
// its 4,096 bytes.
#include <gtest/gtest.h>
#include <stdio.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "bench/scenes/scenes.h"
#include "tests/prx/run_command.h"

namespace fs = std::filesystem;

namespace {

// What the command printed, with its exit code when that is not 0.
std::string Output(const std::string& command) {
  CommandResult r = RunCommand(command);
  if (r.exitCode != 0) r.output += "exit code " + std::to_string(r.exitCode) + "\n";
  return r.output;
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every file below root, by relative path, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(e.path(), root).string();
    if (e.is_directory()) {
      files[name + "/"] = "";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      files[name] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
  }
  return files;
}

// The runner's report without the engines' own counters.
std::string WithoutStats(const std::string& report) {
  std::istringstream in(report);
  std::string line, kept;
  while (std::getline(in, line))
    if (line.rfind("stats:", 0) != 0) kept += line + "\n";
  return kept;
}

struct Scenario {
  const char* name;
  const char* config;    // capture.ini, empty: none
  bool earlierFiles;     // screen1.bmp and video1.gif are on the stick already
  const char* timeline;  // buttons over time
  uint64_t untilMs;
  int screenshots;
  int steps[3];  // sampling steps of the videos it records, in order; 0: none
  bool scenes;   // shows the benchmark scenes one after another, 100 ms each
};

// Default settings: a screenshot, a normal video (step 2), an advanced one
// (step 1). With QUARTER_SIZE the advanced video samples every fourth pixel.
// The last scenario reads a configuration of every kind of line (a
// hexadecimal Delay, other buttons, no overwriting) and numbers past the
// files already there.
const Scenario kScenarios[] = {
    {"screenshot and videos at steps 2 and 1", "", false,
     "100 NOTE\n300 0\n500 NOTE+RTRIGGER\n600 0\n800 NOTE\n900 0\n"
     "1100 NOTE+LTRIGGER+RTRIGGER\n1200 0\n1400 NOTE\n1500 0\n",
     1600, 1, {2, 1, 0}},
    {"video at step 4", "VideoAdvancedMode = QUARTER_SIZE\r\n", false,
     "100 NOTE+LTRIGGER+RTRIGGER\n200 0\n400 NOTE\n500 0\n", 600, 0, {4, 0, 0}},
    {"own configuration, no overwriting",
     "ScreenShot = PSP_CTRL_TRIANGLE+PSP_CTRL_SQUARE\r\n\r\nVideoStartNormal=PSP_CTRL_CROSS\r\n"
     "VideoStop = PSP_CTRL_CIRCLE\r\nDelay = 0x28\r\nOverwrite = NO\r\n",
     true, "100 TRIANGLE+SQUARE\n300 0\n500 CROSS\n600 0\n800 CIRCLE\n900 0\n", 1000, 1,
     {2, 0, 0}},
    // Flat, dark, sprites, photo, gradients, grey texture and noise: one
    // step-1 frame of each: the colour memory, candidate search and table
    // building on every kind of picture.
    {"benchmark scenes at step 1", "VideoAdvancedMode = FULL_SIZE\r\n", false,
     "10 NOTE+LTRIGGER+RTRIGGER\n40 0\n690 NOTE\n730 0\n", 800, 0, {1, 0, 0}, true},
};

// The benchmark scenes as raw frames of a format, in showing order.
void WriteScenes(const fs::path& folder, int format) {
  fs::create_directories(folder);
  int n = 0;
  for (const std::string& name : scenes::Names()) {
    std::vector<uint8_t> frame = scenes::DrawFrame(name, format);
    std::ofstream(folder / (std::to_string(n++) + "_" + name + ".raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }
}

class EngineEquivalence : public ::testing::TestWithParam<int> {};

TEST_P(EngineEquivalence, SameMemoryStickFromBothEngines) {
  int format = GetParam();
  fs::path work = fs::temp_directory_path() / ("prx_equivalence_" + std::to_string(format) + "_" + std::to_string(getpid()));
  fs::remove_all(work);
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    fs::path timeline = work / "timeline.txt";
    WriteText(timeline, s.timeline);
    std::string frames;
    if (s.scenes) {
      WriteScenes(work / "scenes", format);
      frames = " --frames " + (work / "scenes").string();
    }
    std::map<std::string, std::string> sticks[2];
    std::string reports[2];
    const char* engines[2] = {"native", "prx"};
    for (int e = 0; e < 2; e++) {
      fs::path stick = work / engines[e];
      fs::remove_all(stick);
      fs::create_directories(stick);
      if (*s.config) WriteText(stick / "vt/kd/capture.ini", s.config);
      if (s.earlierFiles) {
        WriteText(stick / "psp/photo/screen1.bmp", "earlier");
        WriteText(stick / "psp/photo/Quindarel/video1.gif", "earlier");
      }
      // A run that hangs is ended rather than left behind.
      std::string command = "timeout 300 " + std::string(CAPTURE_SIM_PATH) + " --ms " + stick.string() +
                            " --buttons " + timeline.string() + " --format " +
                            std::to_string(format) + frames + " --until " + std::to_string(s.untilMs) +
                            " --seed 1234 --stats --engine " + engines[e] + " --prx " +
                            CAPTURE_PRX + " 2>&1";
      reports[e] = Output(command);
      sticks[e] = Tree(stick);
    }
    EXPECT_EQ(WithoutStats(reports[0]), WithoutStats(reports[1]));
    ASSERT_EQ(sticks[0].size(), sticks[1].size()) << reports[1];
    for (const auto& [name, bytes] : sticks[0]) {
      ASSERT_TRUE(sticks[1].count(name)) << name << " missing from the emulated run";
      EXPECT_TRUE(bytes == sticks[1][name]) << name << " differs between the engines";
    }
    // What the scenario was meant to write: new screenshots, and videos
    // whose logical screen width (GIF header) is 480 / step, in name order.
    std::vector<int> widths;
    int bmps = 0;
    for (const auto& [name, bytes] : sticks[1]) {
      bool gif = name.size() > 4 && name.compare(name.size() - 4, 4, ".gif") == 0;
      bool bmp = name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0;
      if (gif && bytes.size() > 33) widths.push_back((uint8_t)bytes[6] | (uint8_t)bytes[7] << 8);
      bmps += bmp && bytes.size() == 391734;
    }
    std::vector<int> expected;
    for (int step : s.steps)
      if (step) expected.push_back(480 / step);
    EXPECT_EQ(widths, expected) << reports[1];
    EXPECT_EQ(bmps, s.screenshots) << reports[1];
    if (s.earlierFiles) {
      EXPECT_EQ(sticks[1]["psp/photo/screen1.bmp"], "earlier");
      EXPECT_EQ(sticks[1]["psp/photo/screen2.bmp"].size(), 391734u);
      EXPECT_GT(sticks[1]["psp/photo/Quindarel/video2.gif"].size(), 33u);
    }

    // The capture thread's stack, as deep as the emulator saw it go.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(reports[1], m,
                                  std::regex("deepest stack of the capture thread (\\d+) of (\\d+) bytes")))
        << reports[1];
    int deepest = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), 4096);
    EXPECT_GT(deepest, 0);
    EXPECT_LT(deepest, 4096);
    RecordProperty("deepest_stack_bytes", deepest);
    printf("format %d, %s: deepest stack %d of 4096 bytes\n", format, s.name, deepest);
  }
  fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(PixelFormats, EngineEquivalence, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Format" + std::to_string(info.param);
                         });

}  // namespace
