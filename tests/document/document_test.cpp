// The image document: open, layouts, save formats, filter pipeline, failures.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <jpeglib.h>

#include "document/LumivexDoc.h"
#include "document/filter_call.h"
#include "document/ijl.h"
#include "document/orientation.h"
#include "document/pixel_buffer.h"
#include "document/safe_file.h"
#include "framework/core/standard_ids.h"
#include "kestrova/kestrova.h"
#include "tests/support/recording_services.h"
#include "tests/support/test_images.h"

using namespace testing_support;
using framework::ScopedRecordingServices;

namespace {

// Joins four bytes, lowest first, as bitmap headers store them: 84 07 00 00 (hex) gives 0x784,
// which is 1924. The top byte is cast to unsigned before the shift, because a byte of 0x80 or more
// shifted by 24 does not fit a signed int. There is no bounds check, so callers first assert that
// the file holds the 54 header bytes.
std::uint32_t U32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t U16(const std::vector<unsigned char>& b, size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The size is tested first, so an empty or very short file yields false here and in IsBitmap
// instead of reading past the end. FF D8 is the start-of-image marker that opens a JPEG stream.
bool IsJpeg(const std::vector<unsigned char>& b) {
  return b.size() > 2 && b[0] == 0xFF && b[1] == 0xD8;
}
bool IsBitmap(const std::vector<unsigned char>& b) {
  return b.size() > 2 && b[0] == 'B' && b[1] == 'M';
}

// Each pixel row of a bitmap file, without its pad bytes.
std::vector<unsigned char> BitmapPixels(const std::vector<unsigned char>& b, int width, int height,
                                        int channels) {
  // Rounds the row up to a multiple of four bytes. For 641 pixels of 3 bytes, 1923 + 3 = 1926,
  // divided by 4 is 481, times 4 is 1924, so one pad byte ends each row.
  const size_t stride = (static_cast<size_t>(width) * channels + 3) / 4 * 4;
  std::vector<unsigned char> out;
  // Pixel data begins at byte 54, after the 14-byte file header and the 40-byte info header. The
  // start of a row moves by the padded stride while just width * channels bytes are copied, so two
  // files can be compared whatever their pad bytes hold.
  for (int r = 0; r < height; ++r)
    out.insert(out.end(), b.begin() + 54 + r * stride,
               b.begin() + 54 + r * stride + width * channels);
  return out;
}

// Common ground for most document tests: a recorder in place of the user interface, a scratch
// folder and a fresh document. The application name is set before each test and cleared
// afterwards, so that no later test sees it by accident.
class DocumentTest : public ::testing::Test {
 protected:
  // Application message boxes are captioned with the viewer's name.
  void SetUp() override { framework::AfxSetAppName("Kestrova/App"); }
  void TearDown() override { framework::AfxSetAppName({}); }

  // Declared first, so it is constructed before the folder and the document and destroyed after
  // them. The recorder is thus there for as long as the document is.
  ScopedRecordingServices ui;
  TempDir dir;
  CLumivexDoc doc;
};

TEST(OpenDocument, ANamedPipeIsReportedAtOnceAndNotWaitedOn) {
  ScopedRecordingServices ui;
  TempDir dir;
  const std::string pipe = dir.File("pipe.jpg");
  // Opening a pipe for reading normally blocks until some process opens the other end, and nobody
  // does so here. An open that waited would hang the test rather than fail it; the expected report
  // carries ENODEV, as for something that is not a regular file.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  CLumivexDoc doc;
  EXPECT_FALSE(doc.OnOpenDocument(pipe));
  ASSERT_EQ(ui.open_failures.size(), 1u);
  EXPECT_EQ(ui.open_failures[0], framework::OpenFailureText(pipe, ENODEV));
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(DocumentTest, StartsEmpty) {
  EXPECT_EQ(doc.m_pWorkingBits, nullptr);
  EXPECT_EQ(doc.m_pSourceBits, nullptr);
  // An empty document has a width and height of 1, not 0, so the dimensions do not tell whether
  // there is a picture. The null buffers and the channel count of 0 do.
  EXPECT_EQ(doc.m_nWidth, 1);
  EXPECT_EQ(doc.m_nHeight, 1);
  EXPECT_EQ(doc.m_nChannels, 0);
  EXPECT_FALSE(doc.IsModified());
}

TEST_F(DocumentTest, GreyOpensAsThreeEqualChannels) {
  ASSERT_TRUE(doc.OnOpenDocument(CorpusPath("grey_512x512.jpg")));
  EXPECT_EQ(doc.m_nChannels, 3);
  // The open raised the wait cursor once and lowered it again. The recorder keeps the number of
  // times shown apart from the current depth, so both halves can be checked.
  EXPECT_EQ(ui.wait_cursor_depth, 0);
  EXPECT_EQ(ui.wait_cursor_shown, 1);
  // Samples 263 of the 262144 pixels. As 997 is not a multiple of the width, the samples fall in
  // changing columns. A row is 512 * 3 = 1536 bytes, a multiple of four, so there are no pads and
  // i * 3 is right across row ends.
  for (int i = 0; i < 512 * 512; i += 997) {
    const unsigned char* p = doc.m_pWorkingBits.get() + i * 3;
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[1], p[2]);
  }
  // Saved as JPEG it becomes a three-component YCbCr file with 2 x 2 colour.
  ASSERT_TRUE(doc.OnSaveDocument(dir.File("g.jpg")));
  // Only the parameters of the saved file are read, not its pixels; they are enough to tell how it
  // was encoded.
  IjlRecord p(dir.File("g.jpg"));
  ASSERT_EQ(ijlRead(p.get(), IJL_JFILE_READPARAMS), IJL_OK);
  EXPECT_EQ(p->JPGChannels, 3);
  EXPECT_EQ(p->JPGColor, IJL_YCBCR);
  EXPECT_EQ(p->JPGSubsampling, IJL_411);
}

// The 641-wide picture: stride 1924, pad 1.
class OddStride : public DocumentTest {
 protected:
  // Writes a generated picture whose rows need one pad byte and opens it, which leaves the padded
  // layout the tests start from. An ASSERT_ that fails in SetUp keeps the test body from running.
  // This replaces DocumentTest::SetUp without calling it, so the application name is not set in
  // these tests.
  void SetUp() override {
    pixels_ = Gradient(641, 9, 3);
    ASSERT_EQ(WriteJpeg(dir.File("w641.jpg"), pixels_, 641, 9), IJL_OK);
    ASSERT_TRUE(doc.OnOpenDocument(dir.File("w641.jpg")));
  }
  std::vector<unsigned char> pixels_;
};

TEST_F(OddStride, PaddedAfterOpenPackedAfterFilter) {
  EXPECT_EQ(doc.Stride(), 1924);
  EXPECT_FALSE(doc.IsWorkingPacked());
  // A copy of the padded source, all 17316 bytes, taken before the filter so that the last check
  // can show that filtering did not write to it.
  std::vector<unsigned char> source(doc.m_pSourceBits.get(), doc.m_pSourceBits.get() + 1924 * 9);
  // An intensity of -100 lies below the threshold for filtering, so the pixels stay as they are
  // and the document is not marked modified. The call still rewrites the working image without
  // pads, and that change of layout is what is tested.
  doc.ApplyFilter(-100.0f, 0.0f, 0);
  EXPECT_TRUE(doc.IsWorkingPacked());
  EXPECT_FALSE(doc.IsModified());
  // The same row starts at different places in the two buffers: row 8 at 8 * 1923 = 15384 in the
  // packed working image and at 8 * 1924 = 15392 in the padded source. Code that reads the working
  // image must ask IsWorkingPacked which step applies.
  for (int r = 0; r < 9; ++r) {
    EXPECT_EQ(0, std::memcmp(doc.m_pWorkingBits.get() + r * 1923, &source[r * 1924], 1923)) << r;
  }
  EXPECT_EQ(0, std::memcmp(doc.m_pSourceBits.get(), source.data(), source.size()));
}

TEST_F(OddStride, SavesBeforeAndAfterNoneShowTheSamePicture) {
  ASSERT_TRUE(doc.OnSaveDocument(dir.File("before.bmp")));
  ASSERT_TRUE(doc.OnSaveDocument(dir.File("before.jpg")));
  doc.ApplyFilter(-100.0f, 0.0f, 0);
  ASSERT_TRUE(doc.OnSaveDocument(dir.File("after.bmp")));
  ASSERT_TRUE(doc.OnSaveDocument(dir.File("after.jpg")));
  const auto before = ReadFileBytes(dir.File("before.bmp"));
  const auto after = ReadFileBytes(dir.File("after.bmp"));
  // Both files have 54 header bytes and nine rows of 1924, 17370 in all. The second save starts
  // from packed rows of 1923 bytes and has to put the pad byte back, or the file would come out
  // nine bytes short and its rows would slant.
  ASSERT_EQ(before.size(), 54u + 1924u * 9u);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(U32(after, 34), 1924u * 9u);
  EXPECT_EQ(BitmapPixels(before, 641, 9, 3), BitmapPixels(after, 641, 9, 3));
  // JPEG files have no row pads, so here the whole files must match. They do so only if the
  // encoder is given the right row step for each layout; with a wrong one the rows would drift by
  // a byte each.
  EXPECT_EQ(ReadFileBytes(dir.File("before.jpg")), ReadFileBytes(dir.File("after.jpg")));
}

TEST_F(OddStride, BitmapHeaderFieldsByteForByte) {
  ASSERT_TRUE(doc.SaveBitmap(dir.File("h.bmp")));
  const auto b = ReadFileBytes(dir.File("h.bmp"));
  ASSERT_GE(b.size(), 54u);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  // The whole file size: 17316 bytes of pixels plus 54 of headers, 17370. Offset 34 holds the
  // pixel part alone.
  EXPECT_EQ(U32(b, 2), 1924u * 9 + 54);
  EXPECT_EQ(U16(b, 6), 0);
  EXPECT_EQ(U16(b, 8), 0);
  EXPECT_EQ(U32(b, 10), 54u);
  EXPECT_EQ(U32(b, 14), 40u);
  EXPECT_EQ(U32(b, 18), 641u);
  // A negative height marks a bitmap stored top row first. The file then has its rows in the same
  // order as the working image, and a save need not turn them over.
  EXPECT_EQ(static_cast<std::int32_t>(U32(b, 22)), -9);
  EXPECT_EQ(U16(b, 26), 1);
  EXPECT_EQ(U16(b, 28), 24);
  EXPECT_EQ(U32(b, 30), 0u);
  EXPECT_EQ(U32(b, 34), 1924u * 9);
  for (size_t at : {38u, 42u, 46u, 50u})
    EXPECT_EQ(U32(b, at), 0u) << at;
  // No filter has run, so the working image is still padded and, with the rows top first, one
  // comparison covers all the pixels and pads. After a filter this would not hold, since the
  // working rows would be 1923 bytes long.
  EXPECT_EQ(0, std::memcmp(&b[54], doc.m_pWorkingBits.get(), 1924 * 9));
  EXPECT_FALSE(doc.IsModified()) << "saving changes no state";
}

TEST(PremultiplySwap, ScalesByTheFourthComponentAndSwaps) {
  // Traces the scaling, a product shifted down by eight bits, with bytes 0 and 2 exchanged. In the
  // first pixel 50 * 128 / 256 = 25 comes first, then 50, then 200 * 128 / 256 = 100. A fourth
  // component of 255 turns 255 into 254, not 255, and one of 0 blackens the pixel. The fourth byte
  // itself stays.
  unsigned char px[] = {200, 100, 50, 128, 255, 255, 255, 255, 90, 80, 70, 0};
  CLumivexDoc::PremultiplySwap(px, 3, 1);
  const unsigned char expected[] = {25, 50, 100, 128, 254, 254, 254, 255, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(px, expected, sizeof px));
}

TEST(SwapRedBlue, ExchangesBytesZeroAndTwo) {
  unsigned char px[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The second argument counts pixels, not bytes, whereas PremultiplySwap takes a width and a
  // height. Each pixel is four bytes, and the fourth is left in place.
  CLumivexDoc::SwapRedBlue(px, 2);
  const unsigned char expected[] = {3, 2, 1, 4, 7, 6, 5, 8};
  EXPECT_EQ(0, std::memcmp(px, expected, sizeof px));
}

TEST_F(DocumentTest, FourComponentFileShowsWhatOtherDecodersShow) {
  ASSERT_TRUE(doc.OnOpenDocument(CorpusPath("cmyk_adobe0_600x397.jpg")));
  EXPECT_EQ(doc.m_nChannels, 4);
  // 600 * 4 = 2400 is a multiple of four already. Four-channel rows never need pads, so their
  // padded and packed layouts are the same.
  EXPECT_EQ(doc.Stride(), 2400);
}

TEST_F(DocumentTest, FourComponentSavesAreIdenticalAndKeepTheWorkingImage) {
  ASSERT_TRUE(doc.OnOpenDocument(CorpusPath("ycck_adobe2_100x100.jpg")));
  // A snapshot to hold the saves against. If a save exchanged or scaled colours in the working
  // image and did not undo it, the second save would start from other pixels and the two files
  // would differ.
  const std::vector<unsigned char> working(doc.m_pWorkingBits.get(),
                                           doc.m_pWorkingBits.get() + 100 * 100 * 4);
  ASSERT_TRUE(doc.OnSaveDocument(dir.File("one.jpg")));
  ASSERT_TRUE(doc.OnSaveDocument(dir.File("two.jpg")));
  EXPECT_EQ(ReadFileBytes(dir.File("one.jpg")), ReadFileBytes(dir.File("two.jpg")));
  EXPECT_EQ(0, std::memcmp(doc.m_pWorkingBits.get(), working.data(), working.size()));
}

TEST_F(DocumentTest, FourComponentFileReopenedScalesTheColoursOnceMore) {
  // A four-channel working image whose fourth component varies widely.
  const int w = 64, h = 48;
  const std::vector<unsigned char> px = Gradient(w, h, 4);
  // The document is filled by hand, past OnOpenDocument, so that the working pixels are known
  // exactly and have not been scaled by an open. A row is 64 * 4 = 256 bytes, so the generated
  // pixels fit the padded and the packed layout alike.
  doc.m_nWidth = w;
  doc.m_nHeight = h;
  doc.m_nChannels = 4;
  doc.m_pWorkingBits = std::make_unique<unsigned char[]>(px.size());
  doc.m_pSourceBits = std::make_unique<unsigned char[]>(px.size());
  std::memcpy(doc.m_pWorkingBits.get(), px.data(), px.size());
  std::memcpy(doc.m_pSourceBits.get(), px.data(), px.size());
  ASSERT_TRUE(doc.OnSaveDocument(dir.File("four.jpg")));

  CLumivexDoc again;
  ASSERT_TRUE(again.OnOpenDocument(dir.File("four.jpg")));
  ASSERT_EQ(again.m_nChannels, 4);
  std::vector<unsigned char> rescaled = px;
  // Builds what the reopened picture should hold. PremultiplySwap exchanges bytes 0 and 2 as well
  // as scaling, so exchanging them beforehand cancels that part: the result is px in its own
  // channel order, with the three colours scaled by the fourth component.
  CLumivexDoc::SwapRedBlue(rescaled.data(), static_cast<size_t>(w) * h);
  CLumivexDoc::PremultiplySwap(rescaled.data(), w, h);
  double to_rescaled = 0, to_unscaled = 0;
  for (size_t i = 0; i < px.size(); ++i) {
    to_rescaled += std::abs(static_cast<int>(rescaled[i]) - again.m_pWorkingBits[i]);
    to_unscaled += std::abs(static_cast<int>(px[i]) - again.m_pWorkingBits[i]);
  }
  const double n = static_cast<double>(px.size());
  // JPEG is lossy, so mean differences per byte are compared rather than exact bytes. The first
  // bound says the reopened picture is close to the scaled pixels; the second says it is far from
  // the unscaled ones, without which the first would prove little if scaling hardly changed this
  // picture.
  EXPECT_LT(to_rescaled / n, 3.0);
  EXPECT_GT(to_unscaled / n, 15.0);
}

struct SaveName {
  const char* name;
  bool jpeg;
};
// GoogleTest finds this by the argument's type and uses it to describe the parameter. Without it a
// struct is printed as raw bytes. The other PrintTo functions here serve the same end.
void PrintTo(const SaveName& c, std::ostream* os) {
  *os << c.name;
}
class SaveNames : public DocumentTest, public ::testing::WithParamInterface<SaveName> {};

TEST_P(SaveNames, JpegExtensionsSelectJpeg) {
  ASSERT_TRUE(doc.OnOpenDocument(CorpusPath("size_5x5.jpg")));
  ASSERT_TRUE(doc.OnSaveDocument(dir.File(GetParam().name)));
  const auto bytes = ReadFileBytes(dir.File(GetParam().name));
  // The two checks together demand exactly one of the formats. The cases show that letter case
  // does not matter, that the whole extension must match (jpgx is no JPEG), and that any other
  // extension, or none, gives a bitmap.
  EXPECT_EQ(IsJpeg(bytes), GetParam().jpeg);
  EXPECT_EQ(IsBitmap(bytes), !GetParam().jpeg);
}

INSTANTIATE_TEST_SUITE_P(Names, SaveNames,
                         ::testing::Values(SaveName{"a.JPG", true}, SaveName{"a.jpg", true},
                                           SaveName{"a.jpeg", true}, SaveName{"a.jpe", true},
                                           SaveName{"a.JFIF", true}, SaveName{"a.JPEG", true},
                                           SaveName{"a.jpgx", false}, SaveName{"a.bmp", false},
                                           SaveName{"noext", false}));

TEST_F(DocumentTest, SavingWithNoImageReportsAndWritesNothing) {
  EXPECT_FALSE(doc.OnSaveDocument(dir.File("empty.jpg")));
  EXPECT_FALSE(doc.OnSaveDocument(dir.File("empty.bmp")));
  // Each of the two refused saves shows one box. Without an image there is nothing to write in
  // either format, so the refusal comes before the target is opened.
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[0].text, "Error storing JPEG file");
  EXPECT_EQ(ui.boxes[0].caption, "Kestrova/App");
  struct stat st {};
  // stat has to fail: the target must not exist at all, not even as an empty file left by a save
  // that gave up after creating it.
  EXPECT_NE(stat(dir.File("empty.jpg").c_str(), &st), 0);
  EXPECT_NE(stat(dir.File("empty.bmp").c_str(), &st), 0);
}

TEST_F(DocumentTest, FailedBitmapSaveKeepsTheOldFileAndReports) {
  ASSERT_TRUE(doc.OnOpenDocument(CorpusPath("size_5x5.jpg")));
  // A folder bearing the target's name cannot be replaced by a file, and the second save aims
  // below a folder that does not exist. Both are file errors of the bitmap writer, so they land in
  // file_errors and not in boxes.
  ASSERT_EQ(mkdir(dir.File("folder.bmp").c_str(), 0755), 0);
  EXPECT_FALSE(doc.OnSaveDocument(dir.File("folder.bmp")));
  EXPECT_FALSE(doc.OnSaveDocument(dir.File("no/such/folder.bmp")));
  EXPECT_EQ(ui.file_errors.size(), 2u);
}

// Saves that fail (read-only folder, full disk) keep the file that stood there
// byte for byte, in both formats, and say so.
class FailedSaves : public DocumentTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailedSaves, ReadOnlyFolderKeepsTheOldFile) {
  ASSERT_TRUE(doc.OnOpenDocument(CorpusPath("com37_420_128x128.jpg")));
  const std::string target = dir.File(GetParam());
  const std::vector<unsigned char> original = ReadFileBytes(CorpusPath("size_5x5.jpg"));
  // The target starts out with the bytes of another picture, so a save that overwrote it, even in
  // part, would show. Its content is a JPEG for the .bmp name too, which does not matter as only
  // the bytes are compared.
  WriteFileBytes(target, original);
  {
    ReadOnlyDir read_only(dir.path());
    // Some users may write to any folder whatever its mode, and then the save would succeed. The
    // test is skipped there because it could prove nothing.
    if (!read_only.ok())
      GTEST_SKIP() << "cannot make a folder read-only here";
    EXPECT_FALSE(doc.OnSaveDocument(target));
  }
  // Read after the block, when the folder's guard has gone. A save that emptied the target before
  // finding that it could not write would fail here.
  EXPECT_EQ(ReadFileBytes(target), original);
  // A failed JPEG save shows a message box and a failed bitmap save a file error. Adding the two
  // counts lets one check serve both formats: exactly one report, whichever kind it is.
  EXPECT_EQ(ui.boxes.size() + ui.file_errors.size(), 1u);
}

TEST_P(FailedSaves, FullDiskKeepsTheOldFile) {
  // A picture large enough to hit the limit in both formats: its bitmap alone takes 512 * 512 * 3
  // + 54 = 786486 bytes, far above 2048.
  ASSERT_TRUE(doc.OnOpenDocument(CorpusPath("progressive_444_512x512.jpg")));
  const std::string target = dir.File(GetParam());
  const std::vector<unsigned char> original = ReadFileBytes(CorpusPath("size_5x5.jpg"));
  WriteFileBytes(target, original);
  // A file-size limit stands in for a full disk: the write fails part-way.
  EXPECT_TRUE(RunWithFileSizeLimit(2048, [&] { return !doc.OnSaveDocument(target); }))
      << "the save reported success";
  // Because the write gets part of the way before it fails, this holds only if the new data goes
  // to another file that takes the target's place after all of it is written. The entry count then
  // checks that this other file is removed again.
  EXPECT_EQ(ReadFileBytes(target), original);
  EXPECT_EQ(CountEntries(dir.path()), 1) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Formats, FailedSaves, ::testing::Values("photo.jpg", "photo.bmp"));

// A save writes its file as it goes, a stream buffer (kWriteBufferBytes) at
// a time: not a row or two of a bitmap a call, nor one call for each of the
// encoder's 4 KiB blocks, as it once did.
struct WriteCallsCase {
  const char* name;
  int width;
  bool packed;  // the working image's layout when saved (after a filter)
  const char* file;
};
void PrintTo(const WriteCallsCase& c, std::ostream* os) {
  *os << c.name;
}

// The write calls the process has made (/proc/self/io); none where the
// system does not count them.
std::optional<long long> WriteCallsSoFar() {
  // The file holds lines of a name, a colon and a number. Extraction stops at white space, so the
  // colon stays part of the key and has to be in the string it is compared with. A missing file or
  // a missing entry ends the loop and gives no value.
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "syscw:")
      return value;
  }
  return std::nullopt;
}

