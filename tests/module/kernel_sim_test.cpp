// The desktop kernel: memory stick files, free space, display, buttons,
// random generator and memory blocks, as the module and the runner use them.
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "platform/desktop/kernel_sim.h"
#include "platform/psp_kernel.h"
#include "tests/module/support.h"

namespace {

using module_test::ModuleTest;
using module_test::ReadFile;

// Exercises the simulated kernel through the same sce calls the module makes, while the kernel_sim
// functions set its state, plan faults and read back counts. That state is global and shared by
// files, display, buttons, random generator and memory blocks, so a limit, hook or fault stays in
// force for the calls that follow it within a test. File tests compare results with the real
// folder behind ms0:, whose path is in stick.
class KernelSimTest : public ModuleTest {};

// Valid file handles are above 0 and errors are below 0. A handle is used up by its close, and the
// access mode given at open is enforced on later writes.
TEST_F(KernelSimTest, FilesRoundTripThroughTheMemoryStickFolder) {
  ASSERT_EQ(sceIoMkdir("ms0:/psp", 0777), 0);
  EXPECT_LT(sceIoMkdir("ms0:/psp", 0777), 0) << "an existing folder is an error";
  int out = sceIoOpen("ms0:/psp/a.bin", kIoWriteOnly | kIoCreate | kIoTruncate, 0777);
  ASSERT_GT(out, 0);
  EXPECT_EQ(sceIoWrite(out, "hello", 5), 5);
  EXPECT_EQ(sceIoClose(out), 0);
  EXPECT_LT(sceIoClose(out), 0) << "a closed handle";
  EXPECT_EQ(ReadFile(stick + "/psp/a.bin"), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));

  int in = sceIoOpen("ms0:/psp/a.bin", kIoReadOnly, 0777);
  ASSERT_GT(in, 0);
  char text[16] = {};
  EXPECT_EQ(sceIoRead(in, text, sizeof(text)), 5);
  EXPECT_STREQ(text, "hello");
  EXPECT_LT(sceIoWrite(in, "x", 1), 0) << "writing a read-only handle";
  sceIoClose(in);
  EXPECT_EQ(kernel_sim::OpenFileCount(), 0);
}

// The second path first goes down into a folder and then climbs two levels, so looking at the
// start of a path is not enough to refuse it. Opening with the create flag means that a path let
// through would really make a file.
TEST_F(KernelSimTest, PathsOutsideTheMemoryStickAreRefused) {
  const char* refused[] = {"ms0:/../escape", "ms0:/psp/../../escape", "flash0:/x", "/tmp/x", ""};
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    EXPECT_LT(sceIoOpen(path, kIoWriteOnly | kIoCreate, 0777), 0);
    EXPECT_LT(sceIoMkdir(path, 0777), 0);
  }
  EXPECT_LT(sceIoOpen("ms0:/missing.ini", kIoReadOnly, 0777), 0);
  kernel_sim::SetMemoryStickRoot("");
  EXPECT_LT(sceIoOpen("ms0:/a", kIoWriteOnly | kIoCreate, 0777), 0) << "no stick inserted";
}

TEST_F(KernelSimTest, WriteLimitMakesWritesFallShortAcrossFiles) {
  // The limit is one budget for all files: a takes 5 of the 7 bytes, b gets the remaining 2, and
  // the next write returns 0 rather than an error.
  kernel_sim::SetWriteLimit(7);
  int a = sceIoOpen("ms0:/a", kIoWriteOnly | kIoCreate, 0777);
  int b = sceIoOpen("ms0:/b", kIoWriteOnly | kIoCreate, 0777);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(sceIoWrite(a, "12345", 5), 5);
  EXPECT_EQ(sceIoWrite(b, "12345", 5), 2);
  EXPECT_EQ(sceIoWrite(b, "12345", 5), 0);
  sceIoClose(a);
  sceIoClose(b);
  EXPECT_EQ(ReadFile(stick + "/b").size(), 2u);
}

