// Desktop stand-in for the Windows drive and file services: drive letters
// mapped to host folders (see platform/winsvc.h for the rules).
#include "platform/desktop/winsvc_desktop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Drive {
  std::string hostFolder;
  UINT type = DRIVE_FIXED;
  bool writeProtected = false;
  int64_t bytesLeft = -1;  // -1: no limit
};

struct OpenFile {
  int fd = -1;
  std::string hostPath;
  std::string winPath;
  char drive = 0;
  DWORD access = 0;
  DWORD share = 0;
  bool written = false;
  bool dead = false;  // its drive was pulled out
};

// A snapshot taken by FindFirstFileA: files created or deleted while the listing is being walked
// do not change it.
struct Listing {
  std::vector<WIN32_FIND_DATAA> entries;
  size_t next = 0;
  std::string winPath;
  char drive = 0;
  bool dead = false;
};

// Attribute bits the stand-in keeps beside the host's files.
const DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

struct World {
  std::map<char, Drive> drives;
  std::map<std::string, DWORD> attributes;  // host path -> kept bits
  std::map<intptr_t, OpenFile> files;
  std::map<intptr_t, Listing> listings;
  // One counter serves files and listings, so a handle belongs to one kind only, and a closed
  // handle's number does not come back before Reset.
  intptr_t nextHandle = 0x100;
  bool driveListFails = false;
  UINT errorMode = 0;
  int errorModeCalls = 0;
  std::string moduleFileName = "C:\\Installer\\Project1.exe";
  WinSim::Fault fault;
  int calls = 0;
  int matching = 0;  // calls the fault looks at
  std::vector<std::string> log;
  bool struck = false;
};

World& W() {
  static World world;
  return world;
}

// Kept per thread, as Windows does, while the World is shared by all threads.
thread_local DWORD gLastError = 0;

// Lets a failing call set its code and return FALSE in one statement.
BOOL Fail(DWORD code) {
  gLastError = code;
  return FALSE;
}

void PullOut(char letter);

// Counts and logs one file call; returns the fault that strikes it. A pull
// out happens here, before the call does anything, and is not returned.
WinSim::FaultKind Count(const char* name, const std::string& detail) {
  World& w = W();
  w.calls++;
  w.log.push_back(std::string(name) + " " + detail);
  // The filter compares the whole log line, such as "DeleteFileA C:\a.txt". Calls that differ are
  // still counted and logged, but do not move the fault closer.
  if (!w.fault.Only.empty() && w.log.back() != w.fault.Only) return WinSim::FaultKind::None;
  // Counted from 0, so a fault with Call 2 strikes the third matching call. The index then moves
  // past it, and the fault strikes once until InjectFault starts the count again.
  int index = w.matching++;
  if (index != w.fault.Call || w.fault.Kind == WinSim::FaultKind::None) return WinSim::FaultKind::None;
  w.struck = true;
  // The call itself goes on and meets the missing drive by its own checks: path calls no longer
  // resolve, and calls on open handles find them dead.
  if (w.fault.Kind == WinSim::FaultKind::PullOut) {
    PullOut(w.fault.Drive);
    return WinSim::FaultKind::None;
  }
  return w.fault.Kind;
}

// Suits calls that can only succeed or fail. A ShortWrite fault landing on one of them counts as
// having struck but leaves the call to run normally.
bool Struck(const char* name, const std::string& detail) {
  return Count(name, detail) == WinSim::FaultKind::Fail;
}

DWORD FaultCode() { return W().fault.Code; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A Windows path on a mapped drive -> host path. False when it names no drive.
bool Resolve(const std::string& win, std::string& host, char& letter) {
  if (win.size() < 2 || win[1] != ':' || !std::isalpha(static_cast<unsigned char>(win[0])))
    return false;
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(win[0])));
  auto it = W().drives.find(letter);
  if (it == W().drives.end()) return false;
  std::vector<std::string> parts;
  std::string part;
  // Runs one step past the end so that the last part is stored without needing a closing
  // separator. "C:\a\..\b\.\c" becomes the drive's folder plus "/b/c".
  for (size_t i = 2; i <= win.size(); ++i) {
    if (i == win.size() || IsSeparator(win[i])) {
      if (part == "..") {
        // At the top there is nothing to remove, so "C:\..\x" stays inside the mapped folder and
        // means "C:\x".
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      part.clear();
    } else {
      part += win[i];
    }
  }
  host = it->second.hostFolder;
  for (const std::string& p : parts) host += "/" + p;
  return true;
}

