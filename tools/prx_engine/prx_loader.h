// Loads a handheld module file the way the handheld's module loader does:
// checks the file type, finds the module information record through the
// first program header, places the image at a chosen base address, applies
// the relocations and lists the exports and imports.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "packaging/prx/prx_format.h"

struct PrxImport {
  std::string library;
  uint16_t attribute;
  uint32_t nid;
  uint32_t stub;  // guest address of its 8-byte stub
};

struct PrxExport {
  uint32_t nid;
  uint32_t address;  // guest address
  bool function;
};

struct LoadedModule {
  uint32_t base = 0;
  std::vector<uint8_t> image;  // base .. base + memory size
  prx::ModuleInfoRecord info;  // as relocated
  std::vector<PrxExport> exports;
  std::vector<PrxImport> imports;
  int relocations = 0;

  // Host pointer for [address, address + length) inside the image, or null.
  uint8_t* At(uint32_t address, uint32_t length);
  // The export of that NID, or null.
  const PrxExport* FindExport(uint32_t nid) const;
};

// Returns true and fills module, or false with a one-line reason in error.
bool LoadPrx(const std::vector<uint8_t>& file, uint32_t base, LoadedModule* module,
             std::string* error);
