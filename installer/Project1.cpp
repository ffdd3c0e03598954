// The installer's start: application object, main window, message loop.
#include "installer/Unit1.h"
#include "platform/vcl.h"

// An Exception that reaches this level is displayed rather than passed on, and 0 is returned
// afterwards too, so the exit code does not signal failure.
int InstallerMain() {
  try {
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
  } catch (const Exception& E) {
    Application->ShowException(&E);
  }
  return 0;
}

#if defined(_WIN32)
#include "platform/winsvc.h"
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return InstallerMain(); }
#elif !defined(INSTALLER_NO_ENTRY)
int main() { return InstallerMain(); }
#endif