// The pointer leads into the drive map and dies when the drive is pulled out, so callers fetch it
// after the call has been counted.
Drive* DriveOf(char letter) {
  auto it = W().drives.find(letter);
  return it == W().drives.end() ? nullptr : &it->second;
}

// Follows the host's dot-file habit: ".profile" is hidden, but the folder entries "." and ".." are
// not.
bool IsHiddenName(const std::string& name) {
  return name.size() > 1 && name[0] == '.' && name != "..";
}

DWORD AttributesOf(const std::string& host, const struct stat& st) {
  DWORD a = 0;
  auto kept = W().attributes.find(host);
  if (S_ISDIR(st.st_mode)) {
    a = FILE_ATTRIBUTE_DIRECTORY;
    // Folders do not report the archive bit, even if it was stored for them.
    if (kept != W().attributes.end()) a |= kept->second & ~FILE_ATTRIBUTE_ARCHIVE;
  } else {
    // No entry and an entry of 0 differ: a file whose attributes were never set reads as ARCHIVE,
    // while one whose bits were all cleared reads as NORMAL.
    a = kept != W().attributes.end() ? kept->second : FILE_ATTRIBUTE_ARCHIVE;
    if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  }
  std::string name = host.substr(host.find_last_of('/') + 1);
  if (IsHiddenName(name)) a |= FILE_ATTRIBUTE_HIDDEN;
  return a;
}

