/*
 * Loads a handheld module file and runs its MIPS code in the Unicorn emulator, with the kernel
 * played by host functions. Loading points every import stub at a slot of a trap page, where a
 * hook serves the call and leaves the result in $v0. Start runs module_start on a stack of its own
 * and records the thread it starts; Run then executes that thread until the stop time. Hooks and
 * kernel calls share one Machine, which holds the counters, the memory regions and the first
 * failure message, and Call turns that failure into the caller's error text. The order is Load,
 * Start, Run.
 */
#include "tools/prx_engine/prx_engine.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/desktop/kernel_sim.h"
#include "platform/desktop/kernel_sim_threads.h"
#include "tools/printable_text.h"
#include "tools/prx_engine/prx_machine.h"

using Machine = PrxEngine::Machine;

namespace {

// Guest memory map (kernel RAM is 0x88000000 and up; jumps reach within the
// module's 256 MiB region, so the trap page lies in it too).
const uint32_t kPageSize = 4096;
const uint32_t kTrapPage = 0x88700000;      // slot 0: the return address of every entry
const uint32_t kLoaderStack = 0x88600000;   // stack of module_start
const uint32_t kLoaderStackSize = 64 * 1024;
const uint32_t kThreadStackArea = 0x88400000;  // guard page, then the thread's stack
const uint32_t kBlockPool = 0x88500000;     // the kernel's memory blocks
const uint32_t kTrapSlotSize = 8;
const uint32_t kReturnSlot = kTrapPage;

// Instructions: jr $ra; nop, and j target.
const uint32_t kJumpReturn = 0x03E00008;
const uint32_t kNop = 0x00000000;
// A j instruction holds 26 bits of word address and takes the top four bits from its own location,
// so stub and slot must agree in those four bits.
const uint32_t kJumpOpcode = 0x08000000;
const uint32_t kJumpRegionMask = 0xF0000000;

// Unused stack bytes hold this pattern, so the deepest use can be read back.
const uint8_t kStackPaint = 0xA5;

// Arguments five to eight travel in $t0 to $t3, not on the stack, so an index from 0 to 7 needs
// only a register read.
const int kArgumentRegister[8] = {UC_MIPS_REG_A0, UC_MIPS_REG_A1, UC_MIPS_REG_A2, UC_MIPS_REG_A3,
                                  UC_MIPS_REG_T0, UC_MIPS_REG_T1, UC_MIPS_REG_T2, UC_MIPS_REG_T3};

// With to = 4096, 5000 becomes 8192, 4096 stays as it is and 0 stays 0.
uint32_t RoundUp(uint32_t n, uint32_t to) { return (n + to - 1) / to * to; }

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%08llX", (unsigned long long)value);
  return text;
}

