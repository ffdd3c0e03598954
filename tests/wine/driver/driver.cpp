// Drives the installer's window under Wine for the end-to-end tests.
//
//   driver window SECONDS          wait for the main window; print its caption, geometry and taskbar title
//   driver controls                print every control: class (lower case), shown or hidden, place, text
//   driver wait-shown TEXT SECONDS wait until the control with this text is shown; print how long it took
//   driver click TEXT              click the button with this text (posted, so a dialog it opens cannot block us)
//   driver dialog SECONDS          wait for a message dialog; print its title and texts; press its OK button
//   driver dialog-shown SECONDS    wait for a message dialog and leave it open (for a screenshot); print its title
//   driver no-dialog SECONDS       fail if a message dialog appears within the time
//   driver close                   close the main window as its close box does
//   driver icon PATH               print the sizes and depths of the program's MAINICON images
//
// Output lines are "key: value", for the test script to compare. Exit code 0
// when the command's condition held, 1 when it did not, 2 for bad usage.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char kFormClass[] = "TForm1";
const char kDialogClass[] = "#32770";
const char kApplicationClass[] = "TApplication";  // the window behind the taskbar button
const DWORD kPollMs = 50;

std::string WindowText(HWND Window) {
  char text[1024] = "";
  GetWindowTextA(Window, text, sizeof text);
  return text;
}

std::string ClassOf(HWND Window) {
  char name[256] = "";
  GetClassNameA(Window, name, sizeof name);
  return name;
}

struct Search {
  const char* className;
  HWND found;
};

BOOL CALLBACK FindVisibleTopLevel(HWND Window, LPARAM Param) {
  Search* s = reinterpret_cast<Search*>(Param);
  if (IsWindowVisible(Window) && ClassOf(Window) == s->className) {
    s->found = Window;
    return FALSE;
  }
  return TRUE;
}

HWND FindTopLevel(const char* ClassName) {
  Search s = {ClassName, nullptr};
  EnumWindows(FindVisibleTopLevel, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

BOOL CALLBACK CollectChild(HWND Window, LPARAM Param) {
  reinterpret_cast<std::vector<HWND>*>(Param)->push_back(Window);
  return TRUE;
}

std::vector<HWND> Children(HWND Parent) {
  std::vector<HWND> all;
  EnumChildWindows(Parent, CollectChild, reinterpret_cast<LPARAM>(&all));
  return all;
}

HWND ChildWithText(HWND Parent, const std::string& Text) {
  for (HWND child : Children(Parent))
    if (WindowText(child) == Text) return child;
  return nullptr;
}

// Polls Condition until it gives a window or the time is up.
template <class F>
HWND WaitFor(double Seconds, F Condition, DWORD* Elapsed = nullptr) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND w = Condition();
    DWORD spent = GetTickCount() - start;
    if (w || spent >= Seconds * 1000) {
      if (Elapsed) *Elapsed = spent;
      return w;
    }
    Sleep(kPollMs);
  }
}

HWND MainWindow(double Seconds = 0) {
  return WaitFor(Seconds, [] { return FindTopLevel(kFormClass); });
}

bool CentredOnScreen(HWND Window) {
  RECT r;
  GetWindowRect(Window, &r);
  int dx = (r.left + r.right) / 2 - GetSystemMetrics(SM_CXSCREEN) / 2;
  int dy = (r.top + r.bottom) / 2 - GetSystemMetrics(SM_CYSCREEN) / 2;
  return std::abs(dx) <= 1 && std::abs(dy) <= 1;
}

int CmdWindow(double Seconds) {
  HWND form = MainWindow(Seconds);
  if (!form) {
    std::printf("window: none\n");
    return 1;
  }
  RECT client;
  GetClientRect(form, &client);
  LONG style = GetWindowLongA(form, GWL_STYLE);
  std::printf("caption: %s\n", WindowText(form).c_str());
  HWND application = FindTopLevel(kApplicationClass);
  std::printf("taskbar: %s\n", application ? WindowText(application).c_str() : "(none)");
  std::printf("owned by it: %s\n", application && GetWindow(form, GW_OWNER) == application ? "yes" : "no");
  std::printf("client: %ldx%ld\n", client.right, client.bottom);
  std::printf("centred: %s\n", CentredOnScreen(form) ? "yes" : "no");
  std::printf("resizable: %s\n", style & WS_THICKFRAME ? "yes" : "no");
  std::printf("minimize box: %s\n", style & WS_MINIMIZEBOX ? "yes" : "no");
  std::printf("maximize box: %s\n", style & WS_MAXIMIZEBOX ? "yes" : "no");
  return 0;
}

int CmdControls() {
  HWND form = MainWindow();
  if (!form) return 1;
  for (HWND child : Children(form)) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
    std::string cls = ClassOf(child);
    for (char& c : cls) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::printf("control: %s %s %ld,%ld %ldx%ld %s\n", cls.c_str(), IsWindowVisible(child) ? "shown" : "hidden",
                r.left, r.top, r.right - r.left, r.bottom - r.top, WindowText(child).c_str());
  }
  return 0;
}

