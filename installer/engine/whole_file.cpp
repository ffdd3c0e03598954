#include "installer/engine/whole_file.h"

#include <memory>

#include "platform/winsvc.h"

namespace {

// The new content is written under the file's name with this added.
const char* const kNewSuffix = ".new";

}  // namespace

void WriteWholeFile(const String& FileName, const std::function<void(TStream* Stream)>& Write) {
  const String newName = FileName + kNewSuffix;
  std::unique_ptr<TFileStream> stream;
  try {
    stream.reset(new TFileStream(newName, fmCreate));
  } catch (const EFCreateError&) {
    throw EFCreateError(FileName);
  }
  try {
    Write(stream.get());
  } catch (...) {
    stream.reset();
    DeleteFileA(newName.c_str());
    throw;
  }
  stream.reset();
  if (!MoveFileExA(newName.c_str(), FileName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(newName.c_str());
    throw EFCreateError(FileName);
  }
}
