// The Win32 back end of the window library: native windows for the form and
// its controls, SetTimer timers, MessageBox dialogs and the message loop.
//
// - An application window, titled with the application's title, owns the
//   timers (so that they run from the moment the form description is read,
//   before the form's window exists, and keep running inside modal dialogs'
//   own message loops) and the forms. It is the program's taskbar button:
//   shown with no size when the main form shows, it passes activation on to
//   the form or to the dialog that the form has open.
// - The form is a window of the form's class name; labels are
//   STATIC children painted in the form's colours, the button a standard
//   BUTTON. Positions and font heights are scaled from the form's stored
//   resolution to the screen's.
// - Every handler runs through Application->HandleEvent, so an error that
//   leaves it is shown in the default error box and the program carries on.
#include <windows.h>

#include <map>

#include "platform/vcl.h"

namespace {

// Window classes of our own.
const char kApplicationClass[] = "TApplication";
// Resource name of the application icon.
const char kIconName[] = "MAINICON";
// Child window ids start here; controls are numbered in form order.
const int kFirstControlId = 100;

// Window styles by border style; only the dialog style is used by our forms.
struct BorderStyleRow {
  TFormBorderStyle border;
  DWORD style;
  DWORD exStyle;
};
const BorderStyleRow kBorderStyles[] = {
    {bsDialog, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | DS_MODALFRAME,
     WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE},
    {bsSingle, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, 0},
    {bsSizeable, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0},
    {bsNone, WS_POPUP | WS_CLIPCHILDREN, 0},
    {bsToolWindow, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW},
    {bsSizeToolWin, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW},
};

// The message box icon of each dialog type.
struct DialogTypeRow {
  TMsgDlgType type;
  UINT icon;
};
const DialogTypeRow kDialogIcons[] = {
    {mtWarning, MB_ICONWARNING},         {mtError, MB_ICONERROR}, {mtInformation, MB_ICONINFORMATION},
    {mtConfirmation, MB_ICONQUESTION},   {mtCustom, 0},
};

HWND HandleOf(const TComponent* C) { return static_cast<HWND>(C->Peer); }

class Win32Backend : public TVclBackend {
 public:
  static Win32Backend& Self();

  String ExeName() override {
    char path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return String(path, n < MAX_PATH ? n : MAX_PATH);
  }

  String LoadFormResource(const String& Name) override {
    HRSRC info = FindResourceA(nullptr, Name.c_str(), RT_RCDATA);
    HGLOBAL block = info ? LoadResource(nullptr, info) : nullptr;
    const char* data = block ? static_cast<const char*>(LockResource(block)) : nullptr;
    if (!data) throw Exception("Resource " + Name + " not found");
    return String(data, SizeofResource(nullptr, info));
  }

  void FormCreated(TForm* Form) override {
    EnsureApplicationWindow();
    RegisterFormClass(Form);
    screenDpi_ = ScreenDpi();
    formDpi_ = Form->PixelsPerInch > 0 ? Form->PixelsPerInch : 96;

    const BorderStyleRow* border = &kBorderStyles[0];
    for (const BorderStyleRow& row : kBorderStyles)
      if (row.border == Form->BorderStyle) border = &row;
    RECT frame = {0, 0, Scale(Form->ClientWidth), Scale(Form->ClientHeight)};
    AdjustWindowRectEx(&frame, border->style, FALSE, border->exStyle);
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    int left = Scale(Form->Left), top = Scale(Form->Top);
    if (Form->Position == poDesktopCenter || Form->Position == poScreenCenter) {
      left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
      top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    }
    HWND window = CreateWindowExA(border->exStyle, Form->ClassName().c_str(), Form->Caption().c_str(),
                                  border->style, left, top, width, height, appWindow_, nullptr, Instance(), nullptr);
    if (!window) throw Exception("Cannot create the window of " + Form->ClassName());
    Form->Peer = window;
    forms_[window] = Form;
    formFont_ = MakeFont(*Form->Font());

    int id = kFirstControlId;
    for (TControl* control : Form->Controls()) CreateControl(Form, control, id++);
  }

