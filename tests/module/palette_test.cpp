// The colour table and the pixel mapping, against the plain rules.
#include <string.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/scenes/scenes.h"
#include "module/imaging/exposure.h"
#include "module/imaging/frame_buffer.h"
#include "module/video/palette.h"
#include "module/video/palette_memory.h"
#include "module/video/palette_parts.h"
#include "platform/desktop/kernel_sim.h"
#include "tests/module/oracle.h"
#include "tests/module/support.h"

namespace {

using module_test::FrameBytes;
using module_test::ModuleTest;
using module_test::Rgb;

class PaletteTest : public ModuleTest {
 protected:
  // A format-3 pixel of one colour, outside any frame buffer.
  const uint8_t* Pixel(int r, int g, int b) {
    FrameBufferInfo.pixelFormat = 3;
    pixel_[0] = static_cast<uint8_t>(r);
    pixel_[1] = static_cast<uint8_t>(g);
    pixel_[2] = static_cast<uint8_t>(b);
    return pixel_;
  }
  void SetEntry(int i, int r, int g, int b) {
    FramePalette[3 * i] = static_cast<uint8_t>(r);
    FramePalette[3 * i + 1] = static_cast<uint8_t>(g);
    FramePalette[3 * i + 2] = static_cast<uint8_t>(b);
  }
  // The frame shown in a format and its table built twice from the same
  // seed: by the module (its result in built) and by the plain rules (into
  // table, random left where they leave it). The exposure level.
  int BuildBothTables(std::vector<uint8_t>& frame, int format, uint32_t seed, oracle::Random& random, uint8_t* table,
                      int32_t* built) {
    module_test::ShowFrame(frame, format);
    oracle::Frame plain = {frame.data(), format};
    int level = oracle::Exposure(plain);
    SeedRandom(seed);
    FrameExposureLevel = level;
    *built = BuildPalette();
    oracle::BuildPalette(plain, level, random, table);
    return level;
  }
  // The plain rules' index for pixel (x, y) against table, and its scaled colour.
  static int PlainIndex(const oracle::Frame& plain, int level, int x, int y, const uint8_t* table,
                        oracle::Random& random, int* scaled) {
    int r = 0, g = 0, b = 0;
    oracle::Decode(plain, x, y, &r, &g, &b);
    scaled[0] = oracle::Scale(r, level);
    scaled[1] = oracle::Scale(g, level);
    scaled[2] = oracle::Scale(b, level);
    return oracle::Nearest(table, scaled, random, nullptr);
  }
  // Every row of the frame shown mapped by MapRow, a pixel every step,
  // against the plain rules' index, then the random streams still in step.
  static void MapRowsAsThePlainRules(const oracle::Frame& plain, int level, int step, const uint8_t* table,
                                     oracle::Random& random) {
    const int bytesPerPixel = plain.format == 3 ? 4 : 2;
    uint8_t indices[480];
    const int count = 480 / step;
    for (int y = 0; y < 272; ++y) {
      MapRow(PixelAddress(0, y), bytesPerPixel * step, count, indices);
      for (int n = 0; n < count; ++n) {
        int scaled[3];
        ASSERT_EQ(indices[n], PlainIndex(plain, level, n * step, y, table, random, scaled))
            << "a pixel every " << step << ", pixel " << n * step << "," << y;
      }
    }
    ASSERT_EQ(NextRandom(), random.Next()) << "a pixel every " << step;
  }
  uint8_t pixel_[4] = {};
  int32_t pixel_distance_ = -1;
};

TEST_F(PaletteTest, NextRandomIsTheGeneratorWithoutItsTopBit) {
  SeedRandom(77);
  std::mt19937 reference(77);
  for (int i = 0; i < 1000; ++i) {
    uint32_t v = reference();
    ASSERT_EQ(NextRandom(), static_cast<int32_t>(v & 0x7FFFFFFF)) << "draw " << i;
  }
}

TEST_F(PaletteTest, NearestEntryRules) {
  // Entries 10 (distance 9) and 200 (distance 3) from the pixel (100,100,100);
  // every other entry is far away.
  memset(FramePalette, 255, sizeof(FramePalette));
  SetEntry(10, 103, 103, 103);
  SetEntry(200, 101, 101, 101);
  const struct {
    uint32_t seed;
  } seeds[] = {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}};
  for (const auto& s : seeds) {
    SeedRandom(s.seed);
    int start = static_cast<int>(std::mt19937(s.seed)() & 0xFF);
    bool tenFirst = start > 200 || start <= 10;
    EXPECT_EQ(NearestPaletteIndex(Pixel(100, 100, 100), nullptr), tenFirst ? 10 : 200)
        << "fast form, start " << start;
    SeedRandom(s.seed);
    int32_t distance = -1;
    EXPECT_EQ(NearestPaletteIndex(Pixel(100, 100, 100), &distance), 200);
    EXPECT_EQ(distance, 3);
  }
  // Two entries at the same smallest distance, beyond 15: the first visited.
  memset(FramePalette, 255, sizeof(FramePalette));
  SetEntry(30, 140, 100, 100);
  SetEntry(90, 100, 140, 100);
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    int start = static_cast<int>(std::mt19937(seed)() & 0xFF);
    int first = (start > 30 && start <= 90) ? 90 : 30;
    for (int32_t* distance : {static_cast<int32_t*>(nullptr), &pixel_distance_}) {
      SeedRandom(seed);
      EXPECT_EQ(NearestPaletteIndex(Pixel(100, 100, 100), distance), first) << "start " << start;
    }
  }
  EXPECT_EQ(pixel_distance_, 40);
}

