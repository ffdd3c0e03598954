// capture-sim as its users run it: the built program, its output, its exit
// code and the memory stick it leaves behind. Also the timeline reader.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tests/controller/controller_fixture.h"

namespace controller_test {
namespace {

// Runs the built capture-sim through the shell and judges it from outside: exit code, captured
// output and the files it leaves. Each fixture test gets a fresh work folder with the memory stick
// as a subfolder; inputs and captured output sit beside the stick, so a listing of the stick shows
// just what the program wrote there. Run starts the program and waits for it, and the checks read
// the files afterwards. The ButtonTimeline tests at the end start no process and call the parser
// directly.
struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class CaptureSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = MakeTempFolder();
    // An empty name would turn the stick path into /ms at the root of the file system, so the test
    // stops here.
    ASSERT_FALSE(work_.empty());
    ms_ = work_ + "/ms";
    mkdir(ms_.c_str(), 0777);
  }
  void TearDown() override { RemoveFolder(work_); }

  // The arguments go to the shell unquoted, so paths in them must hold no blanks or shell
  // characters; the temporary folder names have none. Each call overwrites the two output files of
  // the previous one.
  RunResult Run(const std::string& arguments) {
    std::string outPath = work_ + "/out.txt", errPath = work_ + "/err.txt";
    std::string command = std::string(CAPTURE_SIM_PATH) + " " + arguments + " >" + outPath +
                          " 2>" + errPath;
    int status = system(command.c_str());
    RunResult result;
    // system returns a wait status, not the exit code itself, so the code has to be extracted. A
    // status without a normal exit becomes -1, which no test expects.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::vector<uint8_t> out = ReadBytes(outPath), err = ReadBytes(errPath);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
  }

  // Every file below the memory stick, with its size, one per line.
  std::string Listing() {
    // find prints paths relative to the stick, so an untouched stick gives exactly ".\n". Sorting
    // removes the dependence on directory order, and the result goes to the parent folder so that
    // the listing does not contain itself.
    std::string command = "cd '" + ms_ + "' && find . | sort > ../listing.txt";
    // No listing can equal "?", so a failed command also fails the caller's comparison.
    if (system(command.c_str()) != 0) return "?";
    std::vector<uint8_t> bytes = ReadBytes(work_ + "/listing.txt");
    return std::string(bytes.begin(), bytes.end());
  }

  std::string work_;
  std::string ms_;
};

