// capture.prx as the handheld's loader and tools read it, checked from the
// file itself with a reader of its own, with readelf and with objdump.
#include <elf.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/prx/run_command.h"

namespace {

// A small reader over the whole file.
struct ModuleFile {
  std::vector<uint8_t> bytes;
  Elf32_Ehdr header;
  Elf32_Phdr segment;
  std::map<std::string, Elf32_Shdr> sections;
  std::vector<Elf32_Shdr> all;

  explicit ModuleFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    memcpy(&header, bytes.data(), sizeof header);
    memcpy(&segment, bytes.data() + header.e_phoff, sizeof segment);
    for (int i = 0; i < header.e_shnum; i++) {
      Elf32_Shdr s;
      memcpy(&s, bytes.data() + header.e_shoff + i * sizeof s, sizeof s);
      all.push_back(s);
    }
    const Elf32_Shdr& names = all[header.e_shstrndx];
    for (const Elf32_Shdr& s : all)
      sections[reinterpret_cast<const char*>(bytes.data() + names.sh_offset + s.sh_name)] = s;
  }
  // Word at a module address (addresses start at 0 in the file's segment).
  uint32_t Word(uint32_t address) const {
    uint32_t v;
    memcpy(&v, bytes.data() + segment.p_offset + address, 4);
    return v;
  }
  std::string String(uint32_t address) const {
    return reinterpret_cast<const char*>(bytes.data() + segment.p_offset + address);
  }
};

std::string Output(const std::string& command) { return RunCommand(command).output; }

struct Library {
  std::string name;
  uint16_t attribute;
  std::vector<uint32_t> nids;
};

std::vector<Library> KernelLibraries() {
  std::vector<Library> libraries;
#define KERNEL_LIBRARY(library, attribute) libraries.push_back({#library, attribute, {}});
#define KERNEL_FUNCTION(library, nid, name) libraries.back().nids.push_back(nid);
#include "platform/psp_kernel_imports.def"
#undef KERNEL_LIBRARY
#undef KERNEL_FUNCTION
  return libraries;
}

class CaptureModuleFile : public ::testing::Test {
 protected:
  ModuleFile prx{CAPTURE_PRX};
};

TEST_F(CaptureModuleFile, IsARelocatableKernelModule) {
  const Elf32_Ehdr& h = prx.header;
  EXPECT_EQ(memcmp(h.e_ident, "\x7F" "ELF\x01\x01\x01", 7), 0);
  EXPECT_EQ(h.e_type, 0xFFA0);
  EXPECT_EQ(h.e_machine, EM_MIPS);
  ASSERT_GE(h.e_phnum, 1);
  EXPECT_EQ(prx.segment.p_type, (uint32_t)PT_LOAD);
  EXPECT_EQ(prx.segment.p_vaddr, 0u);
  // The first program header's physical address: the record's file offset,
  // with the kernel-mode bit.
  ASSERT_EQ(prx.sections.count(".rodata.sceModuleInfo"), 1u);
  const Elf32_Shdr& info = prx.sections[".rodata.sceModuleInfo"];
  EXPECT_EQ(prx.segment.p_paddr, 0x80000000u | info.sh_offset);
  EXPECT_EQ(info.sh_offset, prx.segment.p_offset + info.sh_addr);

  std::string readelf = Output(std::string(READELF) + " -h " + CAPTURE_PRX + " 2>&1");
  EXPECT_TRUE(std::regex_search(readelf, std::regex("Class:\\s+ELF32"))) << readelf;
  EXPECT_TRUE(std::regex_search(readelf, std::regex("Data:\\s+2's complement, little endian"))) << readelf;
  EXPECT_TRUE(std::regex_search(readelf, std::regex("Type:.*\\(ffa0\\)"))) << readelf;
  EXPECT_TRUE(std::regex_search(readelf, std::regex("Machine:\\s+MIPS"))) << readelf;
}

TEST_F(CaptureModuleFile, ModuleInformationRecord) {
  uint32_t at = prx.sections[".rodata.sceModuleInfo"].sh_addr;
  const uint8_t* record = prx.bytes.data() + prx.segment.p_offset + at;
  EXPECT_EQ(record[0] | record[1] << 8, 0x1000);  // kernel mode
  EXPECT_EQ(record[2], 0x00);
  EXPECT_EQ(record[3], 0x01);
  char name[28] = "Capture";
  EXPECT_EQ(memcmp(record + 4, name, 28), 0) << "name field is \"Capture\" then zeros";
  // gp and the table bounds are the sections' own addresses.
  EXPECT_EQ(prx.Word(at + 36), prx.sections[".lib.ent"].sh_addr);
  EXPECT_EQ(prx.Word(at + 40), prx.sections[".lib.ent"].sh_addr + prx.sections[".lib.ent"].sh_size);
  EXPECT_EQ(prx.Word(at + 44), prx.sections[".lib.stub"].sh_addr);
  EXPECT_EQ(prx.Word(at + 48), prx.sections[".lib.stub"].sh_addr + prx.sections[".lib.stub"].sh_size);
}