TEST_F(KernelSimTest, OverwritingNeedsNoRoomAndSeekRemoveAndExclusiveOpenWork) {
  int out = sceIoOpen("ms0:/a", kIoWriteOnly | kIoCreate, 0777);
  EXPECT_EQ(sceIoWrite(out, "12345", 5), 5);
  // Set after the first five bytes, so the room of one byte counts from here. Writing six bytes
  // from offset 1 covers the four old bytes for free, spends the one byte of room on 'e', and
  // drops 'f'.
  kernel_sim::SetWriteLimit(1);
  EXPECT_EQ(sceIoLseek32(out, 1, kIoSeekSet), 1);
  EXPECT_EQ(sceIoWrite(out, "abcdef", 6), 5) << "four bytes over old ones, one new";
  EXPECT_EQ(sceIoWrite(out, "x", 1), 0);
  sceIoClose(out);
  EXPECT_EQ(ReadFile(stick + "/a"), std::vector<uint8_t>({'1', 'a', 'b', 'c', 'd', 'e'}));
  // The truncate flag is given as well, to show that the exclusive check comes before the file is
  // emptied.
  EXPECT_LT(sceIoOpen("ms0:/a", kIoWriteOnly | kIoCreate | kIoTruncate | kIoExclusive, 0777), 0);
  EXPECT_EQ(ReadFile(stick + "/a").size(), 6u) << "an exclusive open leaves the file alone";
  EXPECT_EQ(sceIoRemove("ms0:/a"), 0);
  EXPECT_LT(sceIoRemove("ms0:/a"), 0);
  EXPECT_LT(sceIoOpen("ms0:/a", kIoReadOnly, 0777), 0);
}

// Each kind of fault at call 2 of open, write, write, close; the calls are
// counted and named from the moment the fault is set.
TEST_F(KernelSimTest, PlannedFaultsStrikeAtTheirCall) {
  using kernel_sim::FileFault;
  const struct {
    const char* name;
    FileFault::Kind kind;
    int shortBytes;
    int secondWrite;      // result of the write at call 2
    int close;            // 0 or below 0
    const char* content;  // the file afterwards
  } cases[] = {
      {"no fault", FileFault::kNone, 0, 3, 0, "abcdef"},
      {"failed write", FileFault::kFailCall, 0, -1, 0, "abc"},
      {"short write", FileFault::kShortWrite, 1, 1, 0, "abcd"},
      {"stick full", FileFault::kStickFull, 1, 1, 0, "abcd"},
      {"pulled stick", FileFault::kPullStick, 0, -1, -1, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No limit is in force at the start of a case, so a write that falls short does so because of
    // the planned fault.
    kernel_sim::SetWriteLimit(-1);
    FileFault fault;
    fault.kind = c.kind;
    fault.call = 2;
    fault.shortBytes = c.shortBytes;
    kernel_sim::SetFileFault(fault);
    int out = sceIoOpen("ms0:/f", kIoWriteOnly | kIoCreate | kIoTruncate, 0777);
    ASSERT_GT(out, 0);
    EXPECT_EQ(sceIoWrite(out, "abc", 3), 3);
    int second = sceIoWrite(out, "def", 3);
    // The exact error code does not matter here, so any negative result is folded to -1 before the
    // comparison.
    EXPECT_EQ(second < 0 ? -1 : second, c.secondWrite);
    int closed = sceIoClose(out);
    EXPECT_EQ(closed < 0 ? -1 : 0, c.close);
    EXPECT_EQ(kernel_sim::OpenFileCount(), 0) << "a close frees its handle even when it fails";
    std::vector<uint8_t> file = ReadFile(stick + "/f");
    EXPECT_EQ(std::string(file.begin(), file.end()), c.content);
    EXPECT_EQ(kernel_sim::FileFaultStruck(), c.kind != FileFault::kNone);
    EXPECT_EQ(kernel_sim::FileCallCount(), 4);
    EXPECT_STREQ(kernel_sim::FileCallLog()[2], "sceIoWrite");
  }
  // A failed close still closes; the call after a one-off fault works.
  FileFault failClose;
  failClose.kind = FileFault::kFailCall;
  // The open is call 0, so the close is hit. The mkdir after it is call 2 and works, which also
  // shows that setting a new fault put back the stick pulled in the last case above.
  failClose.call = 1;
  kernel_sim::SetFileFault(failClose);
  int in = sceIoOpen("ms0:/f", kIoReadOnly, 0777);
  EXPECT_LT(sceIoClose(in), 0);
  EXPECT_EQ(kernel_sim::OpenFileCount(), 0);
  EXPECT_EQ(sceIoMkdir("ms0:/d", 0777), 0);

  // A pulled stick fails every call until it is back; a handle opened
  // before stays stale after that.
  FileFault pull;
  pull.kind = FileFault::kPullStick;
  // The open at call 0 succeeds and leaves a handle that the pull at call 1 then makes stale.
  pull.call = 1;
  kernel_sim::SetFileFault(pull);
  int out = sceIoOpen("ms0:/g", kIoWriteOnly | kIoCreate, 0777);
  EXPECT_LT(sceIoWrite(out, "x", 1), 0);
  EXPECT_LT(sceIoMkdir("ms0:/e", 0777), 0);
  EXPECT_LT(sceIoOpen("ms0:/f", kIoReadOnly, 0777), 0);
  uint32_t record[5] = {};
  // The call takes the address of a pointer to the record, not the record itself, hence the extra
  // variable.
  uint32_t* address = record;
  EXPECT_LT(sceIoDevctl("ms0:", kDevctlGetFreeSpace, &address, sizeof(address), nullptr, 0), 0);
  kernel_sim::ReinsertStick();
  EXPECT_LT(sceIoWrite(out, "x", 1), 0);
  // A stale handle still counts as open until it is closed. Its close reports an error but gives
  // the handle back.
  EXPECT_EQ(kernel_sim::OpenFileCount(), 1);
  EXPECT_LT(sceIoClose(out), 0);
  EXPECT_EQ(kernel_sim::OpenFileCount(), 0);
  EXPECT_EQ(sceIoMkdir("ms0:/e", 0777), 0);
}

// The hook fires on the close, so the size is the whole 3 + 2 = 5 bytes rather than that of one
// write. The path is the ms0: path the caller used, not the folder on the desktop.
TEST_F(KernelSimTest, ClosingAWrittenFileReportsItsPathAndSize) {
  std::vector<std::pair<std::string, uint64_t>> closed;
  kernel_sim::SetFileClosedHook([&](const std::string& path, uint64_t size) {
    closed.emplace_back(path, size);
  });
  int out = sceIoOpen("ms0:/shot.bmp", kIoWriteOnly | kIoCreate | kIoTruncate, 0777);
  sceIoWrite(out, "abc", 3);
  sceIoWrite(out, "de", 2);
  sceIoClose(out);
  int in = sceIoOpen("ms0:/shot.bmp", kIoReadOnly, 0777);
  sceIoClose(in);  // a read handle is not a capture
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].first, "ms0:/shot.bmp");
  EXPECT_EQ(closed[0].second, 5u);
}

