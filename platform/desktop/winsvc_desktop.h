// Steering the desktop stand-in for the Windows drive and file services
// (platform/winsvc.h describes how it maps drives and attributes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/winsvc.h"

namespace WinSim {

// Forgets every drive, attribute, limit and handle; the error mode goes back to 0.
void Reset();

// Maps a drive letter to a host folder (which must exist) with a drive type
// (DRIVE_REMOVABLE, DRIVE_FIXED, ...). Mapping a letter again replaces it.
void MapDrive(char Letter, const std::string& HostFolder, UINT DriveType);
// Pulls the drive out: the letter is no longer listed and its paths vanish.
void UnmapDrive(char Letter);
// GetLogicalDriveStringsA fails (returns 0) while set.
void SetDriveListFails(bool Fails);
// Every write, creation and deletion on the drive fails with ERROR_WRITE_PROTECT.
void SetWriteProtected(char Letter, bool Protected);
// Only Bytes more bytes can be written to the drive (then ERROR_DISK_FULL);
// a negative count removes the limit.
void SetBytesLeft(char Letter, int64_t Bytes);

// The path GetModuleFileNameA reports for the running program (a Windows path).
void SetModuleFileName(const std::string& WindowsPath);

// The host path of a Windows path, "" when it is on no mapped drive.
std::string HostPath(const std::string& WindowsPath);
// The mode last set by SetErrorMode, and how many times it was set.
UINT ErrorMode();
int ErrorModeCalls();
// File handles and listings still open, together and apart.
int OpenHandles();
int OpenFiles();
int OpenListings();

// Fault injection. Every call that touches a file, a folder or a listing is
// counted and logged ("WriteFile E:\vt\kd\capture.prx.new"): CreateFileA,
// ReadFile, WriteFile, FlushFileBuffers, CloseHandle, GetFileAttributesA,
// SetFileAttributesA, CreateDirectoryA, CopyFileA, DeleteFileA, MoveFileExA,
// FindFirstFileA, FindNextFileA, FindClose. Drive scans, seeks and sizes are
// not counted.
enum class FaultKind {
  None,
  // The call fails with Code and does nothing, except that a failed close
  // still releases its handle and, when the file was written through it,
  // loses the second half of the file (what the cache had not written yet).
  Fail,
  // A WriteFile writes only Bytes of what it was given (half when Bytes is
  // negative), then fails with ERROR_DISK_FULL. Other calls are not struck.
  ShortWrite,
  // Just before the call, the drive Drive is pulled out: its letter is no
  // longer listed, its paths vanish, and every handle and listing open on it
  // fails from then on (ERROR_DEVICE_NOT_CONNECTED) except for its close.
  PullOut,
};
struct Fault {
  FaultKind Kind = FaultKind::None;
  int Call = -1;  // index of the struck call, counting from 0
  DWORD Code = ERROR_ACCESS_DENIED;
  int64_t Bytes = -1;
  char Drive = 'E';
  // When set, Call counts only the calls whose log line is exactly this.
  std::string Only;
};
// Arms the fault and starts counting calls afresh (a Fault{} only counts).
void InjectFault(const Fault& F);
// Calls counted since the last InjectFault, and their log.
int CallCount();
const std::vector<std::string>& CallLog();
// True once the armed fault's call has been reached.
bool FaultStruck();

}  // namespace WinSim
