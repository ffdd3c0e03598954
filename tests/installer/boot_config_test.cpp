// The boot-list patcher, on files of a simulated memory stick.
#include <gtest/gtest.h>

#include <functional>

#include "installer/engine/boot_config.h"
#include "tests/installer/sim.h"

namespace {

// The path is also part of the text that Strike matches calls against, so the tests and the
// planned faults must use this same spelling.
const char* const kList = "E:\\vt\\150\\flash0\\kd\\pspbtcnf.txt";

// Macros instead of constants, because adjacent string literals join: "a" NL V NL is one literal.
// V is the line the capture entry C goes behind; S1 and S2 are replaced by C, and R is dropped.
#define V "ms0:/vt/kd/vantrel.prx"
#define C "ms0:/vt/kd/capture.prx"
#define R "ms0:/capture.prx"
#define S1 "ms0:/vt/kd/screenshotbmp.prx"
#define S2 "ms0:/vt/kd/modfiles/screenshotbmp.prx"
#define NL "\r\n"

// An empty `second` cannot express a list that becomes empty on the second run only.
struct PatchCase {
  const char* name;
  std::string input;
  std::string expected;
  std::string second;  // after a second run; empty: the same as the first
};

// The length is given because construction from the bare literal would stop at the zero byte. This
// must stay above kCases, whose initialisation copies it.
const std::string kZeroByteLine("a\0b", 3);

// A replaced screenshot entry needs two runs to settle. From S1, x, V the first run gives C, x, V
// and adds no second C behind V; the next run treats that C as an old capture entry, removes it
// and inserts one behind V, giving x, V, C.
const PatchCase kCases[] = {
    {"inserted after the host loader", "a" NL V NL "b" NL, "a" NL V NL C NL "b" NL, ""},
    {"host loader last, no final break", "a" NL V, "a" NL V NL C NL, ""},
    {"only after the first host loader", V NL "x" NL V NL, V NL C NL "x" NL V NL, ""},
    {"screenshot entry replaced in place", S1 NL "x" NL V NL, C NL "x" NL V NL, "x" NL V NL C NL},
    {"both screenshot forms replaced", S1 NL V NL S2 NL, C NL V NL C NL, V NL C NL},
    {"same screenshot entry twice", S2 NL S2 NL V NL, C NL C NL V NL, V NL C NL},
    {"old capture entry moves after host loader", C NL V NL "b" NL, V NL C NL "b" NL, ""},
    {"root and repeated capture entries removed", C NL R NL C NL V NL R NL, V NL C NL, ""},
    {"capture removed when nothing to anchor it", "a" NL C NL "b" NL, "a" NL "b" NL, ""},
    {"other capitals and blanks not matched",
     "MS0:/vt/kd/capture.prx" NL C " " NL " " V NL "ms0:/vt/kd/Vantrel.prx" NL,
     "MS0:/vt/kd/capture.prx" NL C " " NL " " V NL "ms0:/vt/kd/Vantrel.prx" NL, ""},
    {"empty file stays empty", "", "", ""},
    {"no known entry: only breaks rewritten", "x" NL "y", "x" NL "y" NL, ""},
    {"LF-only breaks", "a\n" V "\nb\n", "a" NL V NL C NL "b" NL, ""},
    {"lone CR breaks", "a\r" V "\rb", "a" NL V NL C NL "b" NL, ""},
    {"LF CR is two breaks", "a\n\rb\r\n", "a" NL NL "b" NL, ""},
    {"a lone break is one empty line", "\n", NL, ""},
    {"empty lines kept in place", NL V NL NL "b" NL NL, NL V NL C NL NL "b" NL NL, ""},
    {"zero byte kept as text", kZeroByteLine + "\n" V "\n", kZeroByteLine + NL V NL C NL, ""},
};

// Tells the failure loop that a planned fault must have struck. Cases that set a limit or an
// attribute leave it false.
bool armed = false;

// Strikes the first call Name on the list (Suffix added to its path).
void Strike(WinSim::FaultKind Kind, const char* Name, const std::string& Suffix) {
  armed = true;
  WinSim::Fault fault;
  fault.Kind = Kind;
  fault.Call = 0;
  // For a move, Suffix also carries the target, so the text becomes "MoveFileExA <list>.new ->
  // <list>".
  fault.Only = std::string(Name) + " " + kList + Suffix;
  WinSim::InjectFault(fault);
}

class BootConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stick_ = computer_.AddPsp('E');
    MakeFolders("E:\\vt\\150\\flash0\\kd");
  }
  Computer computer_;
  // Kept so that a test can map the same stick to E: again after it was pulled out.
  std::string stick_;
};