TEST_F(CaptureModuleFile, ExportsModuleStartStopAndInfo) {
  const Elf32_Shdr& ent = prx.sections[".lib.ent"];
  ASSERT_EQ(ent.sh_size, 16u);
  EXPECT_EQ(prx.Word(ent.sh_addr + 0), 0u);           // no library name
  EXPECT_EQ(prx.Word(ent.sh_addr + 4), 0x80000000u);  // attribute 0x8000, version 0
  EXPECT_EQ(prx.Word(ent.sh_addr + 8), 4u | 1u << 8 | 2u << 16);
  uint32_t table = prx.Word(ent.sh_addr + 12);
  EXPECT_EQ(prx.Word(table + 0), 0xD632ACDBu);
  EXPECT_EQ(prx.Word(table + 4), 0xCEE8593Cu);
  EXPECT_EQ(prx.Word(table + 8), 0xF01D73A7u);
  EXPECT_EQ(prx.Word(table + 12), prx.header.e_entry);  // module_start
  EXPECT_EQ(prx.Word(table + 20), prx.sections[".rodata.sceModuleInfo"].sh_addr);
}

TEST_F(CaptureModuleFile, ImportsEveryKernelLibraryFromTheNidTable) {
  const Elf32_Shdr& stub = prx.sections[".lib.stub"];
  std::vector<Library> libraries = KernelLibraries();
  ASSERT_EQ(libraries.size(), 7u);
  ASSERT_EQ(stub.sh_size, 20u * libraries.size());
  for (size_t i = 0; i < libraries.size(); i++) {
    const Library& lib = libraries[i];
    uint32_t entry = stub.sh_addr + 20 * (uint32_t)i;
    SCOPED_TRACE(lib.name);
    EXPECT_EQ(prx.String(prx.Word(entry)), lib.name);
    uint16_t expectedAttribute = lib.name == "UtilsForKernel" ? 0x0009 : 0x0001;
    EXPECT_EQ(lib.attribute, expectedAttribute);
    EXPECT_EQ(prx.Word(entry + 4), (uint32_t)expectedAttribute << 16);  // version 0
    EXPECT_EQ(prx.Word(entry + 8), 5u | (uint32_t)lib.nids.size() << 16);
    for (size_t k = 0; k < lib.nids.size(); k++) {
      EXPECT_EQ(prx.Word(prx.Word(entry + 12) + 4 * (uint32_t)k), lib.nids[k]);
      uint32_t at = prx.Word(entry + 16) + 8 * (uint32_t)k;
      EXPECT_EQ(prx.Word(at), 0x03E00008u) << "stub " << k << ": jr $ra";
      EXPECT_EQ(prx.Word(at + 4), 0u) << "stub " << k << ": nop";
    }
  }
  // A few identifiers as the kernel publishes them.
  EXPECT_EQ(libraries[2].name, "IoFileMgrForKernel");
  EXPECT_EQ(libraries[2].nids[0], 0x109F50BCu);  // sceIoOpen
  EXPECT_EQ(libraries[4].nids[0], 0x446D8DE6u);  // sceKernelCreateThread
}

TEST_F(CaptureModuleFile, RelocationsInTheHandheldsForm) {
  std::set<uint32_t> relocatedWords;
  int count = 0;
  for (const Elf32_Shdr& s : prx.all) {
    EXPECT_NE(s.sh_type, (uint32_t)SHT_REL);
    EXPECT_NE(s.sh_type, (uint32_t)SHT_RELA);
    if (s.sh_type != 0x700000A0) continue;
    for (uint32_t at = 0; at < s.sh_size; at += 8) {
      Elf32_Rel rel;
      memcpy(&rel, prx.bytes.data() + s.sh_offset + at, sizeof rel);
      uint32_t type = rel.r_info & 0xFF;
      EXPECT_TRUE(type == 2 || type == 4 || type == 5 || type == 6) << "type " << type;
      EXPECT_EQ(rel.r_info >> 8, 0u) << "one segment: both segment indexes are 0";
      EXPECT_LT(rel.r_offset, prx.segment.p_filesz);
      if (type == 2) relocatedWords.insert(rel.r_offset);
      count++;
    }
  }
  EXPECT_GT(count, 100);
  // Every address in the record and the tables moves with the module.
  uint32_t info = prx.sections[".rodata.sceModuleInfo"].sh_addr;
  for (uint32_t field = 32; field <= 48; field += 4) EXPECT_TRUE(relocatedWords.count(info + field)) << field;
  uint32_t stub = prx.sections[".lib.stub"].sh_addr;
  for (uint32_t entry = 0; entry < prx.sections[".lib.stub"].sh_size; entry += 20) {
    EXPECT_TRUE(relocatedWords.count(stub + entry));       // name
    EXPECT_TRUE(relocatedWords.count(stub + entry + 12));  // NIDs
    EXPECT_TRUE(relocatedWords.count(stub + entry + 16));  // stubs
  }
}

