// The benchmark scenes: seven kinds of picture the module must capture
// quickly, drawn by code at 480 x 272 so that no picture files are needed.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace scenes {

const int kWidth = 480;
const int kHeight = 272;
const int kRowPixels = 512;  // a frame buffer row

// Names in the order of the set: flat, dark, sprites, photo, gradients,
// texture, noise.
const std::vector<std::string>& Names();

// The scene as 480 x 272 pixels of red, green, blue, top row first.
std::vector<uint8_t> DrawRgb(const std::string& name);

// The scene as a 512 x 272 frame buffer in a pixel format (0 to 3), the
// colours' low bits that the format drops dropped, columns 480 to 511 black.
std::vector<uint8_t> DrawFrame(const std::string& name, int format);

}  // namespace scenes