  void ShowForm(TForm* Form) override {
    if (!Form->Peer) return;
    if (Form == Application->MainForm()) ShowWindow(appWindow_, SW_SHOWNOACTIVATE);
    ShowWindow(HandleOf(Form), SW_SHOWNORMAL);
    UpdateWindow(HandleOf(Form));
  }

  void CloseForm(TForm* Form) override {
    if (Form->Peer) ShowWindow(HandleOf(Form), SW_HIDE);
  }

  void ControlChanged(TControl* Control) override {
    HWND window = HandleOf(Control);
    if (!window) return;
    char text[1024];
    GetWindowTextA(window, text, sizeof text);
    if (Control->Caption() != text) SetWindowTextA(window, Control->Caption().c_str());
    bool shown = (GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE) != 0;
    if (shown != Control->Visible()) ShowWindow(window, Control->Visible() ? SW_SHOWNA : SW_HIDE);
    InvalidateRect(window, nullptr, TRUE);  // the font colour is read when it paints
  }

  void FormChanged(TForm* Form) override {
    if (Form->Peer) SetWindowTextA(HandleOf(Form), Form->Caption().c_str());
  }

  void TimerChanged(TTimer* Timer) override {
    EnsureApplicationWindow();
    auto found = timerIds_.find(Timer);
    if (found == timerIds_.end()) {
      found = timerIds_.emplace(Timer, nextTimerId_++).first;
      timers_[found->second] = Timer;
    }
    if (Timer->Enabled() && Timer->Interval() > 0)
      SetTimer(appWindow_, found->second, Timer->Interval(), nullptr);
    else
      KillTimer(appWindow_, found->second);
  }

  void TimerDestroyed(TTimer* Timer) override {
    auto found = timerIds_.find(Timer);
    if (found == timerIds_.end()) return;
    if (appWindow_) KillTimer(appWindow_, found->second);
    timers_.erase(found->second);
    timerIds_.erase(found);
  }

  void CursorChanged(TCursor Cursor) override {
    ::SetCursor(LoadCursorA(nullptr, Cursor == crHourGlass ? IDC_WAIT : IDC_ARROW));
  }

  int ShowMessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) override {
    UINT icon = 0;
    for (const DialogTypeRow& row : kDialogIcons)
      if (row.type == DlgType) icon = row.icon;
    UINT buttons = MB_OK;
    if (Buttons.Contains(mbOK) && Buttons.Contains(mbCancel)) buttons = MB_OKCANCEL;
    int answer = ShowBox(Msg, MessageDlgCaption(DlgType), buttons | icon);
    return answer == IDCANCEL ? mrCancel : mrOk;
  }

  void ShowErrorBox(const String& Title, const String& Text) override { ShowBox(Text, Title, MB_OK | MB_ICONERROR); }

  void RunMessageLoop() override {
    MSG msg;
    while (!Application->Terminated() && MainFormShowing()) {
      BOOL got = GetMessageA(&msg, nullptr, 0, 0);
      if (got == 0 || got == -1) break;  // WM_QUIT from outside, or no queue
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }

  void Terminate() override {
    if (appWindow_) PostMessageA(appWindow_, WM_NULL, 0, 0);  // wake the loop to see the request
  }

 private:
  static HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

  static int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
  }

  int Scale(int Value) const { return MulDiv(Value, screenDpi_, formDpi_); }

  static bool MainFormShowing() { return Application->MainForm() && Application->MainForm()->Showing(); }

  HFONT MakeFont(const TFont& Font) {
    HFONT font = CreateFontA(Scale(Font.Height), 0, 0, 0, Font.Style.Contains(fsBold) ? FW_BOLD : FW_NORMAL,
                             Font.Style.Contains(fsItalic), Font.Style.Contains(fsUnderline),
                             Font.Style.Contains(fsStrikeOut), Font.Charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, Font.Name.c_str());
    fonts_.push_back(font);
    return font;
  }

