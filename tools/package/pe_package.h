// Builds the shipped installer file: the installer's Windows executable grown
// to exactly the module offset, then the capture module appended unchanged.
//
// The executable is grown inside its image: its last section's raw data and
// virtual size are extended with zero bytes and the image size is fixed up,
// so the loader knows every byte up to the module offset and maps the padding
// like any other part of that section. Bytes after the last section (where
// the module goes) are not part of the image.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace package {

typedef std::vector<uint8_t> Bytes;

// Every refusal of the tool: a message for the build log.
class PackageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the tool reads of a PE32 executable.
struct PeSection {
  std::string name;
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t sizeOfRawData = 0;
  uint32_t pointerToRawData = 0;
  uint32_t characteristics = 0;
};

struct PeLayout {
  uint32_t peOffset = 0;          // file offset of the "PE\0\0" signature
  uint32_t optionalHeader = 0;    // file offset of the optional header
  uint32_t sectionTable = 0;      // file offset of the first section header
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint16_t subsystem = 0;
  uint32_t fileAlignment = 0;
  uint32_t sectionAlignment = 0;
  uint32_t sizeOfImage = 0;
  uint32_t checkSum = 0;
  uint32_t pointerToSymbolTable = 0;
  uint32_t securitySize = 0;      // certificate table (signature)
  uint32_t debugSize = 0;         // debug directory
  std::vector<PeSection> sections;
  int lastSection = -1;           // the section whose raw data ends the image
  uint32_t imageEnd = 0;          // end of the last section's raw data
};

// Reads the headers of a PE32 executable; PackageError if it is not one.
PeLayout ReadPeLayout(const Bytes& Exe);

// Grows Exe in place to exactly Size bytes as described above and clears
// its checksum field. PackageError, with Exe unchanged, when the file is not
// a plain PE32 executable (trailing data, symbols, debug data or a
// signature), when Size is not a multiple of its file alignment, or when
// the executable is already longer than Size.
void PadExecutable(Bytes& Exe, uint32_t Size);

// The package: Exe padded to ModuleOffset, followed by Module unchanged.
Bytes BuildPackage(Bytes Exe, const Bytes& Module, uint32_t ModuleOffset);

// Whole-file helpers for the command-line tool. WriteFileAtomically writes
// to a temporary file beside Path and renames it over Path, so a failed
// build never leaves a half-written package.
Bytes ReadWholeFile(const std::string& Path);
void WriteFileAtomically(const std::string& Path, const Bytes& Content);

}  // namespace package
