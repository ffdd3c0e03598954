/*
 * Supplies the pictures that the simulated display shows over time. Load either reads a folder of
 * BMP and raw files or, with no folder, selects a drawn test scene. BMP files and scene pictures
 * pass through an RgbFrame and EncodeFrame into the display's pixel format, while raw files must
 * already be in it. ShowAt turns a time into a frame index and copies that frame into the display
 * buffer, so Load must have succeeded first.
 */
#include "tools/capture_sim/frame_source.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace capture_sim {
namespace {

// The BMP fields a frame file must carry (little-endian).
const size_t kBmpFileHeaderSize = 14;
const size_t kBmpInfoHeaderMinimum = 40;
const uint16_t kBmpBitsPerPixel = 24;
const size_t kBmpRowBytes = kFrameWidth * 3;  // 1,440: a multiple of 4, no padding

// The one format with four bytes per pixel; the others use two.
const int kRgbFormat = 3;

uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  data->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

// Only the copy is lowered, so "A.BMP" matches too.
bool EndsWithBmp(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), ::tolower);
  return tail == ".bmp";
}

// Low byte first, whatever the byte order of the machine running this.
void Store16(uint16_t v, uint8_t* pixel) {
  pixel[0] = static_cast<uint8_t>(v);
  pixel[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

int BytesPerPixel(int pixelFormat) { return pixelFormat == kRgbFormat ? 4 : 2; }

// Rows are kFrameRowPixels apart in memory, which is the stride and not the visible width.
size_t RawFrameSize(int pixelFormat) {
  return static_cast<size_t>(kFrameRowPixels) * kFrameHeight * BytesPerPixel(pixelFormat);
}

// The opposite of the module's decoding: each channel keeps its top bits;
// alpha bits are set.
void EncodePixel(int pixelFormat, uint8_t red, uint8_t green, uint8_t blue, uint8_t* pixel) {
  switch (pixelFormat) {
    case 0:  // 5-6-5
      // Red 255, green 128, blue 0 becomes 31 | 32 << 5 = 0x041F, stored as bytes 1F 04.
      Store16(static_cast<uint16_t>(red >> 3 | (green >> 2) << 5 | (blue >> 3) << 11), pixel);
      break;
    case 1:  // 5-5-5, alpha in bit 15
      // The same colour gives 31 | 16 << 5 | 0x8000 = 0x821F.
      Store16(static_cast<uint16_t>(red >> 3 | (green >> 3) << 5 | (blue >> 3) << 10 | 0x8000),
              pixel);
      break;
    case 2:  // 4-4-4, alpha in bits 12-15
      // The same colour gives 15 | 8 << 4 | 0xF000 = 0xF08F.
      Store16(static_cast<uint16_t>(red >> 4 | (green >> 4) << 4 | (blue >> 4) << 8 | 0xF000),
              pixel);
      break;
    default:  // 8-8-8, alpha in byte 3
      pixel[0] = red;
      pixel[1] = green;
      pixel[2] = blue;
      pixel[3] = 0xFF;
      break;
  }
}

bool ReadBmpFrame(const std::string& path, RgbFrame* frame, std::string* error) {
  std::vector<uint8_t> data;
  if (!ReadWholeFile(path, &data)) {
    *error = path + ": cannot read the frame";
    return false;
  }
  auto fail = [&](const char* why) {
    *error = path + ": " + why;
    return false;
  };
  // At least 54 bytes must be there, which keeps every header read below inside the data.
  if (data.size() < kBmpFileHeaderSize + kBmpInfoHeaderMinimum || data[0] != 'B' ||
      data[1] != 'M') {
    return fail("not a BMP file");
  }
  uint32_t pixelOffset = Read32(&data[10]);
  uint32_t infoSize = Read32(&data[14]);
  int32_t width = static_cast<int32_t>(Read32(&data[18]));
  // The height is signed: a negative one means that the rows are stored from the top down.
  int32_t height = static_cast<int32_t>(Read32(&data[22]));
  uint16_t planes = Read16(&data[26]);
  uint16_t bits = Read16(&data[28]);
  uint32_t compression = Read32(&data[30]);
  // A longer info header is accepted, since the pixels are found through pixelOffset and not by
  // the header's length.
  if (infoSize < kBmpInfoHeaderMinimum || planes != 1 || bits != kBmpBitsPerPixel ||
      compression != 0) {
    return fail("not an uncompressed 24-bit BMP");
  }
  if (width != kFrameWidth || (height != kFrameHeight && height != -kFrameHeight)) {
    return fail("not 480 x 272 pixels");
  }
  // The offset is compared first, because the unsigned subtraction would wrap if it were past the
  // end. The pixels need 1,440 * 272 = 391,680 bytes.
  if (pixelOffset > data.size() || data.size() - pixelOffset < kBmpRowBytes * kFrameHeight) {
    return fail("pixel data is cut short");
  }
  bool bottomUp = height > 0;
  frame->rgb.assign(static_cast<size_t>(kFrameWidth) * kFrameHeight * 3, 0);
  for (int row = 0; row < kFrameHeight; ++row) {
    // In a bottom-up file the first stored row is the lowest, so row 0 goes to y = 271.
    int y = bottomUp ? kFrameHeight - 1 - row : row;
    const uint8_t* source = &data[pixelOffset + row * kBmpRowBytes];
    uint8_t* target = &frame->rgb[static_cast<size_t>(y) * kFrameWidth * 3];
    for (int x = 0; x < kFrameWidth; ++x) {
      target[3 * x + 0] = source[3 * x + 2];  // stored blue, green, red
      target[3 * x + 1] = source[3 * x + 1];
      target[3 * x + 2] = source[3 * x + 0];
    }
  }
  return true;
}

// The picture depends on the frame index alone, so the same index gives the same pixels.
void DrawTestScene(int frameIndex, RgbFrame* frame) {
  const int kSquareSize = 64;
  const int kSquareStep = 12;  // pixels per frame
  const int kBarWidth = 24;
  const int kBarStep = 7;
  frame->rgb.assign(static_cast<size_t>(kFrameWidth) * kFrameHeight * 3, 0);
  int travel = kFrameWidth - kSquareSize;
  // The square moves right and then back. It can travel 480 - 64 = 416 pixels, so a full cycle is
  // 832: frame 34 is at 408, and frame 35 is at 420, which folds back to 832 - 420 = 412.
  int position = (frameIndex * kSquareStep) % (2 * travel);
  int squareX = position < travel ? position : 2 * travel - position;
  int squareY = (kFrameHeight - kSquareSize) / 2;
  // The bar starts again at the left instead of turning back: frame 69 gives 483 % 480 = 3.
  int barX = (frameIndex * kBarStep) % kFrameWidth;
  for (int y = 0; y < kFrameHeight; ++y) {
    for (int x = 0; x < kFrameWidth; ++x) {
      uint8_t* p = &frame->rgb[(static_cast<size_t>(y) * kFrameWidth + x) * 3];
      // Red grows from 0 at the left edge to 255 at the right, and green does the same from top to
      // bottom.
      p[0] = static_cast<uint8_t>(x * 255 / (kFrameWidth - 1));
      p[1] = static_cast<uint8_t>(y * 255 / (kFrameHeight - 1));
      p[2] = static_cast<uint8_t>((x + y + frameIndex * 8) & 0xFF);
      bool inBar = x >= barX && x < barX + kBarWidth;
      bool inSquare = x >= squareX && x < squareX + kSquareSize && y >= squareY &&
                      y < squareY + kSquareSize;
      if (inBar) p[0] = p[1] = p[2] = 32;
      // Tested after the bar, so the square covers it where they meet.
      if (inSquare) p[0] = p[1] = p[2] = 240;
    }
  }
}

std::vector<uint8_t> EncodeFrame(const RgbFrame& frame, int pixelFormat) {
  int bytes = BytesPerPixel(pixelFormat);
  // The part of each row beyond the visible width stays zero.
  std::vector<uint8_t> buffer(RawFrameSize(pixelFormat), 0);
  for (int y = 0; y < kFrameHeight; ++y) {
    for (int x = 0; x < kFrameWidth; ++x) {
      const uint8_t* p = &frame.rgb[(static_cast<size_t>(y) * kFrameWidth + x) * 3];
      EncodePixel(pixelFormat, p[0], p[1], p[2],
                  &buffer[(static_cast<size_t>(y) * kFrameRowPixels + x) * bytes]);
    }
  }
  return buffer;
}

bool FrameSource::Load(const std::string& folder, int pixelFormat, uint32_t frameMs,
                       std::string* error) {
  pixelFormat_ = pixelFormat;
  // FrameIndexAt divides by this, so it must not be zero.
  frameMs_ = frameMs > 0 ? frameMs : 1;
  frames_.clear();
  shown_ = -1;
  sceneMode_ = folder.empty();
  // The scene is drawn later, in ShowAt, when its index is known.
  if (sceneMode_) return true;

  struct stat info;
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = folder + ": frame folder does not exist";
    return false;
  }
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      // Also skips "." and "..", which readdir lists.
      if (name.empty() || name[0] == '.') continue;
      std::string path = folder + "/" + name;
      if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(name);
    }
    closedir(dir);
  } else {
    *error = folder + ": cannot read the frame folder";
    return false;
  }
  // readdir gives no fixed order. The sort compares characters, so "10.bmp" comes before "2.bmp";
  // numbers need leading zeros to play in order.
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    *error = folder + ": no frame files in the folder";
    return false;
  }
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    // A file with another ending is taken as raw pixels.
    if (EndsWithBmp(name)) {
      RgbFrame frame;
      if (!ReadBmpFrame(path, &frame, error)) return false;
      frames_.push_back(EncodeFrame(frame, pixelFormat_));
      continue;
    }
    std::vector<uint8_t> raw;
    if (!ReadWholeFile(path, &raw)) {
      *error = path + ": cannot read the frame";
      return false;
    }
    // ShowAt copies the whole frame into the display buffer, so a raw file must have exactly the
    // size of one.
    if (raw.size() != RawFrameSize(pixelFormat_)) {
      *error = path + ": a raw frame of format " + std::to_string(pixelFormat_) + " is " +
               std::to_string(RawFrameSize(pixelFormat_)) + " bytes, not " +
               std::to_string(raw.size());
      return false;
    }
    frames_.push_back(std::move(raw));
  }
  return true;
}

