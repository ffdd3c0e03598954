// Shared by the module's tests: a clean kernel and module for every test, a
// memory stick folder, and frames drawn in any of the four pixel formats.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace module_test {

// Resets the desktop kernel and every piece of module state, and points
// "ms0:" at a fresh temporary folder.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string stick;  // the host folder behind "ms0:"
};

// Bytes of one pixel and of one buffer row in a format.
int BytesPerPixel(int format);
size_t FrameBytes(int format);  // 512 x 272 pixels

struct Rgb {
  int r, g, b;
};

// Writes a colour in a format at (x, y) of a 512-pixel-wide buffer; the
// colour's low bits that the format drops are dropped. alpha: the bits the
// format does not read.
void PutPixel(uint8_t* buffer, int format, int x, int y, Rgb colour, int alpha = 0);
// Fills the whole 512 x 272 buffer with one colour.
void FillFrame(uint8_t* buffer, int format, Rgb colour);
// A structured test scene: flat blocks, gradients and noise, scaled to a
// brightness (255: full range), with random alpha bits. Same seed, same frame.
void DrawScene(uint8_t* buffer, int format, uint32_t seed, int brightness);

// Shows a frame: sets the display's format and copies the bytes into the
// shown frame buffer, then refreshes FrameBufferInfo.
void ShowFrame(const std::vector<uint8_t>& frame, int format);
std::vector<uint8_t> ShownFrame(int format);

std::vector<uint8_t> ReadFile(const std::string& path);
std::string Hex(const uint8_t* data, size_t size);

}  // namespace module_test
