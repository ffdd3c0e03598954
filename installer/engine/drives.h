// Finding the connected PSP among the computer's drives.
#pragma once

#include "platform/vcl_classes.h"

// True when Path names an existing folder (a file of that name gives false).
bool FolderExists(const String& Path);

// The root ("E:\") of the first removable drive, in the system's drive-list
// order, whose "PSP\SAVEDATA" folder exists; drive A is never taken. "" when
// there is none. Sets the process error mode so that drives without a medium
// fail quietly.
String FindPspDrive();
