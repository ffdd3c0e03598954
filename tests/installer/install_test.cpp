// The Install button from end to end: the program starts, finds the PSP,
// the user clicks Install, and the memory stick is checked file by file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "installer/Unit1.h"
#include "installer/engine/install_sequence.h"
#include "installer/engine/package.h"
#include "platform/desktop/vcl_headless.h"
#include "tests/installer/sim.h"

// Declared at global scope on purpose: inside the unnamed namespace below, the same line would
// declare a different function with internal linkage, and the call would not link.
int InstallerMain();

namespace {

namespace fs = std::filesystem;

// Macros rather than constants, so that they join with neighbouring literals at compile time, as
// in "a\n" V "\nb\n". The install has to put the C line right after the V line in a boot list.
#define V "ms0:/vt/kd/vantrel.prx"
#define C "ms0:/vt/kd/capture.prx"

// Compared byte for byte with the file the install creates, so spacing and the CR LF line ends
// matter. Changing a line here also changes the size of 246 checked below.
const char* const kDefaultConfig =
    "ScreenShot = PSP_CTRL_NOTE\r\n"
    "VideoStartNormal = PSP_CTRL_NOTE + PSP_CTRL_RTRIGGER\r\n"
    "VideoStartAdvanced = PSP_CTRL_NOTE + PSP_CTRL_LTRIGGER + PSP_CTRL_RTRIGGER\r\n"
    "VideoStop = PSP_CTRL_NOTE\r\n"
    "VideoAdvancedMode = FULL_SIZE\r\n"
    "Delay = 100\r\n"
    "Overwrite = YES\r\n";

// Each test gets a computer with the installer package on C and a PSP on E. RunAndClickInstall
// then drives the whole program, and the tests compare the stick with module_ and with the player
// folders on C. The members are public because the checks in the case tables reach them through an
// InstallTest reference. Tests with several cases call SetUp again for each one, so it has to work
// on a fixture already in use.
class InstallTest : public ::testing::Test {
 public:
  void SetUp() override {
    computer_.reset();  // the old computer goes first: it resets the drives
    // With the assignment alone, the new computer would be built before the old one is destroyed,
    // and the old one's reset would then wipe out the new drives.
    computer_ = std::make_unique<Computer>();
    module_ = ModuleBytes();
    PutPackage(kExeName, module_);
    stick_ = computer_->AddPsp('E');
    // Boot lists 1, 6 and 16 exist; the other firmware folders are there, empty.
    for (const String& path : BootListPaths()) MakeFolders("E:\\" + path.substr(0, path.rfind('\\')));
    // The three lists differ in form: LF line ends with the V entry in the middle, CR LF with a
    // screenshot entry before it, and a single line without a line end.
    WriteFile("E:\\vt\\150\\flash0\\kd\\pspbtcnf.txt", "a\n" V "\nb\n");
    WriteFile("E:\\vt\\200\\flash0\\kd\\pspbtcnf_game.txt", "ms0:/vt/kd/screenshotbmp.prx\r\n" V "\r\n");
    WriteFile("E:\\vt\\281\\flash0\\kd\\pspbtcnf_game.txt", V);
    // The player's folders beside the installer.
    WriteFile("C:\\Installer\\__SCE__Quindarel\\EBOOT.PBP", "player");
    // The dot file and the empty folder are there to be lost by a careless copy; comparing the
    // trees would show it.
    WriteFile("C:\\Installer\\__SCE__Quindarel\\.settings", "hidden");
    MakeFolders("C:\\Installer\\__SCE__Quindarel\\saves");
    WriteFile("C:\\Installer\\%__SCE__Quindarel\\EBOOT.PBP", "player kxploit");
  }
  void TearDown() override { Headless::Reset(); }

  // Starts the program; once the first poll shows the button, Arrange runs
  // and Install is clicked. Returns InstallerMain's exit code.
  int RunAndClickInstall(const std::function<void()>& Arrange = [] {}) {
    // Clears what an earlier run left, so that the dialogs counted afterwards belong to this run.
    // It must come before the handler and the loop driver are set.
    Headless::Reset();
    Headless::SetDialogHandler(dialogHandler_);
    // Limits the wait for the button: the first four passes without it return true and keep the
    // loop going, the fifth returns false and ends it, so a PSP that is not found cannot hang the
    // test.
    int passes = 0;
    Headless::SetLoopDriver([&] {
      Headless::AdvanceTime(1000);
      if (Form1->Button1->Visible()) {
        Arrange();
        // Returning false right after the click ends the message loop even when a failed install
        // leaves the program running. That is why the failure tests also get exit code 0.
        clicked_ = Headless::Click(Form1->Button1);
        return false;
      }
      return ++passes < 5;
    });
    return InstallerMain();
  }

