// Copying a folder tree onto the memory stick.
#pragma once

#include <cstdint>

#include "platform/vcl_classes.h"

// Copies the folder Source with everything in it into Dest, creating Dest
// (one level) when it is missing; adds and overwrites, never deletes.
// Returns 0 for an empty Source, otherwise the system code that ended the
// listing of Source (18 after a complete listing). Only the creation of a
// destination folder fails loudly: EInOutError with the system's code.
int32_t CopyFolder(const String& Source, const String& Dest);