TEST_F(PaletteTest, ScaledColourIsRemembered) {
  const struct {
    int level, c, scaled;
  } cases[] = {{255, 0, 0}, {255, 128, 128}, {255, 254, 254}, {255, 255, 255},
               {142, 141, 254}, {142, 142, 255}, {200, 100, 128}};
  for (const auto& c : cases) {
    FrameExposureLevel = c.level;
    NearestPaletteIndex(Pixel(c.c, 0, c.c), nullptr);
    EXPECT_EQ(LastScaledColour[0], c.scaled) << c.c << " at " << c.level;
    EXPECT_EQ(LastScaledColour[1], 0);
    EXPECT_EQ(LastScaledColour[2], c.scaled);
  }
}

TEST_F(PaletteTest, UniformFrameGivesOneEntry) {
  std::vector<uint8_t> frame(FrameBytes(3));
  module_test::FillFrame(frame.data(), 3, {100, 50, 25});
  module_test::ShowFrame(frame, 3);
  SeedRandom(5);
  FrameExposureLevel = 200;
  EXPECT_EQ(BuildPalette(), 1);
  int found = 0;
  for (int i = 0; i < 256; ++i) {
    const uint8_t* e = FramePalette + 3 * i;
    if (e[0] || e[1] || e[2]) {
      ++found;
      EXPECT_EQ(e[0], 128);
      EXPECT_EQ(e[1], 64);
      EXPECT_EQ(e[2], 32);
    }
  }
  EXPECT_EQ(found, 1);
}

TEST_F(PaletteTest, NoFrameBufferLeavesAnAllBlackTable) {
  memset(FramePalette, 7, sizeof(FramePalette));
  kernel_sim::SetNoFrameBuffer(true);
  QueryFrameBuffer();
  EXPECT_EQ(BuildPalette(), 0);
  for (uint8_t byte : FramePalette) ASSERT_EQ(byte, 0);
}

// Sample 1,023 still enters at distance 1; sample 1,024 does not.
TEST_F(PaletteTest, ThresholdGrowsWithTheSampleNumber) {
  // Half the screen at grey 100, the other half at grey 100 plus one in red:
  // distance 1 between the two colours.
  std::vector<uint8_t> frame(FrameBytes(3));
  for (int y = 0; y < 272; ++y)
    for (int x = 0; x < 512; ++x)
      module_test::PutPixel(frame.data(), 3, x, y, {x < 240 ? 100 : 101, 100, 100});
  module_test::ShowFrame(frame, 3);
  for (uint32_t seed : {1u, 2u, 3u}) {
    SeedRandom(seed);
    BuildPalette();
    std::vector<uint8_t> shipped(FramePalette, FramePalette + 768);
    oracle::Random random(seed);
    uint8_t expected[768];
    oracle::BuildPalette({frame.data(), 3}, 255, random, expected);
    EXPECT_EQ(shipped, std::vector<uint8_t>(expected, expected + 768)) << "seed " << seed;
    std::set<int> reds;
    for (int i = 0; i < 256; ++i)
      if (shipped[3 * i + 1]) reds.insert(shipped[3 * i]);
    EXPECT_EQ(reds, (std::set<int>{100, 101})) << "both colours enter early";
  }
}

