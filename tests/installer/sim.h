// A simulated computer for the installer's tests: host folders standing in
// for drives, and helpers to lay out and read back files on them.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/desktop/winsvc_desktop.h"

// A fresh temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Files and folders by Windows path ("E:\vt\kd\x.txt"), through the stand-in's mapping.
void WriteFile(const std::string& WindowsPath, const std::string& Bytes);
std::string ReadFile(const std::string& WindowsPath);  // throws if absent
bool Exists(const std::string& WindowsPath);
void MakeFolders(const std::string& WindowsPath);  // every missing level

// Every file and folder below a host folder, as sorted relative paths with
// "/" separators; folders end with "/". Files carry their bytes.
struct TreeEntry {
  std::string path;
  std::string bytes;
  bool operator==(const TreeEntry& o) const { return path == o.path && bytes == o.bytes; }
};
void PrintTo(const TreeEntry& Entry, std::ostream* Out);
std::vector<TreeEntry> Tree(const std::string& HostFolder);
std::string Describe(const std::vector<TreeEntry>& Tree);

// A simulated computer: drive C (fixed) holds the installer in C:\Installer,
// further drives are folders below one temporary folder. Its end checks that
// no file handle or listing was left open.
class Computer {
 public:
  Computer();
  ~Computer();
  // Maps Letter to a new empty folder; returns its host path.
  std::string AddDrive(char Letter, UINT DriveType);
  // A removable drive that looks like a PSP ("PSP\SAVEDATA"), with the host
  // loader's folders when WithVantrel ("vt\kd" and "PSP\GAME").
  std::string AddPsp(char Letter, bool WithVantrel = true);
  std::string Root() const { return temp_.Path(); }

 private:
  TempFolder temp_;
};

// The installer's package: ModuleOffset bytes of executable, then the module.
std::string ModuleBytes(size_t Size = 17114, uint32_t Seed = 1);
std::string PackageBytes(const std::string& Module);
// Puts that package at WindowsPath (a link to one copy kept for all tests).
void PutPackage(const std::string& WindowsPath, const std::string& Module);
extern const char* const kExeName;  // "C:\Installer\Project1.exe"