class SaveWriteCalls : public DocumentTest, public ::testing::WithParamInterface<WriteCallsCase> {};

TEST_P(SaveWriteCalls, AreAStreamBufferEach) {
  const WriteCallsCase& c = GetParam();
  if (!WriteCallsSoFar())
    GTEST_SKIP() << "this system does not count a process's write calls";
  constexpr int kHeight = 1000;
  // Both widths used in the cases give the same stride: 1499 * 3 = 4497 is rounded up to 4500, and
  // 1500 * 3 is 4500 as it stands. The pixel data is therefore 4,500,000 bytes in each case.
  const std::size_t bytes = static_cast<std::size_t>(PaddedStride(c.width, 3)) * kHeight;
  doc.m_pWorkingBits = AllocatePixels(bytes);
  doc.m_pSourceBits = AllocatePixels(bytes);
  // Noise, so that the JPEG file too takes many of the encoder's blocks.
  unsigned state = 7;
  // A linear congruential generator with a fixed start, so each run saves the same picture. The
  // top byte is taken because the low bits of such a generator repeat after short periods.
  for (std::size_t i = 0; i < bytes; ++i) {
    state = state * 1103515245u + 12345u;
    doc.m_pSourceBits[i] = doc.m_pWorkingBits[i] = static_cast<unsigned char>(state >> 24);
  }
  doc.m_nWidth = c.width;
  doc.m_nHeight = kHeight;
  doc.m_nChannels = 3;
  // A filter of intensity none leaves the pixels alone and packs the rows. At 1499 pixels the
  // writer must then add three pad bytes after each row; at 1500 the packed rows can go out as
  // they lie.
  if (c.packed) {
    ASSERT_TRUE(doc.Filter(kIntensityNone, kSecondaryMedium, KS_TYPE_KNN));
  }
  const std::string path = dir.File(c.file);
  // The count covers the whole process, so it is read immediately before and after the save, with
  // no output of the test in between.
  const long long before = *WriteCallsSoFar();
  ASSERT_TRUE(doc.Save(path));
  const long long calls = *WriteCallsSoFar() - before;
  const std::size_t size = ReadFileBytes(path).size();
  // Guards the bound below. A file of few blocks would pass it even if each block were written by
  // a call of its own; the bitmap of 4,500,054 bytes would then take about 1099 calls.
  ASSERT_GT(size, std::size_t{100} * 4096) << "too few blocks to tell";
  // A few besides the file's own: the sanitizers' builds write reports of
  // their own. A write per encoder block would be hundreds.
  EXPECT_LE(calls, static_cast<long long>(size / kWriteBufferBytes) + 8) << size << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Document, SaveWriteCalls,
    ::testing::Values(WriteCallsCase{"BitmapPaddedLayout", 1499, false, "out.bmp"},
                      WriteCallsCase{"BitmapPackedRowsWithPads", 1499, true, "out.bmp"},
                      WriteCallsCase{"BitmapPackedRowsWithoutPads", 1500, true, "out.bmp"},
                      WriteCallsCase{"Jpeg", 1500, true, "out.jpg"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DocumentTest, ApplyFilterOnEmptyDocumentDoesNothing) {
  // With no picture the command returns before it raises the wait cursor, and this is not treated
  // as an error: there is no box.
  doc.ApplyFilter(0.0f, 0.0f, 0);
  EXPECT_EQ(ui.wait_cursor_shown, 0);
  EXPECT_FALSE(doc.IsModified());
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(DocumentTest, FilterSetsModifiedAndNoneRestoresTheSource) {
  ASSERT_TRUE(doc.OnOpenDocument(CorpusPath("baseline_420_227x149.jpg")));
  const size_t row = 227 * 3;
  // The source keeps its padded rows, 684 bytes for 227 * 3 = 681 bytes of pixels, while the
  // working image is packed after the first filter. That is why the comparisons step by row in one
  // buffer and by Stride() in the other.
  std::vector<unsigned char> source(doc.m_pSourceBits.get(),
                                    doc.m_pSourceBits.get() + doc.Stride() * 149);
  doc.ApplyFilter(4.0f, 0.0f, 0);
  EXPECT_TRUE(doc.IsModified());
  bool changed = false;
  for (int r = 0; r < 149 && !changed; ++r)
    changed = std::memcmp(doc.m_pWorkingBits.get() + r * row, &source[r * doc.Stride()], row) != 0;
  EXPECT_TRUE(changed);
  doc.ApplyFilter(-10.0f, 0.0f, 0);  // exactly the threshold: no filter
  // Filtering starts from the source copy and not from the current working image. None can
  // therefore bring back the unfiltered pixels exactly, and with them the unmodified state.
  EXPECT_FALSE(doc.IsModified());
  for (int r = 0; r < 149; ++r)
    EXPECT_EQ(0, std::memcmp(doc.m_pWorkingBits.get() + r * row, &source[r * doc.Stride()], row));
  EXPECT_EQ(ui.wait_cursor_depth, 0);
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(DocumentTest, SameSettingsTwiceGiveTheSamePicture) {
  ASSERT_TRUE(doc.OnOpenDocument(CorpusPath("com37_420_128x128.jpg")));
  doc.ApplyFilter(2.0f, 4.0f, 1);
  std::vector<unsigned char> first(doc.m_pWorkingBits.get(),
                                   doc.m_pWorkingBits.get() + 128 * 128 * 3);
  // A different filter between two equal ones. If filters built on the result of the one before,
  // the last picture would differ from the first; they match because each run begins at the source
  // again.
  doc.ApplyFilter(-4.0f, 0.0f, 2);
  doc.ApplyFilter(2.0f, 4.0f, 1);
  EXPECT_EQ(0, std::memcmp(doc.m_pWorkingBits.get(), first.data(), first.size()));
}

TEST_F(DocumentTest, FilterFailureShowsTheProcessingErrorBox) {
  // A picture with two bytes a pixel, as a two-component JPEG gives: the
  // filter library refuses it.
  doc.m_nWidth = 4;
  doc.m_nHeight = 4;
  doc.m_nChannels = 2;
  // Four rows of 4 * 2 = 8 bytes make 32, with no pads. make_unique clears the arrays, so the
  // contents are defined although no file was decoded.
  doc.m_pWorkingBits = std::make_unique<unsigned char[]>(32);
  doc.m_pSourceBits = std::make_unique<unsigned char[]>(32);
  doc.m_strSupportAddress = "help@example.org";
  doc.ApplyFilter(0.0f, 0.0f, 0);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].caption, "Processing error");
  EXPECT_EQ(ui.boxes[0].text,
            "An error occured while applying the Kestrova filter.\nPlease report this error by "
            "sending this JPEG file to\nhelp@example.org\n");
  EXPECT_FALSE(doc.IsModified());
  EXPECT_EQ(ui.wait_cursor_depth, 0);
  // Such a picture is not written as garbage either.
  EXPECT_FALSE(doc.OnSaveDocument(dir.File("two.jpg")));
  // The save adds a second box, which is why the last one is looked at. The refusal rests on the
  // channel count, as the buffers themselves are present.
  EXPECT_EQ(ui.boxes.back().text, "Error storing JPEG file");
}

// The filter failing on a picture that was filtered before: out of memory, as
// on a 33-megapixel picture with little memory left, or refused for another
// reason. Whatever the library left in the buffer it was given, the picture
// stays as it was before the command, and the box says which failure it was.
class FilterFailure : public DocumentTest {
 protected:
  // Leaves a picture that was filtered successfully: packed rows, the modified flag set, and its
  // bytes kept in before_. The tests can then tell three states apart: the unfiltered picture,
  // this one, and whatever a failing library leaves behind.
  void SetUp() override {
    DocumentTest::SetUp();
    ASSERT_TRUE(doc.OnOpenDocument(CorpusPath("baseline_420_227x149.jpg")));
    doc.ApplyFilter(4.0f, 0.0f, 0);
    ASSERT_TRUE(doc.IsModified());
    before_ = Working();
  }
  // Copies 227 * 3 * 149 = 101469 bytes, which are the whole picture only while the rows are
  // packed, as they are after any filter.
  std::vector<unsigned char> Working() const {
    return {doc.m_pWorkingBits.get(), doc.m_pWorkingBits.get() + 227 * 3 * 149};
  }
  std::vector<unsigned char> before_;
};

struct FailingFilterCase {
  const char* name;
  // What the library does: scribbles over the buffer, then returns a code or
  // throws.
  int result;
  bool throws_bad_alloc;
  bool throws_other;
  const char* box_start;
};
void PrintTo(const FailingFilterCase& c, std::ostream* os) {
  *os << c.name;
}

class FilterFailures : public FilterFailure,
                       public ::testing::WithParamInterface<FailingFilterCase> {};

TEST_P(FilterFailures, LeaveThePictureAsItWasAndSayWhichFailureItWas) {
  const FailingFilterCase& c = GetParam();
  // SetFilterEntry hands back the entry it replaces. It is kept so that the real library can be
  // put in again below, for the final filter of this test and for the tests that follow.
  const FilterEntry library = SetFilterEntry(
      [&c](unsigned char* bits, int width, int height, int channels, const FilterArguments&, int) {
        // Zeroing the buffer makes it plain which buffer the library was given. The later
        // comparison with before_ can hold only if this was a copy and not the working image.
        std::memset(bits, 0, static_cast<std::size_t>(width) * height * channels);
        if (c.throws_bad_alloc)
          throw std::bad_alloc();
        if (c.throws_other)
          throw std::runtime_error("inside the library");
        return c.result;
      });
  doc.ApplyFilter(2.0f, 4.0f, 1);
  SetFilterEntry(library);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].caption, "Processing error");
  // Searching backwards from position 0 can match just at the start, so this tests for a prefix.
  // The wording after it is left free.
  EXPECT_EQ(ui.boxes[0].text.rfind(c.box_start, 0), 0u) << ui.boxes[0].text;
  EXPECT_EQ(Working(), before_);
  // The flag still describes the picture on show, which is the result of the filter in SetUp.
  // Clearing it on failure would claim that the picture is unfiltered.
  EXPECT_TRUE(doc.IsModified());
  EXPECT_TRUE(doc.IsWorkingPacked());
  EXPECT_EQ(ui.wait_cursor_depth, 0);
  // The library back, the same command filters.
  doc.ApplyFilter(2.0f, 4.0f, 1);
  // Still the one box from the failure: the repeated command succeeded, and the failure left
  // nothing behind that would stop it.
  EXPECT_EQ(ui.boxes.size(), 1u);
  EXPECT_NE(Working(), before_);
}

