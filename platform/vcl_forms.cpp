// The window library's portable part: components, the form description
// reader and the application object. What is shown goes through VclBackend().
#include <cctype>
#include <cstdlib>

#include "platform/vcl.h"

// ---------------------------------------------------------------------------
// Form description text

namespace {

// A recursive descent parser with a single cursor, pos_, which moves forward as pieces are
// recognised. Each syntax error ends in Fail, which throws, so no partly read tree is ever
// returned.
class DfmReader {
 public:
  explicit DfmReader(const String& text) : s_(text) {}

  TDfmObject ReadRoot() {
    TDfmObject root = ReadObject();
    SkipBlanks();
    // A description holds exactly one root object; only blanks may follow its end.
    if (pos_ < s_.size()) Fail("text after the last end");
    return root;
  }

 private:
  [[noreturn]] void Fail(const String& what) {
    int line = 1;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i)
      if (s_[i] == '\n') ++line;
    throw Exception("Invalid form description, line " + std::to_string(line) + ": " + what);
  }

  void SkipBlanks() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }

  static bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

  // An identifier, possibly dotted (Font.Color).
  String ReadIdent() {
    SkipBlanks();
    // A dot is accepted only after the first character, so Font.Color is read as one name while a
    // leading dot is refused.
    size_t start = pos_;
    while (pos_ < s_.size() && (IsIdentChar(s_[pos_]) || (s_[pos_] == '.' && pos_ > start))) ++pos_;
    if (pos_ == start) Fail("name expected");
    return s_.substr(start, pos_ - start);
  }

  void Expect(char c) {
    SkipBlanks();
    if (pos_ >= s_.size() || s_[pos_] != c) Fail(String("'") + c + "' expected");
    ++pos_;
  }

  // Skips blanks but does not consume the word. The character after it must not continue an
  // identifier, so "end" does not match the start of "endless".
  bool PeekWord(const char* word) {
    SkipBlanks();
    size_t n = std::char_traits<char>::length(word);
    return s_.compare(pos_, n, word) == 0 && (pos_ + n >= s_.size() || !IsIdentChar(s_[pos_ + n]));
  }

  TDfmObject ReadObject() {
    if (!PeekWord("object")) Fail("object expected");
    // The length of "object", which PeekWord left in place.
    pos_ += 6;
    TDfmObject object;
    object.Name = ReadIdent();
    SkipBlanks();
    if (pos_ < s_.size() && s_[pos_] == ':') {
      ++pos_;
      object.ClassName = ReadIdent();
    } else {
      // Without a colon the single word was the class: "object TForm1" gives the class TForm1 and
      // an empty name.
      object.ClassName = object.Name;
      object.Name.clear();
    }
    for (;;) {
      // Both keywords are tested before a property name is read, so no property can be called
      // "end" or "object". Nested objects are read by recursion, and each call consumes its own
      // "end".
      if (PeekWord("end")) {
        pos_ += 3;
        return object;
      }
      if (PeekWord("object")) {
        object.Children.push_back(ReadObject());
        continue;
      }
      if (pos_ >= s_.size()) Fail("end expected");
      String property = ReadIdent();
      Expect('=');
      // Properties stay in the order of the text, duplicates included. ReadComponent applies them
      // in that order, so for a plain value the last one counts, while Find returns the first.
      object.Properties.emplace_back(property, ReadValue());
    }
  }

  // One quoted piece or #code run: 'it''s'#13#10'x'
  bool ReadStringPieces(String& out) {
    // Pieces must touch each other, since blanks are not skipped here. The example above gives
    // it's, CR, LF and x as one text. False means that no piece was found at the cursor.
    bool any = false;
    for (;;) {
      if (pos_ < s_.size() && s_[pos_] == '\'') {
        ++pos_;
        for (;;) {
          if (pos_ >= s_.size()) Fail("unterminated string");
          char c = s_[pos_++];
          if (c == '\'') {
            // Two quotes in a row stand for one quote character; a single one closes the piece.
            if (pos_ < s_.size() && s_[pos_] == '\'') {
              out += '\'';
              ++pos_;
              continue;
            }
            break;
          }
          if (c == '\n' || c == '\r') Fail("line break in string");
          out += c;
        }
        any = true;
      } else if (pos_ < s_.size() && s_[pos_] == '#') {
        ++pos_;
        size_t start = pos_;
        while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        if (pos_ == start) Fail("character code expected");
        int code = std::atoi(s_.substr(start, pos_ - start).c_str());
        // Each code becomes one byte of the 8-bit text, so 255 is the highest that fits.
        if (code > 255) Fail("character code out of range");
        out += static_cast<char>(code);
        any = true;
      } else {
        return any;
      }
    }
  }

  TDfmValue ReadValue() {
    SkipBlanks();
    TDfmValue v;
    if (pos_ >= s_.size()) Fail("value expected");
    // The first character alone decides the kind of value: a quote or # starts a string, [ a set,
    // a minus or digit a number, and other identifier characters a name.
    char c = s_[pos_];
    if (c == '\'' || c == '#') {
      v.Kind = TDfmValue::vkString;
      ReadStringPieces(v.Text);
      for (;;) {  // 'abc' + 'def', across lines
        // Blanks are given up only when a plus follows. Otherwise the cursor returns to just after
        // the string.
        size_t save = pos_;
        SkipBlanks();
        if (pos_ < s_.size() && s_[pos_] == '+') {
          ++pos_;
          SkipBlanks();
          if (!ReadStringPieces(v.Text)) Fail("string expected after +");
        } else {
          pos_ = save;
          break;
        }
      }
    } else if (c == '[') {
      v.Kind = TDfmValue::vkSet;
      ++pos_;
      SkipBlanks();
      // The empty set needs its own test because ReadIdent fails on a closing bracket. For the
      // same reason a comma must be followed by another name.
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return v;
      }
      for (;;) {
        v.Items.push_back(ReadIdent());
        SkipBlanks();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        Expect(']');
        break;
      }
    } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      v.Kind = TDfmValue::vkInteger;
      // This takes the minus or the first digit, so the loop has only digits left to collect. A
      // minus alone is refused below.
      size_t start = pos_++;
      while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      String digits = s_.substr(start, pos_ - start);
      if (digits == "-") Fail("number expected");
      v.Integer = std::strtoll(digits.c_str(), nullptr, 10);
    } else if (IsIdentChar(c)) {
      // True, clRed and the names of event handlers all arrive as plain identifiers. What they
      // mean is settled later by the property that receives them.
      v.Kind = TDfmValue::vkIdent;
      v.Text = ReadIdent();
    } else {
      Fail("value expected");
    }
    return v;
  }

  // A reference, so the text must outlive the reader. The tree holds copies and does not depend on
  // the text once parsing is done.
  const String& s_;
  size_t pos_ = 0;
};

