// Writing a whole file so that it is never left half-written.
#pragma once

#include <functional>

#include "platform/vcl_classes.h"

// What to do when a file of the name is already there as the new content
// is put in place.
enum class TExisting { Replace, Keep };

// Writes a file's new content beside it (FileName + ".new") through Write,
// puts it on the medium, then puts it in place of FileName in one step. If
// anything fails, the new content is thrown away and FileName stays exactly
// as it was; the error raised is the one the file itself would have given:
// EFCreateError naming FileName when it cannot be created or replaced (a
// read-only file is never replaced), EWriteError when the content does not
// fit or cannot be put on the medium, or whatever Write raised. With
// TExisting::Keep a file that is there by then is left as it is and the new
// content thrown away, without an error.
void WriteWholeFile(const String& FileName, const std::function<void(TStream* Stream)>& Write,
                    TExisting Existing = TExisting::Replace);