INSTANTIATE_TEST_SUITE_P(
    Document, FilterFailures,
    ::testing::Values(
        FailingFilterCase{"OutOfMemory", KS_ERR_NO_MEMORY, false, false, "Not enough memory"},
        FailingFilterCase{"ThrowsBadAlloc", 0, true, false, "Not enough memory"},
        FailingFilterCase{"InternalError", KS_ERR_INTERNAL, false, false, "An error occured"},
        FailingFilterCase{"ThrowsSomethingElse", 0, false, true, "An error occured"}),
    [](const auto& p) { return std::string(p.param.name); });

// Where no copy of the picture can be had for the filter to work on, it
// filters the working image in place, as it always did, so that a picture
// short of memory still filters; a failure then leaves the picture
// unfiltered, with the flag cleared, and the box says so.
struct InPlaceCase {
  const char* name;
  int result;             // what the library returns, after scribbling over the buffer on failure
  const char* box_start;  // "" for no box
  const char* box_end;
};
void PrintTo(const InPlaceCase& c, std::ostream* os) {
  *os << c.name;
}

class FilterWithoutACopy : public FilterFailure, public ::testing::WithParamInterface<InPlaceCase> {
 protected:
  // The source's rows, packed: the unfiltered picture in the working layout.
  std::vector<unsigned char> PackedSource() const {
    std::vector<unsigned char> rows;
    // Takes 681 of each 684 bytes and drops the three pads, so that the result can be compared
    // with Working() directly.
    for (int r = 0; r < 149; ++r) {
      const unsigned char* row = doc.m_pSourceBits.get() + r * doc.Stride();
      rows.insert(rows.end(), row, row + 227 * 3);
    }
    return rows;
  }
};

