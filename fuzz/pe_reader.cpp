// The package maker's PE reader on any bytes. The executable is padded to a
// module offset taken from the input's first byte (often the shipped one).
// A refusal is a PackageError with one printable line, and leaves the bytes
// as they were; an executable that is taken is grown to exactly the offset,
// with only its size fields changed, and reads back with its image ending there.
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz/fuzz_check.h"
#include "tools/package/pe_package.h"

namespace {

const uint32_t kModuleOffset = 483328;
const uint32_t kOffsets[4] = {kModuleOffset, 0x1000, 0x800, 0x10000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint32_t offset = kOffsets[data[0] % 4];
  const package::Bytes original(data + 1, data + size);
  package::Bytes exe = original;
  try {
    package::PadExecutable(exe, offset);
  } catch (const package::PackageError& e) {
    FUZZ_CHECK(fuzz::IsPrintableLine(e.what()), "message not one printable line");
    FUZZ_CHECK(exe == original, "a refused executable was changed");
    return 0;
  }
  FUZZ_CHECK(exe.size() == offset, "padded to %zu bytes, not %u", exe.size(), offset);
  for (size_t i = original.size(); i < exe.size(); ++i) FUZZ_CHECK(exe[i] == 0, "padding byte %zu is not zero", i);
  package::PeLayout before = package::ReadPeLayout(original);
  package::PeLayout after = package::ReadPeLayout(exe);
  FUZZ_CHECK(after.imageEnd == offset, "the image ends at %u", after.imageEnd);
  FUZZ_CHECK(after.lastSection == before.lastSection, "another section ends the image");
  FUZZ_CHECK(after.checkSum == 0, "checksum left");
  FUZZ_CHECK(after.sizeOfImage >= before.sizeOfImage, "the image shrank");
  const package::PeSection& last = after.sections[after.lastSection];
  FUZZ_CHECK(last.virtualSize >= last.sizeOfRawData || offset == original.size(),
             "the padding lies outside the mapped section");
  // Only the size fields moved: the last section's raw and virtual sizes,
  // the image size, the checksum and the initialised data size.
  uint32_t header = before.sectionTable + 40u * static_cast<uint32_t>(before.lastSection);
  const uint32_t fields[] = {header + 8, header + 16, before.optionalHeader + 56, before.optionalHeader + 64,
                             before.optionalHeader + 8};
  for (size_t i = 0; i < original.size(); ++i) {
    if (exe[i] == original[i]) continue;
    bool field = false;
    for (uint32_t f : fields) field = field || (i >= f && i < f + 4u);
    FUZZ_CHECK(field, "byte %zu changed outside the size fields", i);
  }
  return 0;
}