// Being noreturn, this lets the converters below end in a call to it without a return value.
[[noreturn]] void BadValue(const String& property) { throw Exception("Invalid property value for " + property); }

int IntegerOf(const String& property, const TDfmValue& v) {
  if (v.Kind != TDfmValue::vkInteger) BadValue(property);
  return static_cast<int>(v.Integer);
}

bool BooleanOf(const String& property, const TDfmValue& v) {
  // The spelling is exact: "true" or the number 1 is an invalid value.
  if (v.Kind == TDfmValue::vkIdent && v.Text == "True") return true;
  if (v.Kind == TDfmValue::vkIdent && v.Text == "False") return false;
  BadValue(property);
}

// The result refers into v and is valid only as long as v is.
const String& StringOf(const String& property, const TDfmValue& v) {
  if (v.Kind != TDfmValue::vkString) BadValue(property);
  return v.Text;
}

// Named values of enumerations, by their identifier in the description.
template <class T>
struct Named {
  const char* name;
  T value;
};

// N is deduced from the table, so a table can grow without a count to maintain. A value of another
// kind and an unknown name end in the same error.
template <class T, size_t N>
T EnumOf(const String& property, const TDfmValue& v, const Named<T> (&table)[N]) {
  if (v.Kind == TDfmValue::vkIdent)
    for (const Named<T>& n : table)
      if (v.Text == n.name) return n.value;
  BadValue(property);
}

