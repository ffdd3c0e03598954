// Recursive folder copy onto a simulated memory stick.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "installer/engine/folder_copy.h"
#include "tests/installer/sim.h"

namespace {

// Copies run from fixed drive D to stick E. CopyFolder is given drive paths, while Tree reads the
// host folders behind them, whose paths AddDrive and AddPsp return.
class FolderCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = computer_.AddDrive('D', DRIVE_FIXED);
    stick_ = computer_.AddPsp('E');
  }
  // A player folder with a hidden file, a system file, an empty folder and a nested folder.
  void MakePlayerFolder() {
    WriteFile("D:\\src\\EBOOT.PBP", "eboot");
    WriteFile("D:\\src\\.hidden", "h");
    WriteFile("D:\\src\\system.dat", "s");
    // Hidden and system files are what a plain listing may leave out, so this one shows that the
    // copy asks for them and carries their attributes along.
    SetFileAttributesA("D:\\src\\system.dat", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN);
    MakeFolders("D:\\src\\empty");
    // The explicit length 3 is needed because the data begins with a zero byte; without it the
    // string would be empty.
    WriteFile("D:\\src\\data\\deep\\x.bin", std::string("\0\1\2", 3));
  }
  Computer computer_;
  std::string source_, stick_;
};

// CopyFolder returns the code that ended its listing, so ERROR_NO_MORE_FILES is the result of a
// full run, not an error.
TEST_F(FolderCopyTest, CopiesTheWholeTreeWithHiddenFilesAndEmptyFolders) {
  MakePlayerFolder();
  EXPECT_EQ(CopyFolder("D:\\src", "E:\\PSP\\GAME\\dst"), ERROR_NO_MORE_FILES);
  auto copied = Tree(stick_ + "/PSP/GAME/dst");
  EXPECT_EQ(copied, Tree(source_ + "/src")) << Describe(copied);
  EXPECT_EQ(GetFileAttributesA("E:\\PSP\\GAME\\dst\\system.dat"), DWORD(FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(WinSim::OpenHandles(), 0);
}

TEST_F(FolderCopyTest, TrailingSeparatorsLeadToTheSamePaths) {
  MakePlayerFolder();
  const char* const sources[] = {"D:\\src", "D:\\src\\"};
  const char* const dests[] = {"E:\\PSP\\GAME\\dst", "E:\\PSP\\GAME\\dst\\"};
  for (const char* from : sources) {
    for (const char* to : dests) {
      // Without this, the tree left by the previous pair of paths would satisfy the comparison
      // even if the next copy did nothing.
      std::filesystem::remove_all(stick_ + "/PSP/GAME/dst");
      EXPECT_EQ(CopyFolder(from, to), ERROR_NO_MORE_FILES) << from << " -> " << to;
      EXPECT_EQ(Tree(stick_ + "/PSP/GAME/dst"), Tree(source_ + "/src")) << from << " -> " << to;
    }
  }
}

TEST_F(FolderCopyTest, AddsAndOverwritesButNeverDeletes) {
  WriteFile("D:\\src\\same.txt", "new");
  WriteFile("D:\\src\\sub\\add.txt", "added");
  // The old text is longer than the new one, so a copy that failed to shorten the file would leave
  // a tail behind "new".
  WriteFile("E:\\PSP\\GAME\\dst\\same.txt", "old and longer");
  WriteFile("E:\\PSP\\GAME\\dst\\keep.txt", "kept");
  WriteFile("E:\\PSP\\GAME\\dst\\sub\\keep2.txt", "kept too");
  EXPECT_EQ(CopyFolder("D:\\src", "E:\\PSP\\GAME\\dst"), ERROR_NO_MORE_FILES);
  EXPECT_EQ(ReadFile("E:\\PSP\\GAME\\dst\\same.txt"), "new");
  EXPECT_EQ(ReadFile("E:\\PSP\\GAME\\dst\\keep.txt"), "kept");
  EXPECT_EQ(ReadFile("E:\\PSP\\GAME\\dst\\sub\\keep2.txt"), "kept too");
  EXPECT_EQ(ReadFile("E:\\PSP\\GAME\\dst\\sub\\add.txt"), "added");
}

TEST_F(FolderCopyTest, FileThatCannotBeCopiedIsSkippedInSilence) {
  WriteFile("D:\\src\\a.txt", "a");
  WriteFile("D:\\src\\locked.txt", "new");
  WriteFile("D:\\src\\z.txt", "z");
  WriteFile("E:\\PSP\\GAME\\dst\\locked.txt", "old");
  // The read-only target makes this one copy fail. The result is still ERROR_NO_MORE_FILES, so a
  // caller cannot learn from it that a file was skipped.
  SetFileAttributesA("E:\\PSP\\GAME\\dst\\locked.txt", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(CopyFolder("D:\\src", "E:\\PSP\\GAME\\dst"), ERROR_NO_MORE_FILES);
  EXPECT_EQ(ReadFile("E:\\PSP\\GAME\\dst\\locked.txt"), "old");
  EXPECT_EQ(ReadFile("E:\\PSP\\GAME\\dst\\a.txt"), "a");
  EXPECT_EQ(ReadFile("E:\\PSP\\GAME\\dst\\z.txt"), "z");
}

// An empty source returns 0 before the destination is made, whereas a source that does not exist
// is noticed only after the destination folder has been created.
TEST_F(FolderCopyTest, EmptySourceDoesNothing) {
  EXPECT_EQ(CopyFolder("", "E:\\PSP\\GAME\\dst"), 0);
  EXPECT_FALSE(Exists("E:\\PSP\\GAME\\dst"));
}

TEST_F(FolderCopyTest, MissingSourceLeavesAnEmptyDestination) {
  EXPECT_EQ(CopyFolder("D:\\missing", "E:\\PSP\\GAME\\dst"), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(Tree(stick_ + "/PSP/GAME/dst").empty());
  EXPECT_TRUE(Exists("E:\\PSP\\GAME\\dst"));
}

// A folder that cannot be created stops the copy at every level; every
// listing started on the way is closed.
TEST_F(FolderCopyTest, FolderThatCannotBeCreatedRaisesAndClosesEveryListing) {
  // Code 3 has a message of its own, while 19 and 183 show the bare number. In the last row
  // data/deep is the file that arrange wrote, not a copy, and system.dat is absent because the
  // copy stops in data before reaching it.
  const struct {
    const char* name;
    const char* dest;
    std::function<void()> arrange;
    int code;
    const char* message;
    std::vector<std::string> copied;  // files in the destination afterwards
  } cases[] = {
      {"parent missing", "E:\\PSP\\NOGAME\\dst", [] {}, 3, "Invalid filename", {}},
      {"write-protected stick", "E:\\PSP\\GAME\\dst", [] { WinSim::SetWriteProtected('E', true); }, 19,
       "I/O error 19", {}},
      // Two levels down, below two open listings; what was listed before it is copied.
      {"nested folder name taken by a file", "E:\\PSP\\GAME\\dst",
       [] { WriteFile("E:\\PSP\\GAME\\dst\\data\\deep", "a file"); }, 183, "I/O error 183",
       {".hidden", "EBOOT.PBP", "data/deep"}},
  };
  MakePlayerFolder();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The source tree is shared by the cases, but the destination and the write protection must be
    // put back before arrange sets up the next obstacle.
    std::filesystem::remove_all(stick_ + "/PSP/GAME/dst");
    WinSim::SetWriteProtected('E', false);
    c.arrange();
    try {
      CopyFolder("D:\\src", c.dest);
      // Reached only when CopyFolder returns normally, which would mean the failure was swallowed.
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode, c.code);
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(WinSim::OpenListings(), 0);
    // CopyFolder makes the destination folder itself but not its parents.
    EXPECT_FALSE(Exists("E:\\PSP\\NOGAME"));
    std::vector<std::string> copied;
    // Tree ends folder paths with a slash. Folders are left out here because some may have been
    // created before the failure.
    for (const TreeEntry& e : Tree(stick_ + "/PSP/GAME/dst"))
      if (e.path.back() != '/') copied.push_back(e.path);
    EXPECT_EQ(copied, c.copied);
  }
}

}  // namespace
