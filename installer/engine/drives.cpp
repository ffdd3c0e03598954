#include "installer/engine/drives.h"

#include "platform/winsvc.h"

namespace {

// The drive list as GetLogicalDriveStringsA fills it: "C:\<0>E:\<0><0>".
const DWORD kDriveListSize = 200;
// A PSP's memory stick holds this folder below its root.
const char* const kMarkerFolder = ":\\PSP\\SAVEDATA";

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool FolderExists(const String& Path) {
  DWORD attributes = GetFileAttributesA(Path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

String FindPspDrive() {
  char list[kDriveListSize] = {};
  DWORD n = GetLogicalDriveStringsA(kDriveListSize, list);
  if (n > kDriveListSize) n = kDriveListSize;  // the list did not fit: look at what is there
  for (DWORD i = 0; i < n; ++i) {
    char c = list[i];
    unsigned char l = static_cast<unsigned char>(LowerAscii(c));
    if (l < 'a' || l > 'z') continue;
    String root = String(1, c) + ":\\";
    if (GetDriveTypeA(root.c_str()) != DRIVE_REMOVABLE) continue;
    SetErrorMode(SEM_FAILCRITICALERRORS);
    if (l == 'a') continue;  // the floppy drive is never probed
    if (FolderExists(String(1, c) + kMarkerFolder)) return root;
  }
  return String();
}
