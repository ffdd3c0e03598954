/*
 * Turns a linked 32-bit MIPS ELF image, held in memory, into the handheld's relocatable module.
 * PackModule first checks the input's headers, its single segment and the module information
 * record, then gathers the relocations that depend on the load address. It builds the output front
 * to back in one buffer: reserved header space, image, relocation tables, section names, section
 * headers. The ELF and program headers are filled in last, when the offsets and counts they hold
 * are known. The caller's buffer changes only on success; a failure leaves a message instead.
 */
#include "packaging/prx/prx_packer.h"

#include <elf.h>
#include <string.h>

#include "packaging/prx/prx_format.h"

namespace {

// Where the loadable image starts in the module file: after the ELF header
// and the one program header, on a 16-byte boundary.
const uint32_t kImageOffset = 0x60;
// Goes into the program header only; kImageOffset must stay a multiple of it, as ELF wants a
// segment's file offset and address (0 here) to agree modulo the alignment.
const uint32_t kImageAlign = 16;

// An input section's header with its name copied out; its index in the list is its input section
// number, which sh_info and e_shstrndx refer to.
struct InputSection {
  Elf32_Shdr header;
  std::string name;
};

// A relocation without its symbol: the offset counts from the start of the image, and the type is
// one that IsKept accepts.
struct Relocation {
  uint32_t offset;
  uint32_t type;
};

// The kept relocations of one input relocation section, in input order; each group becomes one
// relocation section of the output.
struct RelocationGroup {
  uint32_t target;  // index of the relocated section in the input
  std::vector<Relocation> entries;
};

// Copies a T out of the file, or returns false if it does not fit whole. The size is compared with
// what is left after the offset, so a huge offset cannot wrap the sum; memcpy allows for any
// alignment.
template <typename T>
bool ReadAt(const std::vector<uint8_t>& file, uint64_t offset, T* out) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  memcpy(out, file.data() + offset, sizeof(T));
  return true;
}

// Adds the value's bytes as they lie in memory, so T must be a plain struct whose layout is that
// of the file.
template <typename T>
void Append(std::vector<uint8_t>* out, const T& value) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
  out->insert(out->end(), bytes, bytes + sizeof(T));
}

void PadTo(std::vector<uint8_t>* out, size_t align) {
  while (out->size() % align) out->push_back(0);
}

// The longest text is 0x and eight digits, 11 bytes with its terminator.
std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// The types whose field holds part or all of an absolute address, which the loader must adjust
// once it knows where the module lies.
bool IsKept(uint32_t type) {
  return type == prx::kRelocWord || type == prx::kRelocJump || type == prx::kRelocHigh ||
         type == prx::kRelocLow;
}

}  // namespace

