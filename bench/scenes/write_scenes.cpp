// Writes the benchmark scenes as raw frame buffer dumps for capture-sim
// --frames: DIR/NAME/frame.raw, 512 x 272 pixels in the pixel format.
// Usage: write-scenes DIR FORMAT [NAME...]
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "bench/scenes/scenes.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: write-scenes DIR FORMAT [NAME...]\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  int format = atoi(argv[2]);
  std::vector<std::string> names(argv + 3, argv + argc);
  if (names.empty()) names = scenes::Names();
  for (const std::string& name : names) {
    std::vector<uint8_t> frame = scenes::DrawFrame(name, format);
    if (scenes::DrawRgb(name).empty()) {
      fprintf(stderr, "write-scenes: no scene called %s\n", name.c_str());
      return 2;
    }
    std::filesystem::create_directories(dir / name);
    std::ofstream out(dir / name / "frame.raw", std::ios::binary);
    out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    if (!out) return 1;
  }
  return 0;
}
