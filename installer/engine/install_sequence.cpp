#include "installer/engine/install_sequence.h"

#include <memory>

#include "installer/engine/boot_config.h"
#include "installer/engine/drives.h"
#include "installer/engine/folder_copy.h"
#include "installer/engine/package.h"
#include "installer/engine/whole_file.h"
#include "module/core/default_config.h"

const char* const kModuleFile = "vt\\kd\\capture.prx";
const char* const kConfigFile = "vt\\kd\\capture.ini";
const char* const kGameFolder = "PSP\\GAME\\";
const char* const kPlayerFolders[2] = {"__SCE__Quindarel", "%__SCE__Quindarel"};

const char* const kNoPspMessage =
    "Your PSP is no longer connected. Connect your PSP to your Computer and click Install again";
const char* const kNoModuleMessage = "This installer does not carry the capture module";

namespace {

// Each firmware folder of the host loader holds both boot lists in flash0\kd.
const char* const kFirmwareFolders[] = {"150", "150F", "200", "250", "260", "271", "280", "281"};
const char* const kBootListNames[] = {"pspbtcnf.txt", "pspbtcnf_game.txt"};

}  // namespace

std::vector<String> BootListPaths() {
  std::vector<String> paths;
  for (const char* firmware : kFirmwareFolders)
    for (const char* name : kBootListNames) paths.push_back(String("vt\\") + firmware + "\\flash0\\kd\\" + name);
  return paths;
}

String DefaultConfigText() {
  TStringList lines;
  for (int i = 0; i < kDefaultConfigLineCount; ++i) lines.Add(kDefaultConfigLines[i]);
  return lines.Text();
}

void ExtractModule(const String& ExeName, const String& ModuleFile) {
  TFileStream package(ExeName, fmOpenRead | fmShareDenyWrite);
  int32_t count = package.Size() - ModuleOffset;
  if (count <= 0) throw Exception(kNoModuleMessage);
  package.Seek(ModuleOffset, soFromBeginning);
  WriteWholeFile(ModuleFile, [&package, count](TStream* module) { module->CopyFrom(&package, count); });
}

void WriteDefaultConfig(const String& FileName) {
  if (FileExists(FileName)) return;
  const String text = DefaultConfigText();
  // The user's own file is never replaced, even when the test above could
  // not see it.
  WriteWholeFile(
      FileName, [&text](TStream* stream) { stream->WriteBuffer(text.data(), static_cast<int32_t>(text.size())); },
      TExisting::Keep);
}

void InstallCapture(const String& ExeName, const String& Root) {
  if (Root.empty()) throw Exception(kNoPspMessage);
  ExtractModule(ExeName, Root + kModuleFile);
  WriteDefaultConfig(Root + kConfigFile);
  const String besideInstaller = ExtractFilePath(ExeName);
  for (const char* folder : kPlayerFolders) CopyFolder(besideInstaller + folder, Root + kGameFolder + folder);
  for (const String& path : BootListPaths())
    if (FileExists(Root + path)) PatchBootConfig(Root + path);
  // A PSP pulled out on the way makes the boot lists after that point look
  // absent: say so instead of reporting an install that did not happen.
  if (!FolderExists(Root + "vt")) throw Exception(kNoPspMessage);
}
