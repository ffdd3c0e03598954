// Writing a whole file so that it is never left half-written.
#pragma once

#include <functional>

#include "platform/vcl_classes.h"

// Writes a file's new content beside it (FileName + ".new") through Write,
// then puts it in place of FileName. If anything fails, the new content is
// thrown away and FileName stays exactly as it was; the error raised is the
// one the file itself would have given: EFCreateError naming FileName when
// it cannot be created or replaced, EWriteError when the content does not
// fit, or whatever Write raised.
void WriteWholeFile(const String& FileName, const std::function<void(TStream* Stream)>& Write);
