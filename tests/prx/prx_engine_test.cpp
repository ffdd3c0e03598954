// The emulator runs a handheld module file as the handheld would: loaded,
// relocated anywhere, imports bound, its thread started, kernel calls served
// by the desktop kernel, its stack guarded.
#include <gtest/gtest.h>
#include <string.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/desktop/kernel_sim.h"
#include "platform/desktop/kernel_sim_threads.h"
#include "tools/prx_engine/prx_engine.h"
#include "tools/prx_engine/prx_loader.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void PutWord(std::vector<uint8_t>* file, size_t at, uint32_t value) { memcpy(file->data() + at, &value, 4); }

class PrxEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_sim::Reset();
    kernel_sim::ResetThreads();
    stick_ = fs::temp_directory_path() /
             ("prx_engine_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" + std::to_string(getpid()));
    fs::remove_all(stick_);
    fs::create_directories(stick_);
    kernel_sim::SetMemoryStickRoot(stick_.string());
  }
  void TearDown() override {
    fs::remove_all(stick_);
    kernel_sim::Reset();
    kernel_sim::ResetThreads();
  }
  fs::path stick_;
};

// The fixture module writes one line per 10 ms pass; each pass recurses one
// level deeper on its 4,096-byte stack.
TEST_F(PrxEngineTest, RunsTheFixtureWhereverItIsLoaded) {
  // Bases whose low half is 0x8000 or more make every high half carry.
  const uint32_t bases[] = {0x88800000, 0x8880C000, 0x89FF8000};
  for (uint32_t base : bases) {
    SCOPED_TRACE(base);
    SetUp();
    uint8_t pixel[4] = {0x44, 0x33, 0x22, 0x11};
    memcpy(kernel_sim::VideoMemory(), pixel, 4);
    kernel_sim::SetButtons(0x8000);
    PrxEngine engine;
    std::string error;
    ASSERT_TRUE(engine.SetModuleBase(base));
    ASSERT_TRUE(engine.Load(FIXTURE_PRX, &error)) << error;
    ASSERT_TRUE(engine.Start(&error)) << error;
    ASSERT_TRUE(engine.Run(25000, &error)) << error;

    // pass N: free space, the top-left pixel read through the uncached view,
    // buttons, the first MT19937 draw for seed 5489, 1 + 2 + ... + N.
    EXPECT_EQ(ReadText(stick_ / "fixture/last.txt"),
              "pass 3 free 1073741824 pixel 11223344 buttons 8000 random 3499211612 depth 6\n");
    EXPECT_TRUE(fs::exists(stick_ / "fixture/pass1.txt"));
    EXPECT_TRUE(fs::exists(stick_ / "fixture/pass3.txt"));
    EXPECT_FALSE(fs::exists(stick_ / "fixture/pass4.txt"));
    const PrxRunStats& stats = engine.Stats();
    EXPECT_GT(stats.instructions, 500u);
    EXPECT_EQ(stats.threadStackSize, 4096u);
    EXPECT_GT(stats.deepestStack, 4 * 512u);  // pass 3 recursed four levels
    EXPECT_LT(stats.deepestStack, 4096u);
    TearDown();
  }
}

TEST_F(PrxEngineTest, StackOverflowStopsTheRun) {
  PrxEngine engine;
  std::string error;
  ASSERT_TRUE(engine.Load(FIXTURE_PRX, &error)) << error;
  ASSERT_TRUE(engine.Start(&error)) << error;
  EXPECT_FALSE(engine.Run(1000000, &error));
  EXPECT_NE(error.find("stack overflow"), std::string::npos) << error;
  EXPECT_NE(error.find("4096-byte stack"), std::string::npos) << error;
  EXPECT_TRUE(fs::exists(stick_ / "fixture/pass3.txt"));
  EXPECT_FALSE(fs::exists(stick_ / "fixture/pass8.txt"));
}

