// Plain, obviously correct readings of the capture rules, kept beside the
// tests as the reference the module's fast code must match byte for byte.
// Each works on its own copy of a frame buffer (512-pixel rows).
#pragma once

#include <stdint.h>

#include <random>
#include <vector>

namespace oracle {

// The module's random numbers: MT19937 outputs with the top bit cleared.
class Random {
 public:
  explicit Random(uint32_t seed) : mt_(seed) {}
  int32_t Next() { return static_cast<int32_t>(mt_() & 0x7FFFFFFF); }

 private:
  std::mt19937 mt_;
};

struct Frame {
  uint8_t* bytes;
  int format;
  uint8_t* Pixel(int x, int y) const;
};

// Pixel decoding as the format table reads; an unknown format leaves the
// out-places as they are.
void Decode(const Frame& frame, int x, int y, int* r, int* g, int* b);
// The exposure sweep as written: one pass per level from 256 down.
int Exposure(const Frame& frame);
int Scale(int c, int level);

// NearestPaletteIndex as written, on a scaled colour.
int Nearest(const uint8_t* palette, const int scaled[3], Random& random, int* distance);
// BuildPalette as written.
void BuildPalette(const Frame& frame, int level, Random& random, uint8_t* palette);

// A whole BMP file for the frame; marks the frame as the writer does.
std::vector<uint8_t> Screenshot(const Frame& frame);
// A GIF file header, and one whole frame as GifWriteFrame writes it
// (marks included); the level the frame used is returned through level.
std::vector<uint8_t> GifHeader(int step);
std::vector<uint8_t> GifFrame(const Frame& frame, int step, Random& random, int* level = nullptr);

// A pixel of a decoded frame whose index the mapping rules do not allow.
struct DisallowedPixel {
  int x, y;      // in the decoded frame
  int distance;  // of the entry it got
  int best;      // the smallest distance in the table
};
// Checks every pixel of a decoded frame (indices, row by row, 480/step x
// 272/step) against the frame's own 256-entry table (red, green, blue): its
// entry must lie within 15 when some entry does, else at the smallest
// distance. False, with the first pixel that breaks the rule, if any does.
bool EveryIndexAllowed(const Frame& frame, int step, const uint8_t* table, const uint8_t* indices,
                       DisallowedPixel* bad);

}  // namespace oracle