// The code Windows gives for a missing path: the file, or a folder on the way.
DWORD MissingCode(const std::string& host) {
  fs::path parent = fs::path(host).parent_path();
  std::error_code ec;
  // For a missing C:\a\b.txt the answer is ERROR_FILE_NOT_FOUND if C:\a is a folder, and
  // ERROR_PATH_NOT_FOUND if it is not.
  return fs::is_directory(parent, ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

bool ParentExists(const std::string& host) {
  std::error_code ec;
  return fs::is_directory(fs::path(host).parent_path(), ec);
}

// Looks only at the kept bits; the host's own permissions show up later, as a failure of the host
// call.
bool IsReadOnly(const std::string& host) {
  auto it = W().attributes.find(host);
  return it != W().attributes.end() && (it->second & FILE_ATTRIBUTE_READONLY);
}

// Sharing has to agree in both directions: the new access with what each open handle shares, and
// each handle's access with what the newcomer shares. If a file is open for reading with
// FILE_SHARE_READ, a second reader that shares nothing passes the first three tests and fails on
// the fourth.
bool SharingConflict(const std::string& host, DWORD access, DWORD share) {
  for (const auto& entry : W().files) {
    const OpenFile& f = entry.second;
    if (f.hostPath != host) continue;
    if ((access & GENERIC_WRITE) && !(f.share & FILE_SHARE_WRITE)) return true;
    if ((access & GENERIC_READ) && !(f.share & FILE_SHARE_READ)) return true;
    if ((f.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return true;
    if ((f.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return true;
  }
  return false;
}

// Stricter than SharingConflict: a single open handle is enough, whatever it shares. Deleting,
// moving and overwriting by copy rely on it.
bool IsOpen(const std::string& host) {
  for (const auto& entry : W().files)
    if (entry.second.hostPath == host) return true;
  return false;
}

// "*" and "?" wildcards; "*.*" matches every name, as on Windows.
bool Matches(const char* pattern, const char* name) {
  // Tested at each step of the recursion, so it also holds for the tail of a pattern: "setup*.*"
  // matches "setup", which has no dot.
  if (std::strcmp(pattern, "*.*") == 0) return true;
  if (*pattern == 0) return *name == 0;
  // The star either stands for nothing more, or swallows one character and stays in place to try
  // again.
  if (*pattern == '*') return Matches(pattern + 1, name) || (*name && Matches(pattern, name + 1));
  if (*name == 0) return false;
  if (*pattern == '?' || *pattern == *name) return Matches(pattern + 1, name + 1);
  return false;
}

WIN32_FIND_DATAA MakeFindData(const std::string& name, DWORD attributes, uint64_t size) {
  WIN32_FIND_DATAA d;
  // Fields that are not filled in below, such as the file times, read as zero.
  std::memset(&d, 0, sizeof d);
  d.dwFileAttributes = attributes;
  // A size of 5 GiB is 0x140000000, giving a high half of 1 and a low half of 0x40000000.
  d.nFileSizeLow = static_cast<DWORD>(size);
  d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  std::snprintf(d.cFileName, sizeof d.cFileName, "%s", name.c_str());
  return d;
}

// Handles on the drive stay in their maps and are only marked dead, so the caller can and must
// still close them, and OpenHandles goes on counting them. Mapping the letter again does not
// revive them.
void PullOut(char letter) {
  W().drives.erase(letter);
  for (auto& entry : W().files)
    if (entry.second.drive == letter) entry.second.dead = true;
  for (auto& entry : W().listings)
    if (entry.second.drive == letter) entry.second.dead = true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Steering

namespace WinSim {

void Reset() {
  // OpenFile does not close its descriptor when destroyed, so this has to happen before the World
  // is replaced.
  for (auto& entry : W().files) ::close(entry.second.fd);
  W() = World();
  gLastError = 0;
}

void MapDrive(char Letter, const std::string& HostFolder, UINT DriveType) {
  Drive d;
  // Made absolute so that a later change of the working directory does not move the drive.
  // Trailing slashes go because Resolve adds its own, and because FindFirstFileA recognises the
  // root by comparing against this string.
  d.hostFolder = fs::absolute(HostFolder).lexically_normal().string();
  while (d.hostFolder.size() > 1 && d.hostFolder.back() == '/') d.hostFolder.pop_back();
  d.type = DriveType;
  // Mapping a letter again replaces the whole entry, which also lifts its write protection and
  // space limit.
  W().drives[static_cast<char>(std::toupper(static_cast<unsigned char>(Letter)))] = d;
}

void UnmapDrive(char Letter) { PullOut(static_cast<char>(std::toupper(static_cast<unsigned char>(Letter)))); }

void SetDriveListFails(bool Fails) { W().driveListFails = Fails; }

void SetWriteProtected(char Letter, bool Protected) {
  // An unmapped letter is ignored, so the drive must be mapped first. The same goes for
  // SetBytesLeft.
  if (Drive* d = DriveOf(static_cast<char>(std::toupper(static_cast<unsigned char>(Letter)))))
    d->writeProtected = Protected;
}

void SetBytesLeft(char Letter, int64_t Bytes) {
  // Every negative value becomes -1, no limit, while 0 means a full disk.
  if (Drive* d = DriveOf(static_cast<char>(std::toupper(static_cast<unsigned char>(Letter)))))
    d->bytesLeft = Bytes < 0 ? -1 : Bytes;
}

void SetModuleFileName(const std::string& WindowsPath) { W().moduleFileName = WindowsPath; }

// Empty when the path names no mapped drive. Otherwise the host path is returned whether or not
// anything exists there.
std::string HostPath(const std::string& WindowsPath) {
  std::string host;
  char letter;
  return Resolve(WindowsPath, host, letter) ? host : std::string();
}

UINT ErrorMode() { return W().errorMode; }
int ErrorModeCalls() { return W().errorModeCalls; }
int OpenHandles() { return OpenFiles() + OpenListings(); }
int OpenFiles() { return static_cast<int>(W().files.size()); }
int OpenListings() { return static_cast<int>(W().listings.size()); }

void InjectFault(const Fault& F) {
  // The counters and the log start over with the fault, so its Call number is relative to this
  // moment and not to Reset.
  W().fault = F;
  W().calls = 0;
  W().matching = 0;
  W().log.clear();
  W().struck = false;
}
int CallCount() { return W().calls; }
const std::vector<std::string>& CallLog() { return W().log; }
bool FaultStruck() { return W().struck; }

}  // namespace WinSim

// ---------------------------------------------------------------------------
// Drives

DWORD GetLogicalDriveStringsA(DWORD nBufferLength, LPSTR lpBuffer) {
  if (W().driveListFails) {
    gLastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  std::string list;
  for (const auto& entry : W().drives) {
    // Each root takes four characters including its terminator, and one more zero ends the list.
    // Drives C and D make 8 characters: a buffer of 9 is filled and 8 returned, while a smaller
    // one is left untouched and 9, the size needed, is returned.
    list += entry.first;
    list += ":\\";
    list += '\0';
  }
  if (list.size() + 1 > nBufferLength) return static_cast<DWORD>(list.size() + 1);
  std::memcpy(lpBuffer, list.data(), list.size());
  lpBuffer[list.size()] = 0;
  return static_cast<DWORD>(list.size());
}

UINT GetDriveTypeA(LPCSTR lpRootPathName) {
  if (!lpRootPathName || !std::isalpha(static_cast<unsigned char>(lpRootPathName[0])) ||
      lpRootPathName[1] != ':')
    return DRIVE_NO_ROOT_DIR;
  Drive* d = DriveOf(static_cast<char>(std::toupper(static_cast<unsigned char>(lpRootPathName[0]))));
  return d ? d->type : DRIVE_NO_ROOT_DIR;
}

UINT SetErrorMode(UINT uMode) {
  UINT previous = W().errorMode;
  W().errorMode = uMode;
  ++W().errorModeCalls;
  // Handing back the old mode lets the caller restore it afterwards.
  return previous;
}

// ---------------------------------------------------------------------------
// Files and folders

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  // The call is counted before the path is resolved, here and in the other path calls, so that a
  // drive pulled out by this very call is already gone when Resolve looks for it.
  if (Struck("GetFileAttributesA", lpFileName)) {
    gLastError = FaultCode();
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string host;
  char letter;
  if (!Resolve(lpFileName, host, letter)) {
    gLastError = ERROR_PATH_NOT_FOUND;
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    gLastError = MissingCode(host);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(host, st);
}

BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
  if (Struck("SetFileAttributesA", lpFileName)) return Fail(FaultCode());
  std::string host;
  char letter;
  if (!Resolve(lpFileName, host, letter)) return Fail(ERROR_PATH_NOT_FOUND);
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return Fail(MissingCode(host));
  // DriveOf cannot give null here: Resolve has just found the letter, and nothing in between
  // removes drives.
  if (DriveOf(letter)->writeProtected) return Fail(ERROR_WRITE_PROTECT);
  // The bits live only in this map and the host's file is not touched. Bits outside
  // kKeptAttributes are dropped without an error.
  W().attributes[host] = dwFileAttributes & kKeptAttributes;
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (Struck("CreateDirectoryA", lpPathName)) return Fail(FaultCode());
  std::string host;
  char letter;
  if (!Resolve(lpPathName, host, letter)) return Fail(ERROR_PATH_NOT_FOUND);
  // Checked before existence, so on a write-protected drive even an existing folder gives
  // ERROR_WRITE_PROTECT.
  if (DriveOf(letter)->writeProtected) return Fail(ERROR_WRITE_PROTECT);
  struct stat st;
  if (::stat(host.c_str(), &st) == 0) return Fail(ERROR_ALREADY_EXISTS);
  if (!ParentExists(host)) return Fail(ERROR_PATH_NOT_FOUND);
  if (::mkdir(host.c_str(), 0777) != 0) return Fail(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED);
  return TRUE;
}

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  if (Struck("FindFirstFileA", lpFileName)) {
    gLastError = FaultCode();
    return INVALID_HANDLE_VALUE;
  }
  std::string win = lpFileName;
  size_t cut = win.find_last_of("\\/");
  // "C:\dir\*.txt" splits into "C:\dir\" and "*.txt". Without a separator, "C:*.txt" splits after
  // the colon and searches the drive's root.
  std::string folderWin = cut == std::string::npos ? win.substr(0, 2) : win.substr(0, cut + 1);
  std::string pattern = cut == std::string::npos ? win.substr(2) : win.substr(cut + 1);
  std::string host;
  char letter;
  if (!Resolve(folderWin, host, letter)) {
    gLastError = ERROR_PATH_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  std::error_code ec;
  if (!fs::is_directory(host, ec)) {
    gLastError = ERROR_PATH_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  Listing listing;
  // A drive's root has no "." and ".." entries, as on Windows; other folders list them first if
  // the pattern matches.
  bool isRoot = host == DriveOf(letter)->hostFolder;
  if (!isRoot) {
    for (const char* dot : {".", ".."})
      if (Matches(pattern.c_str(), dot))
        listing.entries.push_back(MakeFindData(dot, FILE_ATTRIBUTE_DIRECTORY, 0));
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(host, ec)) names.push_back(entry.path().filename().string());
  // The host returns names in no particular order; sorting makes listings repeatable from run to
  // run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!Matches(pattern.c_str(), name.c_str())) continue;
    std::string path = host + "/" + name;
    struct stat st;
    // Looks at a link itself, not its target, so a dangling link is still listed. An entry that
    // vanished since the names were read is skipped.
    if (::lstat(path.c_str(), &st) != 0) continue;
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    listing.entries.push_back(MakeFindData(name, AttributesOf(path, st), size));
  }
  // No match means no handle, so the caller has nothing to close.
  if (listing.entries.empty()) {
    gLastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  *lpFindFileData = listing.entries[0];
  // The first entry has just been handed out, so FindNextFileA goes on with the second.
  listing.next = 1;
  listing.winPath = lpFileName;
  listing.drive = letter;
  intptr_t handle = W().nextHandle++;
  W().listings[handle] = listing;
  return reinterpret_cast<HANDLE>(handle);
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  auto it = W().listings.find(reinterpret_cast<intptr_t>(hFindFile));
  // Counted before the handle is checked, so calls on a bad handle are logged as well, with "?"
  // for the path. A pull out during this call only marks the listing dead, so the iterator stays
  // valid.
  bool struck = Struck("FindNextFileA", it == W().listings.end() ? "?" : it->second.winPath);
  if (it == W().listings.end()) return Fail(ERROR_INVALID_HANDLE);
  if (struck) return Fail(FaultCode());
  Listing& l = it->second;
  if (l.dead) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  if (l.next >= l.entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *lpFindFileData = l.entries[l.next++];
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  auto it = W().listings.find(reinterpret_cast<intptr_t>(hFindFile));
  bool struck = Struck("FindClose", it == W().listings.end() ? "?" : it->second.winPath);
  if (it == W().listings.end()) return Fail(ERROR_INVALID_HANDLE);
  W().listings.erase(it);  // released even when the close reports a failure
  return struck ? Fail(FaultCode()) : TRUE;
}

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  // The log shows both paths joined by " -> ", and a fault's Only filter has to be written in that
  // form.
  if (Struck("CopyFileA", std::string(lpExistingFileName) + " -> " + lpNewFileName)) return Fail(FaultCode());
  std::string from, to;
  char fromLetter, toLetter;
  if (!Resolve(lpExistingFileName, from, fromLetter)) return Fail(ERROR_PATH_NOT_FOUND);
  if (!Resolve(lpNewFileName, to, toLetter)) return Fail(ERROR_PATH_NOT_FOUND);
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) return Fail(MissingCode(from));
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  // Treats the copy as a reader that shares reading only, so a source that is open for writing
  // cannot be copied.
  if (SharingConflict(from, GENERIC_READ, FILE_SHARE_READ)) return Fail(ERROR_SHARING_VIOLATION);
  Drive* target = DriveOf(toLetter);
  if (target->writeProtected) return Fail(ERROR_WRITE_PROTECT);
  struct stat tst;
  bool exists = ::stat(to.c_str(), &tst) == 0;
  if (exists && bFailIfExists) return Fail(ERROR_FILE_EXISTS);
  if (exists && (S_ISDIR(tst.st_mode) || IsReadOnly(to))) return Fail(ERROR_ACCESS_DENIED);
  if (IsOpen(to)) return Fail(ERROR_SHARING_VIOLATION);
  if (!ParentExists(to)) return Fail(ERROR_PATH_NOT_FOUND);
  // The source must fit as a whole, even when it replaces an existing file: the space of the old
  // target is not credited.
  if (target->bytesLeft >= 0 && st.st_size > target->bytesLeft) return Fail(ERROR_DISK_FULL);
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return Fail(ERROR_ACCESS_DENIED);
  if (target->bytesLeft >= 0) target->bytesLeft -= st.st_size;
  // The copy takes over the source's bits, so the copy of a read-only file is read-only too. If
  // the source has none stored, those left from a former target are removed.
  auto kept = W().attributes.find(from);
  if (kept != W().attributes.end())
    W().attributes[to] = kept->second;
  else
    W().attributes.erase(to);
  return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
  if (Struck("DeleteFileA", lpFileName)) return Fail(FaultCode());
  std::string host;
  char letter;
  if (!Resolve(lpFileName, host, letter)) return Fail(ERROR_PATH_NOT_FOUND);
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return Fail(MissingCode(host));
  if (DriveOf(letter)->writeProtected) return Fail(ERROR_WRITE_PROTECT);
  if (S_ISDIR(st.st_mode) || IsReadOnly(host)) return Fail(ERROR_ACCESS_DENIED);
  if (IsOpen(host)) return Fail(ERROR_SHARING_VIOLATION);
  if (::unlink(host.c_str()) != 0) return Fail(ERROR_ACCESS_DENIED);
  // Otherwise a later file of the same name would inherit the bits of the deleted one.
  W().attributes.erase(host);
  return TRUE;
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  if (Struck("MoveFileExA", std::string(lpExistingFileName) + " -> " + lpNewFileName)) return Fail(FaultCode());
  std::string from, to;
  char fromLetter, toLetter;
  if (!Resolve(lpExistingFileName, from, fromLetter)) return Fail(ERROR_PATH_NOT_FOUND);
  if (!Resolve(lpNewFileName, to, toLetter)) return Fail(ERROR_PATH_NOT_FOUND);
  if (fromLetter != toLetter) return Fail(17);  // not the same device
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) return Fail(MissingCode(from));
  if (DriveOf(fromLetter)->writeProtected) return Fail(ERROR_WRITE_PROTECT);
  if (IsOpen(from)) return Fail(ERROR_SHARING_VIOLATION);
  struct stat tst;
  // The host's rename replaces an existing file without asking, so the rules for replacing must be
  // enforced beforehand.
  if (::stat(to.c_str(), &tst) == 0) {
    if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(tst.st_mode) || IsReadOnly(to)) return Fail(ERROR_ACCESS_DENIED);
    if (IsOpen(to)) return Fail(ERROR_SHARING_VIOLATION);
  }
  if (!ParentExists(to)) return Fail(ERROR_PATH_NOT_FOUND);
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(ERROR_ACCESS_DENIED);
  auto kept = W().attributes.find(from);
  // The bits are keyed by path and have to follow the file to its new name. Without any, old bits
  // under the target's name are cleared.
  if (kept != W().attributes.end()) {
    W().attributes[to] = kept->second;
    W().attributes.erase(from);
  } else {
    W().attributes.erase(to);
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// File handles

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD, HANDLE) {
  if (Struck("CreateFileA", lpFileName)) {
    gLastError = FaultCode();
    return INVALID_HANDLE_VALUE;
  }
  std::string host;
  char letter;
  if (!Resolve(lpFileName, host, letter)) {
    gLastError = ERROR_PATH_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  Drive* drive = DriveOf(letter);
  struct stat st;
  bool exists = ::stat(host.c_str(), &st) == 0;
  bool writes = (dwDesiredAccess & GENERIC_WRITE) != 0;
  // OPEN_ALWAYS counts as creating, so a write-protected drive refuses it even for a file that
  // exists and is only to be read.
  bool creates = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == CREATE_NEW ||
                 dwCreationDisposition == OPEN_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING;
  // The first rule that applies decides the code: a read-only file on a write-protected drive
  // gives ERROR_WRITE_PROTECT, and sharing is looked at last.
  DWORD code = 0;
  if (exists && S_ISDIR(st.st_mode))
    code = ERROR_ACCESS_DENIED;
  else if (!exists && (dwCreationDisposition == OPEN_EXISTING || dwCreationDisposition == TRUNCATE_EXISTING))
    code = MissingCode(host);
  else if (exists && dwCreationDisposition == CREATE_NEW)
    code = ERROR_FILE_EXISTS;
  else if ((writes || creates) && drive->writeProtected)
    code = ERROR_WRITE_PROTECT;
  else if (exists && (writes || creates) && IsReadOnly(host))
    code = ERROR_ACCESS_DENIED;
  else if (!exists && !ParentExists(host))
    code = ERROR_PATH_NOT_FOUND;
  else if (exists && SharingConflict(host, dwDesiredAccess, dwShareMode))
    code = ERROR_SHARING_VIOLATION;
  if (code) {
    gLastError = code;
    return INVALID_HANDLE_VALUE;
  }
  int flags = writes ? ((dwDesiredAccess & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  // For TRUNCATE_EXISTING the flag has no effect, since a missing file was already refused above.
  if (dwCreationDisposition != OPEN_EXISTING) flags |= O_CREAT;
  if (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING) flags |= O_TRUNC;
  int fd = ::open(host.c_str(), flags, 0666);
  if (fd < 0) {
    gLastError = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  // A new file starts without kept bits, even if some were left from an earlier file at that path.
  if (!exists) W().attributes.erase(host);
  OpenFile f;
  f.fd = fd;
  f.hostPath = host;
  f.winPath = lpFileName;
  f.drive = letter;
  f.access = dwDesiredAccess;
  f.share = dwShareMode;
  intptr_t handle = W().nextHandle++;
  W().files[handle] = f;
  return reinterpret_cast<HANDLE>(handle);
}

// Null for a closed handle and for a listing's handle. The pointer holds until CloseHandle erases
// the entry.
static OpenFile* FileOf(HANDLE h) {
  auto it = W().files.find(reinterpret_cast<intptr_t>(h));
  return it == W().files.end() ? nullptr : &it->second;
}

// Counts a call on a file handle; the fault that strikes it.
static WinSim::FaultKind CountOn(const char* name, HANDLE h) {
  OpenFile* f = FileOf(h);
  return Count(name, f ? f->winPath : "?");
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED) {
  // Zeroed first, so a caller that ignores the failure does not see a stale count.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  bool struck = CountOn("ReadFile", hFile) == WinSim::FaultKind::Fail;
  OpenFile* f = FileOf(hFile);
  if (!f || !(f->access & GENERIC_READ)) return Fail(f ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
  // A pulled-out drive takes precedence over an injected failure.
  if (f->dead) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  if (struck) return Fail(FaultCode());
  ssize_t n = ::read(f->fd, lpBuffer, nNumberOfBytesToRead);
  if (n < 0) return Fail(ERROR_ACCESS_DENIED);
  // At the end of the file this is 0 and the call still succeeds, which is how the caller
  // recognises the end.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(n);
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  // Keeps the kind of fault instead of a yes or no, because this is the call that carries out
  // ShortWrite.
  WinSim::FaultKind fault = CountOn("WriteFile", hFile);
  OpenFile* f = FileOf(hFile);
  if (!f || !(f->access & GENERIC_WRITE)) return Fail(f ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
  if (f->dead) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  if (fault == WinSim::FaultKind::Fail) return Fail(FaultCode());
  Drive* drive = DriveOf(f->drive);
  DWORD count = nNumberOfBytesToWrite;
  bool full = false;
  // What still fits is written before the call fails: with 100 bytes left, a write of 300 stores
  // 100, reports 100 and returns FALSE with ERROR_DISK_FULL.
  if (drive && drive->bytesLeft >= 0 && count > drive->bytesLeft) {
    count = static_cast<DWORD>(drive->bytesLeft);
    full = true;
  }
  if (fault == WinSim::FaultKind::ShortWrite) {
    // A negative Bytes means half: a write of 4096 keeps 2048. Otherwise Bytes is kept, at most
    // the whole write, and the call reports a full disk even if nothing was cut.
    int64_t keep = W().fault.Bytes < 0 ? count / 2 : std::min<int64_t>(W().fault.Bytes, count);
    count = static_cast<DWORD>(keep);
    full = true;
  }
  ssize_t n = count ? ::write(f->fd, lpBuffer, count) : 0;
  if (n < 0) return Fail(ERROR_ACCESS_DENIED);
  if (drive && drive->bytesLeft >= 0) drive->bytesLeft -= n;
  // CloseHandle reads this to decide whether a failed close costs data.
  if (n > 0) f->written = true;
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = static_cast<DWORD>(n);
  if (full) return Fail(ERROR_DISK_FULL);
  return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  OpenFile* f = FileOf(hFile);
  if (!f) {
    gLastError = ERROR_INVALID_HANDLE;
    return INVALID_SET_FILE_POINTER;
  }
  int64_t distance = lDistanceToMove;
  // With a high half the two parts form one signed 64-bit distance: high 1 and low 0 is 4 GiB
  // forward, both halves all ones is -1. Without it the low half is itself signed, so it can move
  // backwards too.
  if (lpDistanceToMoveHigh)
    distance = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                    static_cast<uint32_t>(lDistanceToMove));
  int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET : dwMoveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(f->fd, static_cast<off_t>(distance), whence);
  if (pos < 0) {
    gLastError = ERROR_INVALID_PARAMETER;
    return INVALID_SET_FILE_POINTER;
  }
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(pos) >> 32);
  // A valid position can have the same low half as INVALID_SET_FILE_POINTER, so the caller needs a
  // cleared error code to tell success from failure.
  gLastError = 0;
  return static_cast<DWORD>(pos);
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  OpenFile* f = FileOf(hFile);
  struct stat st;
  if (!f || ::fstat(f->fd, &st) != 0) {
    gLastError = ERROR_INVALID_HANDLE;
    return INVALID_FILE_SIZE;
  }
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
  return static_cast<DWORD>(st.st_size);
}

// Writes went straight to the host's descriptor, so this only checks the handle and gives faults a
// place to strike.
BOOL FlushFileBuffers(HANDLE hFile) {
  bool struck = CountOn("FlushFileBuffers", hFile) == WinSim::FaultKind::Fail;
  OpenFile* f = FileOf(hFile);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (!(f->access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  if (f->dead) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  if (struck) return Fail(FaultCode());
  return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
  bool struck = CountOn("CloseHandle", hObject) == WinSim::FaultKind::Fail;
  auto it = W().files.find(reinterpret_cast<intptr_t>(hObject));
  if (it == W().files.end()) return Fail(ERROR_INVALID_HANDLE);
  // A file of 1000 bytes is left with 500. Handles that wrote nothing, or whose drive is gone,
  // leave the file as it is.
  if (struck && it->second.written && !it->second.dead) {
    // What the cache still held is lost: the file keeps its first half.
    struct stat st;
    if (::fstat(it->second.fd, &st) == 0) {
      int cut = ::ftruncate(it->second.fd, st.st_size / 2);
      (void)cut;
    }
  }
  ::close(it->second.fd);
  // The handle is gone even if the close reports a failure; closing it again gives
  // ERROR_INVALID_HANDLE.
  W().files.erase(it);
  return struck ? Fail(FaultCode()) : TRUE;
}

DWORD GetModuleFileNameA(HMODULE, LPSTR lpFilename, DWORD nSize) {
  const std::string& name = W().moduleFileName;
  if (nSize == 0) return 0;
  // Leaves room for the terminator: with nSize 5, "C:\Installer" is cut to "C:\I" and 4 is
  // returned.
  DWORD n = static_cast<DWORD>(std::min<size_t>(name.size(), nSize - 1));
  std::memcpy(lpFilename, name.data(), n);
  lpFilename[n] = 0;
  return n;
}

DWORD GetLastError(void) { return gLastError; }
void SetLastError(DWORD dwErrCode) { gLastError = dwErrCode; }
