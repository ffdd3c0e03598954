/*
 * Checks the padding of a linked PE32 executable up to a chosen offset and the appending of a
 * module there. The tests start from a small executable built in memory by FixtureExe, alter
 * single header fields with Put16 and Put32, and read results back with Get32 or ReadPeLayout.
 * They cover the fields that padding rewrites, the inputs it refuses without touching the buffer,
 * and the joined package. The last test runs the command-line tool on real files in the test's
 * temporary folder.
 */
#include "tools/package/pe_package.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

using package::Bytes;
using package::PackageError;

namespace {

void Put16(Bytes& B, uint32_t At, uint16_t V) {
  B[At] = static_cast<uint8_t>(V);
  B[At + 1] = static_cast<uint8_t>(V >> 8);
}
void Put32(Bytes& B, uint32_t At, uint32_t V) {
  for (int i = 0; i < 4; ++i) B[At + i] = static_cast<uint8_t>(V >> (8 * i));
}
uint32_t Get32(const Bytes& B, uint32_t At) {
  // The top byte is made unsigned before the shift, because a byte of 0x80 or more shifted by 24
  // would not fit in a signed int.
  return B[At] | B[At + 1] << 8 | B[At + 2] << 16 | static_cast<uint32_t>(B[At + 3]) << 24;
}

// Offsets of the fixture's headers.
const uint32_t kPe = 0x40;             // "PE\0\0"
const uint32_t kOpt = kPe + 24;        // optional header
// 224 is 96 bytes of fixed fields plus 16 directories of 8 bytes each.
const uint32_t kSections = kOpt + 224; // section table (16 data directories)
// .reloc is the third row of the table, so its 40-byte header follows two others.
const uint32_t kRelocHeader = kSections + 2 * 40;

// One row of the section table; FixtureExe writes the numbers at offsets 8, 12, 16, 20 and 36 of
// the 40-byte header.
struct SectionRow {
  const char* name;
  uint32_t virtualSize, virtualAddress, sizeOfRawData, pointerToRawData, characteristics;
};

// A small linked PE32 executable the way the cross linker lays one out:
// headers in the first 0x400 bytes, code, an uninitialised section without
// file data, and the relocations last, in the file and in memory.
const SectionRow kFixtureSections[] = {
    {".text", 0x150, 0x1000, 0x200, 0x400, 0x60000020},
    {".bss", 0x80, 0x2000, 0, 0, 0xC0000080},
    {".reloc", 0x20, 0x3000, 0x200, 0x600, 0x42000040},
};

// The file is 0x800 bytes: headers up to 0x400, .text data up to 0x600 and .reloc data to the end.
// The .bss section has a memory range but no bytes here.
Bytes FixtureExe() {
  Bytes B(0x800, 0);
  Put16(B, 0, 0x5A4D);        // "MZ"
  Put32(B, 0x3C, kPe);        // e_lfanew
  Put32(B, kPe, 0x00004550);  // "PE\0\0"
  // file header: machine, sections, time, symbols, symbol count, optional size, characteristics
  Put16(B, kPe + 4, 0x014C);
  // Must equal the number of rows in kFixtureSections.
  Put16(B, kPe + 6, 3);
  Put16(B, kPe + 20, 224);
  Put16(B, kPe + 22, 0x0102);
  // optional header
  Put16(B, kOpt + 0, 0x010B);     // PE32
  Put32(B, kOpt + 8, 0x200);      // initialised data
  Put32(B, kOpt + 32, 0x1000);    // section alignment
  Put32(B, kOpt + 36, 0x200);     // file alignment
  // The last section ends at 0x3000 + 0x20, which rounds up to 0x4000 at an alignment of 0x1000.
  Put32(B, kOpt + 56, 0x4000);    // size of image
  Put32(B, kOpt + 60, 0x400);     // size of headers
  Put32(B, kOpt + 64, 0x1234);    // checksum, as the linker leaves it
  Put16(B, kOpt + 68, 2);         // GUI
  Put32(B, kOpt + 92, 16);        // data directories
  // Each directory is an address followed by a size; base relocations are number 5.
  Put32(B, kOpt + 96 + 5 * 8, 0x3000);  // base relocations
  Put32(B, kOpt + 96 + 5 * 8 + 4, 0x20);
  uint32_t At = kSections;
  for (const SectionRow& S : kFixtureSections) {
    // The name field holds 8 bytes; shorter names stay zero-padded because the buffer starts out
    // zeroed.
    for (int c = 0; S.name[c]; ++c) B[At + c] = static_cast<uint8_t>(S.name[c]);
    Put32(B, At + 8, S.virtualSize);
    Put32(B, At + 12, S.virtualAddress);
    Put32(B, At + 16, S.sizeOfRawData);
    Put32(B, At + 20, S.pointerToRawData);
    Put32(B, At + 36, S.characteristics);
    At += 40;
  }
  // The values repeat only after 256 bytes, so section data moved by a smaller distance would show
  // up in the comparisons.
  for (uint32_t i = 0x400; i < 0x800; ++i) B[i] = static_cast<uint8_t>(i * 7 + 1);  // section data
  return B;
}

TEST(PadExecutable, GrowsTheLastSectionInsideTheImage) {
  Bytes Original = FixtureExe();
  Bytes Exe = Original;
  package::PadExecutable(Exe, 0x76000);

  ASSERT_EQ(Exe.size(), 0x76000u);
  package::PeLayout L = package::ReadPeLayout(Exe);
  EXPECT_EQ(L.imageEnd, 0x76000u) << "the last section's data must end at the module offset";
  EXPECT_EQ(L.sections[L.lastSection].name, ".reloc");
  // .reloc data starts at 0x600 in the file, so ending at 0x76000 takes 0x75A00 bytes.
  EXPECT_EQ(Get32(Exe, kRelocHeader + 16), 0x76000u - 0x600) << "raw size";
  EXPECT_EQ(Get32(Exe, kRelocHeader + 8), 0x76000u - 0x600) << "virtual size covers the padding";
  // 0x3000 + 0x75A00 is 0x78A00; the final 0x600 rounds it up to 0x79000, the next multiple of
  // 0x1000.
  EXPECT_EQ(Get32(Exe, kOpt + 56), 0x3000u + 0x76000 - 0x600 + 0x600) << "size of image, section-aligned";
  EXPECT_EQ(Get32(Exe, kOpt + 56) % 0x1000, 0u);
  EXPECT_EQ(Get32(Exe, kOpt + 64), 0u) << "checksum";
  // Grows by the bytes added to the file: 0x76000 - 0x800 = 0x75800, giving 0x75A00.
  EXPECT_EQ(Get32(Exe, kOpt + 8), 0x200u + 0x76000 - 0x800) << "initialised data";

  // Every byte outside the four fields is as linked; the padding is zero.
  const uint32_t Changed[] = {kRelocHeader + 8, kRelocHeader + 16, kOpt + 56, kOpt + 64, kOpt + 8};
  for (uint32_t i = 0; i < Original.size(); ++i) {
    bool InField = false;
    // Each changed field is four bytes wide.
    for (uint32_t F : Changed) InField |= i >= F && i < F + 4;
    if (!InField) ASSERT_EQ(Exe[i], Original[i]) << "byte " << i;
  }
  for (uint32_t i = static_cast<uint32_t>(Original.size()); i < Exe.size(); ++i) ASSERT_EQ(Exe[i], 0) << "byte " << i;
}

TEST(PadExecutable, KeepsALargerVirtualSizeAndAnExactFit) {
  Bytes Exe = FixtureExe();
  // The padded data needs just 0xA00 bytes, so the reserved 0x5000 must survive, and the image
  // then ends at 0x3000 + 0x5000 = 0x8000, already aligned.
  Put32(Exe, kRelocHeader + 8, 0x5000);  // the section reserves more memory than the padding needs
  package::PadExecutable(Exe, 0x1000);
  EXPECT_EQ(Get32(Exe, kRelocHeader + 8), 0x5000u);
  EXPECT_EQ(Get32(Exe, kRelocHeader + 16), 0xA00u);
  EXPECT_EQ(Get32(Exe, kOpt + 56), 0x8000u);

  Bytes Fit = FixtureExe();
  package::PadExecutable(Fit, 0x800);  // already exactly the offset: only the checksum changes
  // With nothing to add, the virtual size stays at 0x20 although the raw size is 0x200, and the
  // size of image stays at 0x4000.
  Bytes Expected = FixtureExe();
  Put32(Expected, kOpt + 64, 0);
  EXPECT_EQ(Fit, Expected);
}

// Each case spoils one thing in a fresh fixture or asks for an unsuitable size, and names a piece
// of text the error must contain. Most use 0x1000, which is longer than the fixture and a multiple
// of 512, so the size itself gives no ground for refusal.
TEST(PadExecutable, RefusesWhatItCannotPadSafely) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    uint32_t size;
    const char* message;
  };
  const Case Cases[] = {
      {"longer than the offset", [](Bytes&) {}, 0x600,
       "the linked executable is 2048 bytes, longer than the module offset 1536"},
      {"offset off the file alignment", [](Bytes&) {}, 0x76100, "not a multiple of the executable's file alignment 512"},
      {"loose bytes after the last section", [](Bytes& B) { B.resize(0x810, 0xEE); }, 0x1000,
       "16 bytes after its last section"},
      {"symbol table", [](Bytes& B) { Put32(B, kPe + 12, 0x700); }, 0x1000, "symbol table"},
      {"debug directory", [](Bytes& B) { Put32(B, kOpt + 96 + 6 * 8 + 4, 0x1C); }, 0x1000, "debug data"},
      {"signature", [](Bytes& B) { Put32(B, kOpt + 96 + 4 * 8 + 4, 0x100); }, 0x1000, "signed"},
      {"another section above the last in memory",
       [](Bytes& B) { Put32(B, kSections + 40 + 12, 0x9000); }, 0x1000, "lies above the last section"},
      {"no MZ header", [](Bytes& B) { B[0] = 'X'; }, 0x1000, "no MZ header"},
      {"no PE signature", [](Bytes& B) { B[kPe] = 'X'; }, 0x1000, "no PE signature"},
      {"another machine", [](Bytes& B) { Put16(B, kPe + 4, 0x8664); }, 0x1000, "Intel 386"},
      {"PE32+", [](Bytes& B) { Put16(B, kOpt, 0x020B); }, 0x1000, "optional header"},
      {"cut short", [](Bytes& B) { B.resize(0x100); }, 0x1000, "cut short"},
  };
  for (const Case& C : Cases) {
    Bytes Exe = FixtureExe();
    C.change(Exe);
    // Copied after the case's change, so the comparison below sees only what PadExecutable did.
    Bytes Before = Exe;
    try {
      package::PadExecutable(Exe, C.size);
      // Records the failure and goes on, so the remaining cases still run.
      ADD_FAILURE() << C.what << ": padded without complaint";
    } catch (const PackageError& E) {
      EXPECT_NE(std::string(E.what()).find(C.message), std::string::npos) << C.what << ": " << E.what();
    }
    EXPECT_EQ(Exe, Before) << C.what << ": the executable was changed";
  }
}