TEST_P(FilterWithoutACopy, FiltersInPlaceAndAFailureShowsTheUnfilteredPicture) {
  const InPlaceCase& c = GetParam();
  const unsigned char* working = doc.m_pWorkingBits.get();
  const FilterEntry library = SetFilterEntry(
      [&c](unsigned char* bits, int width, int height, int channels, const FilterArguments&, int) {
        const std::size_t bytes = static_cast<std::size_t>(width) * height * channels;
        // On failure the buffer is wrecked, so the document has to fill it again from the source.
        // On success the bytes are inverted, for which the test can work out the result exactly.
        // As SetUp had already filtered the picture, a match with the inverted source also shows
        // that the unfiltered rows were put in place before the library ran.
        if (c.result != 0)
          std::memset(bits, 0, bytes);
        else
          for (std::size_t i = 0; i < bytes; ++i)
            bits[i] = static_cast<unsigned char>(255 - bits[i]);
        return c.result;
      });
  {
    // The cap lives for this block only, around the one command. With nothing allowed for
    // pictures, the copy that ApplyFilter would rather work on cannot be allocated.
    const CPixelMemoryCap no_picture_memory(0);
    doc.ApplyFilter(2.0f, 0.0f, 1);
  }
  SetFilterEntry(library);
  EXPECT_EQ(doc.m_pWorkingBits.get(), working) << "the working buffer itself was filtered";
  EXPECT_TRUE(doc.IsWorkingPacked());
  std::vector<unsigned char> expected = PackedSource();
  if (c.result == 0) {
    for (unsigned char& b : expected)
      b = static_cast<unsigned char>(255 - b);
  }
  EXPECT_EQ(Working(), expected);
  // The flag follows what is on show: set for the newly filtered picture, cleared for the
  // unfiltered one, although it was set before the command.
  EXPECT_EQ(doc.IsModified(), c.result == 0);
  if (*c.box_start == '\0') {
    EXPECT_TRUE(ui.boxes.empty());
  } else {
    ASSERT_EQ(ui.boxes.size(), 1u);
    const std::string& text = ui.boxes[0].text;
    EXPECT_EQ(text.rfind(c.box_start, 0), 0u) << text;
    EXPECT_NE(text.find(c.box_end), std::string::npos) << text;
  }
  EXPECT_EQ(ui.wait_cursor_depth, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Document, FilterWithoutACopy,
    ::testing::Values(InPlaceCase{"Filters", 0, "", ""},
                      InPlaceCase{"OutOfMemory", KS_ERR_NO_MEMORY, "Not enough memory",
                                  "The picture is shown unfiltered."},
                      InPlaceCase{"InternalError", KS_ERR_INTERNAL, "An error occured", "send"}),
    [](const auto& p) { return std::string(p.param.name); });

// The source copy, made band by band as the picture is decoded (or after,
// for a picture turned upright), is the working picture of the open byte for
// byte, pads included, and the pads are cleared.
class SourceAfterOpen : public DocumentTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SourceAfterOpen, IsTheWorkingPictureByteForByte) {
  ASSERT_TRUE(doc.Open(CorpusPath(GetParam())));
  ASSERT_NE(doc.m_pSourceBits, nullptr);
  const std::size_t stride = static_cast<std::size_t>(doc.Stride());
  const std::size_t row_bytes = static_cast<std::size_t>(doc.m_nWidth) * doc.m_nChannels;
  // Compares whole strides, so the pads must agree as well as the pixels. The loop below then
  // checks that they are zero, since equal pads could still both be leftover memory.
  EXPECT_EQ(std::memcmp(doc.m_pSourceBits.get(), doc.m_pWorkingBits.get(), stride * doc.m_nHeight),
            0);
  // Set bytes are counted and tested once, so a bad picture gives one failure with a number rather
  // than one for each byte. Pictures without pads, such as 512 * 3 = 1536 or 600 * 4 = 2400, never
  // enter the inner loop.
  int pad_bytes_set = 0;
  for (int r = 0; r < doc.m_nHeight; ++r)
    for (std::size_t b = row_bytes; b < stride; ++b)
      pad_bytes_set += doc.m_pSourceBits[r * stride + b] != 0;
  EXPECT_EQ(pad_bytes_set, 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, SourceAfterOpen,
                         ::testing::Values("baseline_420_227x149.jpg",
                                           "progressive_odd_1443x1071.jpg",
                                           "cmyk_adobe0_600x397.jpg", "grey_512x512.jpg",
                                           "orientation6_450x600.jpg"),
                         [](const auto& p) {
                           const std::string file = p.param;
                           // Test names may hold only letters, digits and underscores, so the
                           // extension and its dot are cut off.
                           return file.substr(0, file.find('.'));
                         });

// Opened without its source copy, as the tool opens, the picture is filtered
// where it lies: no other picture buffer is taken. A filter that ran leaves
// no unfiltered picture to start again from, so that another filter (None
// too) is refused and the filtered picture stays as it is.
class OpenedWithoutSource : public DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    ASSERT_TRUE(doc.Open(CorpusPath("baseline_420_227x149.jpg"), CLumivexDoc::SourceCopy::kNone));
  }
  std::vector<unsigned char> Working() const {
    return {doc.m_pWorkingBits.get(), doc.m_pWorkingBits.get() + 227 * 3 * 149};
  }
};