  void EnsureApplicationWindow() {
    if (appWindow_) return;
    WNDCLASSA cls = {};
    cls.lpfnWndProc = ApplicationProc;
    cls.hInstance = Instance();
    cls.hIcon = LoadIconA(Instance(), kIconName);
    cls.lpszClassName = kApplicationClass;
    RegisterClassA(&cls);
    appWindow_ = CreateWindowExA(0, kApplicationClass, Application->Title().c_str(),
                                 WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS, GetSystemMetrics(SM_CXSCREEN) / 2,
                                 GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr, nullptr, Instance(), nullptr);
  }

  void RegisterFormClass(TForm* Form) {
    WNDCLASSA cls = {};
    cls.style = CS_DBLCLKS;
    cls.lpfnWndProc = FormProc;
    cls.hInstance = Instance();
    cls.hIcon = LoadIconA(Instance(), kIconName);
    cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    cls.hbrBackground = Brush(Form->Color);
    cls.lpszClassName = Form->ClassName().c_str();
    RegisterClassA(&cls);
  }

  HBRUSH Brush(TColor Color) {
    auto found = brushes_.find(Color);
    if (found != brushes_.end()) return found->second;
    HBRUSH brush = CreateSolidBrush(Color);  // TColor and COLORREF share the 0x00BBGGRR layout
    brushes_[Color] = brush;
    return brush;
  }

