// The installer's window: explanation, pulsing connect prompt, Install button.
#pragma once

#include <cstdint>

#include "platform/vcl.h"

class TForm1 : public TForm {
 public:  // published, in this order
  TButton* Button1 = nullptr;
  TLabel* lblConnect = nullptr;
  TTimer* Timer1 = nullptr;
  TTimer* Timer2 = nullptr;
  TLabel* Label1 = nullptr;
  TLabel* Label2 = nullptr;
  void Button1Click(TObject* Sender);
  void Timer1Timer(TObject* Sender);
  void Timer2Timer(TObject* Sender);
  void FormCreate(TObject* Sender);
  int32_t CopyFolder(const String& Source, const String& Dest);

 private:
  String FindPspDrive();
  void PatchBootConfig(const String& FileName);

 public:
  explicit TForm1(TComponent* Owner);
  String ClassName() const override { return "TForm1"; }
};

extern TForm1* Form1;

// The step of the prompt's pulse last shown, 1 to 20.
extern int32_t PulseStep;

// The prompt's text colour at each step of the pulse (steps 1 to 20).
const int kPulseSteps = 20;
extern const TColor kPulseColors[kPulseSteps];

// The warning shown when the PSP has no "vt" folder, and the success message.
extern const char* const kNoVantrelMessage;
extern const char* const kInstalledMessage;