// Copies bytes, so p needs no alignment.
void PutWord(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// The length test comes first because text.size() - n would wrap around for a text shorter than
// the tail.
bool EndsWith(const std::string& text, const char* tail) {
  size_t n = strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Counts the instructions of every block of the module the CPU enters (the
// trap slots stand for the kernel and are counted as kernel calls instead),
// and stops a module that has run too long without the kernel.
void OnBlock(uc_engine*, uint64_t address, uint32_t size, void* data) {
  Machine& m = *static_cast<Machine*>(data);
  // The subtraction is unsigned: an address below the trap page wraps to a huge number, so one
  // comparison checks both ends.
  if (address - kTrapPage < m.trapPage.size()) return;
  // Each MIPS32 instruction takes 4 bytes. The whole block is counted on entry, before any of it
  // has run.
  uint32_t count = size / 4;
  m.stats.instructions += count;
  m.sinceKernelCall += count;
  m.sinceSleep += count;
  // Keyed by the block's offset from the module base, so a profile doesn't depend on where the
  // module was loaded. The value adds up instructions, not entries.
  if (m.profilePath) m.profile[(uint32_t)address - m.moduleBase] += count;
  if (m.sinceKernelCall > m.kernelCallLimit) {
    m.Fail("the module ran more than " + std::to_string(m.kernelCallLimit) +
           " instructions without a kernel call; stopped at " + Hex(address));
  } else if (m.sinceSleep > m.sleepLimit) {
    m.Fail("the module ran more than " + std::to_string(m.sleepLimit) +
           " instructions without sleeping; stopped at " + Hex(address));
  }
}

// A jump into the trap page: serve the kernel call, then the slot's own
// jr $ra returns to the caller.
void OnTrap(uc_engine* uc, uint64_t address, uint32_t, void* data) {
  Machine& m = *static_cast<Machine*>(data);
  uint32_t offset = (uint32_t)(address - kTrapPage);
  // The hook fires for both instructions of a slot. Only the first, at a multiple of 8, may serve
  // the call; the nop at offset 4 would serve it twice. Offset 0 is the return slot and belongs to
  // no import.
  if (offset % kTrapSlotSize != 0 || offset == 0) return;
  // Slot 0 is taken, so imports are shifted by one: offset 16 gives index 1, the second import.
  size_t slot = offset / kTrapSlotSize - 1;
  if (slot >= m.trapCalls.size()) {
    m.Fail("jump into an unused kernel trap slot at " + Hex(address));
    return;
  }
  // Counted before the call is served; OpenSpan relies on this when it subtracts one.
  m.stats.kernelCalls++;
  m.sinceKernelCall = 0;
  if (++m.callsSinceSleep > m.callsWithoutSleepLimit) {
    // The stub is a plain jump, so $ra still holds the module's return address. The calling jal
    // sits 8 bytes before it, with its delay slot between.
    m.Fail("the module made more than " + std::to_string(m.callsWithoutSleepLimit) +
           " kernel calls without sleeping; stopped at the call from " + Hex(m.Reg(UC_MIPS_REG_RA) - 8));
    return;
  }
  uint32_t sp = m.Reg(UC_MIPS_REG_SP);
  // Calls made on the loader's stack fall outside this range and don't affect the thread's depth.
  if (sp >= m.threadStackBase && sp < m.threadStackTop && sp < m.lowestCallSp) m.lowestCallSp = sp;
  uint32_t result = m.trapCalls[slot]->serve(m);
  // Set before the slot's jr $ra executes, so the caller finds the result on return.
  m.SetReg(UC_MIPS_REG_V0, result);
  if (!m.failure.empty()) uc_emu_stop(uc);
}

// Only records the fault. Returning false makes Unicorn give up the access and end the run, and
// Call then builds the message from these fields.
bool OnInvalidMemory(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* data) {
  Machine& m = *static_cast<Machine*>(data);
  m.memoryFault = true;
  m.faultAddress = address;
  m.faultWrite = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Machine

uint32_t Machine::Reg(int reg) const {
  uint32_t value = 0;
  uc_reg_read(cpu, reg, &value);
  return value;
}

void Machine::SetReg(int reg, uint32_t value) { uc_reg_write(cpu, reg, &value); }

uint32_t Machine::Arg(int index) const { return Reg(kArgumentRegister[index]); }

// The whole range must lie in one region. The sum is done in 64 bits so that a huge length can't
// wrap: in a region of 0x1000 bytes, offset 0xFF0 with length 0x20 reaches 0x1010 and gives null.
uint8_t* Machine::Host(uint32_t address, uint32_t length) const {
  for (const GuestRegion& r : regions) {
    if (address >= r.address && address - r.address < r.size &&
        (uint64_t)(address - r.address) + length <= r.size)
      return r.host + (address - r.address);
  }
  return nullptr;
}

// Bytes from address to the end of its region, counting address itself; 0 means the address is in
// no region.
uint32_t Machine::Room(uint32_t address) const {
  for (const GuestRegion& r : regions)
    if (address >= r.address && address - r.address < r.size) return r.size - (address - r.address);
  return 0;
}

// Video memory is mapped twice over the same host bytes. The first matching region wins, so a
// pointer into it yields the kVideoMemory address, not the uncached one.
uint32_t Machine::Guest(const void* host) const {
  const uint8_t* p = static_cast<const uint8_t*>(host);
  for (const GuestRegion& r : regions)
    if (p >= r.host && p < r.host + r.size) return r.address + (uint32_t)(p - r.host);
  return 0;
}

// Returns a pointer into guest memory, not a copy. Text with no terminator before its region ends
// gives null, so callers can read the result as a C string.
const char* Machine::String(uint32_t address) const {
  uint32_t room = Room(address);
  if (room == 0) return nullptr;
  const char* text = reinterpret_cast<const char*>(Host(address, 1));
  return memchr(text, 0, room) ? text : nullptr;
}

// Keeps the first message, since later failures may just follow from it. The C++ caller goes on
// after this returns and must leave by itself.
void Machine::Fail(const std::string& message) {
  if (failure.empty()) failure = message;
  uc_emu_stop(cpu);
}

void Machine::BadPointer(const char* call, uint32_t address) {
  Fail(std::string(call) + ": the module passed an address outside its memory (" + Hex(address) +
       ")");
}

// Opening a span ends the one before it, which is how one video frame finishes when the next
// begins. The counters are snapshots: if the query is call 50, 49 is stored, and closing after
// call 60 gives 11 calls.
void Machine::OpenSpan() {
  CloseSpan();
  spanOpen = true;
  span = PrxCaptureStats();
  spanFile = 0;
  spanInstructions = stats.instructions;
  spanKernelCalls = stats.kernelCalls - 1;  // the frame-buffer query itself counts
}

void Machine::CloseSpan() {
  if (!spanOpen) return;
  spanOpen = false;
  // Any other ending counts as a video frame, and so does a span in which no file was opened.
  span.kind = EndsWith(span.path, ".bmp")   ? "screenshot"
              : EndsWith(span.path, ".gif") ? "video start"
                                            : "video frame";
  span.instructions = stats.instructions - spanInstructions;
  span.kernelCalls = stats.kernelCalls - spanKernelCalls;
  stats.captures.push_back(span);
}

void Machine::NoteWriteOpen(const char* path, int fd) {
  // The first successful open names the span; later files in the same span leave its name and
  // descriptor alone.
  if (spanOpen && span.path.empty() && fd > 0) {
    span.path = path;
    spanFile = fd;
  }
}

// Video spans stay open past the close, until the next OpenSpan or the end of Run.
void Machine::NoteClose(int fd) {
  // A screenshot's work ends with its file.
  if (spanOpen && fd == spanFile && EndsWith(span.path, ".bmp")) CloseSpan();
}

// ---------------------------------------------------------------------------
// PrxEngine

PrxEngine::PrxEngine() : machine_(new Machine) { machine_->profilePath = getenv("CAPTURE_PRX_PROFILE"); }

PrxEngine::~PrxEngine() {
  if (machine_->profilePath) {
    if (FILE* out = fopen(machine_->profilePath, "w")) {
      for (const auto& [offset, count] : machine_->profile) fprintf(out, "%x %llu\n", offset, (unsigned long long)count);
      fclose(out);
    }
  }
  // Closed while the Machine still exists, because the emulator works directly on its buffers.
  if (machine_->cpu) uc_close(machine_->cpu);
  // The hook captured a bare pointer to the Machine and must not outlive it.
  kernel_sim::SetStarterHook(nullptr);
}

const PrxRunStats& PrxEngine::Stats() const { return machine_->stats; }

bool PrxEngine::SetModuleBase(uint32_t base) {
  // The module must stay clear of the engine's own pages and within the
  // 256 MiB region its stubs jump in.
  const uint32_t low = 0x88800000, high = 0x8F000000;
  // After loading, the image is already bound and mapped at the old base, so a change is refused.
  // Unicorn maps whole pages: 0x88804000 is accepted, 0x88804100 is not.
  if (machine_->cpu || base % kPageSize != 0 || base < low || base >= high) return false;
  machine_->moduleBase = base;
  return true;
}

void PrxEngine::SetHangLimits(uint64_t withoutKernelCall, uint64_t withoutSleep, uint64_t callsWithoutSleep) {
  machine_->kernelCallLimit = withoutKernelCall;
  machine_->sleepLimit = withoutSleep;
  machine_->callsWithoutSleepLimit = callsWithoutSleep;
}

bool PrxEngine::Load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot read the module file";
    return false;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!LoadImage(file, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

static bool Map(Machine& m, uint32_t address, uint32_t size, uint8_t* host, const char* name,
                std::string* error) {
  // The guest uses the host buffer itself, without a copy, so the buffer must not be resized or
  // freed while mapped. Address and size must be multiples of the page size.
  uc_err e = uc_mem_map_ptr(m.cpu, address, size, UC_PROT_ALL, host);
  if (e != UC_ERR_OK) {
    *error = std::string("cannot map ") + name + ": " + uc_strerror(e);
    return false;
  }
  m.regions.push_back({address, size, host, name});
  return true;
}

bool PrxEngine::LoadImage(const std::vector<uint8_t>& file, std::string* error) {
  Machine& m = *machine_;
  if (m.cpu) {
    *error = "a module is already loaded";
    return false;
  }
  if (!LoadPrx(file, m.moduleBase, &m.module, error)) return false;

  // Bind every import to a trap slot; the stub becomes a jump to it.
  for (const PrxImport& import : m.module.imports) {
    const KernelCall* call = FindKernelCall(import.library, import.nid);
    if (!call) {
      // The library's name comes from the file: quoted as printable text,
      // and only its start when it is long.
      const size_t kLongestName = 64;
      *error = "imports unknown kernel function NID " + Hex(import.nid) + " of library " +
               PrintableText(import.library.substr(0, kLongestName)) +
               (import.library.size() > kLongestName ? "..." : "");
      return false;
    }
    m.trapCalls.push_back(call);
    // Computed after the push, so the first import gets slot 1, at 0x88700008, and slot 0 stays
    // free for returns.
    uint32_t slot = kTrapPage + kTrapSlotSize * (uint32_t)m.trapCalls.size();
    if ((slot & kJumpRegionMask) != (import.stub & kJumpRegionMask)) {
      *error = "the trap page is out of the stubs' jump range";
      return false;
    }
    uint8_t* stub = m.module.At(import.stub, prx::kStubSize);
    // For the slot at 0x88700008 the word address is 0x221C0002; its low 26 bits with the opcode
    // give 0x0A1C0002.
    PutWord(stub, kJumpOpcode | ((slot >> 2) & 0x03FFFFFF));
    // Fills the jump's delay slot, which executes before the jump takes effect.
    PutWord(stub + 4, kNop);
  }
  // Start uses this export without a null check and depends on this test.
  if (!m.module.FindExport(0xD632ACDB)) {
    *error = "the module exports no module_start";
    return false;
  }

  uc_err e = uc_open(UC_ARCH_MIPS, (uc_mode)(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &m.cpu);
  if (e != UC_ERR_OK) {
    *error = std::string("cannot start the MIPS emulator: ") + uc_strerror(e);
    return false;
  }
  // One slot more than there are imports, for slot 0. With 100 imports that is 808 bytes, rounded
  // up to one page.
  m.trapPage.assign(RoundUp(kTrapSlotSize * (uint32_t)(m.trapCalls.size() + 1), kPageSize), 0);
  for (size_t k = 0; k <= m.trapCalls.size(); k++) {
    PutWord(m.trapPage.data() + kTrapSlotSize * k, kJumpReturn);
    PutWord(m.trapPage.data() + kTrapSlotSize * k + 4, kNop);
  }
  m.loaderStack.assign(kLoaderStackSize, 0);
  uint8_t* video = kernel_sim::VideoMemory();
  if (!Map(m, m.moduleBase, (uint32_t)m.module.image.size(), m.module.image.data(), "the module", error) ||
      !Map(m, kTrapPage, (uint32_t)m.trapPage.size(), m.trapPage.data(), "the trap page", error) ||
      !Map(m, kLoaderStack, kLoaderStackSize, m.loaderStack.data(), "the loader's stack", error) ||
      !Map(m, kBlockPool, RoundUp(kernel_sim::kMemoryBlockPoolSize, kPageSize),
           kernel_sim::MemoryBlockPool(), "the memory block pool", error) ||
      !Map(m, kVideoMemory, kernel_sim::kVideoMemorySize, video, "video memory", error) ||
      !Map(m, kVideoMemoryUncached, kernel_sim::kVideoMemorySize, video,
           "the uncached view of video memory", error))
    return false;

  uc_hook hook;
  // A range whose begin is above its end, here 1 to 0, tells Unicorn to hook all addresses.
  uc_hook_add(m.cpu, &hook, UC_HOOK_BLOCK, (void*)OnBlock, &m, 1, 0);
  uc_hook_add(m.cpu, &hook, UC_HOOK_CODE, (void*)OnTrap, &m, kTrapPage,
              kTrapPage + m.trapPage.size() - 1);
  uc_hook_add(m.cpu, &hook, UC_HOOK_MEM_INVALID, (void*)OnInvalidMemory, &m, 1, 0);
  return true;
}

// Runs from entry with the arguments until it returns to the return slot,
// the kernel stops it, or it faults.
static bool Call(Machine& m, uint32_t entry, uint32_t a0, uint32_t a1, uint32_t stackTop,
                 const char* what, std::string* error) {
  m.SetReg(UC_MIPS_REG_A0, a0);
  m.SetReg(UC_MIPS_REG_A1, a1);
  m.SetReg(UC_MIPS_REG_SP, stackTop);
  // The same address is the stop address of uc_emu_start, so returning from the entry function
  // ends the run.
  m.SetReg(UC_MIPS_REG_RA, kReturnSlot);
  m.SetReg(UC_MIPS_REG_GP, m.module.info.gp);
  uc_err e = uc_emu_start(m.cpu, entry, kReturnSlot, 0, 0);
  // Checked first because uc_emu_stop lets uc_emu_start return UC_ERR_OK; only the message tells a
  // failure from a normal stop.
  if (!m.failure.empty()) {
    *error = m.failure;
    return false;
  }
  if (e != UC_ERR_OK || m.memoryFault) {
    uint32_t pc = m.Reg(UC_MIPS_REG_PC);
    uint32_t guard = m.threadStackBase - kPageSize;
    // A fault in the page just below the thread's stack is reported as an overflow: with the base
    // at 0x88401000, that is 0x88400000 to 0x88400FFF. A base of 0 means no thread stack exists
    // yet.
    if (m.memoryFault && m.threadStackBase && m.faultAddress >= guard &&
        m.faultAddress < m.threadStackBase) {
      *error = std::string("stack overflow in ") + what + ": " + (m.faultWrite ? "write" : "read") +
               " at " + Hex(m.faultAddress) + ", below its " + std::to_string(m.threadStackSize) +
               "-byte stack (pc " + Hex(pc) + ")";
    } else if (m.memoryFault) {
      *error = std::string(what) + ": invalid memory " + (m.faultWrite ? "write" : "access") +
               " at " + Hex(m.faultAddress) + " (pc " + Hex(pc) + ")";
    } else {
      *error = std::string(what) + ": " + uc_strerror(e) + " (pc " + Hex(pc) + ")";
    }
    return false;
  }
  return true;
}

bool PrxEngine::Start(std::string* error) {
  Machine& m = *machine_;
  if (!m.cpu || m.started) {
    *error = m.cpu ? "the module has already been started" : "no module is loaded";
    return false;
  }
  // Set before the run, so a module whose start failed can't be started again.
  m.started = true;
  Machine* machine = &m;
  // Only notes the thread's details while module_start is still running; Run executes it later.
  kernel_sim::SetStarterHook([machine](const kernel_sim::SimThread& thread) {
    // Run clears threadPending but threadId stays, so a second thread is refused then too.
    if (machine->threadPending || machine->threadId >= 0) {
      machine->Fail("the emulator runs one module thread; a second one was started");
      return;
    }
    machine->threadPending = true;
    machine->threadId = thread.id;
    machine->threadEntry = (uint32_t)thread.entry;
    machine->threadArgLength = thread.argLength;
    machine->threadArgPointer = (uint32_t)thread.argPointer;
    machine->threadStackSize = (uint32_t)thread.stackSize;
  });
  uint32_t entry = m.module.FindExport(0xD632ACDB)->address;
  if (!Call(m, entry, 0, 0, kLoaderStack + kLoaderStackSize, "module_start", error)) return false;
  m.startResult = (int)m.Reg(UC_MIPS_REG_V0);
  return true;
}

int PrxEngine::StartResult() const { return machine_->startResult; }

// True from the moment the module starts its thread until Run takes it up.
bool PrxEngine::ThreadPending() const { return machine_->threadPending;
}

bool PrxEngine::Run(uint64_t stopMicroseconds, std::string* error) {
  Machine& m = *machine_;
  if (!m.started) {
    *error = "the module has not been started";
    return false;
  }
  if (!m.threadPending) return true;  // module_start started no thread: nothing runs
  // The thread is taken up once; a later Run returns true without executing anything.
  m.threadPending = false;
  if (m.threadStackSize == 0 || m.threadStackSize > 1024 * 1024) {
    *error = "the module thread asks for a stack of " + std::to_string(m.threadStackSize) + " bytes";
    return false;
  }
  // The stack, with an unmapped guard page below it and the area above it
  // unmapped as well.
  uint32_t mapped = RoundUp(m.threadStackSize, kPageSize);
  m.threadStack.assign(mapped, kStackPaint);
  m.threadStackBase = kThreadStackArea + kPageSize;
  if (!Map(m, m.threadStackBase, mapped, m.threadStack.data(), "the thread's stack", error))
    return false;
  // The stack starts at the top of the rounded size, so a request for 5000 bytes has 8192 to use.
  uint32_t top = m.threadStackBase + mapped;
  m.threadStackTop = top;
  m.lowestCallSp = top;
  m.stats.threadStackSize = m.threadStackSize;

  Machine* machine = &m;
  // Stopping this way leaves no failure message, so Call returns true.
  kernel_sim::SetStopTime(stopMicroseconds, [machine] { uc_emu_stop(machine->cpu); });
  int runner = kernel_sim::CurrentThread();
  kernel_sim::SetCurrentThread(m.threadId);
  bool ok = Call(m, m.threadEntry, m.threadArgLength, m.threadArgPointer, top, "the module thread",
                 error);
  kernel_sim::SetCurrentThread(runner);
  // Ends the last capture, which has no following OpenSpan to close it.
  m.CloseSpan();

  // Deepest use: the lowest stack byte that no longer holds the paint, or
  // the stack pointer at a kernel call if that went lower.
  uint32_t lowest = 0;
  while (lowest < mapped && m.threadStack[lowest] == kStackPaint) lowest++;
  // The stack pointer can lie below the lowest byte written, when a frame is reserved but not
  // filled. With 8192 bytes mapped, first change at 6000 and lowest pointer at top - 2400, the
  // depths are 2192 and 2400, and 2400 is kept.
  m.stats.deepestStack = std::max(mapped - lowest, top - m.lowestCallSp);
  // The thread is expected to keep running until the stop time, so a clean return before it is an
  // error.
  if (ok && !kernel_sim::StopTimeReached()) {
    *error = "the module thread returned";
    return false;
  }
  return ok;
}
