/*
 * Builds the simulated drives out of real host folders: WinSim maps a Windows path to a host path,
 * and standard streams read and write there. A drive has to be mapped before files are written or
 * read on it, or the helpers throw. Computer ties this together, resetting the shared WinSim state
 * at both ends of its life and keeping its drives below its own temporary folder. ModuleBytes
 * gives repeatable content, PackageBytes wraps a module into a package, and PutPackage links that
 * package onto a drive.
 */
#include "tests/installer/sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "installer/engine/package.h"

namespace fs = std::filesystem;

const char* const kExeName = "C:\\Installer\\Project1.exe";

// Simulated drives live in memory where the machine has a memory file system
// and TMPDIR does not say otherwise: the fault sweeps build hundreds of them.
static fs::path TempBase() {
  std::error_code ec;
  if (!std::getenv("TMPDIR") && fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return fs::temp_directory_path();
}

TempFolder::TempFolder() {
  std::string pattern = (TempBase() / "installer-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X's, so it needs a writable, zero-ended buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (!mkdtemp(buffer.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = buffer.data();
}

TempFolder::~TempFolder() {
  // An exception must not leave a destructor, so a failed removal is ignored.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

static std::string Host(const std::string& windowsPath) {
  std::string host = WinSim::HostPath(windowsPath);
  if (host.empty()) throw std::runtime_error("not on a mapped drive: " + windowsPath);
  return host;
}

// Removing first matters for a path set up by PutPackage: it is a hard link, and truncating it in
// place would change the cached package too.
void WriteFile(const std::string& WindowsPath, const std::string& Bytes) {
  std::string host = Host(WindowsPath);
  fs::create_directories(fs::path(host).parent_path());
  std::error_code ec;
  fs::remove(host, ec);  // a new file, even where the old one is linked elsewhere
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + host);
}

std::string ReadFile(const std::string& WindowsPath) {
  std::ifstream in(Host(WindowsPath), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + WindowsPath);
  std::stringstream s;
  // For an empty file this sets the fail bit of s, but str() still gives the empty string.
  s << in.rdbuf();
  return s.str();
}

// Answers false for an unmapped drive, where the other helpers throw.
bool Exists(const std::string& WindowsPath) {
  std::string host = WinSim::HostPath(WindowsPath);
  return !host.empty() && fs::exists(host);
}

void MakeFolders(const std::string& WindowsPath) { fs::create_directories(Host(WindowsPath)); }

std::vector<TreeEntry> Tree(const std::string& HostFolder) {
  std::vector<TreeEntry> entries;
  if (!fs::exists(HostFolder)) return entries;
  for (const auto& e : fs::recursive_directory_iterator(HostFolder)) {
    TreeEntry t;
    t.path = e.path().lexically_relative(HostFolder).string();
    if (e.is_directory()) {
      // The slash makes a folder differ from an empty file of the same name when trees are
      // compared.
      t.path += "/";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      t.bytes = s.str();
    }
    entries.push_back(t);
  }
  // Directory iteration has no fixed order.
  std::sort(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
  return entries;
}

void PrintTo(const TreeEntry& Entry, std::ostream* Out) {
  *Out << Entry.path;
  if (Entry.path.empty() || Entry.path.back() != '/') *Out << " (" << Entry.bytes.size() << " bytes)";
}

std::string Describe(const std::vector<TreeEntry>& tree) {
  std::string s;
  for (const TreeEntry& t : tree) s += t.path + (t.path.back() == '/' ? "" : " (" + std::to_string(t.bytes.size()) + " bytes)") + "\n";
  return s;
}

Computer::Computer() {
  WinSim::Reset();
  // C has to be mapped before MakeFolders, which throws on an unmapped drive.
  AddDrive('C', DRIVE_FIXED);
  WinSim::SetModuleFileName(kExeName);
  MakeFolders("C:\\Installer");
}

Computer::~Computer() {
  // Every scenario ends with no file handle and no listing left open.
  EXPECT_EQ(WinSim::OpenFiles(), 0) << "file handles left open";
  EXPECT_EQ(WinSim::OpenListings(), 0) << "folder listings left open";
  WinSim::Reset();
}

std::string Computer::AddDrive(char Letter, UINT DriveType) {
  std::string host = temp_.Path() + "/drive_" + std::string(1, Letter);
  fs::create_directories(host);
  WinSim::MapDrive(Letter, host, DriveType);
  return host;
}

std::string Computer::AddPsp(char Letter, bool WithVantrel) {
  std::string host = AddDrive(Letter, DRIVE_REMOVABLE);
  std::string root = std::string(1, Letter) + ":\\";
  MakeFolders(root + "PSP\\SAVEDATA");
  // Made whatever WithVantrel says; only vt\kd depends on it.
  MakeFolders(root + "PSP\\GAME");
  if (WithVantrel) MakeFolders(root + "vt\\kd");
  return host;
}

std::string ModuleBytes(size_t Size, uint32_t Seed) {
  std::mt19937 random(Seed);
  std::string bytes(Size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  const char kElfStart[] = "\x7f" "ELF\x01\x01\x01";
  // A Size below 7 takes only the first bytes of the ELF start, so Size 1 gives just 0x7F.
  std::copy(kElfStart, kElfStart + std::min<size_t>(7, Size), bytes.begin());
  return bytes;
}

void PutPackage(const std::string& WindowsPath, const std::string& Module) {
  // Written once for each module and then linked: the same half megabyte
  // for every run of a long test.
  static TempFolder cache;
  static std::string cachedModule;
  // Tells an empty Module apart from nothing cached yet, as cachedModule starts out empty.
  static bool cached = false;
  const std::string file = cache.Path() + "/package";
  if (!cached || cachedModule != Module) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string bytes = PackageBytes(Module);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file);
    cachedModule = Module;
    cached = true;
  }
  const std::string host = Host(WindowsPath);
  fs::create_directories(fs::path(host).parent_path());
  std::error_code ec;
  fs::remove(host, ec);
  // A hard link cannot cross file systems, which holds here because both folders come from
  // TempBase; it also fails on an existing name, hence the removal above.
  fs::create_hard_link(file, host);
}

std::string PackageBytes(const std::string& Module) {
  std::string exe(static_cast<size_t>(ModuleOffset), '\0');
  exe[0] = 'M';
  exe[1] = 'Z';
  for (size_t i = 2; i < exe.size(); ++i) exe[i] = static_cast<char>((i * 7) & 0xFF);
  return exe + Module;
}
