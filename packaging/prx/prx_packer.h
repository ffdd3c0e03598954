// Turns the linked handheld module (ELF32 MIPS executable linked at 0 with
// its relocations kept) into the handheld's relocatable module file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Returns true and fills prx, or false with a one-line reason in error.
bool PackModule(const std::vector<uint8_t>& elf, std::vector<uint8_t>* prx, std::string* error);