  void CreateControl(TForm* Form, TControl* Control, int Id) {
    HWND parent = HandleOf(Form);
    HFONT font = Control->ParentFont ? formFont_ : MakeFont(*Control->Font());
    DWORD visible = Control->Visible() ? WS_VISIBLE : 0;
    int left = Scale(Control->Left), top = Scale(Control->Top);
    int width = Scale(Control->Width), height = Scale(Control->Height);
    HWND window = nullptr;
    if (TLabel* label = dynamic_cast<TLabel*>(Control)) {
      DWORD align = label->Alignment == taCenter ? SS_CENTER : label->Alignment == taRightJustify ? SS_RIGHT : SS_LEFT;
      if (!label->WordWrap && label->Alignment == taLeftJustify) align = SS_LEFTNOWORDWRAP;
      if (label->AutoSize && !label->WordWrap) {  // sized to its text, as the label does at run time
        SIZE text = TextSize(font, label->Caption());
        width = text.cx;
        height = text.cy;
      }
      window = CreateWindowExA(0, "STATIC", label->Caption().c_str(), WS_CHILD | visible | align, left, top, width,
                               height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), Instance(), nullptr);
    } else if (TButton* button = dynamic_cast<TButton*>(Control)) {
      DWORD enabled = button->Enabled ? 0 : WS_DISABLED;
      window = CreateWindowExA(0, "BUTTON", button->Caption().c_str(),
                               WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON | visible | enabled, left, top, width, height,
                               parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), Instance(), nullptr);
    }
    if (!window) throw Exception("Cannot create the control " + Control->Name);
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    Control->Peer = window;
    controls_[window] = Control;
  }

  static SIZE TextSize(HFONT Font, const String& Text) {
    HDC screen = GetDC(nullptr);
    HGDIOBJ old = SelectObject(screen, Font);
    RECT r = {0, 0, 0, 0};
    DrawTextA(screen, Text.c_str(), static_cast<int>(Text.size()), &r, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    SIZE s = {r.right - r.left, r.bottom - r.top};
    return s;
  }

  // A modal message box centred on the screen, owned by the main window so
  // that the window takes no input while it is open.
  int ShowBox(const String& Text, const String& Title, UINT Type) {
    HWND owner = nullptr;
    if (MainFormShowing()) owner = HandleOf(Application->MainForm());
    centreHook_ = SetWindowsHookExA(WH_CBT, CentreOnScreen, nullptr, GetCurrentThreadId());
    int answer = MessageBoxA(owner, Text.c_str(), Title.c_str(), Type | (owner ? MB_APPLMODAL : MB_TASKMODAL));
    if (centreHook_) UnhookWindowsHookEx(centreHook_);
    centreHook_ = nullptr;
    return answer;
  }

  static LRESULT CALLBACK CentreOnScreen(int Code, WPARAM W, LPARAM L) {
    HHOOK hook = Self().centreHook_;
    if (Code == HCBT_ACTIVATE) {
      HWND box = reinterpret_cast<HWND>(W);
      RECT r;
      GetWindowRect(box, &r);
      int width = r.right - r.left, height = r.bottom - r.top;
      SetWindowPos(box, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                   (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      UnhookWindowsHookEx(hook);
      Self().centreHook_ = nullptr;
    }
    return CallNextHookEx(hook, Code, W, L);
  }

  static LRESULT CALLBACK ApplicationProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
    switch (Message) {
      case WM_TIMER: {
        auto found = Self().timers_.find(W);
        if (found != Self().timers_.end()) {
          TTimer* timer = found->second;
          Application->HandleEvent([timer] { timer->DoTimer(); });
        }
        return 0;
      }
      case WM_ACTIVATE:
        // The taskbar button was used: activate the main form, or the dialog it has open.
        if (LOWORD(W) != WA_INACTIVE && MainFormShowing()) {
          HWND form = HandleOf(Application->MainForm());
          HWND target = IsWindowEnabled(form) ? form : GetLastActivePopup(form);
          if (target && target != Window) SetActiveWindow(target);
          return 0;
        }
        break;
      case WM_CLOSE:  // the taskbar button's Close
        if (MainFormShowing() && IsWindowEnabled(HandleOf(Application->MainForm())))
          PostMessageA(HandleOf(Application->MainForm()), WM_CLOSE, 0, 0);
        return 0;
      default:
        break;
    }
    return DefWindowProcA(Window, Message, W, L);
  }

  static LRESULT CALLBACK FormProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
    Win32Backend& self = Self();
    auto form = self.forms_.find(Window);
    if (form == self.forms_.end()) return DefWindowProcA(Window, Message, W, L);
    switch (Message) {
      case WM_CTLCOLORSTATIC: {
        auto control = self.controls_.find(reinterpret_cast<HWND>(L));
        if (control == self.controls_.end()) break;
        HDC dc = reinterpret_cast<HDC>(W);
        SetTextColor(dc, control->second->Font()->Color());
        SetBkColor(dc, control->second->Color);
        return reinterpret_cast<LRESULT>(self.Brush(control->second->Color));
      }
      case WM_COMMAND: {
        auto control = self.controls_.find(reinterpret_cast<HWND>(L));
        if (control == self.controls_.end() || HIWORD(W) != BN_CLICKED) break;
        if (TButton* button = dynamic_cast<TButton*>(control->second))
          Application->HandleEvent([button] { button->Click(); });
        return 0;
      }
      case WM_SETCURSOR:
        if (Screen->Cursor() == crHourGlass) {
          ::SetCursor(LoadCursorA(nullptr, IDC_WAIT));
          return TRUE;
        }
        break;
      case WM_CLOSE: {
        TForm* closing = form->second;
        Application->HandleEvent([closing] { closing->Close(); });
        return 0;
      }
      default:
        break;
    }
    return DefWindowProcA(Window, Message, W, L);
  }

  HWND appWindow_ = nullptr;
  HHOOK centreHook_ = nullptr;
  int screenDpi_ = 96, formDpi_ = 96;
  HFONT formFont_ = nullptr;
  std::vector<HFONT> fonts_;
  std::map<TColor, HBRUSH> brushes_;
  std::map<HWND, TForm*> forms_;
  std::map<HWND, TControl*> controls_;
  std::map<const TTimer*, UINT_PTR> timerIds_;
  std::map<UINT_PTR, TTimer*> timers_;
  UINT_PTR nextTimerId_ = 1;
};

Win32Backend& Win32Backend::Self() {
  static Win32Backend backend;
  return backend;
}

}  // namespace

TVclBackend* VclBackend() { return &Win32Backend::Self(); }