// The shipped table building and mapping against the plain rules: same
// seed, same table, same index for every pixel of many frames.
TEST_F(PaletteTest, SameTableAndIndicesAsThePlainRules) {
  for (int format : {0, 1, 2, 3, 6}) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      std::vector<uint8_t> frame(FrameBytes(format));
      module_test::DrawScene(frame.data(), format, seed * 13 + format, seed % 2 ? 255 : 60);
      oracle::Frame plain = {frame.data(), format};
      oracle::Random random(seed);
      uint8_t expected[768];
      int32_t built = 0;
      int level = BuildBothTables(frame, format, seed, random, expected, &built);
      ASSERT_EQ(built, 1);
      ASSERT_EQ(0, memcmp(FramePalette, expected, 768)) << "format " << format << " seed " << seed;
      BeginFrameMapping();
      for (int y = 0; y < 272; y += 1 + (seed % 2)) {
        for (int x = 0; x < 480; ++x) {
          int scaled[3];
          int want = PlainIndex(plain, level, x, y, expected, random, scaled);
          ASSERT_EQ(MapPixel(PixelAddress(x, y)), want)
              << "format " << format << " seed " << seed << " pixel " << x << "," << y;
          ASSERT_EQ(LastScaledColour[0], scaled[0]);
          ASSERT_EQ(LastScaledColour[2], scaled[2]);
        }
      }
      // The random streams are still in step.
      ASSERT_EQ(NextRandom(), random.Next());
    }
  }
}

// Frames whose colours sit where the table building's cells meet: a
// bright cluster and a cluster within 3 of black (the starting blacks all
// go early, then the colours next to black meet only real entries), and
// channels on cell edges of every size and at 0 and 255. Each at full
// scale and at the strongest exposure (which sends many values to 255),
// in formats 3 and 0.
TEST_F(PaletteTest, TableBuildingMatchesThePlainRulesWhereCellsMeet) {
  const int kEdges[] = {0, 1, 2, 3, 7, 8, 15, 16, 127, 128, 239, 240, 247, 248, 254, 255};
  const struct {
    const char* name;
    Rgb (*colour)(int x, int y, const int* edges);
  } frames[] = {
      {"bright cluster, then near black",
       [](int x, int y, const int*) -> Rgb {
         uint32_t h = static_cast<uint32_t>(x * 7919 + y * 104729) * 2654435761u;
         int v = static_cast<int>(h >> 8);
         if (x < 400) return {200 + v % 16, 200 + (v >> 4) % 16, 200 + (v >> 8) % 16};
         return {v % 4, (v >> 4) % 4, (v >> 8) % 4};
       }},
      {"cell edges",
       [](int x, int y, const int* edges) -> Rgb {
         uint32_t h = static_cast<uint32_t>(x * 7919 + y * 104729) * 2654435761u;
         return {edges[(h >> 8) % 16], edges[(h >> 12) % 16], edges[(h >> 20) % 16]};
       }},
      // Colours met again and again (so that their pixels are remembered),
      // black among them, while rare ones replace entries at random, now
      // and then one that a remembered colour was within.
      {"few colours again and again among rare ones",
       [](int x, int y, const int*) -> Rgb {
         static const Rgb kOften[] = {{0, 0, 0}, {40, 40, 44}, {200, 30, 30}, {30, 200, 30}, {3, 2, 1}, {250, 250, 250}};
         uint32_t h = static_cast<uint32_t>(x * 7919 + y * 104729) * 2654435761u;
         if ((h >> 28) != 0) return kOften[(h >> 8) % 6];
         return {static_cast<int>(h >> 8) & 0xFF, static_cast<int>(h >> 16) & 0xFF, static_cast<int>(h >> 1) & 0xFF};
       }},
  };
  for (const auto& f : frames) {
    for (int format : {3, 0}) {
      std::vector<uint8_t> frame(FrameBytes(format));
      for (int y = 0; y < 272; ++y)
        for (int x = 0; x < 512; ++x)  // alpha varies: it never decides a colour
          module_test::PutPixel(frame.data(), format, x, y, f.colour(x, y, kEdges), (x * 31 + y * 17) & 0xFF);
      module_test::ShowFrame(frame, format);
      for (int level : {255, 142}) {
        for (uint32_t seed : {1u, 2u, 3u}) {
          SeedRandom(seed);
          oracle::Random random(seed);
          FrameExposureLevel = level;
          ASSERT_EQ(BuildPalette(), 1);
          uint8_t expected[768];
          oracle::BuildPalette({frame.data(), format}, level, random, expected);
          ASSERT_EQ(0, memcmp(FramePalette, expected, 768))
              << f.name << ", format " << format << ", level " << level << ", seed " << seed;
          ASSERT_EQ(NextRandom(), random.Next()) << f.name << ", format " << format << ", level " << level;
        }
      }
    }
  }
}

