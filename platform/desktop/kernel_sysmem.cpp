// SysMemForKernel on the desktop: a few fixed blocks.
#include <string.h>

#include <string>

#include "platform/desktop/kernel_sim.h"
#include "platform/desktop/kernel_sim_parts.h"
#include "platform/psp_kernel.h"

namespace kernel_sim {
namespace {

// Block ids are the slot index plus this base, so no id is 0 or negative.
const int kFirstBlockId = 0x100;
const char kDefaultLeftovers[] = "\xA5";

// Backing store for the blocks: slot n owns the kMemoryBlockCapacity bytes from n *
// kMemoryBlockCapacity on, and the fill and the head address below both compute it that way.
alignas(16) uint8_t gPool[kMemoryBlockPoolSize];

struct SysMemState {
  bool held[kMemoryBlockCount] = {};
  bool failAll = false;
  std::string leftovers = kDefaultLeftovers;
  AllocationRequest last;
};

SysMemState& SysMem() {
  static SysMemState state;
  return state;
}

// Gives -1 for an id out of range and for a block that is not held. Id 0x102 means slot 2, but
// only while held[2] is true.
int SlotOf(int block) {
  int slot = block - kFirstBlockId;
  if (slot < 0 || slot >= kMemoryBlockCount || !SysMem().held[slot]) return -1;
  return slot;
}

}  // namespace

void ResetSysMem() {
  SysMem() = SysMemState();
  memset(gPool, 0, sizeof(gPool));
}

void SetAllocationFailure(bool fail) { SysMem().failAll = fail; }
// Empty text falls back to the default, because the fill takes an index modulo the text's length,
// which must not be 0.
void SetBlockLeftovers(const std::string& text) {
  SysMem().leftovers = text.empty() ? std::string(kDefaultLeftovers) : text;
}

int HeldMemoryBlocks() {
  int count = 0;
  for (bool held : SysMem().held) count += held;
  return count;
}

const AllocationRequest& LastAllocation() { return SysMem().last; }
uint8_t* MemoryBlockPool() { return gPool; }

}  // namespace kernel_sim

using namespace kernel_sim;

extern "C" int sceKernelAllocPartitionMemory(int partition, const char* name, int type,
                                             unsigned int size, void* address) {
  (void)address;
  SysMemState& sysmem = SysMem();
  // Recorded before the checks, so refused requests show up in LastAllocation too.
  sysmem.last = AllocationRequest{partition, name ? name : "", type, size};
  if (sysmem.failAll || size == 0 || size > kMemoryBlockCapacity) return kErrorNoMemory;
  // The lowest free slot wins: with 0x100 and 0x101 held, freeing 0x100 makes the next request
  // return 0x100 again.
  for (int slot = 0; slot < kMemoryBlockCount; ++slot) {
    if (!sysmem.held[slot]) {
      sysmem.held[slot] = true;
      // A fresh block holds leftovers, as kernel memory does.
      uint8_t* head = gPool + static_cast<size_t>(slot) * kMemoryBlockCapacity;
      const std::string& text = sysmem.leftovers;
      // Fills the whole slot, not just the size asked for, repeating the text: "abc" gives abcabc
      // and so on.
      for (uint32_t i = 0; i < kMemoryBlockCapacity; ++i) head[i] = text[i % text.size()];
      return kFirstBlockId + slot;
    }
  }
  return kErrorNoMemory;
}

extern "C" void* sceKernelGetBlockHeadAddr(int block) {
  int slot = SlotOf(block);
  return slot < 0 ? nullptr : gPool + static_cast<size_t>(slot) * kMemoryBlockCapacity;
}

extern "C" int sceKernelFreePartitionMemory(int block) {
  int slot = SlotOf(block);
  if (slot < 0) return kErrorUnknownBlock;
  SysMem().held[slot] = false;
  return 0;
}