TEST_F(OpenedWithoutSource, FiltersInTheBufferItDecodedInto) {
  EXPECT_EQ(doc.m_pSourceBits, nullptr);
  // A document opened in the usual way, with its source copy, serves as the reference: None must
  // give both the same packed rows.
  CLumivexDoc viewer;
  ASSERT_TRUE(viewer.Open(CorpusPath("baseline_420_227x149.jpg")));
  const unsigned char* working = doc.m_pWorkingBits.get();
  // Set after both documents are open, since opening needs picture memory, and kept to the end of
  // the test. Each filter call below therefore has to manage in the buffers that exist.
  const CPixelMemoryCap no_picture_memory(0);
  // None first: the rows are packed, as after any filter, and nothing ran.
  ASSERT_TRUE(doc.Filter(kIntensityNone, kSecondaryMedium, KS_TYPE_KNN));
  ASSERT_TRUE(viewer.Filter(kIntensityNone, kSecondaryMedium, KS_TYPE_KNN));
  EXPECT_TRUE(doc.IsWorkingPacked());
  EXPECT_FALSE(doc.IsModified());
  EXPECT_EQ(Working(), std::vector<unsigned char>(viewer.m_pWorkingBits.get(),
                                                  viewer.m_pWorkingBits.get() + 227 * 3 * 149));
  ASSERT_TRUE(doc.Filter(kIntensityAverage, kSecondaryMedium, KS_TYPE_KNN));
  EXPECT_EQ(doc.m_pWorkingBits.get(), working);
  EXPECT_TRUE(doc.IsModified());
}

TEST_F(OpenedWithoutSource, AFailedFilterLeavesThePictureToFilterAgain) {
  const std::vector<unsigned char> decoded = Working();
  const FilterEntry library = SetFilterEntry(
      [](unsigned char*, int, int, int, const FilterArguments&, int) { return KS_ERR_NO_MEMORY; });
  const framework::Result failed = doc.Filter(kIntensityAverage, kSecondaryMedium, KS_TYPE_KNN);
  SetFilterEntry(library);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.failure().text.find("The picture is left as it was."), std::string::npos)
      << failed.failure().text;
  EXPECT_FALSE(doc.IsModified());
  // A failed run does not count as the one filter such a document allows, so the command is
  // accepted once the library is back.
  EXPECT_TRUE(doc.Filter(kIntensityAverage, kSecondaryMedium, KS_TYPE_KNN));
  EXPECT_TRUE(doc.IsModified());
  EXPECT_NE(Working(), decoded);
}

struct SecondFilterCase {
  const char* name;
  float intensity;
  int type;
};
void PrintTo(const SecondFilterCase& c, std::ostream* os) {
  *os << c.name;
}

class SecondFilterWithoutSource : public OpenedWithoutSource,
                                  public ::testing::WithParamInterface<SecondFilterCase> {};

TEST_P(SecondFilterWithoutSource, IsRefusedAndKeepsTheFilteredPicture) {
  ASSERT_TRUE(doc.Filter(kIntensityAverage, kSecondaryMedium, KS_TYPE_KNN));
  // Taken after the one filter this document can have. The refusal has to come before anything is
  // written, for there is no source from which to restore these bytes.
  const std::vector<unsigned char> filtered = Working();
  const framework::Result again =
      doc.Filter(GetParam().intensity, kSecondaryMedium, GetParam().type);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.failure().text, kFilteredOnceOnly);
  EXPECT_EQ(Working(), filtered);
  EXPECT_TRUE(doc.IsModified());
}

INSTANTIATE_TEST_SUITE_P(
    Document, SecondFilterWithoutSource,
    ::testing::Values(SecondFilterCase{"None", kIntensityNone, KS_TYPE_KNN},
                      SecondFilterCase{"SameAgain", kIntensityAverage, KS_TYPE_KNN},
                      SecondFilterCase{"AnotherType", kIntensityLight, KS_TYPE_NLM}),
    [](const auto& p) { return std::string(p.param.name); });

// What filtering a picture that was filtered before left under a memory
// limit.
enum class LimitOutcome {
  kKept,             // the memory box, the picture as it was, still modified
  kFilteredInPlace,  // no box, the picture filtered anew in its own buffer
  kUnfiltered,       // the memory box, the unfiltered picture, not modified
  // Whatever fits none of the three, for instance a memory box over pixels that match neither
  // picture. No caller expects it, so it makes the test fail.
  kOther,
};

// Filters a 2000 x 1500 picture that was filtered before, with `extra_bytes`
// more memory than the process holds, and tells whether that gave `expected`.
[[maybe_unused]] bool FilterUnderAMemoryLimitGives(std::size_t extra_bytes, int type,
                                                   LimitOutcome expected) {
  // Every large block mapped on its own and given back when freed, and one
  // arena only (a thread's arena reserves its space ahead, and an allocation
  // refused in one arena is tried in another): nothing mapped before the limit
  // can serve an allocation under it.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 1);
  ScopedRecordingServices ui;
  TempDir dir;
  constexpr int kW = 2000, kH = 1500;
  if (WriteJpeg(dir.File("large.jpg"), AddNoise(Gradient(kW, kH, 3), 10, 7), kW, kH) != IJL_OK)
    return false;
  CLumivexDoc doc;
  if (!doc.OnOpenDocument(dir.File("large.jpg")))
    return false;
  doc.ApplyFilter(4.0f, 0.0f, 0);
  // 2000 * 3 * 1500 = 9,000,000 bytes. A row of 6000 bytes is a multiple of four, so the padded
  // source and the packed working image have the same layout, and one comparison over all the
  // bytes is valid for both.
  const std::size_t bytes = std::size_t{kW} * 3 * kH;
  const std::vector<unsigned char> before(doc.m_pWorkingBits.get(),
                                          doc.m_pWorkingBits.get() + bytes);
  return RunWithMemoryLimit(extra_bytes, [&] {
    // The address tells filtering in place from filtering a copy that then became the working
    // image. Without it the two would look alike.
    const unsigned char* working = doc.m_pWorkingBits.get();
    doc.ApplyFilter(0.0f, 0.0f, type);
    const bool memory_box =
        ui.boxes.size() == 1 && ui.boxes[0].text.rfind("Not enough memory", 0) == 0;
    const bool same = std::memcmp(doc.m_pWorkingBits.get(), before.data(), bytes) == 0;
    const bool source = std::memcmp(doc.m_pWorkingBits.get(), doc.m_pSourceBits.get(), bytes) == 0;
    LimitOutcome outcome = LimitOutcome::kOther;
    // The pixels decide together with the flag and the box. Kept needs the earlier filter's bytes,
    // unfiltered needs the source's, and filtered in place must match neither of them and still
    // lie in the same buffer.
    if (memory_box && same && doc.IsModified())
      outcome = LimitOutcome::kKept;
    else if (ui.boxes.empty() && !same && !source && doc.IsModified() &&
             doc.m_pWorkingBits.get() == working)
      outcome = LimitOutcome::kFilteredInPlace;
    else if (memory_box && source && !doc.IsModified())
      outcome = LimitOutcome::kUnfiltered;
    // The caller learns no more than an exit code, so the outcome is printed here to show what
    // happened instead.
    if (outcome != expected)
      std::fprintf(stderr, "outcome %d, %zu boxes\n", static_cast<int>(outcome), ui.boxes.size());
    return outcome == expected;
  });
}

