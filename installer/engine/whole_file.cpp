#include "installer/engine/whole_file.h"

#include <memory>

#include "platform/winsvc.h"

namespace {

// The new content is written under the file's name with this added.
const char* const kNewSuffix = ".new";

}  // namespace

void WriteWholeFile(const String& FileName, const std::function<void(TStream* Stream)>& Write,
                    TExisting Existing) {
  const String newName = FileName + kNewSuffix;
  // A read-only file cannot be created anew, so it is not replaced either
  // (not every file system refuses to rename over one).
  if (Existing == TExisting::Replace) {
    DWORD attributes = GetFileAttributesA(FileName.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      throw EFCreateError(FileName);
  }
  std::unique_ptr<TFileStream> stream;
  try {
    stream.reset(new TFileStream(newName, fmCreate));
  } catch (const EFCreateError&) {
    throw EFCreateError(FileName);
  }
  try {
    Write(stream.get());
    stream->Commit();  // only content that is on the medium replaces the file
  } catch (...) {
    stream.reset();
    DeleteFileA(newName.c_str());
    throw;
  }
  stream.reset();
  DWORD flags = MOVEFILE_WRITE_THROUGH | (Existing == TExisting::Replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExA(newName.c_str(), FileName.c_str(), flags)) {
    DWORD code = GetLastError();
    DeleteFileA(newName.c_str());
    bool taken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    if (Existing == TExisting::Keep && taken && FileExists(FileName)) return;  // a folder there is no file
    throw EFCreateError(FileName);
  }
}