// Red sits in the lowest byte and blue in the third, as in a Windows COLORREF: clRed is 0x0000FF
// and clBlue is 0xFF0000.
const Named<TColor> kColors[] = {
    {"clBlack", 0x000000}, {"clMaroon", 0x000080}, {"clGreen", 0x008000}, {"clOlive", 0x008080},
    {"clNavy", 0x800000},  {"clPurple", 0x800080}, {"clTeal", 0x808000},  {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF},   {"clLime", 0x00FF00},  {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},  {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00}, {"clWhite", 0xFFFFFF},
};
const Named<uint8_t> kCharsets[] = {{"ANSI_CHARSET", fcAnsiCharset}, {"DEFAULT_CHARSET", fcDefaultCharset}};
const Named<TFontStyle> kFontStyles[] = {
    {"fsBold", fsBold}, {"fsItalic", fsItalic}, {"fsUnderline", fsUnderline}, {"fsStrikeOut", fsStrikeOut}};
const Named<TAlignment> kAlignments[] = {
    {"taLeftJustify", taLeftJustify}, {"taRightJustify", taRightJustify}, {"taCenter", taCenter}};
const Named<TFormBorderStyle> kBorderStyles[] = {{"bsNone", bsNone},         {"bsSingle", bsSingle},
                                                 {"bsSizeable", bsSizeable}, {"bsDialog", bsDialog},
                                                 {"bsToolWindow", bsToolWindow}, {"bsSizeToolWin", bsSizeToolWin}};
const Named<TPosition> kPositions[] = {{"poDesigned", poDesigned},
                                       {"poDefault", poDefault},
                                       {"poDefaultPosOnly", poDefaultPosOnly},
                                       {"poDefaultSizeOnly", poDefaultSizeOnly},
                                       {"poScreenCenter", poScreenCenter},
                                       {"poDesktopCenter", poDesktopCenter},
                                       {"poMainFormCenter", poMainFormCenter},
                                       {"poOwnerFormCenter", poOwnerFormCenter}};

TColor ColorOf(const String& property, const TDfmValue& v) {
  // A number is taken as the colour itself, so 255 means the same as clRed.
  if (v.Kind == TDfmValue::vkInteger) return static_cast<TColor>(v.Integer);
  return EnumOf(property, v, kColors);
}

// Font.Name, Font.Height, Font.Color, Font.Style, Font.Charset.
bool ReadFontProperty(TFont& font, const String& property, const TDfmValue& v) {
  if (property == "Font.Name") {
    font.Name = StringOf(property, v);
  } else if (property == "Font.Height") {
    font.Height = IntegerOf(property, v);
  } else if (property == "Font.Color") {
    font.SetColor(ColorOf(property, v));
  } else if (property == "Font.Charset") {
    font.Charset = v.Kind == TDfmValue::vkInteger ? static_cast<uint8_t>(v.Integer) : EnumOf(property, v, kCharsets);
  } else if (property == "Font.Style") {
    if (v.Kind != TDfmValue::vkSet) BadValue(property);
    TFontStyles styles;
    // Each item is wrapped as an identifier value so that EnumOf can check it. The style is
    // replaced only after all items passed, and an empty set clears it.
    for (const String& item : v.Items) {
      TDfmValue one;
      one.Kind = TDfmValue::vkIdent;
      one.Text = item;
      styles << EnumOf(property, one, kFontStyles);
    }
    font.Style = styles;
  } else {
    return false;
  }
  return true;
}

