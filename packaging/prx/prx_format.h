// The handheld's relocatable module file: the values a module file carries
// beyond a plain ELF32 little-endian MIPS file. Shared by the packer that
// writes it and the emulator's loader that reads it.
#pragma once

#include <stdint.h>

namespace prx {

// e_type of a relocatable handheld module.
static const uint16_t kModuleFileType = 0xFFA0;
// e_flags as the handheld's own tools set them: MIPS II, Allegrex, EABI32.
static const uint32_t kModuleFileFlags = 0x10A23001;
// Section type of the handheld's relocation sections (Elf32_Rel entries).
static const uint32_t kRelocationSectionType = 0x700000A0;
// Set in the first program header's p_paddr for a kernel-mode module; the
// rest of p_paddr is the file offset of the module information record.
static const uint32_t kKernelModeFlag = 0x80000000u;
// The module information record's attribute bit for kernel mode.
static const uint16_t kKernelModeAttribute = 0x1000;

static const char kModuleInfoSection[] = ".rodata.sceModuleInfo";

// r_info of a handheld relocation: type | place segment << 8 | base segment << 16.
inline uint32_t RelocationInfo(uint32_t type, uint32_t placeSegment, uint32_t baseSegment) {
  return type | placeSegment << 8 | baseSegment << 16;
}
inline uint32_t RelocationType(uint32_t info) { return info & 0xFF; }
inline uint32_t RelocationPlaceSegment(uint32_t info) { return (info >> 8) & 0xFF; }
inline uint32_t RelocationBaseSegment(uint32_t info) { return (info >> 16) & 0xFF; }

// Relocation types that plain C code needs.
enum : uint32_t {
  kRelocNone = 0,
  kRelocWord = 2,    // R_MIPS_32: a whole word holds an address
  kRelocJump = 4,    // R_MIPS_26: jump target, address >> 2 in the low 26 bits
  kRelocHigh = 5,    // R_MIPS_HI16: upper half, resolved with the next kRelocLow
  kRelocLow = 6,     // R_MIPS_LO16: lower half, sign-extended
  kRelocPcRelative = 10,  // R_MIPS_PC16: branch offset, never changes
};

// Module information record, 52 bytes.
struct ModuleInfoRecord {
  uint16_t attribute;
  uint8_t version[2];
  char name[28];
  uint32_t gp;
  uint32_t exportsTop;
  uint32_t exportsBottom;
  uint32_t importsTop;
  uint32_t importsBottom;
};
static_assert(sizeof(ModuleInfoRecord) == 52, "module information record is 52 bytes");

// Export table entry, 16 bytes.
struct ExportEntry {
  uint32_t name;     // 0 for the module's own table
  uint32_t flags;    // version | attribute << 16
  uint32_t counts;   // entry words | variables << 8 | functions << 16
  uint32_t entries;  // NIDs (functions, then variables), then their addresses
};
static_assert(sizeof(ExportEntry) == 16, "export entry is 16 bytes");

// Import table entry, 20 bytes.
struct ImportEntry {
  uint32_t name;    // library name
  uint32_t flags;   // version | attribute << 16
  uint32_t counts;  // entry words | variables << 8 | functions << 16
  uint32_t nids;
  uint32_t stubs;   // 8 bytes per function
};
static_assert(sizeof(ImportEntry) == 20, "import entry is 20 bytes");

inline uint32_t EntryWords(uint32_t counts) { return counts & 0xFF; }
inline uint32_t VariableCount(uint32_t counts) { return (counts >> 8) & 0xFF; }
inline uint32_t FunctionCount(uint32_t counts) { return counts >> 16; }
inline uint32_t TableAttribute(uint32_t flags) { return flags >> 16; }

// A stub as shipped: jr $ra; nop.
static const uint32_t kStubSize = 8;
static const uint32_t kStubReturn = 0x03E00008;
static const uint32_t kNop = 0x00000000;

}  // namespace prx