// Fixed tables that stress the mapping's memory: every entry black or red,
// many entries at equal distances, a coarse grid; random starts. The first
// colours (green 32 and up) fill the memory for cell lists, so the later
// ones (green below 32) are searched without one.
TEST_F(PaletteTest, MappingMatchesTheFastFormOnCraftedTables) {
  std::mt19937 colours(9);
  const char* names[] = {"all black", "duplicates", "coarse grid", "all red"};
  for (int table = 0; table < 4; ++table) {
    for (int i = 0; i < 256; ++i) {
      if (table == 0) SetEntry(i, 0, 0, 0);
      if (table == 3) SetEntry(i, 255, 0, 0);
      if (table == 1) SetEntry(i, (i % 4) * 80, (i % 4) * 80, (i % 4) * 80);
      if (table == 2) SetEntry(i, (i % 8) * 36, ((i / 8) % 8) * 36, (i / 64) * 85);
    }
    FrameExposureLevel = 255;
    BeginFrameMapping();
    for (int n = 0; n < 4000; ++n) {
      int r = colours() % 256, g = 32 + colours() % 224, b = colours() % 256;
      if (n >= 2000) {
        g %= 32;
        if (n % 3 == 0) r = g = b = (n / 3) % 32;  // repeats, to be remembered
        if (n % 3 == 1) g = b = 0;                 // equal distances in red alone
      }
      SeedRandom(n);
      int32_t plain = NearestPaletteIndex(Pixel(r, g, b), nullptr);
      SeedRandom(n);
      ASSERT_EQ(MapPixel(Pixel(r, g, b)), plain) << names[table] << " colour " << r << "," << g << "," << b;
    }
  }
}

// A cell of many near entries spread through it, whose colours are met
// again and again with random starts: its short quarter lists are looked
// through whole when the first pixels say that colours come back (their
// candidates then kept in the colour memory's records), from the start
// when they say that most colours are new; some colours have no entry
// within 15 at all. The fast form's index either way.
TEST_F(PaletteTest, ColoursMetAgainInACellOfManyNearEntries) {
  const struct {
    const char* name;
    int firstNew[5];  // which of the first five pixels bring a new colour
  } judgings[] = {{"colours come back", {1, 0, 0, 0, 0}}, {"most colours new", {1, 1, 1, 0, 0}}};
  for (const auto& judging : judgings) {
    std::mt19937 random(5);
    for (int i = 0; i < 256; ++i) SetEntry(i, 0, 0, 0);
    for (int i = 0; i < 40; ++i) SetEntry(random() % 256, 96 + random() % 32, 96 + random() % 32, 96 + random() % 32);
    Rgb colours[96];
    for (Rgb& c : colours) {
      c = {static_cast<int>(92 + random() % 40), static_cast<int>(92 + random() % 40),
           static_cast<int>(92 + random() % 40)};
    }
    FrameExposureLevel = 255;
    BeginFrameMapping();
    int fresh = 0;
    for (int n = 0; n < 6000; ++n) {
      const Rgb& c = n < 5 ? colours[fresh += judging.firstNew[n]] : colours[random() % 96];
      SeedRandom(n);
      int32_t plain = NearestPaletteIndex(Pixel(c.r, c.g, c.b), nullptr);
      SeedRandom(n);
      ASSERT_EQ(MapPixel(Pixel(c.r, c.g, c.b)), plain)
          << judging.name << ", pixel " << n << ", colour " << c.r << "," << c.g << "," << c.b;
    }
  }
}

