// IoFileMgrForKernel on the desktop: "ms0:" is a folder on disk.
#include <string.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/desktop/kernel_sim.h"
#include "platform/desktop/kernel_sim_parts.h"
#include "platform/psp_kernel.h"

namespace kernel_sim {
namespace {

const char kDevicePrefix[] = "ms0:";
const int kMaxOpenFiles = 32;
const uint64_t kDefaultFreeSpace = 1ull << 30;

struct OpenFile {
  int hostFd = -1;       // -1: slot free
  bool writable = false;
  bool stale = false;    // opened before the stick was pulled
  std::string pspPath;
  // Bytes written and not yet in the host file: plain writes gather here
  // until anything else looks at a file, so that a capture's many small
  // writes cost the host few.
  std::string pending;
};

// Plain writes gathered per file before they go to the host file.
const size_t kPendingLimit = 64 * 1024;

struct FaultState {
  FileFault plan;
  int calls = 0;
  bool struck = false;
  bool pulled = false;
  bool logging = false;  // from the first SetFileFault on
  std::vector<const char*> log;
};

struct IoState {
  // At the end of the program the bytes still gathered reach their files.
  ~IoState() {
    for (OpenFile& file : files)
      if (!file.pending.empty() && file.hostFd >= 0) write(file.hostFd, file.pending.data(), file.pending.size());
  }
  std::string root;
  int64_t writeLimit = -1;
  uint64_t freeSpace = kDefaultFreeSpace;
  FileClosedHook fileClosed;
  OpenFile files[kMaxOpenFiles];
  FaultState fault;
};

IoState& Io() {
  static IoState state;
  return state;
}

void PutOnHost(int hostFd, const char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t put = write(hostFd, data + done, length - done);
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
}

void FlushPending(OpenFile& file) {
  if (file.pending.empty()) return;
  if (file.hostFd >= 0) PutOnHost(file.hostFd, file.pending.data(), file.pending.size());
  file.pending.clear();
}

void FlushAllPending() {
  for (OpenFile& file : Io().files) FlushPending(file);
}

// Handles are the slot index plus one, so every valid handle is above 0.
OpenFile* FileOf(int handle) {
  if (handle < 1 || handle > kMaxOpenFiles) return nullptr;
  OpenFile* file = &Io().files[handle - 1];
  return file->hostFd < 0 ? nullptr : file;
}

int HostOpenFlags(int flags) {
  int host = 0;
  switch (flags & (kIoReadOnly | kIoWriteOnly)) {
    case kIoReadOnly: host = O_RDONLY; break;
    case kIoWriteOnly: host = O_WRONLY; break;
    case kIoReadOnly | kIoWriteOnly: host = O_RDWR; break;
    default: return -1;
  }
  if (flags & kIoCreate) host |= O_CREAT;
  if (flags & kIoTruncate) host |= O_TRUNC;
  if (flags & kIoExclusive) host |= O_EXCL;
  return host;
}

// What the fault plan does to a file call.
enum class Strike { kNone, kFail, kShort };

Strike BeginFileCall(const char* name) {
  // Every call but a write may look at what the writes left: they go to the host first.
  if (strcmp(name, "sceIoWrite") != 0) FlushAllPending();
  FaultState& f = Io().fault;
  int index = f.calls++;
  if (f.logging) f.log.push_back(name);
  if (f.pulled) return Strike::kFail;
  if (f.struck || index != f.plan.call) return Strike::kNone;
  switch (f.plan.kind) {
    case FileFault::kFailCall:
      f.struck = true;
      return Strike::kFail;
    case FileFault::kPullStick:
      FlushAllPending();  // what was written before the pull is on the stick
      f.struck = true;
      f.pulled = true;
      for (OpenFile& file : Io().files) file.stale = file.hostFd >= 0;
      return Strike::kFail;
    case FileFault::kStickFull:
      f.struck = true;
      Io().writeLimit = f.plan.shortBytes;
      return Strike::kNone;
    case FileFault::kShortWrite:
      return Strike::kShort;  // the write call itself marks the strike
    default:
      return Strike::kNone;
  }
}

int FaultError() { return Io().fault.pulled ? kErrorNoDevice : kErrorIo; }

void CloseSlot(OpenFile* file) {
  FlushPending(*file);
  uint64_t size = 0;
  struct stat info;
  if (fstat(file->hostFd, &info) == 0) size = static_cast<uint64_t>(info.st_size);
  close(file->hostFd);
  file->hostFd = -1;
  file->stale = false;
  if (file->writable && Io().fileClosed) Io().fileClosed(file->pspPath, size);
  file->pspPath.clear();
}

}  // namespace

void ResetIo() {
  IoState& io = Io();
  for (OpenFile& file : io.files) {
    FlushPending(file);
    if (file.hostFd >= 0) close(file.hostFd);
    file = OpenFile();
  }
  io.root.clear();
  io.writeLimit = -1;
  io.freeSpace = kDefaultFreeSpace;
  io.fileClosed = nullptr;
  io.fault = FaultState();
}

void SetMemoryStickRoot(const std::string& folder) { Io().root = folder; }
const std::string& MemoryStickRoot() { return Io().root; }

void FlushFiles() { FlushAllPending(); }

std::string HostPath(const char* pspPath) {
  FlushAllPending();  // whoever asks where a file is may read it
  const std::string& root = Io().root;
  if (root.empty() || pspPath == nullptr) return std::string();
  std::string path(pspPath);
  const std::string prefix(kDevicePrefix);
  if (path.compare(0, prefix.size(), prefix) != 0) return std::string();
  // Rebuild the path from its components; ".." could leave the folder.
  std::string host = root;
  size_t at = prefix.size();
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (part == "..") return std::string();
    if (!part.empty() && part != ".") host += "/" + part;
    at = end + 1;
  }
  return host;
}

