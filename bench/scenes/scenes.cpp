/*
 * Draws the named scenes in memory and converts them to the frame buffer layout. DrawRgb picks a
 * drawing function by name; each one fills a Picture and moves its bytes out, and DrawFrame packs
 * those pixels one by one into rows of 512. The scenes that use random numbers seed their own
 * generator with a fixed number, so the order in which scenes are drawn does not matter. An
 * unknown name gives an empty result from DrawRgb but an all-zero frame from DrawFrame, so a
 * caller that must tell the difference has to ask DrawRgb.
 */
#include "bench/scenes/scenes.h"

#include <math.h>

#include <algorithm>
#include <random>

namespace scenes {

namespace {

struct Rgb {
  int r, g, b;
};

// Drops the fraction, so 254.9 becomes 254.
int Clamp(double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); }

class Picture {
 public:
  Picture() : rgb_(kWidth * kHeight * 3, 0) {}
  // Checks no bounds and keeps only the low 8 bits of a channel: callers pass positions inside the
  // picture and channels from 0 to 255.
  void Put(int x, int y, Rgb c) {
    uint8_t* p = &rgb_[(y * kWidth + x) * 3];
    p[0] = static_cast<uint8_t>(c.r);
    p[1] = static_cast<uint8_t>(c.g);
    p[2] = static_cast<uint8_t>(c.b);
  }
  // The right and bottom edges are exclusive, and the box is clipped to the picture, so a box 50
  // wide at x = 470 draws 10 columns.
  void Fill(int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = std::max(y0, 0); y < std::min(y1, kHeight); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, kWidth); ++x) Put(x, y, c);
  }
  // Moves the bytes out, so it must be the last call on a picture.
  std::vector<uint8_t> Take() { return std::move(rgb_); }

 private:
  std::vector<uint8_t> rgb_;
};

// A colour of a hue (0 to 1) at full saturation, scaled by a value.
Rgb Hue(double h, double value) {
  // Each channel is a ramp cut to 0 to 1 by the lambda below. Hue 0 gives 2, 0, -2, which is pure
  // red; hue 0.5 gives -1, 1, 1, which is cyan.
  double r = fabs(h * 6 - 3) - 1, g = 2 - fabs(h * 6 - 2), b = 2 - fabs(h * 6 - 4);
  auto c = [&](double v) { return Clamp(std::min(std::max(v, 0.0), 1.0) * value); };
  return {c(r), c(g), c(b)};
}

std::vector<uint8_t> Flat() {
  Picture p;
  p.Fill(0, 0, kWidth, kHeight, {70, 130, 180});
  return p.Take();
}

// Soft blobs of random colours over a gradient: smooth, thousands of colours.
std::vector<uint8_t> Photo(double brightness, uint32_t seed) {
  std::mt19937 random(seed);
  struct Blob {
    double x, y, radius;
    Rgb c;
  } blobs[12];
  for (Blob& b : blobs)
    b = {double(random() % kWidth), double(random() % kHeight), 30.0 + random() % 90,
         {int(random() % 256), int(random() % 256), int(random() % 256)}};
  Picture p;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      double r = 40 + 120.0 * y / kHeight, g = 60 + 80.0 * x / kWidth, b = 150 - 60.0 * y / kHeight;
      for (const Blob& blob : blobs) {
        double dx = x - blob.x, dy = y - blob.y;
        // The weight is 1 at the blob's centre and about 0.61 one radius away. Blending towards
        // the blob's colour keeps channels within 0 to 255, and later blobs cover earlier ones.
        double w = exp(-(dx * dx + dy * dy) / (2 * blob.radius * blob.radius));
        r += (blob.c.r - r) * w;
        g += (blob.c.g - g) * w;
        b += (blob.c.b - b) * w;
      }
      // Brightness is applied after blending, so at 0.18 no channel exceeds 45.
      p.Put(x, y, {Clamp(r * brightness), Clamp(g * brightness), Clamp(b * brightness)});
    }
  }
  return p.Take();
}

// A bright plain background with hard-edged sprites and lines of text.
std::vector<uint8_t> Sprites() {
  std::mt19937 random(7);
  const Rgb kColours[] = {{220, 40, 40},  {40, 160, 60}, {30, 60, 200}, {250, 200, 20},
                          {120, 40, 160}, {20, 20, 20},  {255, 255, 255}, {240, 120, 30}};
  Picture p;
  p.Fill(0, 0, kWidth, kHeight, {236, 232, 220});
  for (int n = 0; n < 24; ++n) {  // boxes and discs
    int x = random() % kWidth, y = random() % kHeight, w = 10 + random() % 50, h = 10 + random() % 40;
    Rgb c = kColours[random() % 8];
    // Odd numbers are boxes, even ones discs.
    if (n % 2) {
      p.Fill(x, y, x + w, y + h, c);
    } else {
      // The corner always lies inside the picture, so only the right and bottom need clipping
      // before Put.
      for (int yy = y; yy < std::min(y + h, kHeight); ++yy)
        for (int xx = x; xx < std::min(x + w, kWidth); ++xx) {
          // Offsets are divided by half the width and height, so the test against 1 draws an
          // ellipse that fits the box.
          double dx = (xx - x - w / 2.0) / (w / 2.0), dy = (yy - y - h / 2.0) / (h / 2.0);
          if (dx * dx + dy * dy <= 1) p.Put(xx, yy, c);
        }
    }
  }
  // Text: rows of 5 x 7 glyphs with a pixel between them, dark on the background.
  for (int line = 0; line < 6; ++line) {
    int y0 = 8 + line * 44;
    for (int x0 = 8; x0 + 5 < kWidth - 8; x0 += 6) {
      // A glyph needs 35 bits, one per dot, more than a single 32-bit draw gives.
      uint64_t glyph = (static_cast<uint64_t>(random()) << 32) | random();
      if (glyph % 7 == 0) continue;  // a space
      for (int gy = 0; gy < 7; ++gy)
        for (int gx = 0; gx < 5; ++gx)
          if (glyph >> (gy * 5 + gx) & 1) p.Put(x0 + gx, y0 + gy, line % 2 ? Rgb{20, 20, 60} : Rgb{160, 20, 20});
    }
  }
  return p.Take();
}