// Quarter lists of a cell of near entries, long (indexed) or short, from a
// cell whose count of near entries guesses either way: a few entries
// crowded into one quarter make long lists from a cell of few near
// entries, many spread thin make short ones from a cell of many.
TEST_F(PaletteTest, QuarterListsWhateverTheirCellGuessed) {
  const struct {
    const char* name;
    int entries, low, spread;  // entries' channels from low, within spread
  } cells[] = {{"few near entries, crowded", 20, 97, 6}, {"many near entries, spread thin", 48, 84, 56}};
  for (const auto& cell : cells) {
    std::mt19937 random(7);
    for (int i = 0; i < 256; ++i) SetEntry(i, 0, 0, 0);
    for (int n = 0; n < cell.entries; ++n) {
      SetEntry(random() % 256, cell.low + random() % cell.spread, cell.low + random() % cell.spread,
               cell.low + random() % cell.spread);
    }
    FrameExposureLevel = 255;
    BeginFrameMapping();
    for (int n = 0; n < 3000; ++n) {
      int r = 96 + random() % 32, g = 96 + random() % 32, b = 96 + random() % 32;
      SeedRandom(n);
      int32_t plain = NearestPaletteIndex(Pixel(r, g, b), nullptr);
      SeedRandom(n);
      ASSERT_EQ(MapPixel(Pixel(r, g, b)), plain)
          << cell.name << ", pixel " << n << ", colour " << r << "," << g << "," << b;
    }
  }
}

// A cell's list belongs to the frame it was made in, told apart by a tag
// that runs round every 16,383 frames: a frame that meets an earlier
// frame's tag again must not take that frame's lists for its own.
TEST_F(PaletteTest, ListsOfAnEarlierFrameAreNotTakenWhenTagsRunRound) {
  for (int i = 0; i < 256; ++i) SetEntry(i, 0, 0, 0);
  SetEntry(7, 200, 200, 200);
  FrameExposureLevel = 255;
  BeginFrameMapping();
  SeedRandom(1);
  ASSERT_EQ(MapPixel(Pixel(210, 210, 210)), 7);
  for (int i = 0; i < 256; ++i) SetEntry(i, 255, 255, 255);
  SetEntry(9, 205, 205, 205);
  for (int frame = 0; frame < 16383; ++frame) BeginFrameMapping();
  SeedRandom(2);
  int32_t plain = NearestPaletteIndex(Pixel(210, 210, 210), nullptr);
  ASSERT_EQ(plain, 9);
  SeedRandom(2);
  EXPECT_EQ(MapPixel(Pixel(210, 210, 210)), plain);
}

// Every scene mapped with the mapping's work space cut down, so that cell
// lists, the quarter lists of cells of many near entries and candidate sets
// run out of room in turn and the searches that need none take over: still
// the plain rules' index for every pixel, rows mapped as the frame writer
// maps them. With the whole work space too: rows of noise, where the
// colour memory is turned off, beside rows that keep it. In 32-bit pixels
// and in 16-bit ones, whose colours take their sets sooner.
TEST_F(PaletteTest, ScenesMapAsThePlainRulesWhenTheWorkSpaceRunsOut) {
  for (int format : {3, 0}) {
    for (int32_t limit : {256, 2048, 12288, palette_parts::kArenaBytes}) {
      for (const std::string& name : scenes::Names()) {
        std::vector<uint8_t> frame = scenes::DrawFrame(name, format);
        oracle::Frame plain = {frame.data(), format};
        oracle::Random random(limit);
        uint8_t table[768];
        int32_t built = 0;
        int level = BuildBothTables(frame, format, limit, random, table, &built);
        ASSERT_EQ(built, 1);
        palette_parts::gArenaLimit = limit;
        BeginFrameMapping();
        uint8_t indices[480];
        const int advance = format == 3 ? 4 : 2;
        for (int y = 0; y < 272; y += 2) {
          MapRow(PixelAddress(0, y), advance, 480, indices);
          for (int x = 0; x < 480; ++x) {
            int scaled[3];
            ASSERT_EQ(indices[x], PlainIndex(plain, level, x, y, table, random, scaled))
                << name << " in format " << format << " with " << limit << " bytes, pixel " << x << "," << y;
          }
        }
        palette_parts::gArenaLimit = palette_parts::kArenaBytes;
        ASSERT_EQ(NextRandom(), random.Next()) << name;
      }
    }
  }
}