TEST(FilterUnderAMemoryLimit, KeepsThePictureWhereverTheMemoryRunsOut) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "address space limits do not work under the sanitizers";
#else
  // In a freshly started copy of this program, where memory other tests freed
  // cannot serve the filter. With 4 MB to spare the copy the filter works on
  // cannot be had (9 MB): the working image is filtered in place, which K
  // Nearest Neighbors' rows fit in; with 1 MB Stat NLM's working memory does
  // not fit either. With 12 MB the copy can be had, but not the library's own
  // working memory for Stat NLM.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The function runs in a child process, whose memory settings and limit end with it. Its bool
  // becomes the exit status, 0 for the expected outcome and 1 otherwise, which is all that the
  // parent checks.
  EXPECT_EXIT(
      std::exit(FilterUnderAMemoryLimitGives(4u << 20, 0, LimitOutcome::kFilteredInPlace) ? 0 : 1),
      ::testing::ExitedWithCode(0), "")
      << "no copy, in place";
  EXPECT_EXIT(
      std::exit(FilterUnderAMemoryLimitGives(1u << 20, 4, LimitOutcome::kUnfiltered) ? 0 : 1),
      ::testing::ExitedWithCode(0), "")
      << "no copy, and no memory for the library either";
  // Twelve MB are 12,582,912 bytes. The 9,000,000-byte copy leaves about 3.5 million, too few for
  // this filter type. As only the copy was being worked on, the earlier picture must survive,
  // unlike in the case before.
  EXPECT_EXIT(std::exit(FilterUnderAMemoryLimitGives(12u << 20, 4, LimitOutcome::kKept) ? 0 : 1),
              ::testing::ExitedWithCode(0), "")
      << "the library's memory";
#endif
}

struct OpenFailure {
  const char* file;
};
class OpenFailures : public DocumentTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OpenFailures, KeepThePreviousPictureWholeWithTheMessage) {
  ASSERT_TRUE(doc.OnOpenDocument(CorpusPath("size_5x5.jpg")));
  doc.ApplyFilter(4.0f, 0.0f, 0);
  ASSERT_TRUE(doc.IsModified());
  const std::size_t bytes = static_cast<std::size_t>(doc.Stride()) * 5;
  const std::vector<unsigned char> working(doc.m_pWorkingBits.get(),
                                           doc.m_pWorkingBits.get() + bytes);
  const std::vector<unsigned char> source(doc.m_pSourceBits.get(), doc.m_pSourceBits.get() + bytes);
  // The address is kept along with the contents. An open that fails has to leave the very same
  // buffers in place, not equal ones, so a new picture must be decoded elsewhere and take over
  // only when it is complete.
  const unsigned char* working_buffer = doc.m_pWorkingBits.get();

  const std::string bad = CorpusPath(GetParam());
  EXPECT_FALSE(doc.OnOpenDocument(bad));
  ASSERT_EQ(doc.m_pWorkingBits.get(), working_buffer) << "the same buffers, untouched";
  EXPECT_EQ(std::vector<unsigned char>(doc.m_pWorkingBits.get(), doc.m_pWorkingBits.get() + bytes),
            working);
  EXPECT_EQ(std::vector<unsigned char>(doc.m_pSourceBits.get(), doc.m_pSourceBits.get() + bytes),
            source);
  EXPECT_EQ(doc.m_nWidth, 5);
  EXPECT_EQ(doc.m_nHeight, 5);
  EXPECT_EQ(doc.m_nChannels, 3);
  EXPECT_TRUE(doc.IsWorkingPacked());
  EXPECT_TRUE(doc.IsModified());
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Error opening JPEG file");
  // Below the text: the file, then the codec's reason.
  const std::string& details = ui.boxes[0].details;
  ASSERT_EQ(details.rfind(bad + "\n", 0), 0u) << details;
  // One more than the path accounts for the line break, so at least one character of a reason must
  // follow it.
  EXPECT_GT(details.size(), bad.size() + 1) << "a reason follows the file";
  EXPECT_EQ(ui.wait_cursor_depth, 0);
  // The picture still works: the filter runs on it again.
  doc.ApplyFilter(-100.0f, 0.0f, 0);
  EXPECT_FALSE(doc.IsModified());
  // Five pixels take 15 bytes in a packed working row and 16 in a source row. That the rows match
  // shows that the source copy outlived the failed open in a usable state.
  for (int r = 0; r < 5; ++r)
    EXPECT_EQ(0, std::memcmp(doc.m_pWorkingBits.get() + r * 15, &source[r * doc.Stride()], 15));
}

INSTANTIATE_TEST_SUITE_P(Corpus, OpenFailures,
                         ::testing::Values("warn_truncated_progressive_100x100.jpg",
                                           "warn_bad_huffman_code_32x32.jpg", "bad_two_soi.jpg",
                                           "bad_empty_0bytes.jpg", "bad_65535x65535.jpg"));

TEST_F(DocumentTest, UnreadableFileKeepsTheDocumentAsItWas) {
  ASSERT_TRUE(doc.OnOpenDocument(CorpusPath("size_5x5.jpg")));
  EXPECT_FALSE(doc.OnOpenDocument(dir.File("missing.jpg")));
  EXPECT_NE(doc.m_pWorkingBits, nullptr);
  EXPECT_EQ(doc.m_nWidth, 5);
  // A file that cannot be opened is reported as an open failure, whereas one that opens but does
  // not decode gets the message box of the test above. The two are kept apart.
  EXPECT_EQ(ui.open_failures.size(), 1u);
  EXPECT_TRUE(ui.boxes.empty());
}

// A JPEG with two components, which libjpeg writes with no colour transform.
void WriteTwoComponentJpeg(const std::string& path, int width, int height) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // ASSERT_ macros leave the function with a plain return, so a helper that uses them must return
  // void.
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The error handler has to be in place before jpeg_create_compress, which already reports
  // through it. The standard one ends the process on an error, so the calls below need no checks.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 2;
  // Must be set before jpeg_set_defaults, which derives the stored colour space from it. From an
  // unknown space it stores the components as they come, with no conversion.
  cinfo.in_color_space = JCS_UNKNOWN;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(width) * 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The first component rises by 10 across the row and the second falls by 10 down the rows,
      // so a value shows which column or row it came from. At 6 x 5 they span 0 to 50 and 200 to
      // 160.
      row[2 * x] = static_cast<unsigned char>(x * 10);
      row[2 * x + 1] = static_cast<unsigned char>(200 - y * 10);
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  // Finishing writes out what the encoder still buffers, so it has to come before the file is
  // closed.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(f);
}

TEST_F(DocumentTest, TwoComponentFileOpensUnconvertedButIsNeitherFilteredNorSaved) {
  WriteTwoComponentJpeg(dir.File("two.jpg"), 6, 5);
  ASSERT_TRUE(doc.OnOpenDocument(dir.File("two.jpg")));
  EXPECT_EQ(doc.m_nChannels, 2);
  EXPECT_EQ(doc.Stride(), 12);
  // Index 6 is the first byte of pixel 3, written as 3 * 10 = 30. The next check reads index 25,
  // the second byte of row 2, written as 200 - 2 * 10 = 180. The tolerance of 3 allows for JPEG
  // loss.
  EXPECT_NEAR(doc.m_pWorkingBits[2 * 3], 30, 3);        // first component of pixel 3, row 0
  EXPECT_NEAR(doc.m_pWorkingBits[12 * 2 + 1], 180, 3);  // second component, row 2
  doc.ApplyFilter(0.0f, 0.0f, 0);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].caption, "Processing error");
  EXPECT_FALSE(doc.OnSaveDocument(dir.File("out.jpg")));
  EXPECT_FALSE(doc.OnSaveDocument(dir.File("out.bmp")));
  struct stat st {};
  EXPECT_NE(stat(dir.File("out.jpg").c_str(), &st), 0);
  EXPECT_NE(stat(dir.File("out.bmp").c_str(), &st), 0);
}

// Row strides of the padded layout.
struct StrideCase {
  const char* name;
  // Widths are 64 bits wide so that a case can pass the 32-bit range: 1431655766 * 3 = 4294967298,
  // rounded up to 4294967300. Worked out in 32 bits the product would wrap to 2 and the stride
  // would come out as 4.
  std::int64_t width, channels;
  std::ptrdiff_t stride;
};
void PrintTo(const StrideCase& c, std::ostream* os) {
  *os << c.width << " x " << c.channels;
}

class PaddedStrides : public ::testing::TestWithParam<StrideCase> {};

TEST_P(PaddedStrides, RoundRowsUpToFourBytes) {
  EXPECT_EQ(PaddedStride(GetParam().width, GetParam().channels), GetParam().stride);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PaddedStrides,
                         ::testing::Values(StrideCase{"one_grey_pixel", 1, 1, 4},
                                           StrideCase{"four_grey_pixels", 4, 1, 4},
                                           StrideCase{"five_grey_pixels", 5, 1, 8},
                                           StrideCase{"one_colour_pixel", 1, 3, 4},
                                           StrideCase{"five_colour_pixels", 5, 3, 16},
                                           StrideCase{"width_641_pad_1", 641, 3, 1924},
                                           StrideCase{"width_227_pad_3", 227, 3, 684},
                                           StrideCase{"four_components", 600, 4, 2400},
                                           StrideCase{"two_components", 6, 2, 12},
                                           StrideCase{"no_pixels", 0, 3, 0},
                                           StrideCase{"beyond_32_bits", 1431655766, 3, 4294967300}),
                         [](const auto& p) { return std::string(p.param.name); });

