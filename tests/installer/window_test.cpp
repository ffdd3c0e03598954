// The installer's window: its description, the polling states and the pulse.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "installer/Unit1.h"
#include "platform/desktop/vcl_headless.h"
#include "tests/installer/sim.h"

namespace {

// Gives each test a freshly created Form1 on a simulated computer. The computer_ member is built
// before SetUp and destroyed after TearDown, so its check for open handles comes once the headless
// state has been reset.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless::Reset();
    Headless::SetExeName(kExeName);
    Application->Initialize();
    Application->CreateForm(Form1);
  }
  void TearDown() override { Headless::Reset(); }
  // Runs the clock to the next poll (polls fall on whole seconds).
  void NextPoll() { Headless::AdvanceTime(1000 - Headless::Now() % 1000); }

  // Waiting and Ready each test the label, the button and the pulse timer together, so a window
  // that has switched only partly satisfies neither.
  bool Waiting() const {
    return Form1->lblConnect->Visible() && !Form1->Button1->Visible() && Headless::TimerRunning(Form1->Timer2);
  }
  bool Ready() const {
    return !Form1->lblConnect->Visible() && Form1->Button1->Visible() && !Headless::TimerRunning(Form1->Timer2);
  }

  Computer computer_;
};

// ---------------------------------------------------------------------------
// The form description

struct ControlCase {
  const char* name;
  int left, top, width, height;
  const char* caption;  // nullptr: not checked (the credit line)
  bool bold;
  bool visible;
};

// The order counts: the table is compared by index with Form1->Controls(). For Label2 the caption
// is only required not to be empty.
const ControlCase kControls[] = {
    {"lblConnect", 59, 73, 232, 13, "Connect your PSP to your Computer", true, true},
    {"Label1", 8, 8, 330, 52,
     "This will install the Screen\\Video Capture Module for Vantrel onto your PSP. For more information on how to "
     "use this module and best practice please view the readme.txt file provided...",
     false, true},
    {"Label2", 98, 104, 153, 13, nullptr, false, true},
    {"Button1", 136, 71, 81, 25, "Install", false, false},
};

TEST_F(WindowTest, FormDescriptionGivesTheWindow) {
  EXPECT_EQ(Form1->Caption(), "Vantrel: Screen\\Video Capture Module by Orvana");
  EXPECT_EQ(Form1->BorderStyle, bsDialog);
  EXPECT_EQ(Form1->ClientWidth, 345);
  EXPECT_EQ(Form1->ClientHeight, 125);
  EXPECT_EQ(Form1->Position, poDesktopCenter);
  EXPECT_EQ(Form1->Left, 192);
  EXPECT_EQ(Form1->Top, 107);
  EXPECT_EQ(Form1->Color, clBlack);
  EXPECT_EQ(Form1->PixelsPerInch, 96);
  EXPECT_EQ(Form1->TextHeight, 13);
  EXPECT_EQ(Form1->Font()->Name, "Verdana");
  EXPECT_EQ(Form1->Font()->Height, -11);
  // A height of -11 pixels at 96 pixels per inch is 11 * 72 / 96 = 8.25 points, which gives size
  // 8.
  EXPECT_EQ(Form1->Font()->Size(), 8);
  EXPECT_EQ(Form1->Font()->Color(), clWhite);
  EXPECT_EQ(Form1->Font()->Charset, fcAnsiCharset);
  EXPECT_EQ(Form1->Font()->Style.Bits, 0u);
  EXPECT_TRUE(static_cast<bool>(Form1->OnCreate));
  EXPECT_EQ(Application->MainForm(), Form1);
}