  // Gives null unless the run showed exactly one dialog, so callers must check the result before
  // using it. The record belongs to the current run and must be read before the next one starts.
  const Headless::TDialogRecord* OnlyDialog() {
    EXPECT_EQ(Headless::Dialogs().size(), 1u);
    return Headless::Dialogs().size() == 1 ? &Headless::Dialogs()[0] : nullptr;
  }

  std::unique_ptr<Computer> computer_;
  // module_ holds the bytes expected in capture.prx. stick_ is the host folder behind drive E,
  // which stays readable for Tree even while the drive is unmapped.
  std::string module_, stick_;
  bool clicked_ = false;
  std::function<int(const Headless::TDialogRecord&)> dialogHandler_;
};

TEST_F(InstallTest, WritesEveryFileThenSaysSoAndEnds) {
  std::vector<TCursor> cursorsDuringDialog;
  dialogHandler_ = [&](const Headless::TDialogRecord&) {
    // The history is taken while the dialog is open, so it shows whether the cursor had been
    // restored before the message appeared and not merely by the end of the run.
    cursorsDuringDialog = Headless::CursorHistory();
    return mrOk;
  };
  EXPECT_EQ(RunAndClickInstall(), 0);
  ASSERT_TRUE(clicked_);

  EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.prx"), module_);
  EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.ini"), kDefaultConfig);
  // The seven lines with their CR LF ends add up to 246; the first has 26 characters and 2 for its
  // line end, making 28.
  EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.ini").size(), 246u);
  // C goes in right after V, and the LF line ends of the whole list become CR LF.
  EXPECT_EQ(ReadFile("E:\\vt\\150\\flash0\\kd\\pspbtcnf.txt"), "a\r\n" V "\r\n" C "\r\nb\r\n");
  // C takes the place of the screenshot entry, so here it stands before V.
  EXPECT_EQ(ReadFile("E:\\vt\\200\\flash0\\kd\\pspbtcnf_game.txt"), C "\r\n" V "\r\n");
  // The only line had no line end; it gets one before C is added.
  EXPECT_EQ(ReadFile("E:\\vt\\281\\flash0\\kd\\pspbtcnf_game.txt"), V "\r\n" C "\r\n");
  EXPECT_EQ(Tree(stick_ + "/PSP/GAME/__SCE__Quindarel"), Tree(computer_->Root() + "/drive_C/Installer/__SCE__Quindarel"));
  EXPECT_EQ(Tree(stick_ + "/PSP/GAME/%__SCE__Quindarel"), Tree(computer_->Root() + "/drive_C/Installer/%__SCE__Quindarel"));

  // Nothing else on the stick: no boot list created, nothing left beside a file.
  std::vector<std::string> files;
  // Folders are dropped, leaving a plain list of files in Tree's order; the empty saves folder is
  // already covered by the tree comparison above.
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

// After the first run the 200 list reads C, V, because C replaced the screenshot entry. The second
// run finds C already there and moves it behind V, giving V, C. The other lists already have that
// order and must come out byte for byte the same.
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
  // An existing file counts as the user's configuration whatever it holds, even when it is empty,
  // and its LF line ends are not converted.
  const char* const configs[] = {"", "Delay = 5\n", "junk\0junk"};
  for (const char* config : configs) {
    WriteFile("E:\\vt\\kd\\capture.ini", config);
    WriteFile("E:\\vt\\kd\\capture.prx", std::string(40000, 'x'));
    EXPECT_EQ(RunAndClickInstall(), 0);
    EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.ini"), config);
    EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.prx"), module_);
  }
}

// A player folder absent from the PC is no error: as in the folder copy test, it leaves an empty
// folder on the stick, and the steps after it still run.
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

// A fault that strikes the first call logged as Call.
WinSim::Fault FaultAt(WinSim::FaultKind Kind, const std::string& Call) {
  WinSim::Fault fault;
  fault.Kind = Kind;
  fault.Call = 0;
  // Only is compared with a whole log entry, which is the function name, a space and the path, as
  // in "GetFileAttributesA E:\vt\kd\capture.ini".
  fault.Only = Call;
  return fault;
}

// For each case the order is SetUp, arrange, program start, first poll, afterPoll, click, check.
// An obstacle that would keep the button from appearing, such as a PSP that is gone, has to go in
// afterPoll; otherwise there would be nothing to click.
struct FailureCase {
  const char* name;
  std::function<void(InstallTest&)> arrange;  // before the start
  std::function<void()> afterPoll;            // between the poll and the click
  std::string text;                           // in the error box
  std::function<void(InstallTest&)> check;    // what the stick holds afterwards
};

// The same bytes that SetUp writes to the 150 list. The LF line ends give a rewrite away, because
// the install writes CR LF.
const char* const kUntouchedList = "a\n" V "\nb\n";

// Another program holding a file open, for as long as a case needs it.
std::unique_ptr<TFileStream> holder;

// Reads through drive E, so the stick has to be mapped when this is called. Of the lists SetUp
// writes, the 150 list is visited first, so finding it untouched means the patching had not begun.
void NothingWritten(InstallTest&) {
  EXPECT_FALSE(Exists("E:\\vt\\kd\\capture.prx"));
  EXPECT_FALSE(Exists("E:\\vt\\kd\\capture.ini"));
  EXPECT_FALSE(Exists("E:\\PSP\\GAME\\__SCE__Quindarel"));
  EXPECT_EQ(ReadFile("E:\\vt\\150\\flash0\\kd\\pspbtcnf.txt"), kUntouchedList);
}

TEST_F(InstallTest, EachFailureIsShownAndTheProgramCarriesOn) {
  const std::string stickRoot = "E:\\";
  // The install writes the module, then the configuration, then the player folders and last the
  // boot lists. Each check follows that order: steps before the failure are done, later ones are
  // untouched. With PSP\GAME gone, for example, the module and the default configuration are there
  // but the 150 list still has its LF line ends.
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
         // The drive has to come back first, as NothingWritten looks at paths on E.
         WinSim::MapDrive('E', t.stick_, DRIVE_REMOVABLE);
         NothingWritten(t);
       }},
      {"configuration cannot be created", [](InstallTest&) { MakeFolders("E:\\vt\\kd\\capture.ini"); }, [] {},
       "Cannot create file E:\\vt\\kd\\capture.ini.",
       [](InstallTest& t) {
         // The module was already in place when the configuration failed, and it is not taken
         // back.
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
         // Lets go of the list before the loop counts open handles and before the next case sets
         // up its files.
         holder.reset();
         EXPECT_EQ(ReadFile("E:\\vt\\150\\flash0\\kd\\pspbtcnf.txt"), "a\r\n" V "\r\n" C "\r\nb\r\n");
         EXPECT_EQ(ReadFile("E:\\vt\\281\\flash0\\kd\\pspbtcnf_game.txt"), V);
       }},
      {"PSP pulled out among the boot lists", [](InstallTest&) {},
       [] {
         // The pull-out strikes when the install looks for the 150F list, which comes after the
         // 150 list and before the 281 list. So the first is patched and the last still holds just
         // V.
         WinSim::InjectFault(
             FaultAt(WinSim::FaultKind::PullOut, "GetFileAttributesA E:\\vt\\150F\\flash0\\kd\\pspbtcnf.txt"));
       },
       std::string(kNoPspMessage) + ".",
       [](InstallTest& t) {
         WinSim::MapDrive('E', t.stick_, DRIVE_REMOVABLE);
         EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.prx"), t.module_);
         EXPECT_EQ(ReadFile("E:\\vt\\150\\flash0\\kd\\pspbtcnf.txt"), "a\r\n" V "\r\n" C "\r\nb\r\n");
         EXPECT_EQ(ReadFile("E:\\vt\\281\\flash0\\kd\\pspbtcnf_game.txt"), V);
       }},
      {"a boot list cannot be replaced",
       [](InstallTest&) { SetFileAttributesA("E:\\vt\\200\\flash0\\kd\\pspbtcnf_game.txt", FILE_ATTRIBUTE_READONLY); },
       [] {}, "Cannot create file E:\\vt\\200\\flash0\\kd\\pspbtcnf_game.txt.",
       [](InstallTest&) {
         // Lists are visited in order: the first is patched, the third never reached.
         EXPECT_EQ(ReadFile("E:\\vt\\150\\flash0\\kd\\pspbtcnf.txt"), "a\r\n" V "\r\n" C "\r\nb\r\n");
         // The new text is written to a file with .new added to its name and then moved over the
         // list. When the move is refused, the old list is still whole.
         EXPECT_EQ(ReadFile("E:\\vt\\200\\flash0\\kd\\pspbtcnf_game.txt"), "ms0:/vt/kd/screenshotbmp.prx\r\n" V "\r\n");
         EXPECT_EQ(ReadFile("E:\\vt\\281\\flash0\\kd\\pspbtcnf_game.txt"), V);
       }},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed although the framework has already called it once: the case before has left its
    // obstacle and its half-finished install on the old computer.
    SetUp();  // a clean computer for each case
    c.arrange(*this);
    EXPECT_EQ(RunAndClickInstall(c.afterPoll), 0);
    ASSERT_TRUE(clicked_);
    const Headless::TDialogRecord* d = OnlyDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Kind, Headless::TDialogRecord::dkErrorBox);
    EXPECT_EQ(d->Title, "Project1");
    EXPECT_EQ(d->Text, c.text);
    // The cursor as it was when the box opened; the next line checks it once more after the run.
    EXPECT_EQ(d->CursorAtShow, crDefault);
    EXPECT_EQ(Screen->Cursor(), crDefault);
    EXPECT_FALSE(Application->Terminated());
    EXPECT_TRUE(Form1->Button1->Visible());
    // Lifts the limits a case may have set, so that they cannot affect its check or the cases
    // after it.
    WinSim::SetBytesLeft('E', -1);
    WinSim::SetWriteProtected('E', false);
    c.check(*this);
    EXPECT_EQ(WinSim::OpenHandles(), 0);
    // The .new files are removed on failure too, so none may be left on the stick.
    for (const TreeEntry& e : Tree(stick_))
      EXPECT_EQ(e.path.find(".new"), std::string::npos) << e.path;
  }
}