// Only the letters a to z change; other bytes pass through untouched, whatever the locale.
String UpperCase(String s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

String LowerCase(String s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

// The reader is a temporary that lives to the end of this expression, as does the Text it refers
// to.
TDfmObject ParseFormDescription(const String& Text) { return DfmReader(Text).ReadRoot(); }

// The pointer leads into this object's own list, so it is valid only while that list is unchanged.
// Null means the property was not given.
const TDfmValue* TDfmObject::Find(const String& Property) const {
  for (const auto& p : Properties)
    if (p.first == Property) return &p.second;
  return nullptr;
}

// Looks at direct children only, not at deeper levels.
const TDfmObject* TDfmObject::FindChild(const String& ChildName) const {
  for (const TDfmObject& c : Children)
    if (c.Name == ChildName) return &c;
  return nullptr;
}

String MessageDlgCaption(TMsgDlgType DlgType) {
  switch (DlgType) {
    case mtWarning:
      return "Warning";
    case mtError:
      return "Error";
    case mtInformation:
      return "Information";
    case mtConfirmation:
      return "Confirmation";
    default:
      return "";
  }
}

// ---------------------------------------------------------------------------
// Components

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  // Registering with the owner hands over the lifetime: the owner's destructor deletes whatever is
  // still in its list. An owned component must therefore be created with new.
  if (AOwner) AOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
  // Owned components go in reverse order of creation. Each is taken off the list and loses its
  // owner before it is deleted, so its own destructor does not touch the list being emptied here.
  while (!FComponents.empty()) {
    TComponent* last = FComponents.back();
    FComponents.pop_back();
    last->FOwner = nullptr;
    delete last;
  }
  // A component deleted on its own leaves its owner's list; otherwise the owner would delete it a
  // second time.
  if (FOwner) {
    auto& siblings = FOwner->FComponents;
    for (auto it = siblings.begin(); it != siblings.end(); ++it)
      if (*it == this) {
        siblings.erase(it);
        break;
      }
  }
}

// Searches only the components owned directly, by exact name; the first of several equal names is
// returned.
TComponent* TComponent::FindComponent(const String& AName) const {
  for (TComponent* c : FComponents)
    if (c->Name == AName) return c;
  return nullptr;
}

// The end of the chain: each override handles its own names and passes the rest to its base. False
// makes ReadComponent report that the property does not exist.
bool TComponent::ReadProperty(const String&, const TDfmValue&) { return false; }

void TFont::SetColor(TColor C) {
  if (C == FColor) return;
  FColor = C;
  if (Control) Control->Changed();
}

void TFont::Assign(const TFont& Source) {
  // The colour goes last because SetColor may notify the control, which then finds the other font
  // fields already in place. Control is not copied, so the target font keeps reporting to its own
  // control.
  Name = Source.Name;
  Height = Source.Height;
  Charset = Source.Charset;
  Style = Source.Style;
  SetColor(Source.FColor);
}

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) { FFont.Control = this; }

void TControl::SetVisible(bool Value) {
  // An unchanged value returns early, so the back end hears only of real changes.
  if (Value == FVisible) return;
  FVisible = Value;
  Changed();
}

void TControl::SetCaption(const String& Value) {
  if (Value == FCaption) return;
  FCaption = Value;
  Changed();
}

void TControl::Changed() {
  // Without a back end the change is simply kept in the fields.
  if (TVclBackend* b = VclBackend()) b->ControlChanged(this);
}

bool TControl::ReadProperty(const String& Property, const TDfmValue& Value) {
  if (Property == "Left") {
    Left = IntegerOf(Property, Value);
  } else if (Property == "Top") {
    Top = IntegerOf(Property, Value);
  } else if (Property == "Width") {
    Width = IntegerOf(Property, Value);
  } else if (Property == "Height") {
    Height = IntegerOf(Property, Value);
  } else if (Property == "Caption") {
    // Caption and Visible are stored in their fields directly, not through the setters, so reading
    // them sends no notification.
    FCaption = StringOf(Property, Value);
  } else if (Property == "Visible") {
    FVisible = BooleanOf(Property, Value);
  } else if (Property == "Color") {
    Color = ColorOf(Property, Value);
  } else if (Property == "ParentColor") {
    ParentColor = BooleanOf(Property, Value);
  } else if (Property == "ParentFont") {
    ParentFont = BooleanOf(Property, Value);
  } else {
    return ReadFontProperty(FFont, Property, Value);
  }
  return true;
}

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner) {}

