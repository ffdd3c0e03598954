/*
 * Turns a raw 480 by 272 frame into a BMP file or GIF frame, and checks the palette indices of a
 * decoded GIF frame. Exposure first reduces the frame to one level, by which Scale brightens each
 * decoded channel; the GIF path then samples a palette and maps pixels to it through Nearest. Both
 * writers change the frame's bytes as they go, so a later call on the same buffer reads the marked
 * pixels. Random draws come in a fixed order, which another implementation must share to give
 * equal output.
 */
#include "tests/module/oracle.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace oracle {

uint8_t* Frame::Pixel(int x, int y) const {
  int bpp = format == 3 ? 4 : 2;
  return bytes + (y * 512 + x) * bpp;
}

void Decode(const Frame& frame, int x, int y, int* r, int* g, int* b) {
  const uint8_t* p = frame.Pixel(x, y);
  int v = p[0] | (p[1] << 8);
  switch (frame.format) {
    case 0: *r = (v & 0x1F) << 3; *g = ((v >> 5) & 0x3F) << 2; *b = (v >> 11) << 3; break;
    case 1: *r = (v & 0x1F) << 3; *g = ((v >> 5) & 0x1F) << 3; *b = ((v >> 10) & 0x1F) << 3; break;
    case 2: *r = (v & 0x0F) << 4; *g = v & 0xF0; *b = ((v >> 8) & 0x0F) << 4; break;
    case 3: *r = p[0]; *g = p[1]; *b = p[2]; break;
    // Callers here zero the three channels first, so an unknown format reads as black.
    default: break;
  }
}

// Samples 34 rows of 60 pixels, 2040 in all, and lowers the level until 612 of them (30%) are
// brighter than three times it. A black frame stops at level -1, when the threshold is -3, and
// gives -1 + 128 + 15 = 142. Results thus lie in 142 to 255, and Scale never divides by zero with
// them.
int Exposure(const Frame& frame) {
  int level = 256, threshold = 768;
  for (;;) {
    int n = 0;
    for (int y = 271; y >= 7; y -= 8) {
      for (int x = 0; x <= 472; x += 8) {
        int r = 0, g = 0, b = 0;
        Decode(frame, x, y, &r, &g, &b);
        if (r + g + b > threshold) ++n;
      }
    }
    if (n >= 612) break;
    level -= 1;
    threshold -= 3;
  }
  return std::min(level + (256 - level) / 2 + 15, 255);
}

// Colour 100 at level 200 gives 128; 255 at 255 gives 256, hence the cap.
int Scale(int c, int level) { return std::min(c * 256 / level, 255); }

int Nearest(const uint8_t* palette, const int scaled[3], Random& random, int* distance) {
  int start = random.Next() & 0xFF;
  int best = 9999, bestIndex = 0;
  for (int n = 0; n < 256; ++n) {
    int i = (start + n) % 256;
    int dr = std::abs(palette[3 * i] - scaled[0]);
    // Red alone is already no nearer than the best, so the entry cannot win. On ties the first
    // entry visited from the random start stays.
    if (dr >= best) continue;
    int d = dr + std::abs(palette[3 * i + 1] - scaled[1]) + std::abs(palette[3 * i + 2] - scaled[2]);
    if (d < best) {
      best = d;
      bestIndex = i;
      // Without a distance to report, any entry within 15 will do; with one, the search goes on to
      // the true minimum.
      if (d < 16 && distance == nullptr) return i;
    }
  }
  if (distance) *distance = best;
  return bestIndex;
}

static void ScaledPixel(const Frame& frame, int x, int y, int level, int scaled[3]) {
  int r = 0, g = 0, b = 0;
  Decode(frame, x, y, &r, &g, &b);
  scaled[0] = Scale(r, level);
  scaled[1] = Scale(g, level);
  scaled[2] = Scale(b, level);
}

void BuildPalette(const Frame& frame, int level, Random& random, uint8_t* palette) {
  std::fill(palette, palette + 768, 0);
  for (int n = 1; n < 8192; ++n) {
    int x = random.Next() % 480;
    int y = random.Next() % 272;
    int scaled[3], distance = 0;
    ScaledPixel(frame, x, y, level, scaled);
    Nearest(palette, scaled, random, &distance);
    // The tolerance grows from 0 to 7 over the samples. The slot is drawn only when a colour
    // enters, so an extra draw here would shift all later ones.
    if (distance > n / 1024) {
      int k = random.Next() & 0xFF;
      for (int c = 0; c < 3; ++c) palette[3 * k + c] = static_cast<uint8_t>(scaled[c]);
    }
  }
}

