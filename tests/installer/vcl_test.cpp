// The window library's own rules: titles, error box texts, run-time error
// texts, the form description syntax and the file stream's copy.
#include <gtest/gtest.h>

#include "platform/vcl.h"
#include "tests/installer/sim.h"

namespace {

// The first letter keeps its case and only the rest is lowered: CAPTURE gives Capture, but iNSTALL
// gives install. Dots in folder names do not count, and a bare drive prefix such as D: is cut off
// like a folder.
TEST(VclTest, TitleIsTheFileNameUpToItsFirstDotInLowerCase) {
  const struct {
    const char* exe;
    const char* title;
  } cases[] = {
      {"C:\\Installer\\Project1.exe", "Project1"},
      {"C:\\Downloads\\CAPTURE.INSTALLER.EXE", "Capture"},
      {"E:\\my.folder\\iNSTALL", "install"},
      {"D:SETUP.exe", "Setup"},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultTitle(c.exe), c.title) << c.exe;
}

// A closing backslash gets a full stop as well, while a closing bracket, an exclamation mark and
// an empty message are left as they are.
TEST(VclTest, ErrorBoxAddsAFullStopAfterLettersAndDigits) {
  const struct {
    const char* message;
    const char* text;
  } cases[] = {
      {"Stream write error", "Stream write error."},
      {"I/O error 19", "I/O error 19."},
      {"Cannot create file E:\\vt\\kd\\", "Cannot create file E:\\vt\\kd\\."},
      {"Already a sentence.", "Already a sentence."},
      {"Stop!", "Stop!"},
      {"(x)", "(x)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorBoxText(c.message), c.text) << c.message;
}

// Codes without a text of their own, here 19 and 112, fall back to the number. The function and
// the exception class have to agree on each code.
TEST(VclTest, InOutErrorTextsByCode) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {2, "File not found"},          {3, "Invalid filename"}, {4, "Too many open files"},
      {5, "File access denied"},      {100, "Read beyond end of file"}, {101, "Disk full"},
      {106, "Invalid numeric input"}, {19, "I/O error 19"},    {112, "I/O error 112"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InOutErrorMessage(c.code), c.text) << c.code;
    EXPECT_EQ(EInOutError(c.code).Message(), c.text) << c.code;
  }
}

TEST(VclTest, FormDescriptionSyntax) {
  TDfmObject o = ParseFormDescription(
      "object F: TForm1\n"
      "  Caption = 'It''s ' +\n    'two'#39's'#13#10\n"
      "  Font.Style = [fsBold, fsItalic]\n"
      "  Left = -4\n"
      "  object T: TTimer\n    Enabled = False\n  end\n"
      "end\n");
  EXPECT_EQ(o.Name, "F");
  EXPECT_EQ(o.ClassName, "TForm1");
  // A doubled quote stands for one quote, #39, #13 and #10 are character codes, and the plus sign
  // carries the string on to the next line.
  EXPECT_EQ(o.Find("Caption")->Text, "It's two's\r\n");
  EXPECT_EQ(o.Find("Font.Style")->Items, (std::vector<String>{"fsBold", "fsItalic"}));
  EXPECT_EQ(o.Find("Left")->Integer, -4);
  ASSERT_NE(o.FindChild("T"), nullptr);
  EXPECT_EQ(o.FindChild("T")->Find("Enabled")->Text, "False");

  // In order: a string left open, a property without a value, a missing end and one end too many.
  const char* const broken[] = {
      "object F: TForm1\n  Caption = 'open\nend\n",
      "object F: TForm1\n  Left = \nend\n",
      "object F: TForm1\n",
      "object F: TForm1\nend\nend\n",
  };
  for (const char* text : broken) EXPECT_THROW(ParseFormDescription(text), Exception) << text;
}

TEST(VclTest, FileStreamCopiesExactlyOrRaises) {
  Computer computer;
  computer.AddDrive('E', DRIVE_REMOVABLE);
  WriteFile("E:\\in.bin", "0123456789");
  {
    TFileStream in("E:\\in.bin", fmOpenRead | fmShareDenyWrite);
    TFileStream out("E:\\out.bin", fmCreate);
    // Copying 5 bytes from offset 3 takes "34567" and leaves the source at offset 8, so the second
    // copy of 5 finds only "89".
    in.Seek(3, soFromBeginning);
    EXPECT_EQ(out.CopyFrom(&in, 5), 5);
    EXPECT_THROW(out.CopyFrom(&in, 5), EReadError) << "only 2 bytes left";
    // Others may read the source but not write it while it is open.
    EXPECT_NO_THROW(TFileStream("E:\\in.bin", fmOpenRead | fmShareDenyWrite));
    EXPECT_THROW(TFileStream("E:\\in.bin", fmOpenWrite | fmShareDenyNone), EFOpenError);
  }
  // Only the first five bytes are compared, which leaves open whether the failed copy wrote
  // anything after them.
  EXPECT_EQ(ReadFile("E:\\out.bin").substr(0, 5), "34567");
  // The source still has 10 bytes to give, so a copy of 4 can fail only on the writing side.
  WinSim::SetBytesLeft('E', 2);
  TFileStream in("E:\\in.bin", fmOpenRead | fmShareDenyWrite);
  TFileStream out("E:\\full.bin", fmCreate);
  EXPECT_THROW(out.CopyFrom(&in, 4), EWriteError);
}

}  // namespace
