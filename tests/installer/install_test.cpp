// The Install button from end to end: the program starts, finds the PSP,
// the user clicks Install, and the memory stick is checked file by file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "installer/Unit1.h"
#include "installer/engine/install_sequence.h"
#include "installer/engine/package.h"
#include "platform/desktop/vcl_headless.h"
#include "tests/installer/sim.h"

int InstallerMain();

namespace {

namespace fs = std::filesystem;

#define V "ms0:/vt/kd/vantrel.prx"
#define C "ms0:/vt/kd/capture.prx"

const char* const kDefaultConfig =
    "ScreenShot = PSP_CTRL_NOTE\r\n"
    "VideoStartNormal = PSP_CTRL_NOTE + PSP_CTRL_RTRIGGER\r\n"
    "VideoStartAdvanced = PSP_CTRL_NOTE + PSP_CTRL_LTRIGGER + PSP_CTRL_RTRIGGER\r\n"
    "VideoStop = PSP_CTRL_NOTE\r\n"
    "VideoAdvancedMode = FULL_SIZE\r\n"
    "Delay = 100\r\n"
    "Overwrite = YES\r\n";

class InstallTest : public ::testing::Test {
 public:
  void SetUp() override {
    computer_.reset();  // the old computer goes first: it resets the drives
    computer_ = std::make_unique<Computer>();
    module_ = ModuleBytes();
    WriteFile(kExeName, PackageBytes(module_));
    stick_ = computer_->AddPsp('E');
    // Boot lists 1, 6 and 16 exist; the other firmware folders are there, empty.
    for (const String& path : BootListPaths()) MakeFolders("E:\\" + path.substr(0, path.rfind('\\')));
    WriteFile("E:\\vt\\150\\flash0\\kd\\pspbtcnf.txt", "a\n" V "\nb\n");
    WriteFile("E:\\vt\\200\\flash0\\kd\\pspbtcnf_game.txt", "ms0:/vt/kd/screenshotbmp.prx\r\n" V "\r\n");
    WriteFile("E:\\vt\\281\\flash0\\kd\\pspbtcnf_game.txt", V);
    // The player's folders beside the installer.
    WriteFile("C:\\Installer\\__SCE__Quindarel\\EBOOT.PBP", "player");
    WriteFile("C:\\Installer\\__SCE__Quindarel\\.settings", "hidden");
    MakeFolders("C:\\Installer\\__SCE__Quindarel\\saves");
    WriteFile("C:\\Installer\\%__SCE__Quindarel\\EBOOT.PBP", "player kxploit");
  }
  void TearDown() override { Headless::Reset(); }

  // Starts the program; once the first poll shows the button, Arrange runs
  // and Install is clicked. Returns InstallerMain's exit code.
  int RunAndClickInstall(const std::function<void()>& Arrange = [] {}) {
    Headless::Reset();
    Headless::SetDialogHandler(dialogHandler_);
    int passes = 0;
    Headless::SetLoopDriver([&] {
      Headless::AdvanceTime(1000);
      if (Form1->Button1->Visible()) {
        Arrange();
        clicked_ = Headless::Click(Form1->Button1);
        return false;
      }
      return ++passes < 5;
    });
    return InstallerMain();
  }

  const Headless::TDialogRecord* OnlyDialog() {
    EXPECT_EQ(Headless::Dialogs().size(), 1u);
    return Headless::Dialogs().size() == 1 ? &Headless::Dialogs()[0] : nullptr;
  }

