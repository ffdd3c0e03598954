// Both engines of capture-sim on random configurations and button timelines:
// the module compiled for this machine (native) and the handheld module file
// on the emulated CPU (prx) must write byte-identical memory sticks and print
// the same report. The input gives the pixel format, the free space, whether
// earlier captures lie on the stick, the configuration file's bytes and the
// timeline: pairs of (milliseconds to wait, buttons).
#include <stdint.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "fuzz/fuzz_check.h"
#include "module/core/capture_settings.h"
#include "platform/desktop/kernel_sim.h"

namespace fs = std::filesystem;

namespace {

const uint32_t kNote = 0x00800000, kL = 0x00000100, kR = 0x00000200;
// Combinations worth holding: none, the defaults, and buttons a
// configuration may name instead.
const uint32_t kCombinations[8] = {0, kNote, kNote | kR, kNote | kL | kR, 0x00010000, 0x00001000 | 0x00008000,
                                   0x00004000, 0x00002000};
// Every button bit the configuration can name.
const uint32_t kAllButtons = 0x03FFF3F9;
const uint64_t kLongestRunMs = 1500;
const uint64_t kStartUpMs = 20;
const uint64_t kMostFrames = 8;

std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(e.path(), root).string();
    files[e.is_directory() ? name + "/" : name] = e.is_directory() ? "" : fuzz::ReadFile(e.path().string());
  }
  return files;
}

// Runs capture-sim; its report (standard output), which must come with exit
// code 0. Standard error is shown when it fails (a sanitizer's notes land there).
std::string Run(const std::string& arguments, const std::string& output) {
  std::string command =
      "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS " timeout 300 " CAPTURE_SIM_PATH " " + arguments + " > " + output + " 2> " + output + ".err";
  int status = system(command.c_str());
  std::string report = fuzz::ReadFile(output);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  FUZZ_CHECK(code == 0, "%s\nended with %d:\n%s%s", command.c_str(), code, report.c_str(),
             fuzz::ReadFile(output + ".err").c_str());
  return report;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  int format = in.Byte() % 4;
  uint8_t free = in.Byte();
  bool earlier = (in.Byte() & 1) != 0;
  size_t configLength = in.Byte() * 4u;
  std::string config;
  while (config.size() < configLength && !in.Empty()) config += static_cast<char>(in.Byte());
  std::string timeline;
  uint64_t now = 0;
  while (!in.Empty() && now < kLongestRunMs) {
    now += in.Byte() * 4u;
    uint8_t choice = in.Byte();
    uint32_t buttons = kCombinations[choice % 8];
    if (choice >= 0xF0) buttons = (in.Word() & kAllButtons);
    timeline += std::to_string(now) + " 0x" + [&] {
      char hex[16];
      snprintf(hex, sizeof hex, "%X", buttons);
      return std::string(hex);
    }() + "\n";
  }
  uint64_t until = now + 100;

  fs::path work = fuzz::ScratchFolder();
  fuzz::EmptyFolder(work.string());
  fuzz::WriteFile((work / "timeline.txt").string(), timeline);
  // The configuration is also read here, in this process, so that the
  // fuzzer sees which of its lines the loader took and varies them.
  fuzz::WriteFile((work / "vt/kd/capture.ini").string(), config);
  kernel_sim::Reset();
  kernel_sim::SetMemoryStickRoot(work.string());
  ResetCaptureSettings();
  LoadCaptureSettings(kCaptureSettingsPath);
  kernel_sim::Reset();
  // A recording takes a frame every Delay milliseconds of simulated time;
  // the run is cut to about 8 frames' time after the start-up, so that a
  // configuration with a short Delay does not make the run take minutes.
  until = std::min<uint64_t>(until, kStartUpMs + kMostFrames * static_cast<uint64_t>(CaptureSettings.Delay));

  std::string common = "--buttons " + (work / "timeline.txt").string() + " --format " + std::to_string(format) +
                       " --until " + std::to_string(until) + " --seed 1234" +
                       (free < 48 ? " --free " + std::to_string(free * 100000u) : "");

  std::map<std::string, std::string> sticks[2];
  std::string reports[2];
  const char* engines[2] = {"native", "prx"};
  for (int e = 0; e < 2; ++e) {
    fs::path stick = work / engines[e];
    fs::create_directories(stick);
    if (!config.empty()) fuzz::WriteFile((stick / "vt/kd/capture.ini").string(), config);
    if (earlier) {
      fuzz::WriteFile((stick / "psp/photo/screen1.bmp").string(), "earlier");
      fuzz::WriteFile((stick / "psp/photo/Quindarel/video2.gif").string(), "earlier");
    }
    reports[e] = Run("--ms " + stick.string() + " " + common + " --engine " + engines[e] + " --prx " CAPTURE_PRX,
                     (work / (std::string(engines[e]) + ".txt")).string());
    sticks[e] = Tree(stick);
  }
  FUZZ_CHECK(reports[0] == reports[1], "the reports differ:\n--- native\n%s--- prx\n%s", reports[0].c_str(),
             reports[1].c_str());
  for (const auto& [name, bytes] : sticks[0]) {
    auto other = sticks[1].find(name);
    FUZZ_CHECK(other != sticks[1].end(), "%s: only the native engine wrote it", name.c_str());
    FUZZ_CHECK(other->second == bytes, "%s: the engines wrote different bytes", name.c_str());
  }
  FUZZ_CHECK(sticks[0].size() == sticks[1].size(), "the prx engine wrote more files");
  return 0;
}
