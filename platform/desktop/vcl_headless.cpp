// The headless back end of the window library: simulated time, recorded dialogs.
#include "platform/desktop/vcl_headless.h"

#include <map>

#include "platform/desktop/winsvc_desktop.h"

namespace {

struct RunningTimer {
  // An absolute simulated time in milliseconds, not the time remaining.
  uint64_t due = 0;
  uint64_t order = 0;  // creation order breaks ties
};

struct State {
  std::map<String, String> resources;
  uint64_t now = 0;
  uint64_t nextOrder = 0;
  // Kept apart from the running timers, so that a timer switched off and on again keeps its place
  // among ties.
  std::map<const TTimer*, uint64_t> order;
  std::map<const TTimer*, RunningTimer> running;
  std::vector<Headless::TDialogRecord> dialogs;
  int dialogDepth = 0;
  std::function<int(const Headless::TDialogRecord&)> dialogHandler;
  std::vector<TCursor> cursors;
  std::function<bool()> driver;
};

State& S() {
  static State state;
  return state;
}

class HeadlessBackend : public TVclBackend {
 public:
  // The path the Windows services report for the running program.
  String ExeName() override {
    char path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return String(path, n);
  }

  String LoadFormResource(const String& Name) override {
    auto it = S().resources.find(Name);
    if (it == S().resources.end()) throw Exception("Resource " + Name + " not found");
    return it->second;
  }

  void FormCreated(TForm*) override {}
  void ShowForm(TForm*) override {}
  void CloseForm(TForm*) override {}
  void ControlChanged(TControl*) override {}
  void FormChanged(TForm*) override {}

  // Each change that leaves the timer enabled restarts its countdown: at time 250 with an interval
  // of 100 it falls due at 350, however much of the old interval had passed.
  void TimerChanged(TTimer* Timer) override {
    if (!S().order.count(Timer)) S().order[Timer] = S().nextOrder++;
    if (Timer->Enabled() && Timer->Interval() > 0) {
      RunningTimer r;
      r.due = S().now + Timer->Interval();
      r.order = S().order[Timer];
      S().running[Timer] = r;
    } else {
      S().running.erase(Timer);
    }
  }

  // Both maps are keyed by address, so the entries must go with the timer; otherwise AdvanceTime
  // would call a dead object, or a new timer at the same address would inherit the old order.
  void TimerDestroyed(TTimer* Timer) override {
    S().running.erase(Timer);
    S().order.erase(Timer);
  }

  void CursorChanged(TCursor Cursor) override { S().cursors.push_back(Cursor); }

  int ShowMessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) override {
    Headless::TDialogRecord r;
    r.Kind = Headless::TDialogRecord::dkMessage;
    r.DlgType = DlgType;
    r.Title = MessageDlgCaption(DlgType);
    r.Text = Msg;
    r.Buttons = Buttons;
    return Open(r);
  }

  void ShowErrorBox(const String& Title, const String& Text) override {
    Headless::TDialogRecord r;
    r.Kind = Headless::TDialogRecord::dkErrorBox;
    r.DlgType = mtError;
    r.Title = Title;
    r.Text = Text;
    r.Buttons << mbOK;
    Open(r);
  }

  void RunMessageLoop() override {
    while (!Application->Terminated() && Application->MainForm() && Application->MainForm()->Showing() &&
           S().driver && S().driver()) {
    }
  }

  void Terminate() override {}

 private:
  // Stores the record before the handler runs, so the handler already finds this dialog in
  // Dialogs(). The depth is a counter, not a flag, because a handler may cause another dialog to
  // open; Click and CloseMainForm are refused until it is back at 0.
  static int Open(Headless::TDialogRecord r) {
    r.CursorAtShow = Screen->Cursor();
    r.Time = S().now;
    S().dialogs.push_back(r);
    ++S().dialogDepth;
    int result = mrOk;
    if (S().dialogHandler) {
      auto handler = S().dialogHandler;  // a handler may replace itself
      result = handler(r);
    }
    --S().dialogDepth;
    return result;
  }
};

HeadlessBackend gBackend;

}  // namespace

TVclBackend* VclBackend() { return &gBackend; }

namespace Headless {

// Clears the state field by field, since assigning a new State would also lose the form resources.
// This comes after the objects are rebuilt, so whatever their teardown and creation recorded is
// wiped as well.
void Reset() {
  delete Application;
  Application = new TApplication(nullptr);
  delete Screen;
  Screen = new TScreen();
  State& s = S();
  s.now = 0;
  s.nextOrder = 0;
  s.order.clear();
  s.running.clear();
  s.dialogs.clear();
  s.dialogDepth = 0;
  s.dialogHandler = nullptr;
  s.cursors.clear();
  s.driver = nullptr;
}

void SetExeName(const String& Path) { WinSim::SetModuleFileName(Path); }

void RegisterFormResource(const String& Name, const String& Text) { S().resources[Name] = Text; }

uint64_t Now() { return S().now; }

void AdvanceTime(uint64_t Milliseconds) {
  uint64_t target = S().now + Milliseconds;
  // Fires one timer per round and then searches afresh, because a handler may add, change or
  // destroy timers. From 0, advancing 300 with A every 100 and B every 250 fires A at 100, A at
  // 200, B at 250 and A at 300.
  for (;;) {
    const TTimer* next = nullptr;
    RunningTimer best;
    for (const auto& entry : S().running) {
      const RunningTimer& r = entry.second;
      if (r.due > target) continue;
      if (!next || r.due < best.due || (r.due == best.due && r.order < best.order)) {
        next = entry.first;
        best = r;
      }
    }
    if (!next) break;
    // A handler may itself have advanced the clock beyond this due time; the clock must not go
    // back.
    if (best.due > S().now) S().now = best.due;
    TTimer* timer = const_cast<TTimer*>(next);
    // Set before the handler runs, so a handler that disables or changes the timer has the last
    // word. Counting from the due time rather than from now keeps the rhythm even when a firing is
    // late.
    S().running[next].due = best.due + timer->Interval();
    Application->HandleEvent([timer] { timer->DoTimer(); });
  }
  // A nested advance from a handler may have passed the target already.
  if (target > S().now) S().now = target;
}

bool TimerRunning(const TTimer* Timer) { return S().running.count(Timer) != 0; }

bool Click(TButton* Button) {
  if (S().dialogDepth > 0 || !Button->Visible() || !Button->Enabled) return false;
  Application->HandleEvent([Button] { Button->Click(); });
  return true;
}

bool CloseMainForm() {
  if (S().dialogDepth > 0 || !Application->MainForm()) return false;
  Application->MainForm()->Close();
  return true;
}

const std::vector<TDialogRecord>& Dialogs() { return S().dialogs; }

bool DialogOpen() { return S().dialogDepth > 0; }

void SetDialogHandler(std::function<int(const TDialogRecord&)> Handler) { S().dialogHandler = std::move(Handler); }

const std::vector<TCursor>& CursorHistory() { return S().cursors; }

void SetLoopDriver(std::function<bool()> Driver) { S().driver = std::move(Driver); }

}  // namespace Headless