// The offset 483328 is 0x76000. The module must follow the padded executable byte for byte while
// lying outside the PE image, whose end stays at the offset. An empty module is refused.
TEST(BuildPackage, AppendsTheModuleUnchangedAtTheOffset) {
  for (size_t ModuleLength : {1u, 17114u, 40000u}) {  // a rebuilt module of any length
    Bytes Module(ModuleLength);
    // The length enters the pattern, so the three modules start with different bytes.
    for (size_t i = 0; i < Module.size(); ++i) Module[i] = static_cast<uint8_t>(i * 31 + ModuleLength);
    Bytes Package = package::BuildPackage(FixtureExe(), Module, 483328);
    // Stops the test on a wrong size, which keeps the comparison below within the package.
    ASSERT_EQ(Package.size(), 483328u + ModuleLength);
    EXPECT_TRUE(std::equal(Module.begin(), Module.end(), Package.begin() + 483328)) << ModuleLength;
    EXPECT_EQ(package::ReadPeLayout(Package).imageEnd, 483328u) << "the image ends where the module begins";
  }
  EXPECT_THROW(package::BuildPackage(FixtureExe(), Bytes(), 483328), PackageError);
}

// The command-line tool as the build runs it: a refusal names the problem,
// exits non-zero and leaves no output file behind.
TEST(MakePackageTool, WritesThePackageOrNothing) {
  std::string Dir = ::testing::TempDir();
  std::string ExePath = Dir + "/fixture.exe", ModulePath = Dir + "/module.prx", Out = Dir + "/package.exe";
  Bytes Exe = FixtureExe();
  std::ofstream(ExePath, std::ios::binary).write(reinterpret_cast<const char*>(Exe.data()), Exe.size());
  // The literal is split because the E would otherwise be read as another hex digit of the escape.
  // The file is 11 bytes long.
  std::ofstream(ModulePath, std::ios::binary) << "\x7f" "ELF module";
  // A package left by an earlier run would make the check for no output fail.
  std::remove(Out.c_str());

  std::string Tool = MAKE_PACKAGE_TOOL;
  std::string Log = Dir + "/make-package.log";
  // 1024 is a multiple of the file alignment but less than the fixture's 2048 bytes, so length is
  // the reason for refusal. Standard error goes to the log to be searched.
  int Too = std::system((Tool + " " + ExePath + " " + ModulePath + " 1024 " + Out + " 2>" + Log).c_str());
  EXPECT_NE(Too, 0);
  std::ifstream LogIn(Log);
  std::string Message((std::istreambuf_iterator<char>(LogIn)), std::istreambuf_iterator<char>());
  // The exit status alone would also be non-zero if the tool could not be started; the message
  // shows that it ran and refused.
  EXPECT_NE(Message.find("longer than the module offset 1024"), std::string::npos) << Message;
  EXPECT_FALSE(std::ifstream(Out).good()) << "a refused package must not be written";
  EXPECT_FALSE(std::ifstream(Out + ".part").good());

  // 4096 leaves room for the 2048-byte fixture and is a multiple of 512, so the same inputs now
  // succeed.
  ASSERT_EQ(std::system((Tool + " " + ExePath + " " + ModulePath + " 4096 " + Out + " >/dev/null").c_str()), 0);
  Bytes Package = package::ReadWholeFile(Out);
  ASSERT_EQ(Package.size(), 4096u + 11);
  EXPECT_EQ(std::string(Package.begin() + 4096, Package.end()), "\x7f" "ELF module");
}

}  // namespace