int FrameSource::FrameIndexAt(uint64_t timeMs) const {
  uint64_t index = timeMs / frameMs_;
  // The last frame stays up when the time runs past it: with three frames of 100 ms, time 250
  // gives index 2, and so does time 1000. The - 1 needs at least one frame, which a successful
  // Load ensures.
  uint64_t last = sceneMode_ ? static_cast<uint64_t>(INT32_MAX) : frames_.size() - 1;
  return static_cast<int>(std::min(index, last));
}

void FrameSource::ShowAt(uint64_t timeMs, uint8_t* buffer) {
  int index = FrameIndexAt(timeMs);
  const std::vector<uint8_t>* frame = nullptr;
  if (sceneMode_) {
    // The scene is drawn once per frame index and kept for redraws.
    if (shown_ != index || frames_.empty()) {
      RgbFrame rgb;
      DrawTestScene(index, &rgb);
      // In scene mode the list holds just the current picture.
      frames_.assign(1, EncodeFrame(rgb, pixelFormat_));
    }
    frame = &frames_[0];
  } else {
    frame = &frames_[static_cast<size_t>(index)];
  }
  // Redrawn every time, as a running program redraws its screen: marks the
  // module leaves on the live buffer do not pile up.
  std::memcpy(buffer, frame->data(), frame->size());
  // Lets the next call in scene mode see whether its index has changed.
  shown_ = index;
}

}  // namespace capture_sim