// Every instruction is one the handheld's CPU runs: the MIPS II integer
// set, without 64-bit, FPU or trap instructions. The file's flags name the
// handheld's CPU, whose number binutils gives to another (64-bit) machine, so
// the listing is asked for as MIPS II: an encoding outside it shows as ".word".
TEST_F(CaptureModuleFile, InstructionsAreMips2IntegerOnly) {
  static const std::set<std::string> allowed = {
      "add", "addu", "addi", "addiu", "sub", "subu", "and", "andi", "or", "ori", "xor", "xori",
      "nor", "slt", "sltu", "slti", "sltiu", "sll", "srl", "sra", "sllv", "srlv", "srav", "lui",
      "mult", "multu", "div", "divu", "mfhi", "mflo", "mthi", "mtlo", "j", "jal", "jr", "jalr",
      "beq", "bne", "blez", "bgtz", "bltz", "bgez", "bltzal", "bgezal", "beql", "bnel", "blezl",
      "bgtzl", "bltzl", "bgezl", "lb", "lbu", "lh", "lhu", "lw", "lwl", "lwr", "sb", "sh", "sw",
      "swl", "swr", "sync", "syscall", "nop", "negu" /* subu rd, zero, rt */};
  std::string listing = Output(std::string(OBJDUMP) + " -d -m mips:6000 -M no-aliases " + CAPTURE_PRX);
  std::regex line("^\\s*[0-9a-f]+:\\t[0-9a-f]{8} \\t([a-z0-9.]+)");
  int instructions = 0;
  std::set<std::string> refused;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::smatch m;
    std::string text = listing.substr(start, end - start);
    if (std::regex_search(text, m, line)) {
      instructions++;
      if (!allowed.count(m[1])) refused.insert(m[1]);
    }
    start = end + 1;
  }
  EXPECT_GT(instructions, 1000);
  EXPECT_TRUE(refused.empty()) << "not MIPS II integer: " << *refused.begin();
}

// The kernel takes a fifth and sixth argument in t0 and t1. Before each call
// of these functions the linked module sets both (attributes 0 and no
// options; no output address and length 0).
TEST(CaptureModuleCalls, FifthAndSixthArgumentsGoInT0AndT1) {
  std::string listing = Output(std::string(OBJDUMP) + " -d " + CAPTURE_ELF);
  struct Call {
    const char* name;
    std::vector<const char*> registers;
  };
  const Call calls[] = {{"sceKernelCreateThread", {"t0", "t1"}},
                        {"sceIoDevctl", {"t0", "t1"}},
                        {"sceKernelAllocPartitionMemory", {"t0"}}};
  for (const Call& call : calls) {
    std::regex jal(std::string("jal\\s+[0-9a-f]+ <") + call.name + ">");
    std::vector<std::string> lines;
    size_t start = 0;
    int found = 0;
    while (start < listing.size()) {
      size_t end = listing.find('\n', start);
      if (end == std::string::npos) end = listing.size();
      lines.push_back(listing.substr(start, end - start));
      start = end + 1;
      if (!std::regex_search(lines.back(), jal)) continue;
      found++;
      // The call's block: up to 12 instructions before it and its delay slot.
      std::string window;
      for (size_t k = lines.size() > 13 ? lines.size() - 13 : 0; k < lines.size(); k++) window += lines[k] + "\n";
      end = listing.find('\n', start);
      window += listing.substr(start, end - start);
      for (const char* reg : call.registers) {
        std::regex sets(std::string("\\t[a-z]+\\t") + reg + ",");
        EXPECT_TRUE(std::regex_search(window, sets)) << call.name << " does not set " << reg << ":\n" << window;
      }
    }
    EXPECT_GT(found, 0) << call.name;
  }
}

}  // namespace
