// The code packer: bit order, sub-block boundaries, what reaches the file.
#include <vector>

#include "module/video/code_packer.h"
#include "platform/psp_kernel.h"
#include "tests/module/support.h"

namespace {

using module_test::Hex;
using module_test::ModuleTest;
using module_test::ReadFile;

// Checks the bytes that the packer puts into a file on the simulated memory stick. The packer's
// state is a global that outlives a file, so a test resets it, sends codes, flushes, and then
// takes the file's bytes through Written. Short streams have their bytes spelled out, the long
// stream is compared with plain bit packing done in the test, and the run and row writers are
// compared with the same codes sent one by one through WriteCode.
class CodePackerTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    file_ = sceIoOpen("ms0:/codes", kIoWriteOnly | kIoCreate | kIoTruncate, 0777);
    ASSERT_GT(file_, 0);
    ResetCodePacker();
  }
  // Closing first completes the file for reading, and reopening with truncation gives later writes
  // an empty one. The packer's pending bits are not touched, so a test may look before it flushes
  // and then flush into the new file.
  std::vector<uint8_t> Written() {
    sceIoClose(file_);
    std::vector<uint8_t> bytes = ReadFile(stick + "/codes");
    file_ = sceIoOpen("ms0:/codes", kIoWriteOnly | kIoCreate | kIoTruncate, 0777);
    return bytes;
  }
  void Codes(int count) {
    for (int i = 0; i < count; ++i) WriteCode(file_, i & 0x1FF, 9);
  }
  int file_ = 0;
};

// Codes go in lowest bit first, behind a count of the data bytes. For 3, 0, 1 at width 2 the data
// byte is 3 + (0 << 2) + (1 << 4) = 0x13, after the count 01. A width of 0 adds no bits, so the
// flush has nothing to write.
TEST_F(CodePackerTest, SmallStreams) {
  const struct {
    std::vector<int> codes;
    int width;
    const char* bytes;
  } cases[] = {
      {{256, 5, 7, 257}, 9, "05 00 0B 1C 08 08"},
      {{256}, 9, "02 00 01"},
      {{}, 9, ""},
      {{1, 1}, 0, ""},
      {{3, 0, 1}, 2, "01 13"},
      {{0x1234567}, 28, "04 67 45 23 01"},
  };
  for (const auto& c : cases) {
    ResetCodePacker();
    for (int code : c.codes) WriteCode(file_, code, c.width);
    FlushCodePacker(file_);
    std::vector<uint8_t> bytes = Written();
    EXPECT_EQ(Hex(bytes.data(), bytes.size()), c.bytes) << "width " << c.width;
  }
}

TEST_F(CodePackerTest, FullSubBlockIsWrittenWhenTheNextByteBegins) {
  Codes(226);  // 2,034 bits: 255 data bytes begun, the last with 2 bits
  EXPECT_TRUE(Written().empty());
  FlushCodePacker(file_);
  std::vector<uint8_t> bytes = Written();
  ASSERT_EQ(bytes.size(), 256u);
  EXPECT_EQ(bytes[0], 255);

  // 227 codes are 2,043 bits, three more than the 2,040 of a full sub-block, so the last code
  // begins a 256th data byte and pushes the full block out without a flush.
  ResetCodePacker();
  Codes(227);
  bytes = Written();
  ASSERT_EQ(bytes.size(), 256u) << "the 227th code writes the full sub-block";
  EXPECT_EQ(CodePacker.buffer[0], 1) << "and begins a new one";
}