bool TLabel::ReadProperty(const String& Property, const TDfmValue& Value) {
  if (Property == "Alignment") {
    Alignment = EnumOf(Property, Value, kAlignments);
  } else if (Property == "AutoSize") {
    AutoSize = BooleanOf(Property, Value);
  } else if (Property == "WordWrap") {
    WordWrap = BooleanOf(Property, Value);
  } else if (Property == "Transparent") {
    Transparent = BooleanOf(Property, Value);
  } else {
    return TControl::ReadProperty(Property, Value);
  }
  return true;
}

TButton::TButton(TComponent* AOwner) : TControl(AOwner) {}

void TButton::Click() {
  if (OnClick) OnClick(this);
}

bool TButton::ReadProperty(const String& Property, const TDfmValue& Value) {
  if (Property == "TabOrder") {
    TabOrder = IntegerOf(Property, Value);
  } else if (Property == "Enabled") {
    Enabled = BooleanOf(Property, Value);
  } else {
    return TControl::ReadProperty(Property, Value);
  }
  return true;
}

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}

TTimer::~TTimer() {
  // The back end first hears of a timer in Loaded, so one that was never loaded has nothing to
  // take back.
  if (FLoaded)
    if (TVclBackend* b = VclBackend()) b->TimerDestroyed(this);
}

void TTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  // Before loading is complete the new value is only stored; Loaded then reports the final state
  // once.
  if (FLoaded)
    if (TVclBackend* b = VclBackend()) b->TimerChanged(this);
}

void TTimer::SetInterval(uint32_t Value) {
  if (Value == FInterval) return;
  FInterval = Value;
  if (FLoaded)
    if (TVclBackend* b = VclBackend()) b->TimerChanged(this);
}

void TTimer::DoTimer() {
  if (OnTimer) OnTimer(this);
}

bool TTimer::ReadProperty(const String& Property, const TDfmValue& Value) {
  if (Property == "Interval") {
    int interval = IntegerOf(Property, Value);
    // A negative number would turn into a huge unsigned interval: -1 would become 4294967295.
    if (interval < 0) BadValue(Property);
    FInterval = static_cast<uint32_t>(interval);
  } else if (Property == "Enabled") {
    FEnabled = BooleanOf(Property, Value);
  } else if (Property == "Left" || Property == "Top") {
    // where the designer drew the timer; nothing at run time
  } else {
    return false;
  }
  return true;
}

void TTimer::Loaded() {
  // From here on the setters report changes themselves. The call below is made even when all
  // values are the defaults, so that the back end learns of the timer.
  FLoaded = true;
  if (TVclBackend* b = VclBackend()) b->TimerChanged(this);
}

// ---------------------------------------------------------------------------
// Forms

TForm::TForm(TComponent* AOwner) : TComponent(AOwner) {}

void TForm::SetCaption(const String& Value) {
  if (Value == FCaption) return;
  FCaption = Value;
  if (TVclBackend* b = VclBackend()) b->FormChanged(this);
}

void TForm::Show() {
  FShowing = true;
  if (TVclBackend* b = VclBackend()) b->ShowForm(this);
}

void TForm::Close() {
  // Closing a form that is not showing does nothing. The flag is cleared before the back end is
  // called, so a Close made from within that call returns here.
  if (!FShowing) return;
  FShowing = false;
  if (TVclBackend* b = VclBackend()) b->CloseForm(this);
  // Closing the main form ends the application; closing another form leaves it running.
  if (Application && Application->MainForm() == this) Application->Terminate();
}

