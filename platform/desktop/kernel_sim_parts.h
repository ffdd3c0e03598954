// Shared between the files of the desktop kernel: each library's reset.
#pragma once

namespace kernel_sim {

void ResetIo();
void ResetDisplay();
void ResetCtrl();
void ResetUtils();
void ResetSysMem();

// Error codes the simulated kernel returns (negative as signed 32-bit).
static const int kErrorNoEntry = static_cast<int>(0x80010002u);
static const int kErrorBadHandle = static_cast<int>(0x80010009u);
static const int kErrorExists = static_cast<int>(0x80010011u);
static const int kErrorTooManyFiles = static_cast<int>(0x80010018u);
static const int kErrorInvalidArgument = static_cast<int>(0x80010016u);
static const int kErrorIo = static_cast<int>(0x80010005u);
static const int kErrorNoDevice = static_cast<int>(0x80020321u);
static const int kErrorUnsupported = static_cast<int>(0x80020325u);
static const int kErrorNoMemory = static_cast<int>(0x800200D9u);
static const int kErrorUnknownBlock = static_cast<int>(0x800200CBu);

}  // namespace kernel_sim
