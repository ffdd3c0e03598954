// The window library's non-visual classes, over the Windows file services.
#include "platform/vcl_classes.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/winsvc.h"

// ---------------------------------------------------------------------------
// Errors

EFCreateError::EFCreateError(const String& FileName) : EStreamError("Cannot create file " + FileName) {}
EFOpenError::EFOpenError(const String& FileName) : EStreamError("Cannot open file " + FileName) {}
EReadError::EReadError() : EStreamError("Stream read error") {}
EWriteError::EWriteError() : EStreamError("Stream write error") {}
// The base class takes the finished text while ErrorCode keeps the number, so a handler can test
// the code without parsing the message.
EInOutError::EInOutError(int Code) : Exception(InOutErrorMessage(Code)), ErrorCode(Code) {}

namespace {

// The run time's texts for I/O error codes.
struct InOutText {
  int code;
  const char* text;
};
const InOutText kInOutTexts[] = {
    {2, "File not found"},          {3, "Invalid filename"},  {4, "Too many open files"},
    {5, "File access denied"},      {100, "Read beyond end of file"}, {101, "Disk full"},
    {106, "Invalid numeric input"},
};

// The copy buffer of TStream::CopyFrom.
const int32_t kCopyBufferSize = 0xF000;

}  // namespace

String InOutErrorMessage(int Code) {
  // A listed code returns its fixed text, so 5 gives "File access denied". Any other code falls
  // through to the format below, so 183 gives "I/O error 183".
  for (const InOutText& t : kInOutTexts)
    if (t.code == Code) return t.text;
  char text[32];
  std::snprintf(text, sizeof text, "I/O error %d", Code);
  return text;
}

// ---------------------------------------------------------------------------
// Streams

int32_t TStream::Size() {
  // The size is the position reached by seeking to the end. The old position is put back
  // afterwards, so callers can ask for the size in the middle of reading.
  int32_t pos = Seek(0, soFromCurrent);
  int32_t size = Seek(0, soFromEnd);
  Seek(pos, soFromBeginning);
  return size;
}

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
  // One Read call must deliver everything; a short count is an error and is not retried. A Count
  // of 0 never reaches Read, so an empty buffer is fine.
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError();
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError();
}

int32_t TStream::CopyFrom(TStream* Source, int32_t Count) {
  if (Count == 0) {
    // Size() restores the position it finds, so the source still stands at 0 when the loop starts.
    // An empty source leaves Count at 0 and nothing is copied.
    Source->SetPosition(0);
    Count = Source->Size();
  }
  int32_t result = Count;
  // The buffer is no larger than the copy needs. For 100000 bytes it holds 61440, and the loop
  // moves 61440 and then 38560.
  std::vector<char> buffer(static_cast<size_t>(std::min(Count, kCopyBufferSize)));
  while (Count > 0) {
    int32_t n = std::min(Count, kCopyBufferSize);
    Source->ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    Count -= n;
  }
  return result;
}