void SetWriteLimit(int64_t bytes) { Io().writeLimit = bytes; }
int64_t WriteLimit() { return Io().writeLimit; }
void SetFreeSpace(uint64_t bytes) { Io().freeSpace = bytes; }
void SetFileClosedHook(FileClosedHook hook) { Io().fileClosed = std::move(hook); }

void SetFileFault(const FileFault& fault) {
  Io().fault = FaultState();
  Io().fault.plan = fault;
  Io().fault.logging = true;
}
int FileCallCount() { return Io().fault.calls; }
const std::vector<const char*>& FileCallLog() { return Io().fault.log; }
bool FileFaultStruck() { return Io().fault.struck; }
void ReinsertStick() { Io().fault.pulled = false; }

int OpenFileCount() {
  int count = 0;
  for (const OpenFile& file : Io().files) count += file.hostFd >= 0;
  return count;
}

void FillFreeSpaceRecord(uint32_t words[5]) {
  uint64_t free = Io().freeSpace;
  // Shift until the first factor fits 32 bits; the shift goes into the other two.
  int shift = 0;
  while ((free >> shift) > 0xFFFFFFFFull) ++shift;
  int second = shift < 31 ? shift : 31;
  uint32_t clusters = static_cast<uint32_t>(free >> shift);
  words[0] = clusters;  // total clusters: the simulated stick is all free
  words[1] = clusters;  // free clusters
  words[2] = clusters;
  words[3] = 1u << second;
  words[4] = 1u << (shift - second);
}

}  // namespace kernel_sim

using namespace kernel_sim;

extern "C" int sceIoOpen(const char* path, int flags, int mode) {
  if (BeginFileCall("sceIoOpen") == Strike::kFail) return FaultError();
  std::string host = HostPath(path);
  int hostFlags = HostOpenFlags(flags);
  if (host.empty() || hostFlags < 0) return kErrorNoEntry;
  int slot = 0;
  while (slot < kMaxOpenFiles && Io().files[slot].hostFd >= 0) ++slot;
  if (slot == kMaxOpenFiles) return kErrorTooManyFiles;
  int fd = open(host.c_str(), hostFlags | O_CLOEXEC, mode & 0777);
  if (fd < 0) return errno == EEXIST ? kErrorExists : kErrorNoEntry;
  OpenFile& file = Io().files[slot];
  file.hostFd = fd;
  file.writable = (flags & kIoWriteOnly) != 0;
  file.stale = false;
  file.pspPath = path;
  return slot + 1;
}

extern "C" int sceIoRead(int fd, void* data, int size) {
  if (BeginFileCall("sceIoRead") == Strike::kFail) return FaultError();
  OpenFile* file = FileOf(fd);
  if (file == nullptr) return kErrorBadHandle;
  if (file->stale) return kErrorNoDevice;
  if (size < 0) return kErrorInvalidArgument;
  ssize_t got = read(file->hostFd, data, static_cast<size_t>(size));
  return got < 0 ? kErrorBadHandle : static_cast<int>(got);
}