// A frame whose first pixels fall each in a cell of its own has every
// cell's list made at once before its first row. Here only those pixels
// are noise: the rest is a photograph, a grey texture or gradients, whose
// tables leave many cells to be made as their colours ask (lists too long
// to be made at once, cells of many near entries). The plain rules' index
// for every pixel, in 32-bit and 16-bit pixels.
TEST_F(PaletteTest, FramesStartingAsNoiseMapAsThePlainRules) {
  for (int format : {3, 0}) {
    for (const char* name : {"photo", "texture", "gradients"}) {
      std::vector<uint8_t> frame = scenes::DrawFrame(name, format);
      const int bytes = format == 3 ? 4 : 2;
      for (int x = 0; x < 80; ++x) {  // the first 40 pixels mapped, each in a cell of its own
        int n = x / 2;
        uint32_t r = n % 8 * 32 + 16, g = n / 8 * 32 + 16, b = n * 3 % 8 * 32 + 16;
        uint32_t v = format == 3 ? (r | g << 8 | b << 16 | 0xFF000000u) : (r >> 3 | (g >> 2) << 5 | (b >> 3) << 11);
        memcpy(frame.data() + bytes * x, &v, bytes);
      }
      oracle::Frame plain = {frame.data(), format};
      oracle::Random random(7);
      uint8_t table[768];
      int32_t built = 0;
      int level = BuildBothTables(frame, format, 7, random, table, &built);
      ASSERT_EQ(built, 1);
      BeginFrameMapping();
      ASSERT_NO_FATAL_FAILURE(MapRowsAsThePlainRules(plain, level, 2, table, random))
          << name << " in format " << format;
    }
  }
}

// A grey texture in 32-bit pixels meets more colours than the colour
// memory's first way holds, and takes its second way from the work space:
// rows of the whole width, with the whole work space and with one that
// leaves the way little room beside it for the lists and sets still to
// come. The plain rules' index for every pixel either way.
TEST_F(PaletteTest, GreyTextureMapsAsThePlainRulesWithTheSecondWay) {
  for (int32_t limit : {palette_parts::kArenaBytes, 38912}) {
    std::vector<uint8_t> frame = scenes::DrawFrame("texture", 3);
    oracle::Frame plain = {frame.data(), 3};
    oracle::Random random(1);
    uint8_t table[768];
    int32_t built = 0;
    int level = BuildBothTables(frame, 3, 1, random, table, &built);
    ASSERT_EQ(built, 1);
    palette_parts::gArenaLimit = limit;
    BeginFrameMapping();
    uint8_t indices[480];
    for (int y = 0; y < 272; ++y) {
      MapRow(PixelAddress(0, y), 4, 480, indices);
      if (y == 5) ASSERT_NE(palette_parts::gSecondWayOffset, 0) << limit << " bytes: no second way";
      for (int x = 0; x < 480; ++x) {
        int scaled[3];
        ASSERT_EQ(indices[x], PlainIndex(plain, level, x, y, table, random, scaled))
            << limit << " bytes, pixel " << x << "," << y;
      }
    }
    palette_parts::gArenaLimit = palette_parts::kArenaBytes;
    ASSERT_EQ(NextRandom(), random.Next());
  }
}

// Rows of full colour noise, which turn the colour memory off, mapped as
// the frame writer maps them at each step and then as shorter rows (a row
// of one pixel, a row whose length is no multiple of four): the rows hold
// runs of one colour whose alpha byte changes within the run, and rows that
// begin with white of alpha 255, whose whole word is all ones.
TEST_F(PaletteTest, RowsWithoutTheColourMemoryMapAsThePlainRules) {
  struct Rows {
    int advance;  // bytes
    int count;
  };
  const Rows kRows[] = {{4, 480}, {8, 240}, {16, 120}, {4, 37}, {12, 1}};
  std::vector<uint8_t> frame = scenes::DrawFrame("noise", 3);
  for (int y = 8; y < 272; y += 3) {
    uint8_t* row = frame.data() + 4 * 512 * y;
    for (int x = 0; x < 6; ++x) memset(row + 4 * x, 0xFF, 4);  // white, alpha 255
    for (int x = 6; x < 40; ++x) {
      memcpy(row + 4 * x, row + 4 * (6 + (x - 6) / 5 * 5), 3);  // runs of five
      row[4 * x + 3] = static_cast<uint8_t>(x * 37);
    }
  }
  for (const Rows& rows : kRows) {
    oracle::Frame plain = {frame.data(), 3};
    oracle::Random random(rows.count);
    uint8_t table[768];
    int32_t built = 0;
    int level = BuildBothTables(frame, 3, rows.count, random, table, &built);
    ASSERT_EQ(built, 1);
    BeginFrameMapping();
    uint8_t indices[480];
    for (int y = 0; y < 272; ++y) {
      int first = (y * 7) % (480 - (rows.count - 1) * rows.advance / 4);
      MapRow(PixelAddress(first, y), rows.advance, rows.count, indices);
      for (int n = 0; n < rows.count; ++n) {
        int scaled[3];
        int x = first + n * rows.advance / 4;
        ASSERT_EQ(indices[n], PlainIndex(plain, level, x, y, table, random, scaled))
            << rows.count << " a row, pixel " << x << "," << y;
      }
    }
    ASSERT_EQ(NextRandom(), random.Next()) << rows.count << " a row";
  }
}