bool TForm::ReadProperty(const String& Property, const TDfmValue& Value) {
  if (Property == "Left") {
    Left = IntegerOf(Property, Value);
  } else if (Property == "Top") {
    Top = IntegerOf(Property, Value);
  } else if (Property == "Caption") {
    FCaption = StringOf(Property, Value);
  } else if (Property == "ClientWidth") {
    ClientWidth = IntegerOf(Property, Value);
  } else if (Property == "ClientHeight") {
    ClientHeight = IntegerOf(Property, Value);
  } else if (Property == "BorderStyle") {
    BorderStyle = EnumOf(Property, Value, kBorderStyles);
  } else if (Property == "Position") {
    Position = EnumOf(Property, Value, kPositions);
  } else if (Property == "Color") {
    Color = ColorOf(Property, Value);
  } else if (Property == "PixelsPerInch") {
    PixelsPerInch = IntegerOf(Property, Value);
  } else if (Property == "TextHeight") {
    TextHeight = IntegerOf(Property, Value);
  } else if (Property == "OldCreateOrder") {
    // The value must still be True or False, but it is not stored.
    BooleanOf(Property, Value);  // the order of OnCreate; always after loading here
  } else {
    return ReadFontProperty(FFont, Property, Value);
  }
  return true;
}

TNotifyEvent TForm::MethodAddress(const String& MethodName) const {
  // Handlers are named as text in the description, and this table turns the names into callable
  // events. An unknown name stops the loading rather than leaving a dead button.
  auto it = FMethods.find(MethodName);
  if (it == FMethods.end()) throw Exception("Method " + MethodName + " not found in " + ClassName());
  return it->second;
}

void TForm::ReadComponent(TComponent* C, const TDfmObject& Object) {
  for (const auto& p : Object.Properties) {
    const String& property = p.first;
    const TDfmValue& value = p.second;
    // Every property starting with "On" is treated as an event and never reaches ReadProperty. Its
    // handler is looked up first, so a missing method is reported before an event that the
    // component does not have.
    if (property.compare(0, 2, "On") == 0) {
      if (value.Kind != TDfmValue::vkIdent) BadValue(property);
      TNotifyEvent handler = MethodAddress(value.Text);
      TButton* button = dynamic_cast<TButton*>(C);
      TTimer* timer = dynamic_cast<TTimer*>(C);
      if (C == this && property == "OnCreate")
        OnCreate = handler;
      else if (button && property == "OnClick")
        button->OnClick = handler;
      else if (timer && property == "OnTimer")
        timer->OnTimer = handler;
      else
        throw Exception("Property " + Object.Name + "." + property + " does not exist");
      continue;
    }
    if (!C->ReadProperty(property, value))
      throw Exception("Property " + Object.Name + "." + property + " does not exist");
  }
}

void TForm::ReadForm(const String& Text) {
  TDfmObject root = ParseFormDescription(Text);
  // The names must match exactly, before anything in the form is changed.
  if (root.ClassName != ClassName())
    throw Exception("Form description of " + root.ClassName + " given to " + ClassName());
  Name = root.Name;
  // The form's own properties come first because the children below take over its font and colour.
  ReadComponent(this, root);
  std::vector<TComponent*> created;
  for (const TDfmObject& child : root.Children) {
    // Only one level is supported: all components sit directly on the form.
    if (!child.Children.empty()) throw Exception("Control " + child.Name + " cannot hold controls");
    TComponent* c;
    // The form is the owner, so its destructor frees the component, including one already created
    // when a later error stops the loading.
    if (child.ClassName == "TLabel")
      c = new TLabel(this);
    else if (child.ClassName == "TButton")
      c = new TButton(this);
    else if (child.ClassName == "TTimer")
      c = new TTimer(this);
    else
      throw Exception("Class " + child.ClassName + " not found");
    c->Name = child.Name;
    if (TControl* control = dynamic_cast<TControl*>(c)) {
      control->Parent = this;
      control->Font()->Assign(FFont);  // a font of its own is read over it
      FControls.push_back(control);
    }
    if (TTimer* timer = dynamic_cast<TTimer*>(c)) FTimers.push_back(timer);
    ReadComponent(c, child);
    if (TControl* control = dynamic_cast<TControl*>(c)) {
      // Checked only now because ParentFont may itself have just been read. When it is set, the
      // form's font replaces whatever the control specified: Font.Color = clRed together with
      // ParentFont = True ends in the form's colour.
      if (control->ParentFont) control->Font()->Assign(FFont);
      if (control->ParentColor) control->Color = Color;
    }
    auto field = FFields.find(child.Name);
    // Hands the component to the setter registered under its name. A component without such an
    // entry is still owned by the form and can be found with FindComponent.
    if (field != FFields.end()) field->second(c);
    created.push_back(c);
  }
  // The reverse check: each registered field must have received a component, so handlers can use
  // the fields without testing them.
  for (const auto& field : FFields)
    if (!FindComponent(field.first)) throw Exception("Field " + field.first + " has no component in the form");
  // Held back until every component is read and every field is set. Loaded reports timers to the
  // back end, which should not happen while the form is half built.
  for (TComponent* c : created) c->Loaded();
  // Runs last, so the handler finds all components in place and may change them.
  if (OnCreate) OnCreate(this);
}