// Free space has no single field: the caller multiplies words 2, 3 and 4 of the record, and the
// simulator has to split the set value into factors that fit 32 bits.
TEST_F(KernelSimTest, FreeSpaceRecordMultipliesToTheSetValue) {
  const struct {
    uint64_t set;
    uint64_t reported;
  } cases[] = {
      {0, 0},
      {409600, 409600},
      {409601, 409601},
      {0xFFFFFFFFull, 0xFFFFFFFFull},
      {1ull << 32, 1ull << 32},
      {5ull << 30, 5ull << 30},
      {(1ull << 40) + 512, (1ull << 40) + 512},
      {(1ull << 33) + 1, 1ull << 33},  // beyond 4 GiB: the nearest lower even count
  };
  for (const auto& c : cases) {
    kernel_sim::SetFreeSpace(c.set);
    uint32_t record[5] = {};
    uint32_t* address = record;
    ASSERT_EQ(sceIoDevctl("ms0:", kDevctlGetFreeSpace, &address, sizeof(address), nullptr, 0), 0);
    // The first factor is widened before multiplying. In 32 bits a product of 1 << 32 would wrap
    // to 0.
    uint64_t product = uint64_t(record[2]) * record[3] * record[4];
    EXPECT_EQ(product, c.reported) << "set " << c.set;
  }
  uint32_t* none = nullptr;
  // An unknown command must fail.
  EXPECT_LT(sceIoDevctl("ms0:", 0x1234, &none, sizeof(none), nullptr, 0), 0);
}

TEST_F(KernelSimTest, DisplayReportsTheShownBufferFormatAndWidth) {
  // This offset leaves 4,096 bytes, while even a two-byte format needs 512 * 272 * 2 = 278,528.
  EXPECT_FALSE(kernel_sim::SetFrameBufferOffset(kernel_sim::kVideoMemorySize - 0x1000))
      << "a buffer must fit inside video memory";
  // 0x88000 is 512 * 272 * 4, so this buffer starts right after a four-byte one placed at offset
  // 0.
  EXPECT_TRUE(kernel_sim::SetFrameBufferOffset(0x88000));
  kernel_sim::SetPixelFormat(1);
  void* address = nullptr;
  int width = 0, format = -1, scratch = 0;
  sceDisplayGetFrameBuf(&address, &width, &format, &scratch);
  EXPECT_EQ(address, kernel_sim::VideoMemory() + 0x88000);
  EXPECT_EQ(width, 512);
  EXPECT_EQ(format, 1);
  kernel_sim::SetNoFrameBuffer(true);
  sceDisplayGetFrameBuf(&address, &width, &format, &scratch);
  EXPECT_EQ(address, nullptr);
}

