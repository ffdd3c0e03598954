// The headless back end of the window library, for desktop tests.
//
// Nothing is drawn. Time is simulated: timers fire only when a test advances
// the clock. Dialogs are recorded; while one is "open" the test's dialog
// handler runs (it may advance time, as the real modal loop lets timers tick)
// and its answer is the dialog's result. The cursor and every control's
// state are read straight from the components.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/vcl.h"

namespace Headless {

struct TDialogRecord {
  enum TKind { dkMessage, dkErrorBox };
  TKind Kind = dkMessage;
  TMsgDlgType DlgType = mtInformation;  // message dialogs only
  String Title;
  String Text;
  TMsgDlgButtons Buttons;  // message dialogs only; the error box has OK
  TCursor CursorAtShow = crDefault;
  uint64_t Time = 0;  // simulated milliseconds when it opened
};

// A fresh application object, screen and clock; forms, dialogs and the
// dialog handler and loop driver are dropped. Form resources stay.
void Reset();

// The running program's path, as the Windows services report it
// (the same as WinSim::SetModuleFileName).
void SetExeName(const String& Path);
void RegisterFormResource(const String& Name, const String& Text);

// Simulated milliseconds since Reset.
uint64_t Now();
// Moves the clock forward, firing every enabled timer that falls due, in
// time order (ties in creation order), each through Application->HandleEvent.
void AdvanceTime(uint64_t Milliseconds);
// Whether the timer is counting (enabled and read).
bool TimerRunning(const TTimer* Timer);

// A click by the user: only on a visible, enabled button while no dialog is
// open; otherwise nothing happens and the result is false.
bool Click(TButton* Button);
// The user closes the main window with its close box; refused (false) while
// a dialog is open.
bool CloseMainForm();

const std::vector<TDialogRecord>& Dialogs();
bool DialogOpen();
// Runs while each dialog is open; returns the button's modal result.
// Without a handler every dialog is answered with mrOk at once.
void SetDialogHandler(std::function<int(const TDialogRecord&)> Handler);

// Every cursor set, in order.
const std::vector<TCursor>& CursorHistory();

// Application->Run's message loop calls Driver until it returns false, the
// application terminates or the main form closes; without a driver the loop
// returns at once.
void SetLoopDriver(std::function<bool()> Driver);

}  // namespace Headless