// Hue across, value and a second hue down: colourful gradients.
std::vector<uint8_t> Gradients() {
  Picture p;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      Rgb a = Hue(double(x) / kWidth, 255.0), b = Hue(fmod(double(y) / kHeight + 0.5, 1.0), 255.0);
      // Dividing by kHeight - 1 makes t exactly 0 on the top row and 1 on the bottom row, so each
      // shows one hue unmixed.
      double t = double(y) / (kHeight - 1);
      p.Put(x, y, {Clamp(a.r * (1 - t) + b.r * t), Clamp(a.g * (1 - t) + b.g * t), Clamp(a.b * (1 - t) + b.b * t)});
    }
  }
  return p.Take();
}

// Fine grey stone: layered value noise around mid grey, each channel a
// little off the others, so the colours are many and close together.
std::vector<uint8_t> Texture() {
  std::mt19937 random(11);
  const int kGrid = 64;
  // One extra row and column, so that ix + 1 and iy + 1 stay valid when the wrapped index is 63.
  double lattice[3][kGrid + 1][kGrid + 1];
  for (auto& layer : lattice)
    for (auto& row : layer)
      for (double& v : row) v = double(random() % 1000) / 1000.0;
  auto noise = [&](int layer, double x, double y) {
    int ix = static_cast<int>(x), iy = static_cast<int>(y);
    double fx = x - ix, fy = y - iy;
    // Eases the fraction so the slope is 0 at the lattice points, which hides the grid lines.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    // Wrapped only after the fractions are taken from the full index. The finest layer reaches x =
    // 479 / 1.5, index 319, which wraps to 63.
    ix %= kGrid;
    iy %= kGrid;
    const auto& l = lattice[layer];
    double top = l[iy][ix] + (l[iy][ix + 1] - l[iy][ix]) * fx;
    double bottom = l[iy + 1][ix] + (l[iy + 1][ix + 1] - l[iy + 1][ix]) * fx;
    return top + (bottom - top) * fy;
  };
  Picture p;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // The weights add up to 1, so v stays within 0 to 1 and the grey below starts between 70 and
      // 190.
      double v = 0.5 * noise(0, x / 24.0, y / 24.0) + 0.3 * noise(1, x / 6.0, y / 6.0) +
                 0.2 * noise(2, x / 1.5, y / 1.5);
      // This shift of -4 to 4 is shared by all three channels; each then gets its own of -2 to 2.
      int grey = Clamp(70 + v * 120) + int(random() % 9) - 4;
      p.Put(x, y, {Clamp(grey + int(random() % 5) - 2), Clamp(grey + int(random() % 5) - 2),
                   Clamp(grey + int(random() % 5) - 2)});
    }
  }
  return p.Take();
}

std::vector<uint8_t> Noise() {
  std::mt19937 random(13);
  Picture p;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) p.Put(x, y, {int(random() % 256), int(random() % 256), int(random() % 256)});
  return p.Take();
}

void PutPixel(uint8_t* at, int format, int r, int g, int b) {
  uint32_t v = 0;
  switch (format) {
    // Red sits in the lowest bits. Colour 70, 130, 180 becomes 8 + (32 << 5) + (22 << 11) =
    // 0xB408, stored low byte first as 08, B4.
    case 0: v = (r >> 3) | ((g >> 2) << 5) | ((b >> 3) << 11); break;
    case 1: v = (r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10); break;
    case 2: v = (r >> 4) | ((g >> 4) << 4) | ((b >> 4) << 8); break;
    default:
      at[0] = static_cast<uint8_t>(r);
      at[1] = static_cast<uint8_t>(g);
      at[2] = static_cast<uint8_t>(b);
      at[3] = 0xFF;
      return;
  }
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

const std::vector<std::string>& Names() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::vector<std::string> names = {"flat", "dark", "sprites", "photo",
                                                 "gradients", "texture", "noise"};
  return names;
}

std::vector<uint8_t> DrawRgb(const std::string& name) {
  if (name == "flat") return Flat();
  if (name == "dark") return Photo(0.18, 5);
  if (name == "sprites") return Sprites();
  if (name == "photo") return Photo(1.0, 3);
  if (name == "gradients") return Gradients();
  if (name == "texture") return Texture();
  if (name == "noise") return Noise();
  return {};
}

std::vector<uint8_t> DrawFrame(const std::string& name, int format) {
  std::vector<uint8_t> rgb = DrawRgb(name);
  // Must match what PutPixel writes: four bytes for format 3, two for formats 0 to 2.
  int bytes = format == 3 ? 4 : 2;
  std::vector<uint8_t> frame(static_cast<size_t>(kRowPixels) * kHeight * bytes, 0);
  if (rgb.empty()) return frame;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* c = &rgb[(y * kWidth + x) * 3];
      PutPixel(&frame[(static_cast<size_t>(y) * kRowPixels + x) * bytes], format, c[0], c[1], c[2]);
    }
  return frame;
}

}  // namespace scenes
