#include "installer/engine/folder_copy.h"

#include "installer/engine/drives.h"
#include "platform/winsvc.h"

namespace {

// Entries the listing reports: read-only, hidden, system, volume label,
// folder and archive: everything.
const DWORD kListAttributes = 63;
// Attributes an entry must be asked for to be listed at all.
const DWORD kSpecialAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | 0x08 /* volume label */ |
                                 FILE_ATTRIBUTE_DIRECTORY;

bool Listed(const WIN32_FIND_DATAA& entry) {
  return (entry.dwFileAttributes & kSpecialAttributes & ~kListAttributes) == 0;
}

String WithSeparator(const String& Path) {
  return (!Path.empty() && Path.back() == '\\') ? Path : Path + "\\";
}

bool IsDotEntry(const char* name) { return String(name) == "." || String(name) == ".."; }

}  // namespace

int32_t CopyFolder(const String& Source, const String& Dest) {
  if (Source.empty()) return 0;
  if (!FolderExists(Dest)) MkDir(Dest);
  String from = WithSeparator(Source);
  String to = WithSeparator(Dest);

  WIN32_FIND_DATAA entry;
  HANDLE listing = FindFirstFileA((from + "*.*").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return static_cast<int32_t>(GetLastError());
  int32_t result;
  try {
    for (;;) {
      if (Listed(entry) && !IsDotEntry(entry.cFileName)) {
        String name = entry.cFileName;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          CopyFolder(from + name, to + name);
        else
          CopyFileA((from + name).c_str(), (to + name).c_str(), FALSE);  // a file that fails is skipped
      }
      if (!FindNextFileA(listing, &entry)) {
        result = static_cast<int32_t>(GetLastError());
        break;
      }
    }
  } catch (...) {
    FindClose(listing);
    throw;
  }
  FindClose(listing);
  return result;
}
