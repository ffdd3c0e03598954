// The non-visual part of the window library: strings, the run time's errors,
// file streams, string lists and the file helpers. Logic that has no window
// (installer/engine) includes this header only; platform/vcl.h adds the
// window classes on top of it.
//
// Files are reached only through the Windows services of platform/winsvc.h,
// so the same code runs on Windows and over the desktop stand-in.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

typedef std::string String;  // 8-bit text, no conversion anywhere
typedef uint16_t Word;

// ---------------------------------------------------------------------------
// Errors. Every failure of the run time is raised as one of these; the
// application's default handler shows Message() in an error box.

class Exception : public std::exception {
 public:
  explicit Exception(const String& Msg) : FMessage(Msg) {}
  const String& Message() const { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  String FMessage;
};

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EFCreateError : public EStreamError {  // "Cannot create file %s"
 public:
  explicit EFCreateError(const String& FileName);
};
class EFOpenError : public EStreamError {  // "Cannot open file %s"
 public:
  explicit EFOpenError(const String& FileName);
};
class EReadError : public EStreamError {  // "Stream read error"
 public:
  EReadError();
};
class EWriteError : public EStreamError {  // "Stream write error"
 public:
  EWriteError();
};

// An I/O error of the run time (folder creation), carrying the system's code.
class EInOutError : public Exception {
 public:
  explicit EInOutError(int Code);
  int ErrorCode;
};

// The run time's message for an I/O error code: 2 "File not found",
// 3 "Invalid filename", ..., any other code "I/O error %d".
String InOutErrorMessage(int Code);

// ---------------------------------------------------------------------------
// Streams

// File stream modes: one open mode combined with one share mode, or fmCreate.
enum : Word {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFFFF,  // a new, empty file with exclusive access, replacing any other
};

// Seek origins.
enum : Word { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TStream {
 public:
  virtual ~TStream() {}
  // Reads or writes up to Count bytes; returns how many were moved.
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // Moves the position; returns the new position.
  virtual int32_t Seek(int32_t Offset, Word Origin) = 0;

  int32_t Position() { return Seek(0, soFromCurrent); }
  void SetPosition(int32_t Pos) { Seek(Pos, soFromBeginning); }
  int32_t Size();

  // Read or write exactly Count bytes; EReadError / EWriteError when short.
  void ReadBuffer(void* Buffer, int32_t Count);
  void WriteBuffer(const void* Buffer, int32_t Count);

  // Copies Count bytes from Source's position into this stream; returns Count.
  // As in the run time, a Count of 0 copies the whole of Source from its start.
  int32_t CopyFrom(TStream* Source, int32_t Count);
};

class TFileStream : public TStream {
 public:
  // fmCreate creates (EFCreateError); any other mode opens (EFOpenError).
  TFileStream(const String& FileName, Word Mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int32_t Seek(int32_t Offset, Word Origin) override;

  // Puts everything written so far on the medium and closes the file;
  // EWriteError when either fails (the file may then hold less than was
  // written). The handle is released either way and the stream is done.
  void Commit();

  const String& FileName() const { return FFileName; }

 private:
  String FFileName;
  void* FHandle;
};

// A stream over bytes in memory (for building file content before writing).
class TMemoryStream : public TStream {
 public:
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int32_t Seek(int32_t Offset, Word Origin) override;
  const std::string& Bytes() const { return FBytes; }

 private:
  std::string FBytes;
  int32_t FPosition = 0;
};

// ---------------------------------------------------------------------------
// String lists

class TStringList {
 public:
  int Count() const { return static_cast<int>(FLines.size()); }
  const String& operator[](int Index) const { return FLines.at(Index); }
  const String& Strings(int Index) const { return FLines.at(Index); }
  void SetString(int Index, const String& S) { FLines.at(Index) = S; }
  int Add(const String& S);
  void Insert(int Index, const String& S);
  void Delete(int Index);
  void Clear() { FLines.clear(); }
  int IndexOf(const String& S) const;  // exact, case-sensitive; -1 if absent

  // Text: lines end at CR LF, a lone CR or a lone LF (LF CR is two breaks);
  // a break at the very end adds no empty line; nothing is trimmed; every
  // byte, zero included, is kept as it is.
  void SetText(const String& Text);
  // Every line followed by CR LF, the last one included; no lines, no bytes.
  String Text() const;

  void LoadFromStream(TStream* Stream);
  void SaveToStream(TStream* Stream) const;
  // Opens with fmOpenRead | fmShareDenyWrite / creates with fmCreate.
  void LoadFromFile(const String& FileName);
  void SaveToFile(const String& FileName) const;

 private:
  std::vector<String> FLines;
};

// ---------------------------------------------------------------------------
// File helpers

// True only for an existing file; a folder of that name gives false.
bool FileExists(const String& FileName);
// Everything up to and including the last "\" or ":"; "" when there is none.
String ExtractFilePath(const String& FileName);
// Everything after the last "\" or ":".
String ExtractFileName(const String& FileName);
// Creates one folder level; EInOutError with the system's code on failure.
void MkDir(const String& Dir);