TEST_F(BootConfigTest, PatchesEachCaseAndSettlesOnASecondRun) {
  for (const PatchCase& c : kCases) {
    WriteFile(kList, c.input);
    PatchBootConfig(kList);
    EXPECT_EQ(ReadFile(kList), c.expected) << c.name;
    // Runs on the first run's output, not on the case's input.
    PatchBootConfig(kList);
    EXPECT_EQ(ReadFile(kList), c.second.empty() ? c.expected : c.second) << c.name << " (second run)";
    EXPECT_FALSE(Exists(std::string(kList) + ".new")) << c.name;
  }
}

struct FailureCase {
  const char* name;
  std::function<void()> arrange;
  std::string message;
};

TEST_F(BootConfigTest, FailureLeavesTheListAsItWasAndSaysWhy) {
  // LF breaks make any completed patch visible: it would turn them into CR LF as well as add the
  // capture entry.
  const std::string original = "a\n" V "\n";
  const FailureCase cases[] = {
      {"memory stick full", [] { WinSim::SetBytesLeft('E', 5); }, "Stream write error"},
      {"write-protected", [] { WinSim::SetWriteProtected('E', true); },
       std::string("Cannot create file ") + kList},
      {"read-only list", [] { SetFileAttributesA(kList, FILE_ATTRIBUTE_READONLY); },
       std::string("Cannot create file ") + kList},
      {"the list cannot be read", [] { Strike(WinSim::FaultKind::Fail, "ReadFile", ""); }, "Stream read error"},
      {"the new list does not reach the medium", [] { Strike(WinSim::FaultKind::Fail, "FlushFileBuffers", ".new"); },
       "Stream write error"},
      {"closing the new list loses its end", [] { Strike(WinSim::FaultKind::Fail, "CloseHandle", ".new"); },
       "Stream write error"},
      {"the new list cannot take the old one's place",
       [] { Strike(WinSim::FaultKind::Fail, "MoveFileExA", ".new -> " + std::string(kList)); },
       std::string("Cannot create file ") + kList},
      {"the stick is pulled out while the new list is written",
       [] { Strike(WinSim::FaultKind::PullOut, "WriteFile", ".new"); }, "Stream write error"},
  };
  for (const FailureCase& c : cases) {
    // Undoes what the previous case arranged, before the list is written: a pulled drive, a write
    // limit or a read-only attribute would otherwise hit the test's own WriteFile.
    WinSim::MapDrive('E', stick_, DRIVE_REMOVABLE);
    WinSim::InjectFault(WinSim::Fault());
    WinSim::SetBytesLeft('E', -1);
    WinSim::SetWriteProtected('E', false);
    SetFileAttributesA(kList, FILE_ATTRIBUTE_ARCHIVE);
    WriteFile(kList, original);
    // Arranged after the list is written, so that the limit or fault meets the patcher's calls.
    c.arrange();
    try {
      PatchBootConfig(kList);
      // Does not return, unlike FAIL, so the checks and the reset of `armed` below still run.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
    if (armed) EXPECT_TRUE(WinSim::FaultStruck()) << c.name;
    armed = false;
    // Must be asked before the drive is mapped again, which would hide that the stick was pulled.
    const bool pulled = GetDriveTypeA("E:\\") == DRIVE_NO_ROOT_DIR;
    WinSim::MapDrive('E', stick_, DRIVE_REMOVABLE);
    EXPECT_EQ(ReadFile(kList), original) << c.name;
    // A stick pulled in mid-write may keep its partial .new file; after the other failures it must
    // be gone.
    if (!pulled) EXPECT_FALSE(Exists(std::string(kList) + ".new")) << c.name;
    EXPECT_EQ(WinSim::OpenHandles(), 0) << c.name;
  }
}

TEST_F(BootConfigTest, MissingListCannotBeOpened) {
  try {
    PatchBootConfig(kList);
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), std::string("Cannot open file ") + kList);
  }
  // The failed open must not have created an empty list.
  EXPECT_FALSE(Exists(kList));
}

}  // namespace