// Records the wait-cursor depth each box is shown at.
class DepthAtBoxServices : public ScopedRecordingServices {
 public:
  int AppMessageBox(const std::string& text, unsigned type) override {
    // The depth is noted while the box is being shown, before the call goes on to the base class.
    // By the time a test looks, the cursor is down again and the difference is lost.
    depth_at_box.push_back(wait_cursor_depth);
    return ScopedRecordingServices::AppMessageBox(text, type);
  }
  int AppMessageBoxWithDetails(const std::string& text, const std::string& details,
                               unsigned type) override {
    depth_at_box.push_back(wait_cursor_depth);
    return ScopedRecordingServices::AppMessageBoxWithDetails(text, details, type);
  }
  int MessageBox(const std::string& text, const std::string& caption, unsigned type) override {
    depth_at_box.push_back(wait_cursor_depth);
    return ScopedRecordingServices::MessageBox(text, caption, type);
  }
  std::vector<int> depth_at_box;
};

// A failure and the box it shows: failed opens and saves show theirs after
// the wait cursor is gone, a failed filter while it is still up.
struct BoxCase {
  const char* name;
  // A plain function pointer, which the lambdas in the table convert to because they capture
  // nothing. The document and folder are passed in, since they do not exist yet when the table is
  // built.
  void (*fail)(CLumivexDoc& doc, const TempDir& dir);
  const char* box_start;
  int depth_at_box;
  // Counts over the whole case, including a successful open that merely prepares the failure.
  int cursors_shown;
};
void PrintTo(const BoxCase& c, std::ostream* os) {
  *os << c.name;
}

// A picture with two bytes a pixel: opens, but is neither filtered nor saved.
void LoadTwoComponents(CLumivexDoc& doc) {
  doc.m_nWidth = 4;
  doc.m_nHeight = 4;
  doc.m_nChannels = 2;
  doc.m_pWorkingBits = std::make_unique<unsigned char[]>(32);
  doc.m_pSourceBits = std::make_unique<unsigned char[]>(32);
}

class WaitCursorAtBox : public ::testing::TestWithParam<BoxCase> {
 protected:
  DepthAtBoxServices ui;
  TempDir dir;
  CLumivexDoc doc;
};

TEST_P(WaitCursorAtBox, ShowsTheBoxAtItsDepthAndEndsTheCursor) {
  GetParam().fail(doc, dir);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text.rfind(GetParam().box_start, 0), 0u) << ui.boxes[0].text;
  ASSERT_EQ(ui.depth_at_box.size(), 1u);
  EXPECT_EQ(ui.depth_at_box[0], GetParam().depth_at_box);
  EXPECT_EQ(ui.wait_cursor_shown, GetParam().cursors_shown);
  EXPECT_EQ(ui.wait_cursor_depth, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WaitCursorAtBox,
    ::testing::Values(BoxCase{"open_damaged_file",
                              [](CLumivexDoc& doc, const TempDir&) {
                                EXPECT_FALSE(doc.OnOpenDocument(CorpusPath("bad_two_soi.jpg")));
                              },
                              "Error opening JPEG file", 0, 1},
                      BoxCase{"open_beyond_the_pixel_cap",
                              [](CLumivexDoc& doc, const TempDir&) {
                                EXPECT_FALSE(doc.OnOpenDocument(CorpusPath("bad_65535x65535.jpg")));
                              },
                              "Error opening JPEG file", 0, 1},
                      BoxCase{"save_jpeg_into_missing_folder",
                              [](CLumivexDoc& doc, const TempDir& dir) {
                                // This open shows the first of the two cursors the case expects;
                                // the failing save shows the second.
                                ASSERT_TRUE(doc.OnOpenDocument(CorpusPath("size_5x5.jpg")));
                                EXPECT_FALSE(doc.OnSaveDocument(dir.File("missing/out.jpg")));
                              },
                              "Error storing JPEG file", 0, 2},
                      BoxCase{"save_jpeg_with_no_picture",
                              [](CLumivexDoc& doc, const TempDir& dir) {
                                // Refused before the cursor goes up, so the count stays 0, unlike
                                // the save into a missing folder, which gets as far as starting
                                // the work.
                                EXPECT_FALSE(doc.OnSaveDocument(dir.File("out.jpg")));
                              },
                              "Error storing JPEG file", 0, 0},
                      BoxCase{"save_bitmap_of_two_components",
                              [](CLumivexDoc& doc, const TempDir& dir) {
                                LoadTwoComponents(doc);
                                EXPECT_FALSE(doc.OnSaveDocument(dir.File("out.bmp")));
                              },
                              "Error storing JPEG file", 0, 0},
                      BoxCase{"filter_refused",
                              [](CLumivexDoc& doc, const TempDir&) {
                                LoadTwoComponents(doc);
                                // The box comes up while the filter's cursor is still shown, hence
                                // a depth of 1. It returns to 0 once the command ends.
                                doc.ApplyFilter(0.0f, 0.0f, 0);
                              },
                              "An error occured while applying the Kestrova filter.", 1, 1}),
    [](const auto& p) { return std::string(p.param.name); });

// A template that records the files it is asked to open.
class RecordingTemplate : public framework::CDocTemplate {
 public:
  framework::CDocument* OpenDocumentFile(const std::string& path, bool) override {
    opened.push_back(path);
    // No document is made; the recorded path is all the test needs.
    return nullptr;
  }
  std::vector<std::string> opened;
};

// File Open asks the services for a JPEG file with the open dialog's named
// options, and opens the choice through the document's template.
TEST_F(DocumentTest, FileOpenAsksForAJpegAndOpensItThroughTheTemplate) {
  RecordingTemplate doc_template;
  doc.SetDocTemplate(&doc_template);
  // The document's own path supplies the folder in which the dialog starts, which is checked below
  // as initial_folder.
  doc.SetPathName(dir.File("a.jpg"));
  ui.open_name = dir.File("b.jpg");
  EXPECT_TRUE(doc.OnCmdMsg(framework::ID_FILE_OPEN));
  ASSERT_EQ(ui.open_prompts.size(), 1u);
  const framework::FilePrompt& prompt = ui.open_prompts[0];
  EXPECT_EQ(prompt.default_extension, "jpg");
  EXPECT_EQ(prompt.file_name, "*.jpg");
  EXPECT_EQ(prompt.flags, framework::OFN_EXPLORER | framework::OFN_FILEMUSTEXIST |
                              framework::OFN_PATHMUSTEXIST | framework::OFN_ENABLETEMPLATE |
                              framework::OFN_NOCHANGEDIR | framework::OFN_HIDEREADONLY);
  // The same flags as a number. The check above compares names with names and would still hold if
  // the value of one of the constants changed; this one would not.
  EXPECT_EQ(prompt.flags, 0x8184Cu);
  EXPECT_EQ(prompt.filter, "JPEG Files (*.jpg)|*.jpg|All Files (*.*)|*.*||");
  EXPECT_EQ(prompt.initial_folder, dir.path());
  EXPECT_EQ(doc_template.opened, std::vector<std::string>{dir.File("b.jpg")});
  // Cancel opens nothing.
  ui.open_name.clear();
  EXPECT_TRUE(doc.OnCmdMsg(framework::ID_FILE_OPEN));
  EXPECT_EQ(ui.open_prompts.size(), 2u);
  EXPECT_EQ(doc_template.opened.size(), 1u);
}

TEST_F(DocumentTest, FileOpenOfADocumentNoTemplateMadeAsksNothing) {
  ui.open_name = dir.File("b.jpg");
  doc.OnCmdMsg(framework::ID_FILE_OPEN);
  // The template is what opens the chosen file, so without one there would be nothing to do with
  // an answer. The prompt is left out even though the recorder has a name ready.
  EXPECT_TRUE(ui.open_prompts.empty());
}

// The operations without a word to the user, as the tool runs them: each
// failure comes back in the result as the message its box or report shows,
// and nothing is shown.
struct SilentCase {
  const char* name;
  // Returns the result instead of checking it, so that one test body can compare every field of
  // the message.
  framework::Result (*fail)(CLumivexDoc& doc, const TempDir& dir);
  framework::Message::Kind kind;
  // With "{dir}" for the folder.
  std::string text;
  std::string details;
  std::string caption;
  std::string path;
  // The errno value for failures reported by path and number; 0 where the message carries its own
  // text.
  int error_number;
};
void PrintTo(const SilentCase& c, std::ostream* os) {
  *os << c.name;
}

class SilentFailures : public ::testing::TestWithParam<SilentCase> {
 protected:
  std::string Expand(std::string text) const {
    // The table is built before any test has its folder, so the paths hold a placeholder that is
    // filled in here. Five is the length of the placeholder. The search starts over after each
    // replacement and ends when none is left, which relies on the folder's path not containing it.
    for (std::size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}"))
      text.replace(at, 5, dir.path());
    return text;
  }
  ScopedRecordingServices ui;
  TempDir dir;
  CLumivexDoc doc;
};

