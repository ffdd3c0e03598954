// What the Install button writes onto the PSP's memory stick.
#pragma once

#include <vector>

#include "platform/vcl_classes.h"

// Paths below the memory stick's root.
extern const char* const kModuleFile;      // "vt\kd\capture.prx"
extern const char* const kConfigFile;      // "vt\kd\capture.ini"
extern const char* const kGameFolder;      // "PSP\GAME\"
extern const char* const kPlayerFolders[2];

// The 16 boot lists, in the order they are visited.
std::vector<String> BootListPaths();

// The default configuration: seven lines, each followed by CR LF.
String DefaultConfigText();

// Raised when the click finds no PSP any more, or the PSP is gone at the end.
extern const char* const kNoPspMessage;
// Raised when the installer's executable carries no module after ModuleOffset.
extern const char* const kNoModuleMessage;

// Copies the module out of the package file ExeName (from ModuleOffset to its
// end) into ModuleFile, replacing it only once the copy is complete.
void ExtractModule(const String& ExeName, const String& ModuleFile);

// Writes the default configuration to FileName unless a file is there already.
void WriteDefaultConfig(const String& FileName);

// The whole sequence onto the memory stick at Root ("E:\"): module,
// configuration when absent, the two player folders from beside ExeName, and
// every boot list that exists. The first failure raises its error and stops
// the sequence; nothing is written when Root is empty or the package carries
// no module. Each file is either replaced whole or left as it was.
void InstallCapture(const String& ExeName, const String& Root);