TEST_F(KernelSimTest, ButtonReadsCallTheHookFirst) {
  int calls = 0;
  // The hook runs before the buttons are sampled, so what it sets on the second read is already
  // seen by that read. This lets a test press a button at an exact read.
  kernel_sim::SetButtonReadHook([&] { kernel_sim::SetButtons(++calls == 2 ? 0x00800000 : 0); });
  CtrlRecord record;
  sceCtrlPeekBufferPositive(&record, 1);
  EXPECT_EQ(record.buttons, 0u);
  sceCtrlPeekBufferPositive(&record, 1);
  EXPECT_EQ(record.buttons, 0x00800000u);
  EXPECT_EQ(kernel_sim::ButtonReadCount(), 2);
}

// The standard library's generator is the reference. A state holds 624 words, so a shorter run
// would leave the later refills unchecked.
TEST_F(KernelSimTest, Mt19937MatchesTheStandardGenerator) {
  for (uint32_t seed : {0u, 1u, 5489u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    Mt19937Context context;
    sceKernelUtilsMt19937Init(&context, seed);
    std::mt19937 reference(seed);
    for (int i = 0; i < 2000; ++i) {  // across three refills of the state
      ASSERT_EQ(sceKernelUtilsMt19937UInt(&context), reference()) << "seed " << seed << " draw " << i;
    }
  }
}

// The override wins over the seed passed in, and LastSeedUsed reports the seed that took effect.
// Once it is cleared, the caller's 99 counts again.
TEST_F(KernelSimTest, SeedOverrideReplacesTheModulesSeed) {
  kernel_sim::SetSeedOverride(1234);
  Mt19937Context context;
  sceKernelUtilsMt19937Init(&context, 99);
  EXPECT_EQ(kernel_sim::LastSeedUsed(), 1234u);
  EXPECT_EQ(sceKernelUtilsMt19937UInt(&context), std::mt19937(1234)());
  kernel_sim::ClearSeedOverride();
  sceKernelUtilsMt19937Init(&context, 99);
  EXPECT_EQ(kernel_sim::LastSeedUsed(), 99u);
}

// Block ids may be 0, unlike file handles, so success is tested with >= 0. After the free, the id
// is dead: a second free fails and its head address is null.
TEST_F(KernelSimTest, MemoryBlocksAreHeldUntilFreed) {
  int a = sceKernelAllocPartitionMemory(1, "inibuffer", kAllocLow, 5121, nullptr);
  ASSERT_GE(a, 0);
  EXPECT_EQ(kernel_sim::LastAllocation().name, "inibuffer");
  uint8_t* head = static_cast<uint8_t*>(sceKernelGetBlockHeadAddr(a));
  ASSERT_NE(head, nullptr);
  memset(head, 0, 5121);
  EXPECT_EQ(kernel_sim::HeldMemoryBlocks(), 1);
  EXPECT_EQ(sceKernelFreePartitionMemory(a), 0);
  EXPECT_EQ(kernel_sim::HeldMemoryBlocks(), 0);
  EXPECT_LT(sceKernelFreePartitionMemory(a), 0);
  EXPECT_EQ(sceKernelGetBlockHeadAddr(a), nullptr);

  // A gigabyte is refused by size, and the small block after it by the forced failure. Neither may
  // leave a block counted as held.
  EXPECT_LT(sceKernelAllocPartitionMemory(1, "big", kAllocLow, 1u << 30, nullptr), 0);
  kernel_sim::SetAllocationFailure(true);
  EXPECT_LT(sceKernelAllocPartitionMemory(1, "x", kAllocLow, 16, nullptr), 0);
  EXPECT_EQ(kernel_sim::HeldMemoryBlocks(), 0);
}

// A block and a file are left open on purpose, so that Reset has to release them itself. The stick
// root is cleared too, so ms0: paths need a new root after a reset.
TEST_F(KernelSimTest, ResetReturnsToTheStartState) {
  kernel_sim::SetButtons(7);
  kernel_sim::SetPixelFormat(0);
  kernel_sim::VideoMemory()[100] = 9;
  sceKernelAllocPartitionMemory(1, "x", kAllocLow, 16, nullptr);
  sceIoOpen("ms0:/open", kIoWriteOnly | kIoCreate, 0777);
  kernel_sim::Reset();
  int format = -1, width = 0, scratch = 0;
  void* address = nullptr;
  sceDisplayGetFrameBuf(&address, &width, &format, &scratch);
  EXPECT_EQ(format, 3);
  EXPECT_EQ(address, kernel_sim::VideoMemory());
  EXPECT_EQ(kernel_sim::Buttons(), 0u);
  EXPECT_EQ(kernel_sim::VideoMemory()[100], 0);
  EXPECT_EQ(kernel_sim::HeldMemoryBlocks(), 0);
  EXPECT_EQ(kernel_sim::OpenFileCount(), 0);
  EXPECT_TRUE(kernel_sim::MemoryStickRoot().empty());
}

}  // namespace