// Rows without the colour memory whose neighbours share a scaled colour
// under different keys (a channel at the exposure level and one at 255
// both scale to 255; an alpha byte changed): in the full colour noise that
// turns the memory off, groups of a colour A, A again under another key, a
// colour of another cell, a colour B of A's cell, and A once more under a
// third key, which must not take A's candidates now that B's stand.
TEST_F(PaletteTest, NeighboursOfOneScaledColourMapAsThePlainRules) {
  for (int step : {1, 4}) {
    std::vector<uint8_t> frame = scenes::DrawFrame("noise", 3);
    oracle::Frame plain = {frame.data(), 3};
    int level = oracle::Exposure(plain);
    ASSERT_LT(level, 255) << "no two values scale to 255 together";
    std::mt19937 colours(7);
    for (int y = 5; y < 272; ++y) {
      uint8_t* row = frame.data() + 4 * 512 * y;
      for (int x = 0; x + 6 * step <= 480; x += 6 * step) {
        uint8_t g = static_cast<uint8_t>(colours() % 200), b = static_cast<uint8_t>(colours() % 200);
        const uint8_t group[6][4] = {{255, g, b, 0},
                                     {uint8_t(level), g, b, 0},
                                     {uint8_t(colours() % 120), uint8_t(g ^ 0x80), b, 0},
                                     {255, uint8_t(g ^ 1), b, 0},
                                     {uint8_t(level + 1), g, b, 0},
                                     {uint8_t(level + 1), g, b, 9}};
        for (int n = 0; n < 6; ++n) memcpy(row + 4 * (x + n * step), group[n], 4);
      }
    }
    oracle::Random random(step);
    uint8_t table[768];
    int32_t built = 0;
    ASSERT_EQ(BuildBothTables(frame, 3, step, random, table, &built), level);
    ASSERT_EQ(built, 1);
    BeginFrameMapping();
    ASSERT_NO_FATAL_FAILURE(MapRowsAsThePlainRules(plain, level, step, table, random));
  }
}

// 16-bit pixels whose channels reach 255 under the frame's exposure: the
// gradients at a level that sends the top values of every field to 255,
// and in each row groups of words of one scaled colour (fields above the
// first value at 255 changed), met in turn so that their shared record is
// made by one word, taken by another, and met again in sets and lists.
TEST_F(PaletteTest, SixteenBitWordsOfOneScaledColourMapAsThePlainRules) {
  for (int step : {1, 4}) {
    std::vector<uint8_t> frame = scenes::DrawFrame("gradients", 0);
    oracle::Frame plain = {frame.data(), 0};
    std::mt19937 colours(11);
    for (int y = 0; y < 272; y += 3) {
      uint16_t* row = reinterpret_cast<uint16_t*>(frame.data() + 2 * 512 * y);
      for (int x = 0; x + 4 * step <= 480; x += 8 * step) {
        uint16_t g = static_cast<uint16_t>(colours() % 40), b = static_cast<uint16_t>(colours() % 32);
        const uint16_t group[4] = {static_cast<uint16_t>(31 | g << 5 | b << 11),
                                   static_cast<uint16_t>(30 | g << 5 | b << 11),
                                   static_cast<uint16_t>(31 | 63 << 5 | 31 << 11),
                                   static_cast<uint16_t>(30 | 62 << 5 | 30 << 11)};
        for (int n = 0; n < 4; ++n) row[x + n * step] = group[n];
      }
    }
    oracle::Random random(step);
    uint8_t table[768];
    int32_t built = 0;
    int level = BuildBothTables(frame, 0, step, random, table, &built);
    ASSERT_EQ(built, 1);
    ASSERT_LT(level, 248) << "the top values of a field scale to 255 together";
    BeginFrameMapping();
    ASSERT_NO_FATAL_FAILURE(MapRowsAsThePlainRules(plain, level, step, table, random));
  }
}
}  // namespace