namespace {

DWORD AccessOf(Word Mode) {
  // The low two bits hold the open mode. fmOpenRead is 0 and is served by the default case.
  switch (Mode & 3) {
    case fmOpenWrite:
      return GENERIC_WRITE;
    case fmOpenReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
    default:
      return GENERIC_READ;
  }
}

DWORD ShareOf(Word Mode) {
  // The modes name what others may not do, while the Windows flags name what they may, so the
  // sense turns round: denying writes means sharing reads. A mode without share bits denies
  // nothing.
  switch (Mode & 0xF0) {
    case fmShareExclusive:
      return 0;
    case fmShareDenyWrite:
      return FILE_SHARE_READ;
    case fmShareDenyRead:
      return FILE_SHARE_WRITE;
    default:
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
}

}  // namespace

TFileStream::TFileStream(const String& FileName, Word Mode) : FFileName(FileName), FHandle(nullptr) {
  HANDLE h;
  // fmCreate has every bit set, so it is compared whole before AccessOf and ShareOf take a mode
  // apart.
  if (Mode == fmCreate) {
    h = CreateFileA(FileName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw EFCreateError(FileName);
  } else {
    h = CreateFileA(FileName.c_str(), AccessOf(Mode), ShareOf(Mode), nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw EFOpenError(FileName);
  }
  // The handle is stored only once it is known to be valid. When the constructor throws, the
  // destructor does not run and there is nothing to close.
  FHandle = h;
}

TFileStream::~TFileStream() {
  if (FHandle) CloseHandle(static_cast<HANDLE>(FHandle));
}

void TFileStream::Commit() {
  HANDLE h = static_cast<HANDLE>(FHandle);
  // The member is cleared first so that the destructor does not close the handle again, even when
  // this method throws. Flush and close both run before either result is tested, so a failed flush
  // still closes the file.
  FHandle = nullptr;
  bool flushed = FlushFileBuffers(h) != 0;
  bool closed = CloseHandle(h) != 0;
  if (!flushed || !closed) throw EWriteError();
}

int32_t TFileStream::Read(void* Buffer, int32_t Count) {
  DWORD n = 0;
  if (Count <= 0) return 0;
  // A failed read looks like the end of the file here; ReadBuffer turns both into EReadError.
  if (!ReadFile(static_cast<HANDLE>(FHandle), Buffer, static_cast<DWORD>(Count), &n, nullptr)) return 0;
  return static_cast<int32_t>(n);
}

int32_t TFileStream::Write(const void* Buffer, int32_t Count) {
  DWORD n = 0;
  if (Count <= 0) return 0;
  WriteFile(static_cast<HANDLE>(FHandle), Buffer, static_cast<DWORD>(Count), &n, nullptr);
  return static_cast<int32_t>(n);  // a short count tells the caller it fell short
}

int32_t TFileStream::Seek(int32_t Offset, Word Origin) {
  DWORD method = Origin == soFromBeginning ? FILE_BEGIN : Origin == soFromCurrent ? FILE_CURRENT : FILE_END;
  DWORD pos = SetFilePointer(static_cast<HANDLE>(FHandle), Offset, nullptr, method);
  return pos == INVALID_SET_FILE_POINTER ? -1 : static_cast<int32_t>(pos);
}

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
  // Seek may leave the position past the end, which makes this negative, and the max below then
  // gives 0. With 10 bytes, position 8 and Count 5, two bytes are read.
  int32_t available = static_cast<int32_t>(FBytes.size()) - FPosition;
  int32_t n = std::max(0, std::min(Count, available));
  if (n > 0) FBytes.copy(static_cast<char*>(Buffer), static_cast<size_t>(n), static_cast<size_t>(FPosition));
  FPosition += n;
  return n;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  size_t end = static_cast<size_t>(FPosition) + static_cast<size_t>(Count);
  // Bytes are overwritten in place and the string grows only when the write ends beyond it: 10
  // bytes, position 8 and Count 5 give a size of 13. A gap left by seeking past the end is filled
  // with zero bytes.
  if (FBytes.size() < end) FBytes.resize(end);
  FBytes.replace(static_cast<size_t>(FPosition), static_cast<size_t>(Count), static_cast<const char*>(Buffer),
                 static_cast<size_t>(Count));
  FPosition += Count;
  return Count;
}

int32_t TMemoryStream::Seek(int32_t Offset, Word Origin) {
  int32_t base = Origin == soFromBeginning ? 0 : Origin == soFromCurrent ? FPosition : static_cast<int32_t>(FBytes.size());
  // A target before the start is held at 0; there is no upper limit.
  FPosition = std::max(0, base + Offset);
  return FPosition;
}

// ---------------------------------------------------------------------------
// String lists

int TStringList::Add(const String& S) {
  FLines.push_back(S);
  return Count() - 1;
}

void TStringList::Insert(int Index, const String& S) { FLines.insert(FLines.begin() + Index, S); }

void TStringList::Delete(int Index) { FLines.erase(FLines.begin() + Index); }

int TStringList::IndexOf(const String& S) const {
  for (int i = 0; i < Count(); ++i)
    if (FLines[i] == S) return i;
  return -1;
}

void TStringList::SetText(const String& Text) {
  FLines.clear();
  size_t start = 0;
  size_t i = 0;
  while (i < Text.size()) {
    char c = Text[i];
    if (c == '\r' || c == '\n') {
      // The line is what lies between start and the break, possibly nothing: "a", CR LF, LF, "b"
      // gives "a", an empty line and "b".
      FLines.push_back(Text.substr(start, i - start));
      ++i;
      if (c == '\r' && i < Text.size() && Text[i] == '\n') ++i;  // CR LF is one break
      start = i;
    } else {
      ++i;
    }
  }
  if (start < Text.size()) FLines.push_back(Text.substr(start));
}

String TStringList::Text() const {
  String text;
  for (const String& line : FLines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void TStringList::LoadFromStream(TStream* Stream) {
  // Loading begins at the stream's current position, not at its start. A position past the end
  // gives a negative size, which is taken as no text.
  int32_t size = Stream->Size() - Stream->Position();
  String text(static_cast<size_t>(std::max(size, 0)), '\0');
  Stream->ReadBuffer(&text[0], static_cast<int32_t>(text.size()));
  SetText(text);
}

void TStringList::SaveToStream(TStream* Stream) const {
  String text = Text();
  Stream->WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

void TStringList::LoadFromFile(const String& FileName) {
  // Others may read the file meanwhile but not write it. The stream closes on leaving the scope,
  // also when reading throws.
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&stream);
}

void TStringList::SaveToFile(const String& FileName) const {
  // Creating the stream empties an existing file before the first line is written.
  TFileStream stream(FileName, fmCreate);
  SaveToStream(&stream);
}

// ---------------------------------------------------------------------------
// File helpers

bool FileExists(const String& FileName) {
  DWORD attributes = GetFileAttributesA(FileName.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

String ExtractFilePath(const String& FileName) {
  // The separator stays with the path, so path and name joined give the input back: "C:\dir\a.txt"
  // splits into "C:\dir\" and "a.txt". A forward slash does not separate.
  size_t cut = FileName.find_last_of("\\:");
  return cut == String::npos ? String() : FileName.substr(0, cut + 1);
}

String ExtractFileName(const String& FileName) {
  size_t cut = FileName.find_last_of("\\:");
  return cut == String::npos ? FileName : FileName.substr(cut + 1);
}

void MkDir(const String& Dir) {
  // The system's code is fetched at once, before another call can replace it. A missing parent
  // folder is code 3 and reads "Invalid filename".
  if (!CreateDirectoryA(Dir.c_str(), nullptr)) throw EInOutError(static_cast<int>(GetLastError()));
}