TEST_F(WindowTest, FormDescriptionGivesEveryControlInOrder) {
  // Has to be an ASSERT, because the loop below indexes Controls() by the table's length.
  ASSERT_EQ(Form1->Controls().size(), std::size(kControls));
  for (size_t i = 0; i < std::size(kControls); ++i) {
    const ControlCase& c = kControls[i];
    const TControl* control = Form1->Controls()[i];
    EXPECT_EQ(control->Name, c.name) << i;
    EXPECT_EQ(control->Left, c.left) << c.name;
    EXPECT_EQ(control->Top, c.top) << c.name;
    EXPECT_EQ(control->Width, c.width) << c.name;
    EXPECT_EQ(control->Height, c.height) << c.name;
    if (c.caption) EXPECT_EQ(control->Caption(), c.caption) << c.name;
    EXPECT_FALSE(control->Caption().empty()) << c.name;
    EXPECT_EQ(control->Font()->Name, "Verdana") << c.name;
    EXPECT_EQ(control->Font()->Height, -11) << c.name;
    EXPECT_EQ(control->Font()->Color(), clWhite) << c.name;
    EXPECT_EQ(control->Font()->Style.Contains(fsBold), c.bold) << c.name;
    EXPECT_EQ(control->Visible(), c.visible) << c.name;
  }
  EXPECT_EQ(Form1->lblConnect->Name, "lblConnect");
  EXPECT_EQ(Form1->Label1->Alignment, taCenter);
  EXPECT_TRUE(Form1->Label1->WordWrap);
  EXPECT_FALSE(Form1->lblConnect->Transparent);
  EXPECT_TRUE(Form1->lblConnect->AutoSize);
  EXPECT_FALSE(Form1->Label1->AutoSize);
  EXPECT_TRUE(Form1->Label1->ParentFont);
  EXPECT_FALSE(Form1->lblConnect->ParentFont);
  EXPECT_FALSE(Form1->Button1->ParentFont);
  EXPECT_EQ(Form1->Button1->TabOrder, 0);
  EXPECT_TRUE(static_cast<bool>(Form1->Button1->OnClick));

  ASSERT_EQ(Form1->Timers().size(), 2u);
  EXPECT_EQ(Form1->Timers()[0], Form1->Timer1);
  // Timer1 polls for the PSP once a second, and Timer2 moves the pulse every 50 ms, so the 20
  // steps of the pulse take one second.
  EXPECT_EQ(Form1->Timer1->Interval(), 1000u);
  EXPECT_TRUE(Form1->Timer1->Enabled());
  EXPECT_EQ(Form1->Timer2->Interval(), 50u);
  EXPECT_TRUE(Form1->Timer2->Enabled());
  EXPECT_TRUE(static_cast<bool>(Form1->Timer1->OnTimer));
  EXPECT_TRUE(static_cast<bool>(Form1->Timer2->OnTimer));
}

// ---------------------------------------------------------------------------
// Polling

TEST_F(WindowTest, StartsWaitingAndPulsingEvenWithAPspConnected) {
  // The form already exists when the PSP appears, and it looks for one only when Timer1 fires:
  // nothing changes at 999 ms, and the window switches at 1000 ms.
  computer_.AddPsp('E');
  EXPECT_EQ(PulseStep, 1);
  EXPECT_TRUE(Waiting());
  EXPECT_TRUE(Headless::TimerRunning(Form1->Timer1));
  EXPECT_EQ(Form1->lblConnect->Font()->Color(), clWhite);
  Headless::AdvanceTime(999);
  EXPECT_TRUE(Waiting());
  Headless::AdvanceTime(1);
  EXPECT_TRUE(Ready());
}

TEST_F(WindowTest, FollowsThePspBeingPluggedAndPulledOut) {
  // From a whole second NextPoll moves on by a full 1000 ms, so two calls in a row always reach
  // two different polls.
  NextPoll();
  EXPECT_TRUE(Waiting()) << "no PSP";
  computer_.AddPsp('E');
  NextPoll();
  EXPECT_TRUE(Ready()) << "PSP with vt";
  WinSim::UnmapDrive('E');
  NextPoll();
  EXPECT_TRUE(Waiting()) << "PSP pulled out";
  // Another letter than before, so the search must not hold on to the drive it found first.
  computer_.AddPsp('F');
  NextPoll();
  EXPECT_TRUE(Ready()) << "PSP plugged in again";
  EXPECT_TRUE(Headless::Dialogs().empty());
  EXPECT_FALSE(Application->Terminated());
}

