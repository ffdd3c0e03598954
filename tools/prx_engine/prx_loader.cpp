/*
 * Turns the bytes of a MIPS ELF module into a LoadedModule whose image can run at the chosen base.
 * LoadPrx validates the headers, sizes and fills the image, patches it through Relocate one
 * relocation section at a time, and then walks the export and import tables inside the patched
 * image. That order matters, because the module record and both tables are followed by guest
 * address, and those addresses are right only after relocation. Guest addresses are turned into
 * host pointers by LoadedModule::At, which returns null outside the image. A failed step writes a
 * message to error and returns false, which can leave the module partly filled.
 */
#include "tools/prx_engine/prx_loader.h"

#include <elf.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace {

const uint32_t kInstructionField26 = 0x03FFFFFF;
const uint32_t kImmediateField = 0x0000FFFF;
const uint32_t kPageSize = 4096;
// Kernel RAM ends here; the module must fit below it.
const uint64_t kKernelRamEnd = 0x90000000;
// More exports or imported functions than any module needs: a table that
// claims more is taken as broken rather than read for minutes.
const size_t kMostTableEntries = 65536;

// Compares by subtracting from the file size once the offset is known to be inside it, so a huge
// offset cannot wrap around and pass. The copy by memcpy also allows offsets that are not aligned
// for T.
template <typename T>
bool ReadAt(const std::vector<uint8_t>& file, uint64_t offset, T* out) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  memcpy(out, file.data() + offset, sizeof(T));
  return true;
}

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Takes the four bytes in host order, which matches the module's little-endian words only on a
// little-endian host. The pointer need not be aligned.
uint32_t Word(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
void SetWord(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// Relocations name segments by program header index, so LoadPrx adds one of these for each header,
// loadable or not. A header that is not loadable gets size 0, which makes any relocation placed in
// it fail the bounds check.
struct Segment {
  uint32_t address;  // where it was placed
  uint32_t size;     // bytes in the file
};

// Applies one relocation section's entries to the placed image.
bool Relocate(LoadedModule* m, const std::vector<Segment>& segments,
              const std::vector<Elf32_Rel>& entries, std::string* error) {
  // For each entry, the first low half at or after it (entries.size() for
  // none), so that a long run of high halves is resolved in one pass.
  std::vector<size_t> nextLow(entries.size() + 1, entries.size());
  // Filled from the back, so each entry copies the answer of the one after it. For the types high,
  // high, low the table is 2, 2, 2, 3, where 3 is the entry count and means none.
  for (size_t i = entries.size(); i-- > 0;)
    nextLow[i] = prx::RelocationType(entries[i].r_info) == prx::kRelocLow ? i : nextLow[i + 1];
  for (size_t i = 0; i < entries.size(); i++) {
    uint32_t info = entries[i].r_info;
    uint32_t type = prx::RelocationType(info);
    uint32_t place = prx::RelocationPlaceSegment(info);
    uint32_t by = prx::RelocationBaseSegment(info);
    if (place >= segments.size() || by >= segments.size()) {
      *error = "relocation " + std::to_string(i) + " names a segment the module does not have";
      return false;
    }
    // The offset is compared first so that the subtraction cannot wrap. The limit is the segment's
    // file bytes, so a relocation in its zero-filled tail is refused.
    if (entries[i].r_offset > segments[place].size || segments[place].size - entries[i].r_offset < 4) {
      *error = "relocation at " + Hex(entries[i].r_offset) + " lies outside its segment";
      return false;
    }
    // Not tested for null: the segment's file bytes were checked to lie inside the image when it
    // was built.
    uint8_t* at = m->At(segments[place].address + entries[i].r_offset, 4);
    // The stored values are offsets from the segment they refer to, so its full load address is
    // added, not a difference between two bases.
    uint32_t delta = segments[by].address;
    uint32_t word = Word(at);
    switch (type) {
      case prx::kRelocNone:
        break;
      case prx::kRelocWord:
        SetWord(at, word + delta);
        break;
      // The field holds a word address without its top four bits, which the CPU takes from the
      // program counter. With a field of 0x40 and a segment at 0x88800000, the target is
      // 0x88800100 and the new field 0x02200040.
      case prx::kRelocJump: {
        uint32_t target = ((word & kInstructionField26) << 2) + delta;
        SetWord(at, (word & ~kInstructionField26) | ((target >> 2) & kInstructionField26));
        break;
      }
      case prx::kRelocHigh: {
        // The address is split over this instruction and the low half that
        // follows it in the list; the low half is signed, hence the carry.
        size_t k = nextLow[i + 1];
        if (k == entries.size()) {
          *error = "high half at " + Hex(entries[i].r_offset) + " has no low half";
          return false;
        }
        uint32_t lowPlace = prx::RelocationPlaceSegment(entries[k].r_info);
        if (lowPlace >= segments.size() || entries[k].r_offset > segments[lowPlace].size ||
            segments[lowPlace].size - entries[k].r_offset < 4) {
          *error = "low half at " + Hex(entries[k].r_offset) + " lies outside its segment";
          return false;
        }
        // Entry k comes after this one, so its own patch has not been applied yet and the word
        // still holds the original low half needed here.
        uint32_t lowWord = Word(m->At(segments[lowPlace].address + entries[k].r_offset, 4));
        int32_t low = (int16_t)(lowWord & kImmediateField);
        // Example: high 0x0001, low 0x8000 and delta 0x88800000 give 0x10000 - 0x8000 + 0x88800000
        // = 0x88808000. Bit 15 is set, so high becomes 0x8881, and the CPU later adds the
        // sign-extended low half, -0x8000, to get back to 0x88808000.
        uint32_t full = ((word & kImmediateField) << 16) + (uint32_t)low + delta;
        uint32_t high = (full >> 16) + ((full & 0x8000) ? 1 : 0);
        SetWord(at, (word & ~kImmediateField) | (high & kImmediateField));
        break;
      }
      // The carry out of the low 16 bits is dropped here because the matching high half has
      // already taken it into account.
      case prx::kRelocLow:
        SetWord(at, (word & ~kImmediateField) | ((word + delta) & kImmediateField));
        break;
      default:
        *error = "relocation type " + std::to_string(type) + " at " + Hex(entries[i].r_offset) +
                 " is not supported";
        return false;
    }
  }
  m->relocations += (int)entries.size();
  return true;
}

// Fails when no terminator is found before the end of the image, so the scan never leaves it. An
// empty string is accepted.
bool ReadString(LoadedModule* m, uint32_t address, std::string* out) {
  uint32_t end = m->base + (uint32_t)m->image.size();
  if (address < m->base || address >= end) return false;
  const char* text = reinterpret_cast<const char*>(m->At(address, 1));
  size_t n = strnlen(text, end - address);
  if (n == end - address) return false;
  out->assign(text, n);
  return true;
}

}  // namespace

// The sum is done in 64 bits, so a large length cannot wrap past the check. The pointer goes stale
// if the image is resized; LoadPrx sizes it once, before its first call here.
uint8_t* LoadedModule::At(uint32_t address, uint32_t length) {
  if (address < base) return nullptr;
  uint64_t offset = address - base;
  if (offset + length > image.size()) return nullptr;
  return image.data() + offset;
}

// A linear search over functions and variables alike; with duplicate NIDs the first one listed
// wins. The pointer refers into the exports vector and lasts only while that is unchanged.
const PrxExport* LoadedModule::FindExport(uint32_t nid) const {
  for (const PrxExport& e : exports)
    if (e.nid == nid) return &e;
  return nullptr;
}

bool LoadPrx(const std::vector<uint8_t>& file, uint32_t base, LoadedModule* m, std::string* error) {
  *m = LoadedModule();
  m->base = base;
  Elf32_Ehdr eh;
  if (!ReadAt(file, 0, &eh) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
    *error = "not an ELF file";
    return false;
  }
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
      eh.e_machine != EM_MIPS) {
    *error = "not a 32-bit little-endian MIPS module";
    return false;
  }
  if (eh.e_type != prx::kModuleFileType) {
    char text[96];
    snprintf(text, sizeof text, "not a relocatable handheld module (ELF type 0x%X, expected 0x%X)",
             eh.e_type, prx::kModuleFileType);
    *error = text;
    return false;
  }
  if (eh.e_phnum == 0) {
    *error = "no program header";
    return false;
  }

  // Place every loadable segment; the image spans the highest end.
  std::vector<Elf32_Phdr> phdrs(eh.e_phnum);
  uint64_t imageEnd = 0;
  for (int i = 0; i < eh.e_phnum; i++) {
    // The stride comes from the file's own entry size, so entries longer than Elf32_Phdr still
    // step correctly.
    if (!ReadAt(file, eh.e_phoff + (uint64_t)i * eh.e_phentsize, &phdrs[i])) {
      *error = "program headers run past the end of the file";
      return false;
    }
    const Elf32_Phdr& ph = phdrs[i];
    if (ph.p_type != PT_LOAD) continue;
    // Limiting the end of each segment to 0x10000000 also bounds the image allocation below,
    // whatever sizes the file claims.
    if (ph.p_filesz > ph.p_memsz || (uint64_t)ph.p_offset + ph.p_filesz > file.size() ||
        (uint64_t)ph.p_vaddr + ph.p_memsz > 0x10000000) {
      *error = "segment " + std::to_string(i) + " does not fit the file or the address space";
      return false;
    }
    imageEnd = std::max<uint64_t>(imageEnd, (uint64_t)ph.p_vaddr + ph.p_memsz);
  }
  // Rounds up to whole pages: 0x1234 becomes 0x2000.
  uint64_t imageSize = (imageEnd + kPageSize - 1) / kPageSize * kPageSize;
  if (base + imageSize > kKernelRamEnd) {
    *error = "the module needs " + std::to_string(imageSize) + " bytes of memory, more than kernel RAM has above " +
             Hex(base);
    return false;
  }
  // The zero fill supplies the part of each segment that has memory but no file bytes.
  m->image.assign(imageSize, 0);
  std::vector<Segment> segments;
  for (const Elf32_Phdr& ph : phdrs) {
    segments.push_back({base + ph.p_vaddr, ph.p_type == PT_LOAD ? ph.p_filesz : 0});
    if (ph.p_type == PT_LOAD && ph.p_filesz > 0)  // an empty image has no data to copy into
      memcpy(m->image.data() + ph.p_vaddr, file.data() + ph.p_offset, ph.p_filesz);
  }

  // The module information record, found through the first program header.
  const Elf32_Phdr& first = phdrs[0];
  // In the first header, p_paddr is not an address: it carries the file offset of the module
  // information, with the kernel mode flag mixed in, so the flag is masked off before use.
  bool kernelFlag = (first.p_paddr & prx::kKernelModeFlag) != 0;
  uint32_t infoOffset = first.p_paddr & ~prx::kKernelModeFlag;
  if (infoOffset < first.p_offset ||
      (uint64_t)infoOffset + sizeof(prx::ModuleInfoRecord) > (uint64_t)first.p_offset + first.p_filesz) {
    *error = "the first program header does not point at the module information";
    return false;
  }
  // Converts the file offset to a guest address. With p_offset 0x60, p_vaddr 0 and base
  // 0x88800000, an information offset of 0x1060 lands at 0x88801000.
  uint32_t infoAddress = base + first.p_vaddr + (infoOffset - first.p_offset);
  const uint8_t* info = first.p_type == PT_LOAD ? m->At(infoAddress, sizeof m->info) : nullptr;
  if (!info) {
    *error = "the module information lies outside the loaded image";
    return false;
  }
  // An early copy, needed for the attribute check; its addresses are not relocated yet.
  memcpy(&m->info, info, sizeof m->info);
  bool kernelAttribute = (m->info.attribute & prx::kKernelModeAttribute) != 0;
  if (kernelFlag != kernelAttribute) {
    *error = "the program header and the module information disagree about kernel mode";
    return false;
  }

  // Relocations.
  for (int i = 0; i < eh.e_shnum; i++) {
    Elf32_Shdr sh;
    if (!ReadAt(file, eh.e_shoff + (uint64_t)i * eh.e_shentsize, &sh)) {
      *error = "section headers run past the end of the file";
      return false;
    }
    if (sh.sh_type != prx::kRelocationSectionType) continue;
    if (sh.sh_offset > file.size() || file.size() - sh.sh_offset < sh.sh_size) {
      *error = "a relocation section runs past the end of the file";
      return false;
    }
    // The section was checked against the file size first, which bounds this allocation. Trailing
    // bytes too few for a whole entry are ignored.
    std::vector<Elf32_Rel> entries(sh.sh_size / sizeof(Elf32_Rel));
    for (size_t k = 0; k < entries.size(); k++) {
      if (!ReadAt(file, sh.sh_offset + k * sizeof(Elf32_Rel), &entries[k])) {
        *error = "a relocation section runs past the end of the file";
        return false;
      }
    }
    // Each section is resolved on its own, so a high half must find its low half within the same
    // section.
    if (!Relocate(m, segments, entries, error)) return false;
  }
  // Copied again because relocation may have patched the record in the image, and the table bounds
  // used below must be the relocated ones.
  memcpy(&m->info, m->At(infoAddress, sizeof m->info), sizeof m->info);

  // Exports.
  for (uint32_t at = m->info.exportsTop; at < m->info.exportsBottom;) {
    prx::ExportEntry entry;
    uint8_t* p = m->At(at, sizeof entry);
    if (!p) {
      *error = "export table outside the module";
      return false;
    }
    memcpy(&entry, p, sizeof entry);
    uint32_t functions = prx::FunctionCount(entry.counts);
    uint32_t total = functions + prx::VariableCount(entry.counts);
    // The table holds all NIDs, then all addresses, functions before variables in both. With two
    // functions and one variable, the NIDs are at 0, 4 and 8 and the addresses at 12, 16 and 20.
    // An entry length of zero words is refused, since the walk would never advance.
    uint8_t* table = m->At(entry.entries, total * 8);
    if (!table || prx::EntryWords(entry.counts) == 0) {
      *error = "export entry at " + Hex(at) + " is malformed";
      return false;
    }
    if (m->exports.size() + total > kMostTableEntries) {
      *error = "the export table lists more than " + std::to_string(kMostTableEntries) + " entries";
      return false;
    }
    for (uint32_t k = 0; k < total; k++)
      m->exports.push_back({Word(table + 4 * k), Word(table + 4 * (total + k)), k < functions});
    at += prx::EntryWords(entry.counts) * 4;
  }

  // Imports.
  for (uint32_t at = m->info.importsTop; at < m->info.importsBottom;) {
    prx::ImportEntry entry;
    uint8_t* p = m->At(at, sizeof entry);
    if (!p) {
      *error = "import table outside the module";
      return false;
    }
    memcpy(&entry, p, sizeof entry);
    std::string library;
    uint32_t functions = prx::FunctionCount(entry.counts);
    // Both whole arrays are checked here, so the NID reads in the loop below cannot get a null
    // pointer.
    if (prx::EntryWords(entry.counts) == 0 || !ReadString(m, entry.name, &library) ||
        !m->At(entry.nids, functions * 4) || !m->At(entry.stubs, functions * prx::kStubSize)) {
      *error = "import entry at " + Hex(at) + " is malformed";
      return false;
    }
    if (m->imports.size() + functions > kMostTableEntries) {
      *error = "the import table lists more than " + std::to_string(kMostTableEntries) + " functions";
      return false;
    }
    for (uint32_t k = 0; k < functions; k++) {
      m->imports.push_back({library, (uint16_t)prx::TableAttribute(entry.flags),
                            Word(m->At(entry.nids + 4 * k, 4)), entry.stubs + prx::kStubSize * k});
    }
    // Entries vary in length, so the step is the entry's own word count, already known not to be
    // zero.
    at += prx::EntryWords(entry.counts) * 4;
  }
  return true;
}
