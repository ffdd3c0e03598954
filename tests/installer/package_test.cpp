// Cutting the module out of the installer's package.
#include <gtest/gtest.h>

#include "installer/engine/install_sequence.h"
#include "installer/engine/package.h"
#include "tests/installer/sim.h"

namespace {

TEST(PackageTest, ModuleIsThePackageTailWhateverItsLength) {
  Computer computer;
  computer.AddPsp('E');
  // One byte, the shipped size, and more than one copy buffer (0xF000) plus a bit.
  const size_t sizes[] = {1, 17114, 0xF000, 0xF000 * 2 + 7};
  for (size_t size : sizes) {
    const std::string module = ModuleBytes(size, static_cast<uint32_t>(size));
    WriteFile(kExeName, PackageBytes(module));
    WriteFile("E:\\vt\\kd\\capture.prx", std::string(size + 5000, 'o'));  // a longer old module
    ExtractModule(kExeName, "E:\\vt\\kd\\capture.prx");
    EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.prx"), module) << size;
  }
  EXPECT_EQ(WinSim::OpenHandles(), 0);
}

TEST(PackageTest, ModuleLeftAsItWasWhenTheCopyBreaksOff) {
  Computer computer;
  computer.AddPsp('E');
  WriteFile(kExeName, PackageBytes(ModuleBytes()));
  WriteFile("E:\\vt\\kd\\capture.prx", "old module");
  WinSim::SetBytesLeft('E', 4096);
  EXPECT_THROW(ExtractModule(kExeName, "E:\\vt\\kd\\capture.prx"), EWriteError);
  EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.prx"), "old module");
  EXPECT_FALSE(Exists("E:\\vt\\kd\\capture.prx.new"));
}

}  // namespace