extern "C" int sceIoWrite(int fd, const void* data, int size) {
  Strike strike = BeginFileCall("sceIoWrite");
  if (strike == Strike::kFail) return FaultError();
  OpenFile* file = FileOf(fd);
  if (file == nullptr || !file->writable) return kErrorBadHandle;
  if (file->stale) return kErrorNoDevice;
  if (size < 0) return kErrorInvalidArgument;
  int64_t length = size;
  // Without a fault or a full stick to play out, the write succeeds whole:
  // its bytes wait with the file's others.
  if (strike == Strike::kNone && Io().writeLimit < 0) {
    file->pending.append(static_cast<const char*>(data), static_cast<size_t>(size));
    if (file->pending.size() >= kPendingLimit) FlushPending(*file);
    return size;
  }
  FlushPending(*file);
  if (strike == Strike::kShort) {
    FaultState& f = Io().fault;
    f.struck = true;
    if (f.plan.shortBytes < length) length = f.plan.shortBytes < 0 ? 0 : f.plan.shortBytes;
  }
  // Only bytes past the file's end need room on the stick.
  int64_t& limit = Io().writeLimit;
  int64_t growth = 0;
  if (limit >= 0) {
    struct stat info;
    off_t at = lseek(file->hostFd, 0, SEEK_CUR);
    int64_t existing = 0;
    if (at >= 0 && fstat(file->hostFd, &info) == 0 && info.st_size > at) existing = info.st_size - at;
    if (length > existing + limit) length = existing + limit;
    growth = length > existing ? length - existing : 0;
  }
  int64_t done = 0;
  while (done < length) {
    ssize_t put = write(file->hostFd, static_cast<const char*>(data) + done,
                        static_cast<size_t>(length - done));
    if (put <= 0) break;
    done += put;
  }
  if (limit >= 0) limit -= done < growth ? done : growth;
  return static_cast<int>(done);
}

extern "C" int sceIoLseek32(int fd, int offset, int whence) {
  if (BeginFileCall("sceIoLseek32") == Strike::kFail) return FaultError();
  OpenFile* file = FileOf(fd);
  if (file == nullptr) return kErrorBadHandle;
  if (file->stale) return kErrorNoDevice;
  int hostWhence = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
  if (hostWhence < 0) return kErrorInvalidArgument;
  off_t at = lseek(file->hostFd, offset, hostWhence);
  if (at < 0) return kErrorInvalidArgument;
  return static_cast<int>(at);
}

extern "C" int sceIoClose(int fd) {
  bool failed = BeginFileCall("sceIoClose") == Strike::kFail;
  OpenFile* file = FileOf(fd);
  if (file == nullptr) return failed ? FaultError() : kErrorBadHandle;
  bool stale = file->stale;
  CloseSlot(file);
  if (failed) return FaultError();
  return stale ? kErrorNoDevice : 0;
}

extern "C" int sceIoRemove(const char* path) {
  if (BeginFileCall("sceIoRemove") == Strike::kFail) return FaultError();
  std::string host = HostPath(path);
  if (host.empty()) return kErrorNoEntry;
  if (unlink(host.c_str()) == 0) return 0;
  return kErrorNoEntry;
}

extern "C" int sceIoMkdir(const char* path, int mode) {
  if (BeginFileCall("sceIoMkdir") == Strike::kFail) return FaultError();
  std::string host = HostPath(path);
  if (host.empty()) return kErrorNoEntry;
  if (mkdir(host.c_str(), mode & 0777) == 0) return 0;
  return errno == EEXIST ? kErrorExists : kErrorNoEntry;
}

extern "C" int sceIoDevctl(const char* device, unsigned int command, void* input,
                           int inputLength, void* output, int outputLength) {
  (void)output;
  (void)outputLength;
  if (BeginFileCall("sceIoDevctl") == Strike::kFail) return FaultError();
  if (device == nullptr || std::string(device) != kDevicePrefix) return kErrorNoEntry;
  if (command != kDevctlGetFreeSpace) return kErrorUnsupported;
  // The input holds the address of the five-word record.
  if (input == nullptr || inputLength < 4) return kErrorInvalidArgument;
  uint32_t* record = *static_cast<uint32_t**>(input);
  if (record == nullptr) return kErrorInvalidArgument;
  FillFreeSpaceRecord(record);
  return 0;
}
