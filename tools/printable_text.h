// Bytes from a file or a command line, made fit to quote in a one-line
// message: printable ASCII stays, every other byte becomes \xHH.
#pragma once

#include <stdio.h>

#include <string>

inline std::string PrintableText(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c <= 0x7E) {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}
