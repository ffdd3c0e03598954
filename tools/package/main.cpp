// make-package EXECUTABLE MODULE MODULE_OFFSET OUTPUT
//
// Writes OUTPUT: EXECUTABLE grown inside its image to exactly MODULE_OFFSET
// bytes, followed by MODULE unchanged. Fails, writing nothing, when the
// executable does not fit or is not a plain PE32 executable.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/package/pe_package.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make-package EXECUTABLE MODULE MODULE_OFFSET OUTPUT\n");
    return 2;
  }
  try {
    char* End = nullptr;
    unsigned long Offset = std::strtoul(argv[3], &End, 0);
    if (End == argv[3] || *End != '\0' || Offset == 0 || Offset > 0x7FFFFFFFul)
      throw package::PackageError(std::string("bad module offset ") + argv[3]);
    package::Bytes Exe = package::ReadWholeFile(argv[1]);
    package::Bytes Module = package::ReadWholeFile(argv[2]);
    package::Bytes Package = package::BuildPackage(Exe, Module, static_cast<uint32_t>(Offset));
    package::WriteFileAtomically(argv[4], Package);
    std::printf("make-package: %s: %zu-byte executable padded to %lu, %zu-byte module appended, %zu bytes\n",
                argv[4], Exe.size(), Offset, Module.size(), Package.size());
  } catch (const package::PackageError& E) {
    std::fprintf(stderr, "make-package: %s: %s\n", argv[1], E.what());
    return 1;
  }
  return 0;
}