// What the install passes over in silence: it goes through and says so, and
// nothing on the stick is lost.
TEST_F(InstallTest, WhatIsPassedOverLosesNothing) {
  // Unlike in FailureCase, arrange runs here between the poll and the click, so its faults cannot
  // disturb the start of the program.
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::function<void(InstallTest&)> check;
  } cases[] = {
      {"a player file that cannot be read",
       [] {
         WriteFile("E:\\PSP\\GAME\\__SCE__Quindarel\\EBOOT.PBP", "older player");
         // The exclusive hold makes copying this one file fail. The older player on the stick must
         // then survive, and the files after it must still arrive.
         holder.reset(new TFileStream("C:\\Installer\\__SCE__Quindarel\\EBOOT.PBP", fmOpenRead | fmShareExclusive));
       },
       [](InstallTest&) {
         holder.reset();
         EXPECT_EQ(ReadFile("E:\\PSP\\GAME\\__SCE__Quindarel\\EBOOT.PBP"), "older player");
         EXPECT_EQ(ReadFile("E:\\PSP\\GAME\\__SCE__Quindarel\\.settings"), "hidden");
         EXPECT_EQ(ReadFile("E:\\PSP\\GAME\\%__SCE__Quindarel\\EBOOT.PBP"), "player kxploit");
       }},
      {"a boot list that is a folder",
       [] { WriteFile("E:\\vt\\150F\\flash0\\kd\\pspbtcnf.txt\\inside", "kept"); },
       [](InstallTest&) {
         // Writing a file below the list's own path has turned that path into a folder. It is
         // passed over, and the 200 list after it is still patched.
         EXPECT_EQ(ReadFile("E:\\vt\\150F\\flash0\\kd\\pspbtcnf.txt\\inside"), "kept");
         EXPECT_EQ(ReadFile("E:\\vt\\200\\flash0\\kd\\pspbtcnf_game.txt"), C "\r\n" V "\r\n");
       }},
      // The test for the user's configuration fails once: it is kept all the same.
      {"the configuration cannot be seen",
       [] {
         WriteFile("E:\\vt\\kd\\capture.ini", "Delay = 5\r\n");
         // With this fault the configuration looks absent, and the install goes on to create the
         // default one. The last step must then refuse to replace the file that is really there.
         WinSim::InjectFault(FaultAt(WinSim::FaultKind::Fail, "GetFileAttributesA E:\\vt\\kd\\capture.ini"));
       },
       [](InstallTest&) {
         // Without this the case would also pass if the fault's text matched no logged call and
         // nothing had failed.
         EXPECT_TRUE(WinSim::FaultStruck());
         EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.ini"), "Delay = 5\r\n");
         EXPECT_FALSE(Exists("E:\\vt\\kd\\capture.ini.new"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(RunAndClickInstall(c.arrange), 0);
    const Headless::TDialogRecord* d = OnlyDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Text, "Installed Successfuly");
    EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.prx"), module_);
    EXPECT_EQ(ReadFile("E:\\vt\\281\\flash0\\kd\\pspbtcnf_game.txt"), V "\r\n" C "\r\n");
    c.check(*this);
  }
}

// ---------------------------------------------------------------------------
// Faults swept over every file call of the install: each call in turn fails,
// falls short (writes) or finds the stick pulled out. Afterwards every file
// on the stick is its old or its new version, the error box says why, no
// handle is open, and a second click installs everything.

const char* const kOldModule = "an older module, longer than nothing";
// Differs from the default in both values, 5 against 100 and NO against YES, so a configuration
// overwritten by the default cannot go unnoticed.
const char* const kUserConfig = "Delay = 5\r\nOverwrite = NO\r\n";

// A list before and after one run. The 200 list in the sweep starts with an old capture.prx entry
// and not with SetUp's screenshot entry, since that one gives C, V on the first run and V, C on
// the second, and there would be no single text to compare with.
struct BootList {
  const char* path;
  const char* before;
  const char* after;
};
// Lists that one run settles, so that a second click gives the same file.
const BootList kSweepLists[] = {
    {"E:\\vt\\150\\flash0\\kd\\pspbtcnf.txt", "a\n" V "\nb\n", "a\r\n" V "\r\n" C "\r\nb\r\n"},
    {"E:\\vt\\200\\flash0\\kd\\pspbtcnf_game.txt", "ms0:/capture.prx\r\n" V "\r\n", V "\r\n" C "\r\n"},
    {"E:\\vt\\281\\flash0\\kd\\pspbtcnf_game.txt", V, V "\r\n" C "\r\n"},
};

// Adds to InstallTest a stick that already holds an older install, so that there is an old version
// of each file to lose. CheckOldOrNew states what must hold after a fault, CheckComplete what must
// hold after the click that follows it.
class InstallFaultTest : public InstallTest {
 public:
  // A stick with an older install: an old module, the lists above, and the
  // user's configuration when WithConfig.
  void Arrange(bool WithConfig) {
    SetUp();
    WriteFile("E:\\vt\\kd\\capture.prx", kOldModule);
    for (const BootList& l : kSweepLists) WriteFile(l.path, l.before);
    if (WithConfig) WriteFile("E:\\vt\\kd\\capture.ini", kUserConfig);
    // Two nested folders, so that the sweep also meets faults while folders are being created and
    // listed below the top level.
    WriteFile("C:\\Installer\\__SCE__Quindarel\\data\\level\\map.bin", "map");
    withConfig_ = WithConfig;
  }

  // Read from the PC's drive at the time of the call, so it includes the nested map that Arrange
  // adds.
  std::vector<TreeEntry> PlayerSource(const char* folder) {
    return Tree(computer_->Root() + "/drive_C/Installer/" + folder);
  }

  // What the stick may hold after any run: each file old or new, never a
  // part; player files whole; temporary files only where the stick was
  // pulled out before they could be removed.
  void CheckOldOrNew(bool pulled) {
    std::string module = ReadFile("E:\\vt\\kd\\capture.prx");
    EXPECT_TRUE(module == kOldModule || module == module_) << module.size() << " bytes of module";
    // The user's file must be there unchanged. Without one, the file may be absent or hold the
    // full default, but nothing in between.
    if (withConfig_)
      EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.ini"), kUserConfig);
    else if (Exists("E:\\vt\\kd\\capture.ini"))
      EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.ini"), kDefaultConfig);
    for (const BootList& l : kSweepLists) {
      std::string list = ReadFile(l.path);
      EXPECT_TRUE(list == l.before || list == l.after) << l.path << ": " << list;
    }
    for (const char* folder : kPlayerFolders) {
      auto source = PlayerSource(folder);
      // What is on the stick has to match an entry of the source in full. The reverse is not asked
      // for: an interrupted copy may lack entries, but may not hold part of a file.
      for (const TreeEntry& e : Tree(stick_ + "/PSP/GAME/" + folder))
        EXPECT_NE(std::find(source.begin(), source.end(), e), source.end()) << e.path;
    }
    for (const TreeEntry& e : Tree(stick_))
      if (!pulled) EXPECT_EQ(e.path.find(".new"), std::string::npos) << e.path;
  }

  // Everything installed, as after a run without faults.
  void CheckComplete() {
    EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.prx"), module_);
    EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.ini"), withConfig_ ? kUserConfig : kDefaultConfig);
    for (const BootList& l : kSweepLists) EXPECT_EQ(ReadFile(l.path), l.after) << l.path;
    for (const char* folder : kPlayerFolders)
      EXPECT_EQ(Tree(stick_ + "/PSP/GAME/" + folder), PlayerSource(folder)) << folder;
  }

  bool withConfig_ = false;
  // Gathers the different messages seen when the stick is pulled out; they are checked together
  // and printed at the end of the sweep.
  std::set<std::string> pulledTexts_;
};

bool Begins(const std::string& s, const std::string& start) { return s.compare(0, start.size(), start) == 0; }
bool Ends(const std::string& s, const std::string& end) {
  // The size test comes first, because the subtraction would wrap around for a string shorter than
  // the ending.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The text the error box shows when the logged call Entry fails; "" for a
// failure that the install passes over in silence (it then succeeds).
std::vector<std::string> TextsForFailed(const std::string& entry) {
  const std::string name = entry.substr(0, entry.find(' '));
  const std::string path = entry.substr(entry.find(' ') + 1);
  // An entry with two paths reads "from -> to", and the 4 skips the arrow with its spaces. An
  // entry with one path is its own target.
  const std::string target = path.find(" -> ") == std::string::npos ? path : path.substr(path.find(" -> ") + 4);
  const std::string noPsp = std::string(kNoPspMessage) + ".";
  if (name == "CreateFileA")
    return {Ends(path, ".new") ? "Cannot create file " + path.substr(0, path.size() - 4) + "."
                               : "Cannot open file " + path + "."};
  if (name == "ReadFile") return {"Stream read error."};
  if (name == "WriteFile" || name == "FlushFileBuffers") return {"Stream write error."};
  // Closing is the last chance for written data to be reported lost, so it counts as a write error
  // for a .new file. For other files the failure is passed over.
  if (name == "CloseHandle") return {Ends(path, ".new") ? "Stream write error." : ""};
  if (name == "MoveFileExA") return {"Cannot create file " + target + "."};
  if (name == "CreateDirectoryA") return {"File access denied."};
  // A file or folder test that fails: the file looks absent. A boot list is
  // then passed over; the last test, of the stick itself, says it is gone.
  if (name == "GetFileAttributesA") return {"", noPsp};
  return {""};  // copies and listings of the player's files are skipped in silence
}

TEST_F(InstallFaultTest, EveryFaultLeavesEachFileOldOrNew) {
  const std::string noPsp = std::string(kNoPspMessage) + ".";
  const WinSim::FaultKind kinds[] = {WinSim::FaultKind::Fail, WinSim::FaultKind::ShortWrite,
                                     WinSim::FaultKind::PullOut};
  const char* const kindNames[] = {"fails", "falls short", "finds the stick pulled out"};
  int points = 0;
  int successes = 0;
  // Both settings are swept because the install makes different calls when it has to create the
  // configuration.
  for (bool withConfig : {false, true}) {
    Arrange(withConfig);
    // The run without a fault that supplies the list of calls. The empty fault is injected at the
    // same moment as the real ones later, so index i means the same call in both runs.
    EXPECT_EQ(RunAndClickInstall([] { WinSim::InjectFault(WinSim::Fault()); }), 0);
    const std::vector<std::string> calls = WinSim::CallLog();
    // Guards against a log that is nearly empty, with which the sweep would pass while testing
    // next to nothing.
    ASSERT_GT(calls.size(), 40u);
    ASSERT_EQ(Headless::Dialogs().back().Text, "Installed Successfuly");

    for (int k = 0; k < 3; ++k) {
      for (size_t i = 0; i < calls.size(); ++i) {
        // Falling short has a meaning for writes alone; the other calls are left out for this
        // kind.
        if (kinds[k] == WinSim::FaultKind::ShortWrite && !Begins(calls[i], "WriteFile ")) continue;
        SCOPED_TRACE(std::string(withConfig ? "with" : "without") + " a configuration: call " + std::to_string(i) +
                     " " + kindNames[k] + ": " + calls[i]);
        // The computer must start from the same state as in the recorded run, or the calls up to
        // number i would not be the same.
        Arrange(withConfig);
        WinSim::Fault fault;
        fault.Kind = kinds[k];
        fault.Call = static_cast<int>(i);
        EXPECT_EQ(RunAndClickInstall([&] { WinSim::InjectFault(fault); }), 0);
        ++points;
        EXPECT_TRUE(WinSim::FaultStruck());
        // Takes the fault away before the checks and the second click use the files.
        WinSim::InjectFault(WinSim::Fault());
        EXPECT_EQ(WinSim::OpenHandles(), 0);
        const bool pulled = kinds[k] == WinSim::FaultKind::PullOut;
        // A pull-out leaves E unmapped, so it is plugged back in for the checks and for the next
        // click.
        if (pulled) WinSim::MapDrive('E', stick_, DRIVE_REMOVABLE);

        const Headless::TDialogRecord* d = OnlyDialog();
        ASSERT_NE(d, nullptr);
        const bool success = d->Kind == Headless::TDialogRecord::dkMessage;
        successes += success;
        // Holds the texts allowed for this fault, where an empty string allows a silent success.
        // It stays empty for pull-outs, so any success there fails the test. A short write has no
        // empty string either and must be reported.
        std::vector<std::string> texts;
        if (kinds[k] == WinSim::FaultKind::Fail) texts = TextsForFailed(calls[i]);
        if (kinds[k] == WinSim::FaultKind::ShortWrite) texts = {"Stream write error."};
        if (success) {
          EXPECT_EQ(d->Text, "Installed Successfuly");
          EXPECT_NE(std::find(texts.begin(), texts.end(), ""), texts.end()) << "a failure reported as success";
          EXPECT_TRUE(Application->Terminated());
        } else {
          EXPECT_EQ(d->Kind, Headless::TDialogRecord::dkErrorBox);
          if (!pulled) EXPECT_NE(std::find(texts.begin(), texts.end(), d->Text), texts.end()) << d->Text;
          if (pulled) pulledTexts_.insert(d->Text);
          EXPECT_FALSE(Application->Terminated());
          EXPECT_EQ(Screen->Cursor(), crDefault);
        }
        EXPECT_FALSE(pulled && success) << "a pulled-out stick reported as installed";
        CheckOldOrNew(pulled);
        if (success) {
          // Passed over in silence: a boot list that looked absent stays
          // old, a player file that was not copied is missing.
          EXPECT_EQ(ReadFile("E:\\vt\\kd\\capture.prx"), module_);
          for (const BootList& l : kSweepLists)
            if (calls[i] != std::string("GetFileAttributesA ") + l.path) EXPECT_EQ(ReadFile(l.path), l.after) << l.path;
        }

        // The next click installs everything.
        EXPECT_EQ(RunAndClickInstall(), 0);
        EXPECT_EQ(Headless::Dialogs().back().Text, "Installed Successfuly");
        // Shows that what the fault left behind does not stand in the way of a later install,
        // including .new files that a pull-out kept from being removed.
        CheckComplete();
        CheckOldOrNew(false);
        EXPECT_EQ(WinSim::OpenHandles(), 0);
        // Stops at the first bad fault point, since HasFailure stays true from then on and the
        // points after it would only bury the first message.
        if (HasFailure()) return;
      }
    }
    std::printf("%s a configuration: %zu file calls, faults swept\n", withConfig ? "With" : "Without", calls.size());
  }
  std::printf("%d fault points swept, %d passed over in silence\n", points, successes);
  for (const std::string& text : pulledTexts_) std::printf("Stick pulled out: \"%s\"\n", text.c_str());
  // A pulled-out stick shows the error of the call that met it first.
  for (const std::string& text : pulledTexts_) {
    SCOPED_TRACE(text);
    // Which of these texts appears depends on the step the pull-out met, so the set is checked as
    // a whole and not call by call.
    EXPECT_TRUE(text == noPsp || text == "Stream write error." || text == "Stream read error." ||
                text == "Invalid filename." || Begins(text, "Cannot create file E:\\") ||
                Begins(text, "Cannot open file E:\\"));
  }
}

}  // namespace
