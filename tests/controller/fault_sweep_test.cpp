// Faults of the memory stick swept over every file call of a capture
// session (over every write for the faults that only writes meet): the
// capture thread's start-up with the file-presence probes of Overwrite NO,
// a screenshot, a recording of three frames, and one of a single frame
// whose number is taken past an earlier video. One run per call and kind of
// fault; after each, the memory stick and the capture thread are checked,
// the stick is put back and the next captures must work.
#include <dirent.h>

#include <map>

#include "tests/controller/controller_fixture.h"

namespace controller_test {
namespace {

using kernel_sim::FileFault;

const char kConfig[] = "Overwrite = NO\r\nVideoAdvancedMode = QUARTER_SIZE\r\n";
const char kOldContent[] = "old";
const int kFrames = 3;

// Every file below a folder, by path relative to it, with its bytes.
void ListFiles(const std::string& root, const std::string& relative,
               std::map<std::string, std::vector<uint8_t>>* files) {
  DIR* folder = opendir((root + "/" + relative).c_str());
  if (folder == nullptr) return;
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = relative.empty() ? name : relative + "/" + name;
    struct stat info;
    if (stat((root + "/" + path).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      ListFiles(root, path, files);
    } else {
      (*files)[path] = ReadBytes(root + "/" + path);
    }
  }
  closedir(folder);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsPrefix(const std::vector<uint8_t>& part, const std::vector<uint8_t>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

struct FaultKind {
  const char* name;
  FileFault::Kind kind;
  int shortBytes;
};

const FaultKind kFaultKinds[] = {
    {"FailedCall", FileFault::kFailCall, 0},
    {"ShortWrite", FileFault::kShortWrite, 1},
    {"StickFull", FileFault::kStickFull, 0},
    {"StickPulled", FileFault::kPullStick, 0},
};

void PrintTo(const FaultKind& kind, std::ostream* out) { *out << kind.name; }

class FaultSweepTest : public ControllerTest, public ::testing::WithParamInterface<FaultKind> {
 protected:
  void PrepareStick() {
    WriteConfig(kConfig);
    mkdir(Path("psp").c_str(), 0777);
    mkdir(Path("psp/photo").c_str(), 0777);
    mkdir(Path("psp/photo/Quindarel").c_str(), 0777);
    WriteFile(Photo("screen1.bmp"), kOldContent);
    WriteFile(Video("video1.gif"), kOldContent);
    WriteFile(Video("video3.gif"), kOldContent);
  }

  // A capture starts from the same picture every time, so that every
  // complete screenshot holds the same bytes.
  void Hold(const char* buttons) {
    ShowTestScene(3);
    Press(std::string("0 ") + buttons + "\n1 0");
    CaptureLoopIteration();
  }

  // The session the faults are swept over. The file calls made by the end
  // of each part go into `ends`: start-up, screenshot, the two videos.
  void RunSession(std::vector<int>* ends) {
    StartCaptureThread();
    ends->push_back(kernel_sim::FileCallCount());
    Hold("NOTE");
    ends->push_back(kernel_sim::FileCallCount());
    Hold("NOTE+LTRIGGER+RTRIGGER");  // opens the video and writes frame 1
    for (int i = 1; i < kFrames; ++i) CaptureLoopIteration();
    // The controller records exactly while a video file is open.
    EXPECT_EQ(Recording(), VideoFile != 0);
    Hold("NOTE");  // stops the recording, or takes a screenshot if it ended
    Hold("NOTE+LTRIGGER+RTRIGGER");  // video2 was taken: the next is video4
    Hold("NOTE");
    ends->push_back(kernel_sim::FileCallCount());
  }

  // After the stick is back: a screenshot and a one-frame video. Gives the
  // names they were written under.
  void RunNextCaptures(std::string* screenshot, std::string* video) {
    Hold("NOTE");
    *screenshot = CaptureController.path;
    Hold("NOTE+LTRIGGER+RTRIGGER");
    *video = CaptureController.path;
    Hold("NOTE");
  }

  std::string HostName(const std::string& pspPath) {
    return kernel_sim::HostPath(pspPath.c_str()).substr(root_.size() + 1);
  }
};

struct SweepTally {
  int points[3] = {};         // in the start-up, the screenshot, the videos
  int lostFrames = 0;         // sessions whose videos hold fewer frames
  int withoutScreenshot = 0;  // sessions whose screenshot was refused or removed
  int leftIncomplete = 0;     // files a pulled stick left unfinished
};

TEST_P(FaultSweepTest, EveryFileCallOfASession) {
  const FaultKind& kind = GetParam();
  // The fault-free session: its calls and its screenshot's bytes.
  PrepareStick();
  kernel_sim::SetFileFault(FileFault());
  std::vector<int> ends;
  RunSession(&ends);
  const std::vector<const char*> calls = kernel_sim::FileCallLog();
  std::map<std::string, std::vector<uint8_t>> reference;
  ListFiles(root_, "", &reference);
  const std::vector<uint8_t> picture = reference["psp/photo/screen2.bmp"];
  ASSERT_EQ(picture.size(), kScreenshotBytes);
  ASSERT_EQ(DecodeGif(Video("video2.gif"), 120, 68), kFrames);
  ASSERT_EQ(DecodeGif(Video("video4.gif"), 120, 68), 1);
  int writes = 0;
  for (const char* call : calls) writes += std::string(call) == "sceIoWrite";
  ASSERT_GT(writes, 150);

  SweepTally tally;
  for (size_t call = 0; call < calls.size(); ++call) {
    bool writesOnly = kind.kind == FileFault::kShortWrite || kind.kind == FileFault::kStickFull;
    if (writesOnly && std::string(calls[call]) != "sceIoWrite") continue;
    std::string where = std::string(kind.name) + " at call " + std::to_string(call) + " (" +
                        calls[call] + ")";
    SCOPED_TRACE(where);
    TearDown();
    SetUp();
    PrepareStick();
    FileFault fault;
    fault.kind = kind.kind;
    fault.call = static_cast<int>(call);
    fault.shortBytes = kind.shortBytes;
    kernel_sim::SetFileFault(fault);
    std::vector<int> unused;
    RunSession(&unused);
    ASSERT_TRUE(kernel_sim::FileFaultStruck());
    ++tally.points[call < size_t(ends[0]) ? 0 : call < size_t(ends[1]) ? 1 : 2];
    const bool pulled = kind.kind == FileFault::kPullStick;
    // Without its configuration the module runs with the defaults, which
    // replace files of the same name.
    const bool replaces = CaptureSettings.Overwrite != 0;
    const int width = 480 / CaptureSettings.VideoAdvancedMode;
    const int height = 272 / CaptureSettings.VideoAdvancedMode;

    // The capture thread is idle again and holds no handle.
    EXPECT_FALSE(Recording());
    EXPECT_EQ(VideoFile, 0);
    EXPECT_EQ(kernel_sim::OpenFileCount(), 0);

    std::map<std::string, std::vector<uint8_t>> files;
    ListFiles(root_, "", &files);
    if (kind.kind == FileFault::kShortWrite) {
      // A write that falls short goes on with the rest: nothing differs.
      EXPECT_TRUE(files == reference) << "the stick differs from the fault-free session";
    }
    const std::vector<uint8_t> old(kOldContent, kOldContent + 3);
    int frames = 0, pictures = 0;
    EXPECT_EQ(files["vt/kd/capture.ini"], std::vector<uint8_t>(kConfig, kConfig + sizeof(kConfig) - 1));
    for (const auto& [name, bytes] : files) {
      if (name == "vt/kd/capture.ini" || bytes == old) continue;
      if (EndsWith(name, ".bmp")) {
        pictures += bytes == picture;
        if (bytes != picture) {
          EXPECT_TRUE(pulled && IsPrefix(bytes, picture)) << name << " is a broken picture";
          ++tally.leftIncomplete;
        }
      } else if (EndsWith(name, ".gif")) {
        int decoded = DecodeGif(root_ + "/" + name, width, height);
        if (decoded < 0) {
          EXPECT_TRUE(pulled) << name << " does not decode";
          ++tally.leftIncomplete;
        }
        EXPECT_LE(decoded, kFrames) << name;
        frames += decoded > 0 ? decoded : 0;
      } else {
        ADD_FAILURE() << "unexpected file " << name;
      }
    }
    if (!replaces) {
      EXPECT_EQ(files["psp/photo/screen1.bmp"], old) << "an earlier screenshot was replaced";
      EXPECT_EQ(files["psp/photo/Quindarel/video1.gif"], old) << "an earlier video was replaced";
      EXPECT_EQ(files["psp/photo/Quindarel/video3.gif"], old) << "an earlier video was replaced";
    }
    tally.lostFrames += frames < kFrames + 1;
    tally.withoutScreenshot += pictures == 0;

    // The stick is back: the next screenshot and video are whole.
    kernel_sim::ReinsertStick();
    kernel_sim::SetWriteLimit(-1);
    kernel_sim::SetFileFault(FileFault());
    std::string screenshot, video;
    RunNextCaptures(&screenshot, &video);
    EXPECT_EQ(ReadBytes(root_ + "/" + HostName(screenshot)), picture) << screenshot;
    EXPECT_EQ(DecodeGif(root_ + "/" + HostName(video), width, height), 1) << video;
    EXPECT_FALSE(Recording());
    EXPECT_EQ(kernel_sim::OpenFileCount(), 0);
    if (HasFailure()) return;
  }
  printf("%s: %d fault points (start-up %d, screenshot %d, videos %d); sessions that lost video "
         "frames %d, without their screenshot %d; files a pulled stick left unfinished %d\n",
         kind.name, tally.points[0] + tally.points[1] + tally.points[2], tally.points[0],
         tally.points[1], tally.points[2], tally.lostFrames, tally.withoutScreenshot,
         tally.leftIncomplete);
  RecordProperty("fault_points", tally.points[0] + tally.points[1] + tally.points[2]);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultSweepTest, ::testing::ValuesIn(kFaultKinds),
                         [](const ::testing::TestParamInfo<FaultKind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace controller_test