// A module that loops without calling the kernel, or without sleeping, is
// stopped with the address it was at instead of hanging the runner.
TEST_F(PrxEngineTest, HungModuleIsStopped) {
  std::vector<uint8_t> file = ReadFile(FIXTURE_PRX);
  LoadedModule placed;
  std::string error;
  ASSERT_TRUE(LoadPrx(file, PrxEngine::kModuleBase, &placed, &error)) << error;
  uint32_t entry = placed.FindExport(0xD632ACDB)->address;
  const uint8_t* code = placed.At(entry, 12);
  size_t at = std::string(file.begin(), file.end()).find(std::string(code, code + 12));
  ASSERT_NE(at, std::string::npos);
  PutWord(&file, at, 0x1000FFFF);  // b . (branch to itself)
  PutWord(&file, at + 4, 0);       // nop in its delay slot
  PrxEngine hung;
  hung.SetHangLimits(1000000, PrxEngine::kDefaultInstructionsWithoutSleep);
  ASSERT_TRUE(hung.LoadImage(file, &error)) << error;
  EXPECT_FALSE(hung.Start(&error));
  char address[16];
  snprintf(address, sizeof address, "0x%08X", entry);
  EXPECT_NE(error.find("more than 1000000 instructions without a kernel call; stopped at " + std::string(address)),
            std::string::npos)
      << error;

  // The fixture itself, held to 20 instructions between sleeps.
  SetUp();
  PrxEngine busy;
  busy.SetHangLimits(PrxEngine::kDefaultInstructionsWithoutKernelCall, 20);
  ASSERT_TRUE(busy.Load(FIXTURE_PRX, &error)) << error;
  error.clear();
  if (busy.Start(&error)) busy.Run(1000000, &error);
  EXPECT_NE(error.find("more than 20 instructions without sleeping; stopped at 0x"), std::string::npos) << error;

  // And to a few kernel calls between sleeps.
  SetUp();
  PrxEngine calling;
  calling.SetHangLimits(PrxEngine::kDefaultInstructionsWithoutKernelCall,
                        PrxEngine::kDefaultInstructionsWithoutSleep, 3);
  ASSERT_TRUE(calling.Load(FIXTURE_PRX, &error)) << error;
  error.clear();
  if (calling.Start(&error)) calling.Run(1000000, &error);
  EXPECT_NE(error.find("more than 3 kernel calls without sleeping; stopped at the call from 0x"), std::string::npos)
      << error;
}

TEST_F(PrxEngineTest, NoThreadWhenCreationFails) {
  kernel_sim::SetCreateThreadResult(kernel_sim::kThreadErrorIllegalArgument);
  PrxEngine engine;
  std::string error;
  ASSERT_TRUE(engine.Load(FIXTURE_PRX, &error)) << error;
  ASSERT_TRUE(engine.Start(&error)) << error;
  EXPECT_TRUE(engine.Run(25000, &error)) << error;
  EXPECT_FALSE(fs::exists(stick_ / "fixture"));
}

// Files the loader must refuse, each with the reason it gives.
TEST_F(PrxEngineTest, RefusesModulesTheHandheldWouldRefuse) {
  const std::vector<uint8_t> good = ReadFile(FIXTURE_PRX);
  ASSERT_GT(good.size(), 0x60u);
  auto findWord = [&good](uint32_t value) {
    for (size_t at = 0; at + 4 <= good.size(); at += 4)
      if (memcmp(good.data() + at, &value, 4) == 0) return at;
    return (size_t)0;
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> change;
    const char* message;
  };
  const Case cases[] = {
      {"plain executable", [](std::vector<uint8_t>* f) { (*f)[16] = 2; (*f)[17] = 0; },
       "not a relocatable handheld module (ELF type 0x2, expected 0xFFA0)"},
      {"other machine", [](std::vector<uint8_t>* f) { (*f)[18] = 3; }, "not a 32-bit little-endian MIPS"},
      {"user-mode flag on a kernel module",
       [](std::vector<uint8_t>* f) { (*f)[52 + 12 + 3] &= 0x7F; }, "disagree about kernel mode"},
      {"unknown NID",
       [&](std::vector<uint8_t>* f) { PutWord(f, findWord(0xEEDA2E54), 0x12345678); },
       "imports unknown kernel function NID 0x12345678 of library sceDisplay_driver"},
      {"truncated", [](std::vector<uint8_t>* f) { f->resize(40); }, "not an ELF file"},
      // The first program header is not loaded, so the record it points at
      // is not in the image.
      {"module information outside the image", [](std::vector<uint8_t>* f) { PutWord(f, 52, 0); },
       "the module information lies outside the loaded image"},
      {"relocation section larger than the file",
       [](std::vector<uint8_t>* f) {
         uint32_t table, type;
         uint16_t size, count;
         memcpy(&table, f->data() + 32, 4);
         memcpy(&size, f->data() + 46, 2);
         memcpy(&count, f->data() + 48, 2);
         for (uint32_t i = 0; i < count; i++) {
           memcpy(&type, f->data() + table + i * size + 4, 4);
           if (type == 0x700000A0) PutWord(f, table + i * size + 20, 0xFFFFFFF0);
         }
       },
       "a relocation section runs past the end of the file"},
      {"larger than kernel RAM", [](std::vector<uint8_t>* f) { PutWord(f, 52 + 20, 0x0F000000); },
       "more than kernel RAM has above 0x88800000"},
      {"control bytes in a library name",
       [&](std::vector<uint8_t>* f) {
         size_t at = std::string(f->begin(), f->end()).find("sceDisplay_driver");
         (*f)[at + 3] = 0x1B;
         (*f)[at + 4] = 0xFF;
       },
       "of library sce\\x1B\\xFFsplay_driver"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = good;
    c.change(&file);
    PrxEngine engine;
    std::string error;
    EXPECT_FALSE(engine.LoadImage(file, &error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