TEST_F(CodePackerTest, LongStreamMatchesPlainBitPacking) {
  // 272 rows of 480 codes with 4 clear codes per row, plus one end code: 272 * 484 + 1 = 131649.
  const int count = 131649;  // one step-1 frame
  std::vector<uint8_t> data((count * 9 + 7) / 8, 0);
  for (int i = 0, bit = 0; i < count; ++i)
    for (int j = 0; j < 9; ++j, ++bit)
      if (((i * 7919) & 0x1FF) >> j & 1) data[bit / 8] |= static_cast<uint8_t>(1 << (bit % 8));
  std::vector<uint8_t> expected;
  for (size_t at = 0; at < data.size(); at += 255) {
    size_t n = std::min<size_t>(255, data.size() - at);
    expected.push_back(static_cast<uint8_t>(n));
    expected.insert(expected.end(), data.begin() + at, data.begin() + at + n);
  }
  // 7919 is odd, so the low nine bits run through all 512 values in every 512 codes.
  for (int i = 0; i < count; ++i) WriteCode(file_, (i * 7919) & 0x1FF, 9);
  FlushCodePacker(file_);
  std::vector<uint8_t> bytes = Written();
  EXPECT_EQ(data.size(), 148106u);
  EXPECT_EQ(bytes, expected);
}

TEST_F(CodePackerTest, FlushRightAfterResetWritesNothing) {
  FlushCodePacker(file_);
  EXPECT_TRUE(Written().empty());
}

// Runs of nine-bit codes give the bytes of one WriteCode per code, from every bit offset and across sub-block boundaries.
TEST_F(CodePackerTest, RunsOfNineBitCodesAsOneCodeAtATime) {
  std::vector<uint8_t> codes(300);
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>(i * 37 + 11);
  // With nine bits per code, the start offset is this count modulo 8. 220 to 227 give all eight
  // offsets and lie on both sides of the point where the first sub-block fills.
  for (int before : {0, 1, 3, 7, 220, 221, 222, 223, 224, 225, 226, 227, 450}) {
    for (int run : {0, 1, 5, 128, 300}) {
      ResetCodePacker();
      for (int i = 0; i < before; ++i) WriteCode(file_, i & 0x1FF, 9);
      WriteCode(file_, 256, 9);
      for (int i = 0; i < run; ++i) WriteCode(file_, codes[i], 9);
      FlushCodePacker(file_);
      std::vector<uint8_t> one = Written();
      ResetCodePacker();
      for (int i = 0; i < before; ++i) WriteCode(file_, i & 0x1FF, 9);
      WriteNineBitCodes(file_, 256, codes.data(), run);
      FlushCodePacker(file_);
      EXPECT_EQ(Written(), one) << before << " codes, then a run of " << run;
    }
  }
}

// Rows of codes, a clear code before every run, as the frame writer sends
// them: two rows in a row (the codes a row leaves over wait for the next),
// then the end code, from every bit offset and over many sub-blocks.
TEST_F(CodePackerTest, RowsOfCodesAsOneCodeAtATime) {
  // One more than the longest row, because the second row starts one code later.
  std::vector<uint8_t> codes(481);
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>(i * 73 + 5);
  const struct {
    int count, runLength;
  } rows[] = {{480, 128}, {240, 64}, {120, 32}, {13, 3}, {1, 128}};
  for (int before = 0; before < 18; ++before) {
    for (const auto& row : rows) {
      ResetCodePacker();
      for (int i = 0; i < before; ++i) WriteCode(file_, i & 0x1FF, 9);
      for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < row.count; ++i) {
          if (i % row.runLength == 0) WriteCode(file_, 256, 9);
          WriteCode(file_, codes[i + pass], 9);
        }
      }
      WriteCode(file_, 257, 9);
      FlushCodePacker(file_);
      std::vector<uint8_t> one = Written();
      ResetCodePacker();
      for (int i = 0; i < before; ++i) WriteCode(file_, i & 0x1FF, 9);
      WriteRowOfCodes(file_, codes.data(), row.count, row.runLength);
      WriteRowOfCodes(file_, codes.data() + 1, row.count, row.runLength);
      WriteCode(file_, 257, 9);
      FlushCodePacker(file_);
      EXPECT_EQ(Written(), one) << before << " codes, then rows of " << row.count;
    }
  }
}

}  // namespace