TEST_F(CaptureSimTest, BadInputsExitWithTwoAndWriteNothing) {
  mkdir((work_ + "/frames").c_str(), 0777);
  mkdir((work_ + "/empty").c_str(), 0777);
  WriteFile(work_ + "/frames/a.bmp", "BM not really a picture");
  mkdir((work_ + "/raw").c_str(), 0777);
  // 1,000 bytes are far short of a raw frame; even at two bytes a pixel one takes 512 x 272 x 2 =
  // 278,528.
  WriteFile(work_ + "/raw/frame0", std::string(1000, '\0'));
  WriteFile(work_ + "/bad_line.txt", "100 NOTE\n\nlater NOTE\n");
  WriteFile(work_ + "/bad_name.txt", "# comment\n100 NOTE+SHOULDER\n");
  WriteFile(work_ + "/backwards.txt", "100 NOTE\n50 0\n");
  // Bytes that would move the cursor or clear the terminal are quoted escaped.
  WriteFile(work_ + "/raw_bytes.txt", "100 NOTE\x1b[2J\xff\r\n");
  struct Case {
    std::string arguments;
    std::string message;  // part of the one-line error
  };
  // Messages are matched as substrings, so a row quotes just the part that identifies its error.
  // The number after a timeline's file name is the line, counted from 1 with comments and blank
  // lines included.
  const Case cases[] = {
      {"--ms " + work_ + "/nowhere", work_ + "/nowhere: memory stick folder does not exist"},
      {"--ms " + ms_ + " --frames " + work_ + "/missing", work_ + "/missing: frame folder"},
      {"--ms " + ms_ + " --frames " + work_ + "/empty", "no frame files"},
      {"--ms " + ms_ + " --frames " + work_ + "/frames", work_ + "/frames/a.bmp: "},
      {"--ms " + ms_ + " --frames " + work_ + "/raw", work_ + "/raw/frame0: a raw frame"},
      {"--ms " + ms_ + " --buttons " + work_ + "/bad_line.txt", work_ + "/bad_line.txt:3: "},
      {"--ms " + ms_ + " --buttons " + work_ + "/bad_name.txt", work_ + "/bad_name.txt:2: "},
      {"--ms " + ms_ + " --buttons " + work_ + "/backwards.txt", "backwards.txt:2: time goes back"},
      {"--ms " + ms_ + " --buttons " + work_ + "/none.txt", work_ + "/none.txt: cannot read"},
      {"--ms " + ms_ + " --buttons " + work_ + "/raw_bytes.txt", ":1: bad buttons: \"100 NOTE\\x1B[2J\\xFF\""},
      {"--ms " + ms_ + " --engine nosuch", "engine 'nosuch'"},
      {"--ms " + ms_ + " --format 4", "bad value '4' for --format"},
      {"--ms " + ms_ + " --until soon", "bad value 'soon' for --until"},
      {"--frames x", "--ms DIR is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    RunResult result = Run(c.arguments);
    EXPECT_EQ(result.exitCode, 2);
    // rfind with start position 0 can match only at index 0, which makes this a test for the
    // prefix.
    EXPECT_EQ(result.err.rfind("capture-sim: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    // The rows share one stick, so a file left by any earlier row would show up here as well.
    EXPECT_EQ(Listing(), ".\n");
  }
}

TEST_F(CaptureSimTest, TimelineTakesAScreenshotAndAVideo) {
  // Three presses in three notations: a short name, full names joined by plus, and a hexadecimal
  // mask that is NOTE again. They take a screenshot, start a video and stop it.
  WriteFile(work_ + "/buttons.txt",
            "200 NOTE\n300 0\n"
            "500 PSP_CTRL_NOTE+PSP_CTRL_RTRIGGER\n600 0\n"
            "1500 0x800000\n1600 0\n");
  RunResult result = Run("--ms " + ms_ + " --buttons " + work_ + "/buttons.txt --until 2000");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The video: frames from the release at 610 ms to the stop seen at 1510 ms,
  // one every 100 ms.
  const uint64_t videoBytes = kGifFileOverhead + 9 * GifFrameBytes(2);
  // Frames fall at 610, 710 and so on to 1410 ms, nine in all, so the video has 33 + 9 x 38,269 =
  // 344,454 bytes. The whole output is compared, so one extra line or changed word fails the test.
  EXPECT_EQ(result.out,
            "seed 1128353876\n"
            "written ms0:/psp/photo/screen1.bmp 391734 bytes at 200 ms\n"
            "written ms0:/psp/photo/Quindarel/video1.gif " + std::to_string(videoBytes) +
                " bytes at 1510 ms\n"
            "stopped at 2000 ms\n");
  EXPECT_EQ(result.err, "");
  // 54 header bytes and 480 x 272 pixels of 3 bytes make 391,734.
  EXPECT_EQ(FileSize(ms_ + "/psp/photo/screen1.bmp"), static_cast<long long>(kScreenshotBytes));
  EXPECT_EQ(DecodeGif(ms_ + "/psp/photo/Quindarel/video1.gif", 240, 136), 9);
}

TEST_F(CaptureSimTest, SameSeedSameBytesOtherSeedOtherPalette) {
  WriteFile(work_ + "/buttons.txt", "100 NOTE+RTRIGGER\n150 0\n");
  // The buttons are released at 150 ms and nothing is pressed afterwards, so the run ends at 450
  // ms with the video still being recorded.
  std::string common = " --buttons " + work_ + "/buttons.txt --until 450";
  std::vector<std::vector<uint8_t>> videos;
  for (const char* seed : {"7", "7", "8"}) {
    // Emptying the stick gives each run the same starting state and the same file name,
    // video1.gif.
    RemoveFolder(ms_);
    mkdir(ms_.c_str(), 0777);
    RunResult result = Run("--ms " + ms_ + " --seed " + seed + common);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.rfind(std::string("seed ") + seed + "\n", 0), 0u) << result.out;
    // Still recording at the stop: the file is reported open.
    EXPECT_NE(result.out.find("still open: 1 file(s)\n"), std::string::npos) << result.out;
    videos.push_back(ReadBytes(ms_ + "/psp/photo/Quindarel/video1.gif"));
  }
  // ReadBytes returns an empty vector for a missing file, and two missing videos would compare
  // equal below.
  ASSERT_GT(videos[0].size(), 1000u);
  EXPECT_TRUE(videos[0] == videos[1]);
  EXPECT_FALSE(videos[0] == videos[2]);
}

// A BMP of one colour, 480 x 272, stored bottom-up.
std::string SolidBmp(uint8_t red, uint8_t green, uint8_t blue) {
  const uint32_t kPixelBytes = 480 * 272 * 3;
  std::string bmp = "BM";
  // BMP numbers are stored low byte first: 54 becomes 36 00 00 00 in hexadecimal.
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    bmp.push_back(static_cast<char>(v));
    bmp.push_back(static_cast<char>(v >> 8));
  };
  put32(54 + kPixelBytes);
  put32(0);
  put32(54);
  put32(40);
  put32(480);
  // A positive height is what marks the rows as stored bottom-up.
  put32(272);
  put16(1);
  put16(24);
  // Six zero fields complete the header: 2 + 12 + 12 + 4 + 24 = 54 bytes, the pixel offset written
  // above.
  for (int i = 0; i < 6; ++i) put32(0);
  // A row takes 480 x 3 = 1,440 bytes, already a multiple of four, so no row padding is needed.
  for (uint32_t i = 0; i < 480 * 272; ++i) {
    bmp.push_back(static_cast<char>(blue));
    bmp.push_back(static_cast<char>(green));
    bmp.push_back(static_cast<char>(red));
  }
  return bmp;
}

TEST_F(CaptureSimTest, FramesFromFilesAreShownInNameOrderAndTheLastIsHeld) {
  std::string frames = work_ + "/frames";
  mkdir(frames.c_str(), 0777);
  WriteFile(frames + "/00.bmp", SolidBmp(255, 0, 0));
  WriteFile(frames + "/01.bmp", SolidBmp(0, 0, 255));
  // The first press falls while the red picture is up. The second comes at 350 ms, when the blue
  // one, the last file, must still be showing.
  WriteFile(work_ + "/buttons.txt", "50 NOTE\n60 0\n350 NOTE\n360 0\n");
  RunResult result = Run("--ms " + ms_ + " --frames " + frames + " --buttons " + work_ +
                         "/buttons.txt --until 500");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  struct Case {
    const char* file;
    uint8_t blue, green, red;
  };
  // The colours are in file order, blue first: 0, 0, 255 is red.
  const Case cases[] = {{"screen1.bmp", 0, 0, 255}, {"screen2.bmp", 255, 0, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bmp = ReadBytes(ms_ + "/psp/photo/" + c.file);
    ASSERT_EQ(bmp.size(), kScreenshotBytes) << c.file;
    EXPECT_EQ(bmp[54], c.blue) << c.file;
    EXPECT_EQ(bmp[55], c.green) << c.file;
    EXPECT_EQ(bmp[56], c.red) << c.file;
    // The last byte of the file is the red value of the last pixel, so the colour is checked at
    // both ends of the picture.
    EXPECT_EQ(bmp[kScreenshotBytes - 1], c.red) << c.file;
  }
}

TEST_F(CaptureSimTest, RawFramesUseTheChosenPixelFormat) {
  std::string frames = work_ + "/raw";
  mkdir(frames.c_str(), 0777);
  // Rows are 512 pixels apart in memory although 480 are visible, so the file holds 512 x 272
  // pixels of two bytes.
  WriteFile(frames + "/frame", std::string(512 * 272 * 2, '\xFF'));  // format 0: 0xFFFF
  WriteFile(work_ + "/buttons.txt", "0 NOTE\n50 0\n");
  RunResult result = Run("--ms " + ms_ + " --format 0 --frames " + frames + " --buttons " +
                         work_ + "/buttons.txt --until 100");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<uint8_t> bmp = ReadBytes(ms_ + "/psp/photo/screen1.bmp");
  ASSERT_EQ(bmp.size(), kScreenshotBytes);
  // 0xFFFF splits into 5, 6 and 5 bits. Shifted up to eight bits, 31 gives 248 and 63 gives 252;
  // the low bits stay zero, so white does not reach 255.
  EXPECT_EQ(std::vector<uint8_t>(bmp.begin() + 54, bmp.begin() + 57),
            std::vector<uint8_t>({248, 252, 248}));
}

TEST_F(CaptureSimTest, StatsReportThreadsAndSleeps) {
  // A single press gives a single capture, hence one suspension and one resumption in the
  // statistics.
  WriteFile(work_ + "/buttons.txt", "100 NOTE\n110 0\n");
  RunResult result = Run("--ms " + ms_ + " --buttons " + work_ + "/buttons.txt --until 300 --stats");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The application thread starts after the snapshot and is held once.
  EXPECT_NE(result.out.find(", 1 suspensions, 1 resumptions\n"), std::string::npos) << result.out;
}

TEST(ButtonTimeline, ReadsMasksAndNames) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t buttons;
  };
  // Numbers are hexadecimal with or without 0x. Names are combined by OR, so HOME twice stays
  // 0x10000. Names are case-sensitive, an empty part beside a plus is refused, and nine
  // hexadecimal digits do not fit the 32-bit mask.
  const Case cases[] = {
      {"0", true, 0},
      {"0x800200", true, 0x800200},
      {"800200", true, 0x800200},
      {"NOTE", true, 0x800000},
      {"PSP_CTRL_NOTE + PSP_CTRL_LTRIGGER+RTRIGGER", true, 0x800300},
      {"HOME+HOME", true, 0x10000},
      {"WLAN_UP", true, 0x40000},
      {"NOTEX", false, 0},
      {"NOTE+", false, 0},
      {"+NOTE", false, 0},
      {"note", false, 0},
      {"0x123456789", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t buttons = 0;
    EXPECT_EQ(capture_sim::ParseButtons(c.text, &buttons), c.ok) << c.text;
    // The value is compared on success only; the test promises nothing about it after a refusal.
    if (c.ok) EXPECT_EQ(buttons, c.buttons) << c.text;
  }
}

TEST(ButtonTimeline, HoldsEachChangeUntilTheNext) {
  capture_sim::ButtonTimeline timeline;
  std::string error;
  // Two lines may carry the same time, and the later one wins: at 100 ms the result is 0x800200,
  // not NOTE alone.
  ASSERT_TRUE(timeline.Parse("# start\n100 NOTE\n\n100 NOTE+RTRIGGER\n250 0\n", "t", &error))
      << error;
  // The pairs sit on both sides of each change. Before the first line nothing is held, and the
  // last line stays in force without end.
  const std::pair<uint64_t, uint32_t> expected[] = {
      {0, 0}, {99, 0}, {100, 0x800200}, {249, 0x800200}, {250, 0}, {100000, 0}};
  for (const auto& e : expected) EXPECT_EQ(timeline.ButtonsAt(e.first), e.second) << e.first;
}

}  // namespace
}  // namespace controller_test