TEST_P(SilentFailures, SayWhyInTheirResultAndShowNothing) {
  const SilentCase& c = GetParam();
  // Set before the failure is provoked, as the filter's error text includes it. The table builds
  // its expected text with the same address.
  doc.m_strSupportAddress = "help@example.org";
  const framework::Result result = c.fail(doc, dir);
  ASSERT_FALSE(result.ok());
  const framework::Message& message = result.failure();
  EXPECT_EQ(message.kind, c.kind);
  EXPECT_EQ(message.text, c.text);
  EXPECT_EQ(message.details, Expand(c.details));
  EXPECT_EQ(message.caption, c.caption);
  EXPECT_EQ(message.path, Expand(c.path));
  EXPECT_EQ(message.error_number, c.error_number);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(ui.open_failures.empty());
  EXPECT_TRUE(ui.file_errors.empty());
  EXPECT_EQ(ui.wait_cursor_depth, 0);
}

// The library refusing every call as out of memory, for as long as it lives.
class OutOfMemoryLibrary {
 public:
  // Swaps the failing entry in and keeps the one it replaces, which the destructor puts back. The
  // real library thus returns however the scope is left, also by a return in the middle of an
  // expression.
  OutOfMemoryLibrary()
      : m_library(SetFilterEntry([](unsigned char*, int, int, int, const FilterArguments&, int) {
          return KS_ERR_NO_MEMORY;
        })) {}
  ~OutOfMemoryLibrary() { SetFilterEntry(m_library); }
  // Not copyable, because a copy's destructor would put the real library back while the first
  // object is still meant to hold it off.
  OutOfMemoryLibrary(const OutOfMemoryLibrary&) = delete;
  OutOfMemoryLibrary& operator=(const OutOfMemoryLibrary&) = delete;

 private:
  FilterEntry m_library;
};

using Kind = framework::Message::Kind;
INSTANTIATE_TEST_SUITE_P(
    Operations, SilentFailures,
    ::testing::Values(SilentCase{"open_missing_file",
                                 [](CLumivexDoc& doc, const TempDir& dir) {
                                   return doc.Open(dir.File("no.jpg"));
                                 },
                                 Kind::kOpenFailure, "", "", "", "{dir}/no.jpg", ENOENT},
                      SilentCase{"open_damaged_file",
                                 [](CLumivexDoc& doc, const TempDir&) {
                                   return doc.Open(CorpusPath("bad_two_soi.jpg"));
                                 },
                                 Kind::kAppBox, "Error opening JPEG file",
                                 CorpusPath("bad_two_soi.jpg") + "\nData error", "", "", 0},
                      SilentCase{"save_jpeg_into_missing_folder",
                                 [](CLumivexDoc& doc, const TempDir& dir) {
                                   // EXPECT_ and not ASSERT_, since an ASSERT_ returns without a
                                   // value and this lambda has to return a result.
                                   EXPECT_TRUE(doc.Open(CorpusPath("size_5x5.jpg")).ok());
                                   return doc.Save(dir.File("no/out.jpg"));
                                 },
                                 Kind::kAppBox, "Error storing JPEG file",
                                 "{dir}/no/out.jpg\nNo such file or directory", "", "", 0},
                      SilentCase{"save_bitmap_into_missing_folder",
                                 [](CLumivexDoc& doc, const TempDir& dir) {
                                   EXPECT_TRUE(doc.Open(CorpusPath("size_5x5.jpg")).ok());
                                   return doc.Save(dir.File("no/out.bmp"));
                                 },
                                 Kind::kFileError, "", "", "", "{dir}/no/out.bmp", ENOENT},
                      SilentCase{"save_bitmap_of_two_components",
                                 [](CLumivexDoc& doc, const TempDir& dir) {
                                   LoadTwoComponents(doc);
                                   return doc.Save(dir.File("out.bmp"));
                                 },
                                 Kind::kAppBox, "Error storing JPEG file", "", "", "", 0},
                      SilentCase{"filter_refused",
                                 [](CLumivexDoc& doc, const TempDir&) {
                                   LoadTwoComponents(doc);
                                   return doc.Filter(0.0f, 0.0f, 0);
                                 },
                                 Kind::kBox, ProcessingErrorText("help@example.org"), "",
                                 "Processing error", "", 0},
                      SilentCase{"filter_out_of_memory",
                                 [](CLumivexDoc& doc, const TempDir&) {
                                   EXPECT_TRUE(doc.Open(CorpusPath("size_5x5.jpg")).ok());
                                   // Destroyed when the lambda returns, after the filter has
                                   // produced its result, so the cases that follow run with the
                                   // real library.
                                   const OutOfMemoryLibrary library;
                                   return doc.Filter(4.0f, 0.0f, 0);
                                 },
                                 Kind::kBox, FilterMemoryText(5, 5, true), "", "Processing error",
                                 "", 0}),
    [](const auto& p) { return std::string(p.param.name); });

// A real photograph tagged with each EXIF orientation (by exiftool, as a
// camera would write it) opens upright, and is saved upright without the tag.
class ExifOrientations : public DocumentTest, public ::testing::WithParamInterface<int> {};

TEST_P(ExifOrientations, OpenUprightAndSaveUpright) {
  const int orientation = GetParam();
  const std::string original = CorpusPath("baseline_420_227x149.jpg");
  // The untagged original, opened by a document of its own, gives the pixels as they are stored.
  // The tagged file holds the same image data, so the two may differ only in how the picture is
  // turned.
  CLumivexDoc stored;
  ASSERT_TRUE(stored.OnOpenDocument(original));
  const int w = stored.m_nWidth, h = stored.m_nHeight;

  const std::string tagged = dir.File("tagged.jpg");
  // Works on a copy, since the tool rewrites the file in place and the corpus must stay as it is.
  WriteFileBytes(tagged, ReadFileBytes(original));
  const std::string command =
      "exiftool -q -overwrite_original -n -Orientation=" + std::to_string(orientation) + " '" +
      tagged + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << "exiftool is needed: " << command;

  ASSERT_TRUE(doc.OnOpenDocument(tagged));
  // Orientations 5 to 8 include a quarter turn, so width and height change places: 227 x 149 opens
  // as 149 x 227.
  const bool swap = orientation >= 5;
  ASSERT_EQ(doc.m_nWidth, swap ? h : w);
  ASSERT_EQ(doc.m_nHeight, swap ? w : h);
  auto expect_upright = [&](const CLumivexDoc& d, const char* what) {
    int wrong = 0;
    for (int uy = 0; uy < d.m_nHeight; ++uy)
      for (int ux = 0; ux < d.m_nWidth; ++ux) {
        int x = 0, y = 0;
        // Goes from each upright pixel back to the stored pixel it must come from, so that every
        // place in the opened picture is checked. Each document is indexed by its own stride:
        // after a quarter turn a row has 149 * 3 = 447 bytes, padded to 448, against 684 in the
        // original. The padded source copies are compared, for which Stride() holds.
        StoredPixelOf(orientation, w, h, ux, uy, &x, &y);
        wrong += std::memcmp(d.m_pSourceBits.get() + uy * d.Stride() + ux * 3,
                             stored.m_pSourceBits.get() + y * stored.Stride() + x * 3, 3) != 0;
      }
    EXPECT_EQ(wrong, 0) << what;
  };
  expect_upright(doc, "opened");

  // Saved as a JPEG: upright, with no orientation left to turn it again.
  const std::string jpeg = dir.File("saved.jpg");
  ASSERT_TRUE(doc.OnSaveDocument(jpeg));
  IjlRecord props(jpeg);
  ASSERT_EQ(ijlRead(props.get(), IJL_JFILE_READPARAMS), IJL_OK);
  // Zero means that the file carries no orientation. Had the tag been kept, a viewer would turn
  // the upright pixels once more.
  EXPECT_EQ(props->JPGOrientation, 0);
  EXPECT_EQ(props->JPGWidth, doc.m_nWidth);
  EXPECT_EQ(props->JPGHeight, doc.m_nHeight);
}

// The upper end is excluded, so this runs 1 to 8. Orientation 1 is the upright case, in which
// nothing may be turned.
INSTANTIATE_TEST_SUITE_P(AllEight, ExifOrientations, ::testing::Range(1, 9));

TEST_F(DocumentTest, AFailedJpegSaveSaysWhy) {
  ASSERT_TRUE(doc.OnOpenDocument(CorpusPath("size_5x5.jpg")));
  const std::string missing_folder = dir.File("no/such/folder/out.jpg");
  EXPECT_FALSE(doc.OnSaveDocument(missing_folder));
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Error storing JPEG file");
  EXPECT_EQ(ui.boxes[0].details, missing_folder + "\n" + std::strerror(ENOENT));
}

TEST_F(DocumentTest, JpegQualityIsTheDocumentsSetting) {
  ASSERT_TRUE(doc.OnOpenDocument(CorpusPath("baseline_420_227x149.jpg")));
  EXPECT_EQ(doc.m_nJpegQuality, 75);
  ASSERT_TRUE(doc.OnSaveDocument(dir.File("q75.jpg")));
  // The quality is read at each save, so a change takes effect without opening the file again. The
  // three saves start from the same unfiltered picture, and the order of their sizes therefore
  // reflects the setting alone.
  doc.m_nJpegQuality = 95;
  ASSERT_TRUE(doc.OnSaveDocument(dir.File("q95.jpg")));
  doc.m_nJpegQuality = 20;
  ASSERT_TRUE(doc.OnSaveDocument(dir.File("q20.jpg")));
  const auto q20 = ReadFileBytes(dir.File("q20.jpg")).size();
  const auto q75 = ReadFileBytes(dir.File("q75.jpg")).size();
  const auto q95 = ReadFileBytes(dir.File("q95.jpg")).size();
  EXPECT_LT(q20, q75);
  EXPECT_LT(q75, q95);
}

}  // namespace
