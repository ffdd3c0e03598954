// make-icon OUTPUT.ico
//
// Draws the installer's application icon and writes it as a Windows icon
// file with eight 32-bit images, 128 down to 16 pixels square. The picture:
// a dark rounded screen with white capture corners around a red record dot.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int kIconSizes[] = {128, 96, 72, 64, 48, 32, 24, 16};
const int kSupersample = 4;  // samples per pixel edge, for smooth edges

struct Rgba {
  double r, g, b, a;
};

// The picture in unit coordinates (0..1 across the icon), as a colour per point.
Rgba PictureAt(double x, double y) {
  const Rgba kClear = {0, 0, 0, 0};
  const Rgba kScreen = {0.11, 0.12, 0.16, 1};
  const Rgba kCorner = {1, 1, 1, 1};
  const Rgba kDot = {0.86, 0.10, 0.12, 1};
  // rounded square screen
  const double kInset = 0.04, kRadius = 0.16;
  double cx = std::fmin(std::fmax(x, kInset + kRadius), 1 - kInset - kRadius);
  double cy = std::fmin(std::fmax(y, kInset + kRadius), 1 - kInset - kRadius);
  if (std::hypot(x - cx, y - cy) > kRadius) return kClear;
  // record dot
  if (std::hypot(x - 0.5, y - 0.5) < 0.17) return kDot;
  // four capture corners: L shapes of arm length 0.2 and width 0.07
  const double kNear = 0.2, kFar = 0.8, kArm = 0.2, kWidth = 0.07;
  for (double ex : {kNear, kFar}) {
    for (double ey : {kNear, kFar}) {
      double dx = ex == kNear ? x - ex : ex - x;  // distance into the frame
      double dy = ey == kNear ? y - ey : ey - y;
      bool Horizontal = dy >= 0 && dy < kWidth && dx >= 0 && dx < kArm;
      bool Vertical = dx >= 0 && dx < kWidth && dy >= 0 && dy < kArm;
      if (Horizontal || Vertical) return kCorner;
    }
  }
  return kScreen;
}

// One image as BGRA rows, top row first, premultiplied averaging of the samples.
std::vector<uint8_t> DrawImage(int Size) {
  std::vector<uint8_t> Pixels(static_cast<size_t>(Size) * Size * 4);
  for (int py = 0; py < Size; ++py) {
    for (int px = 0; px < Size; ++px) {
      Rgba Sum = {0, 0, 0, 0};
      for (int sy = 0; sy < kSupersample; ++sy) {
        for (int sx = 0; sx < kSupersample; ++sx) {
          double x = (px + (sx + 0.5) / kSupersample) / Size;
          double y = (py + (sy + 0.5) / kSupersample) / Size;
          Rgba c = PictureAt(x, y);
          Sum.r += c.r * c.a;
          Sum.g += c.g * c.a;
          Sum.b += c.b * c.a;
          Sum.a += c.a;
        }
      }
      uint8_t* p = &Pixels[(static_cast<size_t>(py) * Size + px) * 4];
      double a = Sum.a / (kSupersample * kSupersample);
      auto Channel = [&](double Premultiplied) {
        return static_cast<uint8_t>(Sum.a > 0 ? std::lround(255 * Premultiplied / Sum.a) : 0);
      };
      p[0] = Channel(Sum.b);
      p[1] = Channel(Sum.g);
      p[2] = Channel(Sum.r);
      p[3] = static_cast<uint8_t>(std::lround(255 * a));
    }
  }
  return Pixels;
}

void Put(std::vector<uint8_t>& Out, uint32_t Value, int Width) {
  for (int i = 0; i < Width; ++i) Out.push_back(static_cast<uint8_t>(Value >> (8 * i)));
}

// The icon image as stored in the file: a bitmap info header (height doubled
// for the colour and mask halves), BGRA rows bottom-up, then the 1-bit mask
// (1 = transparent), rows padded to 4 bytes, bottom-up too.
std::vector<uint8_t> IconImage(int Size) {
  std::vector<uint8_t> Pixels = DrawImage(Size);
  uint32_t MaskRow = static_cast<uint32_t>((Size + 31) / 32 * 4);
  uint32_t ImageBytes = static_cast<uint32_t>(Size * Size * 4) + MaskRow * Size;
  std::vector<uint8_t> Out;
  // bitmap info header: size, width, height, planes, bits, compression, image size, x/y resolution, colours used/important
  Put(Out, 40, 4), Put(Out, Size, 4), Put(Out, 2 * Size, 4), Put(Out, 1, 2), Put(Out, 32, 2);
  Put(Out, 0, 4), Put(Out, ImageBytes, 4), Put(Out, 0, 4), Put(Out, 0, 4), Put(Out, 0, 4), Put(Out, 0, 4);
  for (int y = Size - 1; y >= 0; --y)
    Out.insert(Out.end(), Pixels.begin() + static_cast<size_t>(y) * Size * 4,
               Pixels.begin() + static_cast<size_t>(y + 1) * Size * 4);
  for (int y = Size - 1; y >= 0; --y) {
    std::vector<uint8_t> Row(MaskRow, 0);
    for (int x = 0; x < Size; ++x)
      if (Pixels[(static_cast<size_t>(y) * Size + x) * 4 + 3] == 0) Row[x / 8] |= 0x80 >> (x % 8);
    Out.insert(Out.end(), Row.begin(), Row.end());
  }
  return Out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-icon OUTPUT.ico\n");
    return 2;
  }
  const int Count = sizeof kIconSizes / sizeof kIconSizes[0];
  std::vector<std::vector<uint8_t>> Images;
  for (int Size : kIconSizes) Images.push_back(IconImage(Size));

  std::vector<uint8_t> File;
  Put(File, 0, 2), Put(File, 1, 2), Put(File, Count, 2);  // icon directory: reserved, type 1 (icon), count
  uint32_t Offset = 6 + 16 * Count;
  for (int i = 0; i < Count; ++i) {
    // entry: width, height, colours, reserved, planes, bits per pixel, bytes, offset
    Put(File, kIconSizes[i], 1), Put(File, kIconSizes[i], 1), Put(File, 0, 1), Put(File, 0, 1);
    Put(File, 1, 2), Put(File, 32, 2), Put(File, static_cast<uint32_t>(Images[i].size()), 4), Put(File, Offset, 4);
    Offset += static_cast<uint32_t>(Images[i].size());
  }
  for (const auto& Image : Images) File.insert(File.end(), Image.begin(), Image.end());

  std::string Temporary = std::string(argv[1]) + ".part";
  FILE* F = std::fopen(Temporary.c_str(), "wb");
  if (!F || std::fwrite(File.data(), 1, File.size(), F) != File.size() || std::fclose(F) != 0) {
    std::fprintf(stderr, "make-icon: cannot write %s\n", Temporary.c_str());
    std::remove(Temporary.c_str());
    return 1;
  }
  if (std::rename(Temporary.c_str(), argv[1]) != 0) {
    std::fprintf(stderr, "make-icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
