// What the simulated display shows: frames from files or a built-in scene,
// each held for a fixed time, written into the desktop kernel's frame buffer.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace capture_sim {

// The visible screen and the buffer rows that hold it.
static const int kFrameWidth = 480;
static const int kFrameHeight = 272;
static const int kFrameRowPixels = 512;

// Bytes per pixel of a display pixel format (4 for format 3, else 2).
int BytesPerPixel(int pixelFormat);
// Bytes of a raw frame buffer dump: 512 x 272 pixels.
size_t RawFrameSize(int pixelFormat);
// One 8-bit colour as a pixel of the format, written at `pixel`.
void EncodePixel(int pixelFormat, uint8_t red, uint8_t green, uint8_t blue, uint8_t* pixel);

// A 480 x 272 picture as 8-bit red, green, blue, top row first.
struct RgbFrame {
  std::vector<uint8_t> rgb;  // 480 * 272 * 3
};

// Reads a 24-bit uncompressed BMP of 480 x 272. False with a message naming
// the file.
bool ReadBmpFrame(const std::string& path, RgbFrame* frame, std::string* error);

// One frame of the built-in animated scene: a colour gradient with a bar and
// a square that move from frame to frame.
void DrawTestScene(int frameIndex, RgbFrame* frame);

// A 512 x 272 frame buffer image of the scene in the pixel format.
std::vector<uint8_t> EncodeFrame(const RgbFrame& frame, int pixelFormat);

class FrameSource {
 public:
  // folder empty: the built-in scene. Otherwise every file of the folder, in
  // name order: "*.bmp" files are read as BMP, every other file as a raw
  // dump that must be exactly RawFrameSize(pixelFormat) bytes.
  bool Load(const std::string& folder, int pixelFormat, uint32_t frameMs, std::string* error);

  // Index of the frame shown at that time; the last one is held.
  int FrameIndexAt(uint64_t timeMs) const;
  int FrameCount() const { return sceneMode_ ? -1 : static_cast<int>(frames_.size()); }

  // Writes the frame of that time into `buffer` (512 x 272 pixels) when it
  // differs from the one written last.
  void ShowAt(uint64_t timeMs, uint8_t* buffer);

 private:
  bool sceneMode_ = true;
  int pixelFormat_ = 3;
  uint32_t frameMs_ = 100;
  std::vector<std::vector<uint8_t>> frames_;
  int shown_ = -1;
};

}  // namespace capture_sim
