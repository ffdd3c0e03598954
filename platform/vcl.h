// The window library: a small VCL-like layer for a one-window dialog program.
//
// One header, three parts:
// - portable (platform/vcl_forms.cpp): components and their state, the form
//   description reader, the application object, the default error box text;
// - a back end that shows it all: headless for desktop tests
//   (platform/desktop/vcl_headless.cpp, steered through
//   platform/desktop/vcl_headless.h) or Win32 (on Windows);
// - the non-visual classes of platform/vcl_classes.h.
//
// A form is described in a text form description (the usual DFM syntax):
//   object Form1: TForm1
//     Caption = 'Title'
//     Font.Style = [fsBold]
//     OnCreate = FormCreate
//     object Button1: TButton
//       ...
//     end
//   end
// Application->CreateForm(Form1) builds a form of class TForm1 from the
// description stored under the resource name "TFORM1" (the class name in
// capitals): it creates each component, sets its properties, binds the
// components and handlers that the form class published by name, and then
// runs the form's OnCreate handler.
//
// State that the back end must reflect while the program runs (visibility,
// captions, font colours, timers, the cursor) changes only through setters,
// which tell the back end. Positions and the other design properties are
// plain fields, read by the back end when it creates the native window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/vcl_classes.h"

class TObject {
 public:
  virtual ~TObject() {}
};

typedef std::function<void(TObject* Sender)> TNotifyEvent;

// ---------------------------------------------------------------------------
// Enumerations and small value types

typedef uint32_t TColor;  // 0x00BBGGRR
const TColor clBlack = 0x000000;
const TColor clWhite = 0xFFFFFF;

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };

// A set of font styles, written as in the run time: TFontStyles() << fsBold.
struct TFontStyles {
  unsigned Bits = 0;
  TFontStyles& operator<<(TFontStyle S) {
    Bits |= 1u << S;
    return *this;
  }
  bool Contains(TFontStyle S) const { return (Bits >> S) & 1u; }
  bool operator==(const TFontStyles& O) const { return Bits == O.Bits; }
};

// Character sets of fonts, by their value.
const uint8_t fcAnsiCharset = 0;
const uint8_t fcDefaultCharset = 1;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TPosition {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter
};

typedef int TCursor;
const TCursor crDefault = 0;
const TCursor crHourGlass = -11;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp
};
// A set of dialog buttons: TMsgDlgButtons() << mbOK.
struct TMsgDlgButtons {
  unsigned Bits = 0;
  TMsgDlgButtons& operator<<(TMsgDlgBtn B) {
    Bits |= 1u << B;
    return *this;
  }
  bool Contains(TMsgDlgBtn B) const { return (Bits >> B) & 1u; }
};

// Modal results.
const int mrNone = 0;
const int mrOk = 1;
const int mrCancel = 2;

// The dialog's title for each type: "Warning", "Error", "Information", "Confirmation".
String MessageDlgCaption(TMsgDlgType DlgType);

// ---------------------------------------------------------------------------
// The form description, as read from its text

struct TDfmValue {
  enum TKind { vkInteger, vkIdent, vkString, vkSet };
  TKind Kind = vkInteger;
  int64_t Integer = 0;
  String Text;                // identifier or string (pieces joined with + already joined)
  std::vector<String> Items;  // set members
};

struct TDfmObject {
  String Name;
  String ClassName;
  std::vector<std::pair<String, TDfmValue>> Properties;  // in their order in the text
  std::vector<TDfmObject> Children;

  const TDfmValue* Find(const String& Property) const;  // nullptr if absent
  const TDfmObject* FindChild(const String& ChildName) const;
};

// Parses one text form description; EReadError-style Exception on bad text.
TDfmObject ParseFormDescription(const String& Text);

// ---------------------------------------------------------------------------
// Components

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;  // frees the components it owns
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  String Name;
  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int Index) const { return FComponents.at(Index); }
  TComponent* FindComponent(const String& AName) const;

  // The back end's native object for this component (a window handle, a
  // timer id); the portable part never looks at it.
  void* Peer = nullptr;

  // Sets one property read from a form description; false if unknown.
  virtual bool ReadProperty(const String& Property, const TDfmValue& Value);
  // Called once every property has been read.
  virtual void Loaded() {}

 private:
  TComponent* FOwner;
  std::vector<TComponent*> FComponents;
};

