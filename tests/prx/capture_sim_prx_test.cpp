// capture-sim --engine prx as a user meets it: a module file it cannot use is
// refused before the memory stick is touched (exit 2), a module that faults
// while it runs ends the run with the reason (exit 3).
#include <gtest/gtest.h>
#include <stdio.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/prx/run_command.h"

namespace fs = std::filesystem;

namespace {

CommandResult RunSim(const std::string& arguments) {
  return RunCommand("timeout 60 " + std::string(CAPTURE_SIM_PATH) + " " + arguments + " 2>&1");
}

TEST(CaptureSimPrxEngine, RefusesUnusableModulesAndReportsFaults) {
  fs::path work = fs::temp_directory_path() / ("capture_sim_prx_" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "stick");
  // A plain ELF executable: the handheld's loader wants type 0xFFA0.
  std::ifstream in(CAPTURE_PRX, std::ios::binary);
  std::string module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  module[16] = 2;
  module[17] = 0;
  std::ofstream(work / "plain.elf", std::ios::binary) << module;

  struct Case {
    const char* what;
    std::string arguments;
    int exitCode;
    const char* message;
    bool writes;  // whether the module got to write on the memory stick
  };
  const std::string stick = "--ms " + (work / "stick").string() + " --until 1000 --engine prx";
  const Case cases[] = {
      {"no module file named", stick, 2, "--engine prx needs the module file: --prx FILE", false},
      {"missing module file", stick + " --prx " + (work / "none.prx").string(), 2,
       "cannot read the module file", false},
      {"not a handheld module", stick + " --prx " + (work / "plain.elf").string(), 2,
       "not a relocatable handheld module (ELF type 0x2, expected 0xFFA0)", false},
      // The fixture recurses one level deeper each pass until its 4,096-byte stack is gone.
      {"stack overflow", stick + " --prx " + FIXTURE_PRX, 3, "stack overflow in the module thread",
       true},
  };
  for (const Case& c : cases) {
    fs::remove_all(work / "stick");
    fs::create_directories(work / "stick");
    CommandResult r = RunSim(c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << "\n" << r.output;
    EXPECT_EQ(!fs::is_empty(work / "stick"), c.writes) << c.what;
  }
  fs::remove_all(work);
}

}  // namespace