static void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> Screenshot(const Frame& frame) {
  std::vector<uint8_t> out = {'B', 'M'};
  // 54 header bytes plus 480 * 272 * 3; rows of 1440 bytes need no padding.
  PutLe(out, 391734, 4);
  PutLe(out, 0, 4);
  PutLe(out, 54, 4);
  PutLe(out, 40, 4);
  PutLe(out, 480, 4);
  PutLe(out, 272, 4);
  PutLe(out, 1, 2);
  PutLe(out, 24, 2);
  for (int i = 0; i < 6; ++i) PutLe(out, 0, 4);
  int level = Exposure(frame);
  for (int y = 271; y >= 0; --y) {
    for (int x = 0; x < 480; ++x) {
      int r = 0, g = 0, b = 0;
      Decode(frame, x, y, &r, &g, &b);
      out.push_back(static_cast<uint8_t>(Scale(b, level)));
      out.push_back(static_cast<uint8_t>(Scale(g, level)));
      out.push_back(static_cast<uint8_t>(Scale(r, level)));
      // Marked only after its colour is read, and after Exposure has seen the whole frame.
      uint8_t* p = frame.Pixel(x, y);
      p[1] = static_cast<uint8_t>(std::min(p[1] + 32, 255));
    }
  }
  return out;
}

std::vector<uint8_t> GifHeader(int step) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  PutLe(out, 480 / step, 2);
  PutLe(out, 272 / step, 2);
  for (int b : {0x77, 0, 0, 0x21, 0xFF, 11}) out.push_back(static_cast<uint8_t>(b));
  for (char c : std::string("NETSCAPE2.0")) out.push_back(static_cast<uint8_t>(c));
  for (int b : {3, 1, 0, 0, 0}) out.push_back(static_cast<uint8_t>(b));
  return out;
}

std::vector<uint8_t> GifFrame(const Frame& frame, int step, Random& random, int* levelOut) {
  std::vector<uint8_t> out = {0x21, 0xF9, 4, 4, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0};
  PutLe(out, 480 / step, 2);
  PutLe(out, 272 / step, 2);
  out.push_back(0x87);
  int level = Exposure(frame);
  if (levelOut) *levelOut = level;
  uint8_t palette[768];
  BuildPalette(frame, level, random, palette);
  out.insert(out.end(), palette, palette + 768);
  out.push_back(8);
  std::vector<int> codes;
  int bpp = frame.format == 3 ? 4 : 2;
  for (int y = 0; y < 272; y += step) {
    for (int x = 0; x < 480; x += step) {
      // A clear code at least every 128 pixels keeps the decoder's table below 512 entries, so
      // codes stay 9 bits wide.
      if (x % 128 == 0) codes.push_back(256);
      int scaled[3];
      ScaledPixel(frame, x, y, level, scaled);
      codes.push_back(Nearest(palette, scaled, random, nullptr));
    }
    if (step >= 2) {
      // These marks fall in a row already mapped, so this frame's indices do not see them.
      uint8_t* e = frame.Pixel(0, y) + 480 * bpp;
      int k = step * bpp;
      e[-2 * k - 3] = e[-k - 3] = e[-3] = 0xFF;
    }
  }
  codes.push_back(257);
  std::vector<uint8_t> data((codes.size() * 9 + 7) / 8, 0);
  size_t bit = 0;
  // Low bits go first: codes 256 and 5 begin with bytes 0x00, 0x0B.
  for (int code : codes)
    for (int i = 0; i < 9; ++i, ++bit)
      if (code & (1 << i)) data[bit / 8] |= static_cast<uint8_t>(1 << (bit % 8));
  for (size_t at = 0; at < data.size(); at += 255) {
    size_t n = std::min<size_t>(255, data.size() - at);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + at, data.begin() + at + n);
  }
  out.push_back(0);
  return out;
}

bool EveryIndexAllowed(const Frame& frame, int step, const uint8_t* table, const uint8_t* indices,
                       DisallowedPixel* bad) {
  int w = 480 / step, h = 272 / step;
  int level = Exposure(frame);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int r = 0, g = 0, b = 0;
      Decode(frame, x * step, y * step, &r, &g, &b);
      int s[3] = {Scale(r, level), Scale(g, level), Scale(b, level)};
      int distanceTo[256];
      int best = 9999;
      for (int i = 0; i < 256; ++i) {
        const uint8_t* e = table + 3 * i;
        distanceTo[i] = std::abs(e[0] - s[0]) + std::abs(e[1] - s[1]) + std::abs(e[2] - s[2]);
        best = std::min(best, distanceTo[i]);
      }
      int d = distanceTo[indices[y * w + x]];
      // With best 3, distance 9 passes; with best 40, only 40 does. The frame must still hold its
      // bytes from before GifFrame marked it.
      if (best < 16 ? d >= 16 : d != best) {
        *bad = {x, y, d, best};
        return false;
      }
    }
  }
  return true;
}

}  // namespace oracle