// ---------------------------------------------------------------------------
// Application and screen

TApplication* Application = new TApplication(nullptr);
TScreen* Screen = new TScreen();

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

void TApplication::Initialize() {}

void TApplication::FormCreating(TForm* Form) {
  // The first form created becomes the main form. This is set before ReadForm, so it already holds
  // while OnCreate runs.
  if (!FMainForm) FMainForm = Form;
  // The resource is named after the class in capitals, so TMainForm is looked up as TMAINFORM. The
  // back end must exist by now; it is not tested for null here as it is in the setters.
  Form->ReadForm(VclBackend()->LoadFormResource(UpperCase(Form->ClassName())));
  VclBackend()->FormCreated(Form);
}

void TApplication::Run() {
  if (FMainForm && !FTerminated) FMainForm->Show();
  // The flag is tested again because showing the main form may itself have ended the application.
  // If Terminate was called earlier, during OnCreate for example, neither step runs.
  if (!FTerminated) VclBackend()->RunMessageLoop();
}

void TApplication::Terminate() {
  // The flag is set as well as telling the back end, so a call made before Run still takes effect.
  FTerminated = true;
  VclBackend()->Terminate();
}

String TApplication::ExeName() const { return VclBackend()->ExeName(); }

// A title that was set wins; otherwise one is derived from the program's file name.
String TApplication::Title() const { return FTitle.empty() ? DefaultTitle(ExeName()) : FTitle; }

void TApplication::ShowException(const Exception* E) {
  VclBackend()->ShowErrorBox(Title(), ErrorBoxText(E->Message()));
}

void TApplication::HandleEvent(const std::function<void()>& Handler) {
  try {
    // Errors of the library are caught first, since they also derive from std::exception. Other
    // standard exceptions are wrapped so that they reach the same error box, and after either the
    // program carries on.
    Handler();
  } catch (const Exception& E) {
    ShowException(&E);
  } catch (const std::exception& E) {
    Exception wrapped(E.what());
    ShowException(&wrapped);
  }
}

String DefaultTitle(const String& ExeName) {
  String name = ExtractFileName(ExeName);
  // Cuts at the first dot, or keeps everything when there is none. "C:\APP\SETUP.EXE" becomes
  // "SETUP.EXE", then "SETUP" and finally "Setup". The first character keeps its case.
  name = name.substr(0, name.find('.'));
  if (name.size() > 1) name = name.substr(0, 1) + LowerCase(name.substr(1));
  return name;
}

String ErrorBoxText(const String& Message) {
  // A full stop is added when the last byte sorts after '.', as letters and digits do. A message
  // ending in '.', '!' or ')' stays as it is. The unsigned cast makes bytes from 0x80 up count as
  // letters.
  if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.') return Message + ".";
  return Message;
}

void TScreen::SetCursor(TCursor Value) {
  FCursor = Value;
  // Sent on each call, even when the cursor is the same as before.
  if (TVclBackend* b = VclBackend()) b->CursorChanged(Value);
}

// The unnamed last argument is accepted but not used.
int MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int) {
  return VclBackend()->ShowMessageDlg(Msg, DlgType, Buttons);
}
