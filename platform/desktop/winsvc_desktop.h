// Steering the desktop stand-in for the Windows drive and file services
// (platform/winsvc.h describes how it maps drives and attributes).
#pragma once

#include <cstdint>
#include <string>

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
// File handles and listings still open.
int OpenHandles();

}  // namespace WinSim