  std::unique_ptr<Computer> computer_;
  std::string module_, stick_;
  bool clicked_ = false;
  std::function<int(const Headless::TDialogRecord&)> dialogHandler_;
};

TEST_F(InstallTest, WritesEveryFileThenSaysSoAndEnds) {
  std::vector<TCursor> cursorsDuringDialog;
  dialogHandler_ = [&](const Headless::TDialogRecord&) {
    cursorsDuringDialog = Headless::CursorHistory();
    return mrOk;
  };
  EXPECT_EQ(RunAndClickInstall(), 0);
  ASSERT_TRUE(clicked_);

  EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.prx"), module_);
  EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.ini"), kDefaultConfig);
  EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.ini").size(), 246u);
  EXPECT_EQ(ReadFile("E:\\vt\\150\\flash0\\kd\\pspbtcnf.txt"), "a\r\n" V "\r\n" C "\r\nb\r\n");
  EXPECT_EQ(ReadFile("E:\\vt\\200\\flash0\\kd\\pspbtcnf_game.txt"), C "\r\n" V "\r\n");
  EXPECT_EQ(ReadFile("E:\\vt\\281\\flash0\\kd\\pspbtcnf_game.txt"), V "\r\n" C "\r\n");
  EXPECT_EQ(Tree(stick_ + "/PSP/GAME/__SCE__Quindarel"), Tree(computer_->Root() + "/drive_C/Installer/__SCE__Quindarel"));
  EXPECT_EQ(Tree(stick_ + "/PSP/GAME/%__SCE__Quindarel"), Tree(computer_->Root() + "/drive_C/Installer/%__SCE__Quindarel"));

  // Nothing else on the stick: no boot list created, nothing left beside a file.
  std::vector<std::string> files;
  for (const TreeEntry& e : Tree(stick_))
    if (e.path.back() != '/') files.push_back(e.path);
  EXPECT_EQ(files, (std::vector<std::string>{
                       "PSP/GAME/%__SCE__Quindarel/EBOOT.PBP",
                       "PSP/GAME/__SCE__Quindarel/.settings",
                       "PSP/GAME/__SCE__Quindarel/EBOOT.PBP",
                       "vt/150/flash0/kd/pspbtcnf.txt",
                       "vt/200/flash0/kd/pspbtcnf_game.txt",
                       "vt/281/flash0/kd/pspbtcnf_game.txt",
                       "vt/kd/capture.ini",
                       "vt/kd/capture.prx",
                   }));

  const Headless::TDialogRecord* d = OnlyDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Kind, Headless::TDialogRecord::dkMessage);
  EXPECT_EQ(d->DlgType, mtInformation);
  EXPECT_EQ(d->Title, "Information");
  EXPECT_EQ(d->Text, "Installed Successfuly");
  EXPECT_EQ(d->Buttons.Bits, (TMsgDlgButtons() << mbOK).Bits);
  EXPECT_EQ(cursorsDuringDialog, (std::vector<TCursor>{crHourGlass, crDefault}));
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(WinSim::OpenHandles(), 0);
}

TEST_F(InstallTest, SecondRunChangesOnlyTheEntryThatTookAScreenshotsPlace) {
  EXPECT_EQ(RunAndClickInstall(), 0);
  auto expected = Tree(stick_);
  for (TreeEntry& e : expected)
    if (e.path == "vt/200/flash0/kd/pspbtcnf_game.txt") e.bytes = V "\r\n" C "\r\n";
  EXPECT_EQ(RunAndClickInstall(), 0);
  EXPECT_EQ(Tree(stick_), expected);
  EXPECT_EQ(Headless::Dialogs().back().Text, "Installed Successfuly");
}

TEST_F(InstallTest, ExistingConfigurationIsKeptAndModuleReplaced) {
  const char* const configs[] = {"", "Delay = 5\n", "junk\0junk"};
  for (const char* config : configs) {
    WriteFile("E:\\vt\\kd\\capture.ini", config);
    WriteFile("E:\\vt\\kd\\capture.prx", std::string(40000, 'x'));
    EXPECT_EQ(RunAndClickInstall(), 0);
    EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.ini"), config);
    EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.prx"), module_);
  }
}

