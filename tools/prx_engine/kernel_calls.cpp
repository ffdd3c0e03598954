// The kernel as the emulated module sees it: one handler per imported
// function, each taking its arguments from the CPU registers, turning guest
// addresses into host pointers and calling the desktop kernel. The string
// functions of SysclibForKernel work on guest memory directly.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/desktop/kernel_sim.h"
#include "platform/desktop/kernel_sim_threads.h"
#include "platform/psp_kernel.h"
#include "tools/printable_text.h"
#include "tools/prx_engine/prx_machine.h"

using Machine = PrxEngine::Machine;

namespace {

// The alignment the handheld's CPU needs for a value of type T (bytes and
// untyped memory: none).
template <typename T>
constexpr uint32_t AlignmentOf() {
  return alignof(T);
}
// void has no alignof, so both forms need a specialisation. It lets the buffers of sceIoRead and
// sceIoWrite start at any byte.
template <>
constexpr uint32_t AlignmentOf<void>() {
  return 1;
}
template <>
constexpr uint32_t AlignmentOf<const void>() {
  return 1;
}

// Host pointer for a guest address a call was given: null stays null, an
// address outside guest memory stops the run, and so does an address the
// kernel could not use for its type (a word at an odd address faults there).
template <typename T>
T* In(Machine& m, const char* call, uint32_t address, uint32_t length) {
  // Null can mean two things to the caller: the guest passed null, or the address was refused.
  // Only m.failure tells them apart, so it has to be tested before a null result is taken as the
  // guest's own.
  if (address == 0) return nullptr;
  if (address % AlignmentOf<T>() != 0) {
    m.Fail(std::string(call) + ": the module passed a misaligned address (0x" + [&] {
      char hex[16];
      snprintf(hex, sizeof hex, "%08X", address);
      return std::string(hex);
    }() + ")");
    return nullptr;
  }
  uint8_t* p = m.Host(address, length);
  if (!p) m.BadPointer(call, address);
  return reinterpret_cast<T*>(p);
}

// The same for a place the kernel function writes or reads without looking
// for null first: null stops the run too.
template <typename T>
T* Needed(Machine& m, const char* call, uint32_t address, uint32_t length) {
  if (address == 0) {
    m.BadPointer(call, address);
    return nullptr;
  }
  return In<T>(m, call, address, length);
}

// Same contract as In, for text: a null result with m.failure empty means that the guest passed
// null.
const char* InString(Machine& m, const char* call, uint32_t address) {
  if (address == 0) return nullptr;
  const char* s = m.String(address);
  if (!s) m.BadPointer(call, address);
  return s;
}

// ---------------------------------------------------------------------------
// sceDisplay_driver

uint32_t Serve_sceDisplayGetFrameBuf(Machine& m) {
  const char* call = "sceDisplayGetFrameBuf";
  uint32_t* address = In<uint32_t>(m, call, m.Arg(0), 4);
  int* width = In<int>(m, call, m.Arg(1), 4);
  int* format = In<int>(m, call, m.Arg(2), 4);
  int* scratch = In<int>(m, call, m.Arg(3), 4);
  // One test after all conversions covers the four pointers. Without it a refused address would
  // reach the kernel as null, as if the module had left that output out.
  if (!m.failure.empty()) return 0;
  // The span opened here is closed by sceKernelDelayThread; in between, sceIoWrite counts its
  // calls in it.
  m.OpenSpan();
  // The kernel stores a host pointer, which can be wider than the guest's 32-bit word, so it goes
  // into a local and is translated before the guest sees it.
  void* host = nullptr;
  int result = sceDisplayGetFrameBuf(&host, width, format, scratch);
  if (address) {
    // The desktop kernel's frame buffer lies in its video memory, which the
    // guest sees at 0x04000000.
    uint8_t* video = kernel_sim::VideoMemory();
    // The offset within video memory is the same on both sides: a buffer 0x88000 bytes in becomes
    // 0x04088000 for the guest.
    uint8_t* p = static_cast<uint8_t*>(host);
    if (p == nullptr) {
      *address = 0;
    } else if (p >= video && p < video + kernel_sim::kVideoMemorySize) {
      *address = PrxEngine::kVideoMemory + (uint32_t)(p - video);
    } else {
      m.Fail("sceDisplayGetFrameBuf: the frame buffer lies outside video memory");
    }
  }
  return (uint32_t)result;
}

// ---------------------------------------------------------------------------
// sceCtrl_driver

uint32_t Serve_sceCtrlPeekBufferPositive(Machine& m) {
  int count = (int)m.Arg(1);
  // Tested before the multiplication below, so the length can neither overflow nor come from a
  // negative count.
  if (count < 0 || count > 64) {
    m.Fail("sceCtrlPeekBufferPositive: count " + std::to_string(count) + " out of range");
    return 0;
  }
  uint32_t length = (uint32_t)count * sizeof(CtrlRecord);
  // A null buffer is accepted only for a count of 0, where there is no record to store.
  CtrlRecord* records = count > 0 ? Needed<CtrlRecord>(m, "sceCtrlPeekBufferPositive", m.Arg(0), length)
                                  : In<CtrlRecord>(m, "sceCtrlPeekBufferPositive", m.Arg(0), length);
  if (!m.failure.empty()) return 0;
  return (uint32_t)sceCtrlPeekBufferPositive(records, count);
}

// ---------------------------------------------------------------------------
// IoFileMgrForKernel

uint32_t Serve_sceIoOpen(Machine& m) {
  const char* path = InString(m, "sceIoOpen", m.Arg(0));
  if (!m.failure.empty()) return 0;
  int flags = (int)m.Arg(1);
  int fd = sceIoOpen(path, flags, (int)m.Arg(2));
  // Noted after the call because the note needs the descriptor. The result is not tested, so an
  // open that failed is noted too, with the value the kernel returned.
  if (path && (flags & kIoWriteOnly)) m.NoteWriteOpen(path, fd);
  return (uint32_t)fd;
}

uint32_t Serve_sceIoRead(Machine& m) {
  int size = (int)m.Arg(2);
  // A negative size is left to the kernel to answer, with no buffer. Converted to unsigned, -1
  // would be a length of 4294967295 and stop the run at the range check instead.
  if (size < 0) return (uint32_t)sceIoRead((int)m.Arg(0), nullptr, size);
  void* data = In<void>(m, "sceIoRead", m.Arg(1), (uint32_t)size);
  if (!m.failure.empty()) return 0;
  return (uint32_t)sceIoRead((int)m.Arg(0), data, size);
}

uint32_t Serve_sceIoWrite(Machine& m) {
  // Counted before the arguments are checked, so a write that is refused or fails counts as well.
  if (m.spanOpen) m.span.writes++;
  int size = (int)m.Arg(2);
  if (size < 0) return (uint32_t)sceIoWrite((int)m.Arg(0), nullptr, size);
  const void* data = In<const void>(m, "sceIoWrite", m.Arg(1), (uint32_t)size);
  if (!m.failure.empty()) return 0;
  return (uint32_t)sceIoWrite((int)m.Arg(0), data, size);
}

uint32_t Serve_sceIoClose(Machine& m) {
  // Noted first, while the descriptor still belongs to the open file.
  m.NoteClose((int)m.Arg(0));
  return (uint32_t)sceIoClose((int)m.Arg(0));
}

uint32_t Serve_sceIoLseek32(Machine& m) {
  return (uint32_t)sceIoLseek32((int)m.Arg(0), (int)m.Arg(1), (int)m.Arg(2));
}

uint32_t Serve_sceIoRemove(Machine& m) {
  const char* path = InString(m, "sceIoRemove", m.Arg(0));
  if (!m.failure.empty()) return 0;
  return (uint32_t)sceIoRemove(path);
}

uint32_t Serve_sceIoMkdir(Machine& m) {
  const char* path = InString(m, "sceIoMkdir", m.Arg(0));
  if (!m.failure.empty()) return 0;
  return (uint32_t)sceIoMkdir(path, (int)m.Arg(1));
}

uint32_t Serve_sceIoDevctl(Machine& m) {
  const char* call = "sceIoDevctl";
  const char* device = InString(m, call, m.Arg(0));
  unsigned int command = m.Arg(1);
  int inputLength = (int)m.Arg(3);
  int outputLength = (int)m.Arg(5);
  // A length of 0 or less is checked as 0 bytes but passed on unchanged below, so the kernel still
  // sees what the module gave.
  uint8_t* input = In<uint8_t>(m, call, m.Arg(2), inputLength > 0 ? (uint32_t)inputLength : 0);
  uint8_t* output = In<uint8_t>(m, call, m.Arg(4), outputLength > 0 ? (uint32_t)outputLength : 0);
  if (!m.failure.empty()) return 0;
  if (command == kDevctlGetFreeSpace && input && inputLength >= 4) {
    // The input holds the guest address of the five-word record; the
    // desktop kernel takes a host address there.
    uint32_t recordAddress;
    // Copied bytewise because input was converted as uint8_t and may lie at an odd address.
    memcpy(&recordAddress, input, 4);
    uint32_t* record = In<uint32_t>(m, call, recordAddress, 5 * 4);
    if (!m.failure.empty()) return 0;
    // The kernel gets the address of a host pointer in place of the guest's input. inputLength
    // still states the size the module passed, not that of the host pointer.
    return (uint32_t)sceIoDevctl(device, command, &record, inputLength, output, outputLength);
  }
  return (uint32_t)sceIoDevctl(device, command, input, inputLength, output, outputLength);
}

// ---------------------------------------------------------------------------
// UtilsForKernel

uint32_t Serve_sceKernelUtilsMt19937Init(Machine& m) {
  // The generator's state lives in guest memory and the desktop kernel works on it in place, so
  // Mt19937Context must fit the room the module reserved for it.
  Mt19937Context* context =
      Needed<Mt19937Context>(m, "sceKernelUtilsMt19937Init", m.Arg(0), sizeof(Mt19937Context));
  if (!m.failure.empty()) return 0;
  return (uint32_t)sceKernelUtilsMt19937Init(context, m.Arg(1));
}

uint32_t Serve_sceKernelUtilsMt19937UInt(Machine& m) {
  Mt19937Context* context =
      Needed<Mt19937Context>(m, "sceKernelUtilsMt19937UInt", m.Arg(0), sizeof(Mt19937Context));
  if (!m.failure.empty()) return 0;
  return sceKernelUtilsMt19937UInt(context);
}

// ---------------------------------------------------------------------------
// ThreadManForKernel

uint32_t Serve_sceKernelCreateThread(Machine& m) {
  const char* name = InString(m, "sceKernelCreateThread", m.Arg(0));
  if (!m.failure.empty()) return 0;
  // The entry stays a guest address; the starter hook hands it back.
  return (uint32_t)kernel_sim::CreateThread(name, m.Arg(1), (int)m.Arg(2), (int)m.Arg(3), m.Arg(4));
}

uint32_t Serve_sceKernelStartThread(Machine& m) {
  // The argument pointer is passed on as a plain number, untranslated like the entry in
  // sceKernelCreateThread, since it is emulated code that will use it.
  return (uint32_t)kernel_sim::StartThread((int)m.Arg(0), m.Arg(1), m.Arg(2));
}

uint32_t Serve_sceKernelGetThreadId(Machine&) { return (uint32_t)sceKernelGetThreadId(); }

uint32_t Serve_sceKernelGetThreadmanIdList(Machine& m) {
  const char* call = "sceKernelGetThreadmanIdList";
  int capacity = (int)m.Arg(2);
  // The list is checked for its full capacity, 4 bytes per id, before the kernel fills any of it;
  // a negative capacity is checked as 0 and passed on as it is.
  int* ids = In<int>(m, call, m.Arg(1), capacity > 0 ? (uint32_t)capacity * 4 : 0);
  int* count = In<int>(m, call, m.Arg(3), 4);
  if (!m.failure.empty()) return 0;
  return (uint32_t)sceKernelGetThreadmanIdList((int)m.Arg(0), ids, capacity, count);
}

uint32_t Serve_sceKernelSuspendThread(Machine& m) {
  return (uint32_t)sceKernelSuspendThread((int)m.Arg(0));
}

uint32_t Serve_sceKernelResumeThread(Machine& m) {
  return (uint32_t)sceKernelResumeThread((int)m.Arg(0));
}

uint32_t Serve_sceKernelDelayThread(Machine& m) {
  // Closed before the kernel call moves the clock, so the sleep itself does not fall into the
  // span.
  m.CloseSpan();
  uint64_t before = kernel_sim::ClockMicroseconds();
  uint32_t result = (uint32_t)sceKernelDelayThread(m.Arg(0));
  // The counters start again only if simulated time moved; a loop of zero-length sleeps therefore
  // cannot reset them.
  if (kernel_sim::ClockMicroseconds() != before) {  // a sleep of 0 moves nothing
    m.sinceSleep = 0;
    m.callsSinceSleep = 0;
  }
  return result;
}

// ---------------------------------------------------------------------------
// SysMemForKernel

uint32_t Serve_sceKernelAllocPartitionMemory(Machine& m) {
  const char* call = "sceKernelAllocPartitionMemory";
  const char* name = InString(m, call, m.Arg(1));
  void* address = In<void>(m, call, m.Arg(4), 4);
  if (!m.failure.empty()) return 0;
  return (uint32_t)sceKernelAllocPartitionMemory((int)m.Arg(0), name, (int)m.Arg(2), m.Arg(3),
                                                 address);
}

uint32_t Serve_sceKernelGetBlockHeadAddr(Machine& m) {
  void* host = sceKernelGetBlockHeadAddr((int)m.Arg(0));
  if (host == nullptr) return 0;
  // Guest gives 0 for a host address it cannot map. Unlike the 0 returned above for a missing
  // block, this one stops the run.
  uint32_t guest = m.Guest(host);
  if (guest == 0) m.Fail("sceKernelGetBlockHeadAddr: the block lies outside the mapped pool");
  return guest;
}

uint32_t Serve_sceKernelFreePartitionMemory(Machine& m) {
  return (uint32_t)sceKernelFreePartitionMemory((int)m.Arg(0));
}

// ---------------------------------------------------------------------------
// SysclibForKernel, on guest memory

uint32_t Serve_strstr(Machine& m) {
  const char* text = InString(m, "strstr", m.Arg(0));
  const char* word = InString(m, "strstr", m.Arg(1));
  if (!m.failure.empty() || !text || !word) return 0;
  // Searched in host memory, answered in guest terms: a match 5 bytes into the text is returned as
  // the first argument plus 5.
  const char* found = strstr(text, word);
  return found ? m.Arg(0) + (uint32_t)(found - text) : 0;
}

uint32_t Serve_strtok(Machine& m) {
  // strtokNext keeps the position between calls as a guest address, and a null first argument
  // resumes there. For "a,,b" at S with "," the first call returns S and stores S + 2; the second
  // skips the other comma, returns S + 3 and stores 0, so the third returns 0.
  uint32_t start = m.Arg(0) ? m.Arg(0) : m.strtokNext;
  const char* delimiters = InString(m, "strtok", m.Arg(1));
  if (start == 0 || !delimiters) return 0;
  // The const is cast away because strtok cuts the text in place: the delimiter after the token is
  // overwritten in guest memory.
  char* text = const_cast<char*>(InString(m, "strtok", start));
  if (!m.failure.empty()) return 0;
  size_t skip = strspn(text, delimiters);
  if (text[skip] == '\0') {
    m.strtokNext = 0;
    return 0;
  }
  char* token = text + skip;
  size_t length = strcspn(token, delimiters);
  // The token ends with the text itself. Storing the address after the terminator would make the
  // next call read beyond the string.
  if (token[length] == '\0') {
    m.strtokNext = 0;
  } else {
    token[length] = '\0';
    m.strtokNext = start + (uint32_t)(skip + length + 1);
  }
  return start + (uint32_t)skip;
}

uint32_t Serve_strtol(Machine& m) {
  const char* text = InString(m, "strtol", m.Arg(0));
  uint32_t* end = In<uint32_t>(m, "strtol", m.Arg(1), 4);
  if (!m.failure.empty()) return 0;
  if (!text) return 0;
  char* stop = nullptr;
  // strtoll, because the host's long may be 32 or 64 bits wide. The clamping below then gives the
  // same result on either: "9999999999" becomes 2147483647.
  long long value = strtoll(text, &stop, (int)m.Arg(2));
  // The handheld's long is 32 bits wide: out-of-range values saturate.
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  // stop is a host pointer, so its distance from the text is added to the guest address. If no
  // digits were found, that is the start of the text.
  if (end) *end = m.Arg(0) + (uint32_t)(stop - text);
  return (uint32_t)(int32_t)value;
}

uint32_t Serve_strcpy(Machine& m) {
  const char* source = InString(m, "strcpy", m.Arg(1));
  if (!m.failure.empty() || !source) return m.Arg(0);
  uint32_t length = (uint32_t)strlen(source) + 1;
  char* target = In<char>(m, "strcpy", m.Arg(0), length);
  if (!m.failure.empty() || !target) return m.Arg(0);
  // The length, terminator included, was taken before the copy, and memmove copes with source and
  // target overlapping.
  memmove(target, source, length);
  return m.Arg(0);
}

uint32_t Serve_strchr(Machine& m) {
  const char* text = InString(m, "strchr", m.Arg(0));
  if (!m.failure.empty() || !text) return 0;
  // Searching for 0 finds the terminator, so the result is then the address of the text's end, not
  // null.
  const char* found = strchr(text, (char)m.Arg(1));
  return found ? m.Arg(0) + (uint32_t)(found - text) : 0;
}

uint32_t Serve_memset(Machine& m) {
  uint8_t* target = In<uint8_t>(m, "memset", m.Arg(0), m.Arg(2));
  // target is null for a guest null as well as for a refused range; neither may reach the host's
  // memset.
  if (target) memset(target, (int)(m.Arg(1) & 0xFF), m.Arg(2));
  return m.Arg(0);
}

// sprintf: the conversions d, i, u, x, X, c, s and %, with flags, width and
// precision. The arguments after the format come from the argument
// registers left (a2, a3, t0 to t3). The output may not run past the end of
// the target's memory region: that stops the run instead.
const int kSprintfFirstArgument = 2;
// No guest region is larger than this: longer text cannot fit its target.
const size_t kLongestSprintfText = 16 * 1024 * 1024;
const int kArgumentRegisters = 8;

// Rebuilds each conversion as a format of its own in field, lets the host's snprintf format one
// value with it, and collects the text in out. "%03ld" with 7 becomes "%03d" and gives "007". The
// guest's target is written once at the end, when the full length is known, so a failure on the
// way leaves it untouched and the target may overlap a string argument.
uint32_t Serve_sprintf(Machine& m) {
  const char* format = InString(m, "sprintf", m.Arg(1));
  if (!m.failure.empty() || !format) return 0;
  std::string out;
  int next = kSprintfFirstArgument;
  for (const char* p = format; *p; p++) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    std::string field = "%";
    p++;
    while (*p && strchr("-+ #0", *p)) field += *p++;
    while (*p >= '0' && *p <= '9') field += *p++;
    if (*p == '.') {
      field += *p++;
      while (*p >= '0' && *p <= '9') field += *p++;
    }
    while (*p == 'l' || *p == 'h') p++;  // int and long are both 32 bits
    char conversion = *p;
    if (conversion == '%') {
      out += '%';
      continue;
    }
    // strchr also finds the terminating zero of its set, so a format that ends right after '%'
    // needs the second test; it is reported as '?'.
    if (!strchr("diuxXcs", conversion) || conversion == '\0') {
      m.Fail("sprintf: conversion '%" + PrintableText(std::string(1, conversion ? conversion : '?')) +
             "' is not supported");
      return 0;
    }
    // Two registers hold target and format, which leaves indexes 2 to 7 for values. "%%" has been
    // handled above and uses none.
    if (next == kArgumentRegisters) {
      m.Fail("sprintf: more than 6 arguments are not supported");
      return 0;
    }
    uint32_t value = m.Arg(next++);
    field += conversion;
    char piece[128];
    int n;
    if (conversion == 's') {
      const char* s = InString(m, "sprintf", value);
      if (!m.failure.empty()) return 0;
      std::string text(s ? s : "(null)");
      // A string can exceed any fixed buffer, so the first call only measures. "%5s" with "ab"
      // gives 5, and the buffer gets 6 bytes for the terminator; the limit is tested before that
      // memory is taken.
      n = snprintf(nullptr, 0, field.c_str(), text.c_str());
      if (n < 0 || (size_t)n > kLongestSprintfText) {
        m.Fail("sprintf: field too wide");
        return 0;
      }
      std::string buffer((size_t)n + 1, '\0');
      snprintf(&buffer[0], buffer.size(), field.c_str(), text.c_str());
      out.append(buffer.c_str(), (size_t)n);
      continue;
    }
    // The cast has to match the conversion, as snprintf reads its arguments by the format:
    // 0xFFFFFFFF prints as -1 with d and as 4294967295 with u.
    if (conversion == 'd' || conversion == 'i' || conversion == 'c')
      n = snprintf(piece, sizeof piece, field.c_str(), (int)(int32_t)value);
    else
      n = snprintf(piece, sizeof piece, field.c_str(), (unsigned)value);
    // n is the length the whole field needs, even if piece was too short for it. "%200d" therefore
    // stops the run rather than giving cut text.
    if (n < 0 || n >= (int)sizeof piece) {
      m.Fail("sprintf: field too wide");
      return 0;
    }
    // Appended by length, since "%c" with 0 puts a zero byte in the text that must count in the
    // result.
    out.append(piece, (size_t)n);
  }
  char* target = In<char>(m, "sprintf", m.Arg(0), (uint32_t)out.size() + 1);
  if (!m.failure.empty() || !target) return 0;
  memcpy(target, out.c_str(), out.size() + 1);
  return (uint32_t)out.size();
}

}  // namespace

const std::vector<KernelCall>& KernelCalls() {
  // Each KERNEL_FUNCTION line of the included list becomes an entry bound to Serve_ plus its name,
  // so a function listed without a handler here does not compile. The table is built on the first
  // call and then kept, which keeps pointers to its entries valid.
  static const std::vector<KernelCall> calls = {
#define KERNEL_LIBRARY(library, attribute)
#define KERNEL_FUNCTION(library, nid, name) {#library, nid, #name, &Serve_##name},
#include "platform/psp_kernel_imports.def"
#undef KERNEL_LIBRARY
#undef KERNEL_FUNCTION
  };
  return calls;
}

// Library and nid must both match. Returns a pointer into the static table, which the caller does
// not own, or null for a function that is not listed.
const KernelCall* FindKernelCall(const std::string& library, uint32_t nid) {
  for (const KernelCall& call : KernelCalls())
    if (library == call.library && nid == call.nid) return &call;
  return nullptr;
}
