// The packer turns the linked module into the module file, and refuses a
// linked module that the handheld could not load correctly.
#include <elf.h>
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "packaging/prx/prx_packer.h"

namespace {

// Gives an empty vector when the file cannot be opened.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The offset counts bytes from the start of the file. The pointer reaches into the vector's own
// storage, so writing through it edits the file image, and it goes stale once the vector is
// resized or replaced.
template <typename T>
T* At(std::vector<uint8_t>* file, size_t offset) {
  return reinterpret_cast<T*>(file->data() + offset);
}

// The header of the section of that name in a linked ELF file.
Elf32_Shdr* Section(std::vector<uint8_t>* elf, const char* name) {
  Elf32_Ehdr* h = At<Elf32_Ehdr>(elf, 0);
  // e_shstrndx picks the section header whose data hold the section names; each sh_name is an
  // offset into those data.
  Elf32_Shdr* names = At<Elf32_Shdr>(elf, h->e_shoff + h->e_shstrndx * sizeof(Elf32_Shdr));
  for (int i = 0; i < h->e_shnum; i++) {
    Elf32_Shdr* s = At<Elf32_Shdr>(elf, h->e_shoff + i * sizeof(Elf32_Shdr));
    if (strcmp(At<char>(elf, names->sh_offset + s->sh_name), name) == 0) return s;
  }
  return nullptr;
}

TEST(PrxPacker, PacksTheLinkedFixtureAsTheBuildDid) {
  std::vector<uint8_t> prx;
  std::string error;
  ASSERT_TRUE(PackModule(ReadFile(FIXTURE_ELF), &prx, &error)) << error;
  EXPECT_TRUE(prx == ReadFile(FIXTURE_PRX));
}

// Each case damages one thing in a good module, and the packer must then fail, say why and leave
// the output empty.
TEST(PrxPacker, RefusesWhatCannotBeLoaded) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> change;
    const char* message;
  };
  const Case cases[] = {
      {"relocatable object", [](std::vector<uint8_t>* e) { At<Elf32_Ehdr>(e, 0)->e_type = ET_REL; },
       "not a linked executable"},
      {"no module information",
       [](std::vector<uint8_t>* e) {
         Elf32_Ehdr* h = At<Elf32_Ehdr>(e, 0);
         Elf32_Shdr* names = At<Elf32_Shdr>(e, h->e_shoff + h->e_shstrndx * sizeof(Elf32_Shdr));
         char* text = At<char>(e, names->sh_offset + Section(e, ".rodata.sceModuleInfo")->sh_name);
         // Turns ".rodata" into ".Xodata" in the string table itself. The length stays the same,
         // so no other name moves.
         text[1] = 'X';
       },
       "no .rodata.sceModuleInfo section"},
      {"gp-relative data",
       [](std::vector<uint8_t>* e) {
         Elf32_Rel* rel = At<Elf32_Rel>(e, Section(e, ".rel.text")->sh_offset);
         // Only the type changes and the symbol index is kept. R_MIPS_GPREL16 is the type 7 that
         // the message names.
         rel->r_info = ELF32_R_INFO(ELF32_R_SYM(rel->r_info), R_MIPS_GPREL16);
       },
       "relocation type 7"},
      {"high half alone",
       [](std::vector<uint8_t>* e) {
         Elf32_Shdr* s = Section(e, ".rel.text");
         // Every low half in the section is blanked, so no later R_MIPS_LO16 there can complete an
         // R_MIPS_HI16.
         for (uint32_t at = 0; at < s->sh_size; at += sizeof(Elf32_Rel)) {
           Elf32_Rel* rel = At<Elf32_Rel>(e, s->sh_offset + at);
           if (ELF32_R_TYPE(rel->r_info) == R_MIPS_LO16)
             rel->r_info = ELF32_R_INFO(ELF32_R_SYM(rel->r_info), R_MIPS_NONE);
         }
       },
       "without its low half"},
      {"two segments",
       [](std::vector<uint8_t>* e) {
         Elf32_Ehdr* h = At<Elf32_Ehdr>(e, 0);
         h->e_phnum = 2;  // the second header reads the start of the first section header
         Elf32_Phdr* second = At<Elf32_Phdr>(e, h->e_phoff + sizeof(Elf32_Phdr));
         second->p_type = PT_LOAD;
       },
       "expected one loadable segment"},
  };
  const std::vector<uint8_t> good = ReadFile(FIXTURE_ELF);
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one case's damage does not carry into the next.
    std::vector<uint8_t> elf = good;
    c.change(&elf);
    std::vector<uint8_t> prx;
    std::string error;
    EXPECT_FALSE(PackModule(elf, &prx, &error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(prx.empty()) << c.what;
  }
}

}  // namespace