TEST_F(InstallTest, MissingPlayerFoldersStillInstallTheRest) {
  fs::remove_all(computer_->Root() + "/drive_C/Installer/__SCE__Quindarel");
  fs::remove_all(computer_->Root() + "/drive_C/Installer/%__SCE__Quindarel");
  EXPECT_EQ(RunAndClickInstall(), 0);
  EXPECT_TRUE(Tree(stick_ + "/PSP/GAME/__SCE__Quindarel").empty());
  EXPECT_TRUE(Tree(stick_ + "/PSP/GAME/%__SCE__Quindarel").empty());
  EXPECT_TRUE(Exists("E:\\PSP\\GAME\\__SCE__Quindarel"));
  EXPECT_TRUE(Exists("E:\\PSP\\GAME\\%__SCE__Quindarel"));
  EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.prx"), module_);
  EXPECT_EQ(ReadFile("E:\\vt\\281\\flash0\\kd\\pspbtcnf_game.txt"), V "\r\n" C "\r\n");
  EXPECT_EQ(Headless::Dialogs().back().Text, "Installed Successfuly");
}

// ---------------------------------------------------------------------------
// Failures: the error box says why, the cursor is back, the program goes on.

struct FailureCase {
  const char* name;
  std::function<void(InstallTest&)> arrange;  // before the start
  std::function<void()> afterPoll;            // between the poll and the click
  std::string text;                           // in the error box
  std::function<void(InstallTest&)> check;    // what the stick holds afterwards
};

const char* const kUntouchedList = "a\n" V "\nb\n";

// Another program holding a file open, for as long as a case needs it.
std::unique_ptr<TFileStream> holder;

void NothingWritten(InstallTest&) {
  EXPECT_FALSE(Exists("E:\\vt\\kd\\capture.prx"));
  EXPECT_FALSE(Exists("E:\\vt\\kd\\capture.ini"));
  EXPECT_FALSE(Exists("E:\\PSP\\GAME\\__SCE__Quindarel"));
  EXPECT_EQ(ReadFile("E:\\vt\\150\\flash0\\kd\\pspbtcnf.txt"), kUntouchedList);
}