TEST_F(WindowTest, PspWithoutVantrelWarnsOnceThenEnds) {
  const struct {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"no vt", [] {}},
      {"vt is a file", [] { WriteFile("E:\\vt", "x"); }},
  };
  // The first case ends the application, so SetUp is called again to get a new form and an empty
  // dialog list. The folder behind drive E is kept from case to case; "no vt" therefore has to
  // come before the case that writes a file named vt.
  for (const auto& c : cases) {
    SetUp();
    computer_.AddPsp('E', false);
    c.arrange();
    int pulseTicksDuringWarning = 0;
    // The handler runs while the warning is open and stands in for a user who leaves it on screen
    // for three seconds before pressing OK.
    Headless::SetDialogHandler([&](const Headless::TDialogRecord&) {
      int before = PulseStep;
      Headless::AdvanceTime(3000);  // polls would fall due here; the pulse goes on
      // PulseStep goes round from 20 to 1, so the difference is taken modulo 20: from 18 to 3
      // gives (3 - 18 + 20) % 20 = 5.
      pulseTicksDuringWarning = (PulseStep - before + 20) % 20;
      return mrOk;
    });
    NextPoll();
    // Three more polls would have fallen due inside the handler, so a single record shows that
    // none of them raised a second warning.
    ASSERT_EQ(Headless::Dialogs().size(), 1u) << c.name;
    const Headless::TDialogRecord& d = Headless::Dialogs()[0];
    EXPECT_EQ(d.Kind, Headless::TDialogRecord::dkMessage) << c.name;
    EXPECT_EQ(d.DlgType, mtWarning) << c.name;
    EXPECT_EQ(d.Title, "Warning") << c.name;
    EXPECT_EQ(d.Text,
              "Vantrel was not found on your PSP. You must download and install Vantrel to use this module.")
        << c.name;
    EXPECT_EQ(d.Buttons.Bits, (TMsgDlgButtons() << mbOK).Bits) << c.name;
    EXPECT_FALSE(Headless::TimerRunning(Form1->Timer1)) << c.name;
    EXPECT_NE(pulseTicksDuringWarning, 0) << c.name;
    EXPECT_TRUE(Form1->lblConnect->Visible()) << c.name;
    EXPECT_TRUE(Application->Terminated()) << c.name;
  }
}

TEST_F(WindowTest, ClosingWhileWaitingEndsWithoutADialog) {
  int driven = 0;
  Headless::SetLoopDriver([&] {
    Headless::AdvanceTime(1000);
    // The form is closed on the third pass. The limit of 10 below is there so that a form which
    // fails to close makes the test fail instead of looping on.
    if (++driven == 3) Headless::CloseMainForm();
    return driven < 10;
  });
  Application->Run();
  EXPECT_EQ(driven, 3);
  EXPECT_TRUE(Application->Terminated());
  EXPECT_TRUE(Headless::Dialogs().empty());
}

// ---------------------------------------------------------------------------
// The pulse

// Step s of the pulse: white, down 0x11 a step to 0x555555 at step 11, and back up.
TColor PulseGrey(int step) {
  // The min is the distance from white, counted from the nearer end: step 1 gives 0 and level 255,
  // step 11 gives 10 and level 85 (0x55), and step 20 gives 1 and level 238.
  int level = 255 - 17 * std::min(step - 1, 21 - step);
  // Multiplying by 0x010101 copies the level into all three colour bytes, so 0x55 becomes
  // 0x555555.
  return static_cast<TColor>(level * 0x010101);
}

TEST_F(WindowTest, PulseRunsThroughTheGreysAndWraps) {
  // 45 ticks cover two full rounds and the start of a third, and the 2250 ms they take include two
  // polls.
  for (int tick = 1; tick <= 45; ++tick) {
    Headless::AdvanceTime(50);  // no PSP: the polls leave the pulse running
    // The pulse starts at step 1, so tick 1 shows step 2, tick 19 shows step 20 and tick 20 is
    // back at step 1.
    int step = tick % 20 + 1;
    EXPECT_EQ(PulseStep, step) << "tick " << tick;
    EXPECT_EQ(Form1->lblConnect->Font()->Color(), PulseGrey(step)) << "tick " << tick;
  }
  EXPECT_EQ(PulseGrey(11), 0x555555u);
}

TEST_F(WindowTest, PulseResumesWhereItStopped) {
  Headless::AdvanceTime(400);  // 8 ticks: step 9
  computer_.AddPsp('E');
  NextPoll();
  ASSERT_TRUE(Ready());
  // Read from the form rather than worked out, because a pulse tick and the poll fall due at the
  // same moment, and their order decides the step.
  const int stopped = PulseStep;
  const TColor shown = Form1->lblConnect->Font()->Color();
  EXPECT_EQ(shown, PulseGrey(stopped));
  // Polling goes on while the window is ready, which is how it later notices that the drive has
  // gone; only the pulse stands still.
  Headless::AdvanceTime(3000);
  EXPECT_EQ(PulseStep, stopped) << "no pulse while ready";
  WinSim::UnmapDrive('E');
  NextPoll();
  ASSERT_TRUE(Waiting());
  // The poll restarts Timer2 without moving the pulse, so the next step comes one full interval
  // later.
  EXPECT_EQ(PulseStep, stopped);
  Headless::AdvanceTime(50);
  EXPECT_EQ(PulseStep, stopped % 20 + 1);
  EXPECT_EQ(Form1->lblConnect->Font()->Color(), PulseGrey(stopped % 20 + 1));
}

}  // namespace