class TControl;

class TFont {
 public:
  String Name = "MS Sans Serif";
  int Height = -11;  // negative: character height in pixels
  uint8_t Charset = fcDefaultCharset;
  TFontStyles Style;
  TColor Color() const { return FColor; }
  void SetColor(TColor C);
  // Point size at the form's resolution.
  int Size(int PixelsPerInch = 96) const { return (-Height * 72) / PixelsPerInch; }
  void Assign(const TFont& Source);

  TControl* Control = nullptr;  // told of colour changes

 private:
  TColor FColor = 0;  // clWindowText on a real system; black here
};

class TForm;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);

  // Design properties, in pixels at the form's resolution.
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool ParentFont = true;
  TColor Color = clBlack;
  bool ParentColor = true;
  TForm* Parent = nullptr;  // the form it stands on

  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  const String& Caption() const { return FCaption; }
  void SetCaption(const String& Value);
  TFont* Font() { return &FFont; }
  const TFont* Font() const { return &FFont; }

  // Tells the back end that what it shows of this control changed.
  void Changed();

  bool ReadProperty(const String& Property, const TDfmValue& Value) override;

 protected:
  bool FVisible = true;
  String FCaption;
  TFont FFont;
};

class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* AOwner);
  TAlignment Alignment = taLeftJustify;
  bool AutoSize = true;
  bool WordWrap = false;
  bool Transparent = false;  // opaque: paints its colour behind the text
  bool ReadProperty(const String& Property, const TDfmValue& Value) override;
};

class TButton : public TControl {
 public:
  explicit TButton(TComponent* AOwner);
  int TabOrder = -1;
  bool Enabled = true;
  TNotifyEvent OnClick;
  // Runs OnClick. Back ends call it through Application->HandleEvent.
  void Click();
  bool ReadProperty(const String& Property, const TDfmValue& Value) override;
};

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;
  bool Enabled() const { return FEnabled; }
  // Enabling an enabled timer changes nothing (the interval is not restarted).
  void SetEnabled(bool Value);
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t Value);
  TNotifyEvent OnTimer;
  // Runs OnTimer. Back ends call it through Application->HandleEvent.
  void DoTimer();

  bool ReadProperty(const String& Property, const TDfmValue& Value) override;
  void Loaded() override;  // the timer starts counting once it is read

 private:
  bool FEnabled = true;
  uint32_t FInterval = 1000;
  bool FLoaded = false;
};

class TForm : public TComponent {
 public:
  explicit TForm(TComponent* AOwner);

  int Left = 0, Top = 0;
  int ClientWidth = 0, ClientHeight = 0;
  TFormBorderStyle BorderStyle = bsSizeable;
  TPosition Position = poDesigned;
  TColor Color = 0;
  int PixelsPerInch = 96;
  int TextHeight = 13;
  TNotifyEvent OnCreate;

  const String& Caption() const { return FCaption; }
  void SetCaption(const String& Value);
  TFont* Font() { return &FFont; }
  const TFont* Font() const { return &FFont; }

  // The visual controls in their order in the description (creation and
  // stacking order), and the timers.
  const std::vector<TControl*>& Controls() const { return FControls; }
  const std::vector<TTimer*>& Timers() const { return FTimers; }

  void Show();
  void Close();  // the main form's Close ends the application
  bool Showing() const { return FShowing; }

  // The form class's name; its description is stored under this name in capitals.
  virtual String ClassName() const = 0;

  // Reads the description text into this form: creates components, sets
  // properties, binds published fields and handlers, then runs OnCreate.
  void ReadForm(const String& Text);

  bool ReadProperty(const String& Property, const TDfmValue& Value) override;

 protected:
  // A derived form publishes its components and handlers by name, in its
  // constructor; the reader binds them.
  template <class T>
  void Published(T*& Field, const char* FieldName) {
    FFields[FieldName] = [&Field, FieldName](TComponent* C) {
      T* Typed = dynamic_cast<T*>(C);
      if (!Typed) throw Exception(String("Invalid class for field ") + FieldName);
      Field = Typed;
    };
  }
  template <class F>
  void Published(void (F::*Method)(TObject*), const char* MethodName) {
    F* Self = static_cast<F*>(this);
    FMethods[MethodName] = [Self, Method](TObject* Sender) { (Self->*Method)(Sender); };
  }

