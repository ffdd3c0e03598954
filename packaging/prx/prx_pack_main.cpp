// prx-pack INPUT.elf OUTPUT.prx: writes the handheld module file. The output
// appears whole or not at all.
#include <stdio.h>

#include <fstream>
#include <iterator>

#include "packaging/prx/prx_packer.h"

// Returns 2 for a wrong argument count and 1 for a failed read, pack or write, each with a message
// on stderr.
int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: prx-pack INPUT.elf OUTPUT.prx\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fprintf(stderr, "prx-pack: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> prx;
  std::string error;
  if (!PackModule(elf, &prx, &error)) {
    fprintf(stderr, "prx-pack: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  // Written beside the output, so that the rename stays in one directory and a failed write leaves
  // an earlier output as it was.
  std::string temporary = std::string(argv[2]) + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(prx.data()), (std::streamsize)prx.size());
    // Closed before the test, as buffered bytes may fail only on the flush; the one test covers
    // open, write and close.
    out.close();
    if (!out) {
      remove(temporary.c_str());
      fprintf(stderr, "prx-pack: cannot write %s\n", argv[2]);
      return 1;
    }
  }
  if (rename(temporary.c_str(), argv[2]) != 0) {
    remove(temporary.c_str());
    fprintf(stderr, "prx-pack: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