int CmdWaitShown(const std::string& Text, double Seconds) {
  DWORD elapsed = 0;
  HWND shown = WaitFor(Seconds, [&Text]() -> HWND {
    HWND form = FindTopLevel(kFormClass);
    HWND child = form ? ChildWithText(form, Text) : nullptr;
    return child && IsWindowVisible(child) ? child : nullptr;
  }, &elapsed);
  std::printf("shown: %s after %lu ms\n", shown ? "yes" : "no", static_cast<unsigned long>(elapsed));
  return shown ? 0 : 1;
}

int CmdClick(const std::string& Text) {
  HWND form = MainWindow();
  HWND button = form ? ChildWithText(form, Text) : nullptr;
  if (!button || !IsWindowVisible(button)) {
    std::printf("click: no button %s\n", Text.c_str());
    return 1;
  }
  PostMessageA(button, BM_CLICK, 0, 0);
  std::printf("click: %s\n", Text.c_str());
  return 0;
}

HWND Dialog(double Seconds) {
  return WaitFor(Seconds, [] { return FindTopLevel(kDialogClass); });
}

int CmdDialog(double Seconds) {
  HWND dialog = Dialog(Seconds);
  if (!dialog) {
    std::printf("dialog: none\n");
    return 1;
  }
  Sleep(500);  // let it finish laying out its texts
  std::printf("dialog: %s\n", WindowText(dialog).c_str());
  std::printf("centred: %s\n", CentredOnScreen(dialog) ? "yes" : "no");
  HWND ok = nullptr;
  for (HWND child : Children(dialog)) {
    std::string cls = ClassOf(child), text = WindowText(child);
    if (cls == "Static" || cls == "STATIC") {
      if (!text.empty()) std::printf("text: %s\n", text.c_str());
      else if (SendMessageA(child, STM_GETICON, 0, 0)) std::printf("icon: yes\n");
    } else if (cls == "Button" || cls == "BUTTON") {
      std::printf("button: %s\n", text.c_str());
      if (text == "OK") ok = child;
    }
  }
  if (!ok) return 1;
  PostMessageA(ok, BM_CLICK, 0, 0);
  // Wait until it has gone, so that a following command sees what comes after it.
  bool gone = WaitFor(30, [dialog]() -> HWND { return IsWindow(dialog) && IsWindowVisible(dialog) ? nullptr : dialog; });
  std::printf("dismissed: %s\n", gone ? "yes" : "no");
  return gone ? 0 : 1;
}

int CmdDialogShown(double Seconds) {
  HWND dialog = Dialog(Seconds);
  if (!dialog) {
    std::printf("dialog: none\n");
    return 1;
  }
  Sleep(500);  // let it finish painting
  std::printf("dialog: %s\n", WindowText(dialog).c_str());
  return 0;
}

int CmdNoDialog(double Seconds) {
  HWND dialog = Dialog(Seconds);
  if (dialog) std::printf("dialog: %s\n", WindowText(dialog).c_str());
  else std::printf("dialog: none\n");
  return dialog ? 1 : 0;
}

int CmdClose() {
  HWND form = MainWindow();
  if (!form) return 1;
  PostMessageA(form, WM_CLOSE, 0, 0);
  std::printf("close: posted\n");
  return 0;
}

// The group icon resource: a 6-byte header and 14-byte entries
// (width, height, colours, reserved, planes, bit count, bytes, id).
int CmdIcon(const char* Path) {
  HMODULE exe = LoadLibraryExA(Path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  HRSRC info = exe ? FindResourceA(exe, "MAINICON", MAKEINTRESOURCEA(14)) : nullptr;  // RT_GROUP_ICON
  const BYTE* group = info ? static_cast<const BYTE*>(LockResource(LoadResource(exe, info))) : nullptr;
  if (!group) {
    std::printf("icon: none\n");
    return 1;
  }
  int count = group[4] | group[5] << 8;
  for (int i = 0; i < count; ++i) {
    const BYTE* entry = group + 6 + 14 * i;
    int size = entry[0] ? entry[0] : 256;
    std::printf("icon: %d %d\n", size, entry[6] | entry[7] << 8);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "window" && argc == 3) return CmdWindow(std::atof(argv[2]));
  if (cmd == "controls" && argc == 2) return CmdControls();
  if (cmd == "wait-shown" && argc == 4) return CmdWaitShown(argv[2], std::atof(argv[3]));
  if (cmd == "click" && argc == 3) return CmdClick(argv[2]);
  if (cmd == "dialog" && argc == 3) return CmdDialog(std::atof(argv[2]));
  if (cmd == "dialog-shown" && argc == 3) return CmdDialogShown(std::atof(argv[2]));
  if (cmd == "no-dialog" && argc == 3) return CmdNoDialog(std::atof(argv[2]));
  if (cmd == "close" && argc == 2) return CmdClose();
  if (cmd == "icon" && argc == 3) return CmdIcon(argv[2]);
  std::fprintf(stderr, "usage: driver window|controls|wait-shown|click|dialog|dialog-shown|no-dialog|close|icon ...\n");
  return 2;
}