TEST_F(InstallTest, EachFailureIsShownAndTheProgramCarriesOn) {
  const std::string stickRoot = "E:\\";
  const FailureCase cases[] = {
      {"vt\\kd missing", [](InstallTest&) { fs::remove_all(WinSim::HostPath("E:\\vt\\kd")); }, [] {},
       "Cannot create file E:\\vt\\kd\\capture.prx.", NothingWritten},
      {"installer cannot be read", [](InstallTest&) { WinSim::SetModuleFileName("C:\\Gone\\Project1.exe"); },
       [] {}, "Cannot open file C:\\Gone\\Project1.exe.", NothingWritten},
      {"memory stick full", [](InstallTest&) { WinSim::SetBytesLeft('E', 10000); }, [] {},
       "Stream write error.", NothingWritten},
      {"memory stick write-protected", [](InstallTest&) { WinSim::SetWriteProtected('E', true); }, [] {},
       "Cannot create file E:\\vt\\kd\\capture.prx.", NothingWritten},
      {"package without a module", [](InstallTest&) { WriteFile(kExeName, PackageBytes("")); }, [] {},
       std::string(kNoModuleMessage) + ".", NothingWritten},
      {"package shorter than the installer", [](InstallTest&) { WriteFile(kExeName, "MZ"); }, [] {},
       std::string(kNoModuleMessage) + ".", NothingWritten},
      {"PSP pulled out after the poll", [](InstallTest&) {}, [] { WinSim::UnmapDrive('E'); },
       std::string(kNoPspMessage) + ".",
       [](InstallTest& t) {
         WinSim::MapDrive('E', t.stick_, DRIVE_REMOVABLE);
         NothingWritten(t);
       }},
      {"configuration cannot be created", [](InstallTest&) { MakeFolders("E:\\vt\\kd\\capture.ini"); }, [] {},
       "Cannot create file E:\\vt\\kd\\capture.ini.",
       [](InstallTest& t) {
         EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.prx"), t.module_);
         EXPECT_FALSE(Exists("E:\\PSP\\GAME\\__SCE__Quindarel"));
       }},
      {"PSP\\GAME missing", [](InstallTest&) { fs::remove_all(WinSim::HostPath("E:\\PSP\\GAME")); }, [] {},
       "Invalid filename.",
       [](InstallTest& t) {
         EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.prx"), t.module_);
         EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.ini"), kDefaultConfig);
         EXPECT_EQ(ReadFile("E:\\vt\\150\\flash0\\kd\\pspbtcnf.txt"), kUntouchedList);
       }},
      {"player folder name taken by a file",
       [](InstallTest&) { WriteFile("E:\\PSP\\GAME\\__SCE__Quindarel", "a file"); }, [] {}, "I/O error 183.",
       [](InstallTest& t) {
         EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.prx"), t.module_);
         EXPECT_EQ(ReadFile("E:\\vt\\150\\flash0\\kd\\pspbtcnf.txt"), kUntouchedList);
       }},
      {"a boot list cannot be opened", [](InstallTest&) {},
       [] { holder.reset(new TFileStream("E:\\vt\\200\\flash0\\kd\\pspbtcnf_game.txt", fmOpenReadWrite | fmShareExclusive)); },
       "Cannot open file E:\\vt\\200\\flash0\\kd\\pspbtcnf_game.txt.",
       [](InstallTest&) {
         holder.reset();
         EXPECT_EQ(ReadFile("E:\\vt\\150\\flash0\\kd\\pspbtcnf.txt"), "a\r\n" V "\r\n" C "\r\nb\r\n");
         EXPECT_EQ(ReadFile("E:\\vt\\281\\flash0\\kd\\pspbtcnf_game.txt"), V);
       }},
      {"a boot list cannot be replaced",
       [](InstallTest&) { SetFileAttributesA("E:\\vt\\200\\flash0\\kd\\pspbtcnf_game.txt", FILE_ATTRIBUTE_READONLY); },
       [] {}, "Cannot create file E:\\vt\\200\\flash0\\kd\\pspbtcnf_game.txt.",
       [](InstallTest&) {
         // Lists are visited in order: the first is patched, the third never reached.
         EXPECT_EQ(ReadFile("E:\\vt\\150\\flash0\\kd\\pspbtcnf.txt"), "a\r\n" V "\r\n" C "\r\nb\r\n");
         EXPECT_EQ(ReadFile("E:\\vt\\200\\flash0\\kd\\pspbtcnf_game.txt"), "ms0:/vt/kd/screenshotbmp.prx\r\n" V "\r\n");
         EXPECT_EQ(ReadFile("E:\\vt\\281\\flash0\\kd\\pspbtcnf_game.txt"), V);
       }},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a clean computer for each case
    c.arrange(*this);
    EXPECT_EQ(RunAndClickInstall(c.afterPoll), 0);
    ASSERT_TRUE(clicked_);
    const Headless::TDialogRecord* d = OnlyDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Kind, Headless::TDialogRecord::dkErrorBox);
    EXPECT_EQ(d->Title, "Project1");
    EXPECT_EQ(d->Text, c.text);
    EXPECT_EQ(d->CursorAtShow, crDefault);
    EXPECT_EQ(Screen->Cursor(), crDefault);
    EXPECT_FALSE(Application->Terminated());
    EXPECT_TRUE(Form1->Button1->Visible());
    WinSim::SetBytesLeft('E', -1);
    WinSim::SetWriteProtected('E', false);
    c.check(*this);
    EXPECT_EQ(WinSim::OpenHandles(), 0);
    for (const TreeEntry& e : Tree(stick_))
      EXPECT_EQ(e.path.find(".new"), std::string::npos) << e.path;
  }
}

}  // namespace