 private:
  TNotifyEvent MethodAddress(const String& MethodName) const;
  void ReadComponent(TComponent* C, const TDfmObject& Object);

  String FCaption;
  TFont FFont;
  bool FShowing = false;
  std::vector<TControl*> FControls;
  std::vector<TTimer*> FTimers;
  std::map<String, std::function<void(TComponent*)>> FFields;
  std::map<String, TNotifyEvent> FMethods;
};

// ---------------------------------------------------------------------------
// The application and the screen

class TApplication : public TComponent {
 public:
  explicit TApplication(TComponent* AOwner);

  void Initialize();
  // Creates the form of class T from its description; the first one created
  // becomes the main form.
  template <class T>
  void CreateForm(T*& Reference) {
    T* Form = new T(this);
    Reference = Form;
    FormCreating(Form);
  }
  // Shows the main form and runs the message loop until Terminate or until
  // the main form is closed.
  void Run();
  // Asks the message loop to stop once the running handler has returned.
  void Terminate();
  bool Terminated() const { return FTerminated; }

  TForm* MainForm() const { return FMainForm; }
  // Full path of the running executable.
  String ExeName() const;
  // Shown on the taskbar and as the error box's title.
  String Title() const;
  void SetTitle(const String& Value) { FTitle = Value; }

  // The default error box: the message, with "." added when its last
  // character sorts after ".", under the application's title.
  void ShowException(const Exception* E);
  // Runs one event handler; an Exception that leaves it is shown by
  // ShowException and the program carries on.
  void HandleEvent(const std::function<void()>& Handler);

 private:
  void FormCreating(TForm* Form);
  TForm* FMainForm = nullptr;
  bool FTerminated = false;
  String FTitle;
};

// The title the run time derives from an executable's path: the file name up
// to its first ".", every character after the first in lower case.
String DefaultTitle(const String& ExeName);
// The error box's text for a message: "." added when the last character sorts after ".".
String ErrorBoxText(const String& Message);

class TScreen {
 public:
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor Value);

 private:
  TCursor FCursor = crDefault;
};

extern TApplication* Application;
extern TScreen* Screen;

// A modal message dialog; returns the modal result of the button pressed.
int MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx);

// ---------------------------------------------------------------------------
// The back end: what the portable part asks of the platform that shows it.
// Exactly one back end is linked in; it defines VclBackend().

class TVclBackend {
 public:
  virtual ~TVclBackend() {}
  // Full path of the running executable.
  virtual String ExeName() = 0;
  // The text form description stored under Name (for example "TFORM1");
  // an Exception when there is none.
  virtual String LoadFormResource(const String& Name) = 0;
  // A form and its controls have been read and its OnCreate has run.
  virtual void FormCreated(TForm* Form) = 0;
  virtual void ShowForm(TForm* Form) = 0;
  virtual void CloseForm(TForm* Form) = 0;
  // What is shown of a control (visibility, caption, font colour) changed.
  virtual void ControlChanged(TControl* Control) = 0;
  virtual void FormChanged(TForm* Form) = 0;
  // A timer was read, enabled, disabled or given a new interval.
  virtual void TimerChanged(TTimer* Timer) = 0;
  // A timer is being destroyed.
  virtual void TimerDestroyed(TTimer* Timer) = 0;
  virtual void CursorChanged(TCursor Cursor) = 0;
  // A modal message dialog (title MessageDlgCaption(DlgType)); returns the modal result.
  virtual int ShowMessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) = 0;
  // The modal error box of the default exception handler.
  virtual void ShowErrorBox(const String& Title, const String& Text) = 0;
  // Runs the message loop until Application->Terminated() or the main form closes.
  virtual void RunMessageLoop() = 0;
  // Wakes the message loop so that it sees the termination request.
  virtual void Terminate() = 0;
};

TVclBackend* VclBackend();
