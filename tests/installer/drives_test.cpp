// Finding the PSP among the drives.
#include <gtest/gtest.h>

#include <vector>

#include "installer/engine/drives.h"
#include "tests/installer/sim.h"

namespace {

// The test loop adds each of these to the simulated computer, and marker makes it create the
// PSP\SAVEDATA folders there too.
struct SimDrive {
  char letter;
  UINT type;
  bool marker;  // holds PSP\SAVEDATA
};

// errorModeSet is true for just those rows that hold a removable drive, taken or not. A removable
// E without the marker still ends with SEM_FAILCRITICALERRORS, while a lone fixed drive leaves the
// mode at 0.
struct DriveCase {
  const char* name;
  std::vector<SimDrive> drives;
  const char* expected;
  bool errorModeSet;
};

const DriveCase kCases[] = {
    {"no drives but C", {}, "", false},
    {"fixed drive with the marker", {{'D', DRIVE_FIXED, true}}, "", false},
    {"removable drive without the marker", {{'E', DRIVE_REMOVABLE, false}}, "", true},
    {"drive A is never taken", {{'A', DRIVE_REMOVABLE, true}}, "", true},
    {"drive B is found", {{'B', DRIVE_REMOVABLE, true}}, "B:\\", true},
    {"removable found past a fixed one", {{'D', DRIVE_FIXED, true}, {'F', DRIVE_REMOVABLE, true}}, "F:\\", true},
    {"first listed wins", {{'G', DRIVE_REMOVABLE, true}, {'E', DRIVE_REMOVABLE, true}}, "E:\\", true},
    {"later PSP after an empty reader",
     {{'E', DRIVE_REMOVABLE, false}, {'H', DRIVE_REMOVABLE, true}},
     "H:\\",
     true},
    {"CD-ROM with the marker", {{'D', DRIVE_CDROM, true}}, "", false},
    {"drive Z is found", {{'Z', DRIVE_REMOVABLE, true}}, "Z:\\", true},
    {"drive Z after an empty reader", {{'Y', DRIVE_REMOVABLE, false}, {'Z', DRIVE_REMOVABLE, true}}, "Z:\\", true},
};

TEST(FindPspDriveTest, ScansTheDrivesInListOrder) {
  for (const DriveCase& c : kCases) {
    // A new computer for each row, since the CD-ROM row expects error mode 0 right after a row
    // that ends with the mode set.
    Computer computer;
    for (const SimDrive& d : c.drives) {
      computer.AddDrive(d.letter, d.type);
      if (d.marker) MakeFolders(std::string(1, d.letter) + ":\\PSP\\SAVEDATA");
    }
    EXPECT_EQ(FindPspDrive(), c.expected) << c.name;
    EXPECT_EQ(WinSim::ErrorMode(), c.errorModeSet ? UINT(SEM_FAILCRITICALERRORS) : 0u) << c.name;
  }
}

TEST(FindPspDriveTest, MarkerThatIsAFileIsNoPsp) {
  Computer computer;
  computer.AddDrive('E', DRIVE_REMOVABLE);
  // The path exists on a removable drive, so a bare existence test would wrongly accept E.
  WriteFile("E:\\PSP\\SAVEDATA", "not a folder");
  EXPECT_EQ(FindPspDrive(), "");
}

TEST(FindPspDriveTest, UnreadableDriveListFindsNothing) {
  Computer computer;
  computer.AddPsp('E');
  // E would be found otherwise, so the empty result comes from the failed drive list alone.
  WinSim::SetDriveListFails(true);
  EXPECT_EQ(FindPspDrive(), "");
}

// A trailing separator and a drive root count as folders; a plain file, an unmapped drive and the
// empty string do not.
TEST(FolderExistsTest, OnlyExistingFoldersCount) {
  Computer computer;
  computer.AddPsp('E');
  WriteFile("E:\\file", "x");
  const struct {
    const char* path;
    bool exists;
  } cases[] = {
      {"E:\\PSP\\SAVEDATA", true}, {"E:\\PSP\\SAVEDATA\\", true}, {"E:\\", true},
      {"E:\\file", false},         {"E:\\missing", false},        {"Q:\\PSP", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FolderExists(c.path), c.exists) << c.path;
}

}  // namespace
