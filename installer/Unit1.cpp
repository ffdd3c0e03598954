/*
 * Runs the installer's window from two timers and a button. Timer1Timer looks for a PSP and shows
 * either the connect prompt, which Timer2Timer then pulses, or the Install button; a PSP without a
 * "vt" folder ends the program with a warning. Button1Click looks for the PSP again, installs onto
 * it and, on success, ends the program.
 */
#include "installer/Unit1.h"

#include "installer/engine/boot_config.h"
#include "installer/engine/drives.h"
#include "installer/engine/folder_copy.h"
#include "installer/engine/install_sequence.h"

TForm1* Form1 = nullptr;
int32_t PulseStep = 1;

// Greys from white down to 0x555555 at step 11 and back, 0x111111 a step.
const TColor kPulseColors[kPulseSteps] = {
    0xFFFFFF, 0xEEEEEE, 0xDDDDDD, 0xCCCCCC, 0xBBBBBB, 0xAAAAAA, 0x999999, 0x888888, 0x777777, 0x666666,
    0x555555, 0x666666, 0x777777, 0x888888, 0x999999, 0xAAAAAA, 0xBBBBBB, 0xCCCCCC, 0xDDDDDD, 0xEEEEEE,
};

const char* const kNoVantrelMessage =
    "Vantrel was not found on your PSP. You must download and install Vantrel to use this module.";
const char* const kInstalledMessage = "Installed Successfuly";

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
  Published(Button1, "Button1");
  Published(lblConnect, "lblConnect");
  Published(Timer1, "Timer1");
  Published(Timer2, "Timer2");
  Published(Label1, "Label1");
  Published(Label2, "Label2");
  Published(&TForm1::Button1Click, "Button1Click");
  Published(&TForm1::Timer1Timer, "Timer1Timer");
  Published(&TForm1::Timer2Timer, "Timer2Timer");
  Published(&TForm1::FormCreate, "FormCreate");
}

void TForm1::FormCreate(TObject*) { PulseStep = 1; }

void TForm1::Timer2Timer(TObject*) {
  PulseStep = PulseStep + 1;
  // Steps run from 1 to 20: 21 wraps to 1, which keeps the index below within 0 to 19.
  if (PulseStep == kPulseSteps + 1) PulseStep = 1;
  lblConnect->Font()->SetColor(kPulseColors[PulseStep - 1]);
}

void TForm1::Timer1Timer(TObject*) {
  String root = FindPspDrive();
  // Timer1 is left running here and in the next branch, so connecting or removing a PSP switches
  // the window at a later tick.
  if (root.empty()) {
    lblConnect->SetVisible(true);
    Button1->SetVisible(false);
    Timer2->SetEnabled(true);
  } else if (FolderExists(root + "vt")) {
    lblConnect->SetVisible(false);
    Button1->SetVisible(true);
    Timer2->SetEnabled(false);
  } else {
    Timer1->SetEnabled(false);  // no second warning while this one is open
    MessageDlg(kNoVantrelMessage, mtWarning, TMsgDlgButtons() << mbOK, 0);
    Application->Terminate();
  }
}

void TForm1::Button1Click(TObject*) {
  Screen->SetCursor(crHourGlass);
  try {
    // The drive is searched for anew because the PSP may have gone since the last tick; an empty
    // root makes InstallCapture throw before it writes.
    InstallCapture(Application->ExeName(), FindPspDrive());
  } catch (...) {
    Screen->SetCursor(crDefault);
    throw;
  }
  Screen->SetCursor(crDefault);
  MessageDlg(kInstalledMessage, mtInformation, TMsgDlgButtons() << mbOK, 0);
  Application->Terminate();
}

// Without the leading :: this member would call itself without end.
String TForm1::FindPspDrive() { return ::FindPspDrive(); }

int32_t TForm1::CopyFolder(const String& Source, const String& Dest) { return ::CopyFolder(Source, Dest); }

void TForm1::PatchBootConfig(const String& FileName) { ::PatchBootConfig(FileName); }