// Returns false with *error set and *prx untouched, or true with *prx replaced. The parameter prx
// does not get in the way of prx:: below, since a name before :: is looked up only among
// namespaces and types.
bool PackModule(const std::vector<uint8_t>& elf, std::vector<uint8_t>* prx, std::string* error) {
  Elf32_Ehdr eh;
  if (!ReadAt(elf, 0, &eh) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
    *error = "not an ELF file";
    return false;
  }
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
      eh.e_machine != EM_MIPS) {
    *error = "not a 32-bit little-endian MIPS ELF file";
    return false;
  }
  if (eh.e_type != ET_EXEC) {
    *error = "not a linked executable (link the module with its relocations kept)";
    return false;
  }

  // Exactly one loadable segment, linked at 0.
  Elf32_Phdr load;
  // Cleared so that its fields are defined even when no loadable segment turns up.
  memset(&load, 0, sizeof load);
  int loads = 0;
  for (int i = 0; i < eh.e_phnum; i++) {
    Elf32_Phdr ph;
    // Widened to 64 bits before the multiplication, so that the offset cannot wrap; the stride is
    // the file's own entry size.
    if (!ReadAt(elf, eh.e_phoff + (uint64_t)i * eh.e_phentsize, &ph)) {
      *error = "program headers run past the end of the file";
      return false;
    }
    if (ph.p_type == PT_LOAD) {
      load = ph;
      loads++;
    }
  }
  if (loads != 1) {
    *error = "expected one loadable segment, found " + std::to_string(loads);
    return false;
  }
  // With the segment at address 0, an address in it is also an offset into the image, which the
  // steps below rely on. Memory past p_filesz is data with no bytes in the file.
  if (load.p_vaddr != 0 || load.p_filesz > load.p_memsz ||
      (uint64_t)load.p_offset + load.p_filesz > elf.size()) {
    *error = "the loadable segment must start at address 0 and lie within the file";
    return false;
  }

  // Sections and their names.
  std::vector<InputSection> sections(eh.e_shnum);
  for (int i = 0; i < eh.e_shnum; i++) {
    if (!ReadAt(elf, eh.e_shoff + (uint64_t)i * eh.e_shentsize, &sections[i].header)) {
      *error = "section headers run past the end of the file";
      return false;
    }
  }
  // Also catches a file with no sections, where every index is too large.
  if (eh.e_shstrndx >= sections.size()) {
    *error = "no section name table";
    return false;
  }
  const Elf32_Shdr& names = sections[eh.e_shstrndx].header;
  for (InputSection& s : sections) {
    uint64_t at = (uint64_t)names.sh_offset + s.header.sh_name;
    if (at >= elf.size()) {
      *error = "section name outside the file";
      return false;
    }
    const char* text = reinterpret_cast<const char*>(elf.data() + at);
    // The length is bounded by the end of the file, in case the last name has no terminator.
    s.name.assign(text, strnlen(text, elf.size() - at));
  }

  int moduleInfo = -1;
  int symbols = -1;
  // If several sections match, the last one counts.
  for (size_t i = 0; i < sections.size(); i++) {
    if (sections[i].name == prx::kModuleInfoSection) moduleInfo = (int)i;
    if (sections[i].header.sh_type == SHT_SYMTAB) symbols = (int)i;
  }
  if (moduleInfo < 0) {
    *error = std::string("no ") + prx::kModuleInfoSection + " section";
    return false;
  }
  const Elf32_Shdr& infoHeader = sections[moduleInfo].header;
  prx::ModuleInfoRecord info;
  // Read by address rather than by the section's own file offset, so the record checked is the one
  // in the copied image.
  if (infoHeader.sh_size < sizeof info || infoHeader.sh_addr + sizeof info > load.p_filesz ||
      !ReadAt(elf, load.p_offset + infoHeader.sh_addr, &info)) {
    *error = "the module information record is not inside the loadable segment";
    return false;
  }
  if (symbols < 0) {
    *error = "no symbol table (link with the relocations kept)";
    return false;
  }
  const Elf32_Shdr& symtab = sections[symbols].header;

  // Relocations of the loaded sections, converted to the handheld's form.
  // The order within a section is kept: a high half pairs with the low half
  // that follows it in the list.
  std::vector<RelocationGroup> groups;
  for (const InputSection& s : sections) {
    // Refused for any section, loaded or not, as this test comes before the target is looked at.
    if (s.header.sh_type == SHT_RELA) {
      *error = "relocations with addends are not supported (" + s.name + ")";
      return false;
    }
    if (s.header.sh_type != SHT_REL || s.header.sh_info >= sections.size()) continue;
    const Elf32_Shdr& target = sections[s.header.sh_info].header;
    // Relocations of sections that are not loaded, such as debug data, are dropped with those
    // sections.
    if (!(target.sh_flags & SHF_ALLOC)) continue;
    RelocationGroup group;
    group.target = s.header.sh_info;
    uint32_t count = s.header.sh_size / sizeof(Elf32_Rel);
    // True from a high half until its low half is met.
    bool highPending = false;
    for (uint32_t k = 0; k < count; k++) {
      Elf32_Rel rel;
      if (!ReadAt(elf, s.header.sh_offset + (uint64_t)k * sizeof rel, &rel)) {
        *error = s.name + " runs past the end of the file";
        return false;
      }
      uint32_t type = ELF32_R_TYPE(rel.r_info);
      // A branch and its target move together, so the distance between them holds at any load
      // address.
      if (type == prx::kRelocNone || type == prx::kRelocPcRelative) continue;
      if (!IsKept(type)) {
        *error = "relocation type " + std::to_string(type) + " at " + Hex(rel.r_offset) +
                 " cannot be loaded (build without gp-relative data: -G0)";
        return false;
      }
      // The symbol is read only to learn whether its address moves; its value is not needed, as
      // the linked image already holds the result.
      Elf32_Sym sym;
      if (!ReadAt(elf, symtab.sh_offset + (uint64_t)ELF32_R_SYM(rel.r_info) * sizeof sym, &sym)) {
        *error = "relocation symbol outside the symbol table";
        return false;
      }
      // A fixed address (or an unresolved weak one) does not move with the module.
      if (sym.st_shndx == SHN_ABS || sym.st_shndx == SHN_UNDEF) continue;
      // A whole word must fit: with p_filesz 0x1000 the last offset taken is 0xFFC. Below 4 the
      // subtraction wraps, which the second test catches.
      if (rel.r_offset > load.p_filesz - 4 || load.p_filesz < 4) {
        *error = "relocation at " + Hex(rel.r_offset) + " outside the loaded image";
        return false;
      }
      // Several high halves in a row may share the low half after them; a word or jump between a
      // high half and its low half is refused.
      if (type == prx::kRelocHigh) highPending = true;
      if (type == prx::kRelocLow) highPending = false;
      if (highPending && type != prx::kRelocHigh) {
        *error = "high half at " + Hex(rel.r_offset) + " without its low half";
        return false;
      }
      group.entries.push_back({rel.r_offset, type});
    }
    if (highPending) {
      *error = "high half without its low half in " + s.name;
      return false;
    }
    if (!group.entries.empty()) groups.push_back(group);
  }

  // The output file: header, program header, image, relocations, names, section headers.
  std::vector<uint8_t> out(kImageOffset, 0);
  out.insert(out.end(), elf.begin() + load.p_offset, elf.begin() + load.p_offset + load.p_filesz);

  // Begins with a zero byte, so that name offset 0 is the empty name, used by the null section
  // header; the first real name lands at 1.
  std::string shstrtab(1, '\0');
  auto addName = [&shstrtab](const std::string& name) {
    uint32_t at = (uint32_t)shstrtab.size();
    shstrtab += name;
    shstrtab += '\0';
    return at;
  };
  // ELF reserves section 0 as a null entry, so real sections start at 1 and 0 in outputIndex means
  // not written.
  std::vector<Elf32_Shdr> headers(1);
  memset(&headers[0], 0, sizeof headers[0]);
  std::vector<uint32_t> outputIndex(sections.size(), 0);
  for (size_t i = 0; i < sections.size(); i++) {
    const Elf32_Shdr& h = sections[i].header;
    if (!(h.sh_flags & SHF_ALLOC) || h.sh_size == 0) continue;
    if (h.sh_addr + h.sh_size > load.p_memsz) {
      *error = sections[i].name + " lies outside the loadable segment";
      return false;
    }
    Elf32_Shdr o = h;
    o.sh_name = addName(sections[i].name);
    // A section at address 0x400 lies at 0x460 in the file. One without file bytes is given the
    // end of the image.
    o.sh_offset = h.sh_type == SHT_NOBITS ? kImageOffset + load.p_filesz : kImageOffset + h.sh_addr;
    // Cleared because they may hold input section numbers, which do not match the output's.
    o.sh_link = 0;
    o.sh_info = 0;
    outputIndex[i] = (uint32_t)headers.size();
    headers.push_back(o);
  }
  // Runs after the loop above, since sh_info needs the target's output number.
  for (const RelocationGroup& g : groups) {
    PadTo(&out, 4);
    Elf32_Shdr o;
    memset(&o, 0, sizeof o);
    o.sh_name = addName(".rel" + sections[g.target].name);
    o.sh_type = prx::kRelocationSectionType;
    o.sh_offset = (uint32_t)out.size();
    o.sh_size = (uint32_t)(g.entries.size() * sizeof(Elf32_Rel));
    o.sh_info = outputIndex[g.target];
    o.sh_addralign = 4;
    o.sh_entsize = sizeof(Elf32_Rel);
    for (const Relocation& r : g.entries) {
      Elf32_Rel rel;
      rel.r_offset = r.offset;  // the image has one segment, at index 0
      // Both segment numbers are 0, so the word equals the type: 6 for a low half.
      rel.r_info = prx::RelocationInfo(r.type, 0, 0);
      Append(&out, rel);
    }
    headers.push_back(o);
  }
  Elf32_Shdr strings;
  memset(&strings, 0, sizeof strings);
  // Its own name must go in before the table's size is taken and its bytes are copied; a name
  // added later would be lost.
  strings.sh_name = addName(".shstrtab");
  strings.sh_type = SHT_STRTAB;
  strings.sh_offset = (uint32_t)out.size();
  strings.sh_size = (uint32_t)shstrtab.size();
  strings.sh_addralign = 1;
  out.insert(out.end(), shstrtab.begin(), shstrtab.end());
  // Must be the last header, as e_shstrndx is taken as the last index.
  headers.push_back(strings);
  PadTo(&out, 4);
  // Taken after the padding, so that it is where the first header really starts.
  uint32_t sectionHeaders = (uint32_t)out.size();
  for (const Elf32_Shdr& h : headers) Append(&out, h);

  Elf32_Ehdr oh;
  memset(&oh, 0, sizeof oh);
  memcpy(oh.e_ident, ELFMAG, SELFMAG);
  oh.e_ident[EI_CLASS] = ELFCLASS32;
  oh.e_ident[EI_DATA] = ELFDATA2LSB;
  oh.e_ident[EI_VERSION] = EV_CURRENT;
  oh.e_type = prx::kModuleFileType;
  oh.e_machine = EM_MIPS;
  oh.e_version = EV_CURRENT;
  oh.e_entry = eh.e_entry;
  oh.e_phoff = sizeof oh;
  oh.e_shoff = sectionHeaders;
  oh.e_flags = prx::kModuleFileFlags;
  oh.e_ehsize = sizeof oh;
  oh.e_phentsize = sizeof(Elf32_Phdr);
  oh.e_phnum = 1;
  oh.e_shentsize = sizeof(Elf32_Shdr);
  oh.e_shnum = (uint16_t)headers.size();
  oh.e_shstrndx = (uint16_t)(headers.size() - 1);
  memcpy(out.data(), &oh, sizeof oh);

  Elf32_Phdr ph;
  memset(&ph, 0, sizeof ph);
  ph.p_type = PT_LOAD;
  ph.p_offset = kImageOffset;
  ph.p_vaddr = 0;
  // A record at address 0x400 gives 0x460, or 0x80000460 for a kernel-mode module.
  ph.p_paddr = kImageOffset + infoHeader.sh_addr;
  if (info.attribute & prx::kKernelModeAttribute) ph.p_paddr |= prx::kKernelModeFlag;
  ph.p_filesz = load.p_filesz;
  ph.p_memsz = load.p_memsz;
  // Code and writable data share the one segment, so it needs all three permissions.
  ph.p_flags = PF_R | PF_W | PF_X;
  ph.p_align = kImageAlign;
  memcpy(out.data() + sizeof oh, &ph, sizeof ph);

  prx->swap(out);
  return true;
}
