// The codec layer against the JPEG corpus and an independent decoder.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "document/LumivexDoc.h"
#include "document/ijl.h"
#include "tests/support/stb_decoder.h"
#include "tests/support/test_images.h"

using namespace testing_support;

namespace {

// Decodes a file the way the document does: header, then the whole picture in
// blue-green-red (or red-green-blue-fourth for four components), padded rows.
struct Decoded {
  // Result of the last ijlRead made: the header read if that failed, otherwise the whole-picture
  // read. While it isn't IJL_OK, bits stays empty, though the size may already be filled in.
  int result = 0;
  int width = 0, height = 0, channels = 0;
  std::vector<unsigned char> bits;  // packed
};

// Makes two reads on one record: the first fills the JPG fields, from which the DIB fields are
// set, and the second writes pixels through them. The second read can't come first, because the
// buffer is sized from what the header reported.
Decoded DecodeWhole(const std::string& path) {
  Decoded d;
  IjlRecord r(path);
  d.result = ijlRead(r.get(), IJL_JFILE_READPARAMS);
  if (d.result != IJL_OK)
    return d;
  // Only four-component files keep four channels. A one-component grey file is asked for as
  // blue-green-red like the rest, so the comparisons need no grey case.
  const bool four = r->JPGChannels == 4;
  d.channels = four ? 4 : 3;
  r->DIBColor = four ? IJL_RGBA_FPX : IJL_BGR;
  r->DIBChannels = d.channels;
  r->DIBWidth = d.width = r->JPGWidth;
  r->DIBHeight = d.height = r->JPGHeight;
  const int row = d.width * d.channels;
  const int stride = static_cast<int>(PaddedStride(d.width, d.channels));
  // The padding is derived from the stride, so the codec and the copy loop below agree on where a
  // row starts whatever rounding PaddedStride applies.
  r->DIBPadBytes = stride - row;
  std::vector<unsigned char> padded(static_cast<size_t>(stride) * d.height);
  r->DIBBytes = padded.data();
  d.result = ijlRead(r.get(), IJL_JFILE_READWHOLEIMAGE);
  if (d.result != IJL_OK)
    return d;
  // Drops the padding row by row, so that callers can index pixels as (y * width + x) * channels
  // without knowing the stride.
  d.bits.resize(static_cast<size_t>(row) * d.height);
  for (int y = 0; y < d.height; ++y)
    std::memcpy(&d.bits[static_cast<size_t>(y) * row], &padded[static_cast<size_t>(y) * stride],
                row);
  return d;
}

// Packed red-green-blue as the user sees the picture: four-component pixels go
// through the document's colour scaling first.
std::vector<unsigned char> AsSeenRgb(Decoded d) {
  // The parameter is taken by value because the colour scaling below rewrites its pixels in place;
  // the caller's copy stays as decoded.
  std::vector<unsigned char> rgb(static_cast<size_t>(d.width) * d.height * 3);
  if (d.channels == 4)
    CLumivexDoc::PremultiplySwap(d.bits.data(), d.width, d.height);
  // The two indexes advance at different rates: i by 3 through the output, j by 3 or 4 through the
  // input. A fourth byte is therefore stepped over, and the first three are read as blue, green,
  // red and stored reversed.
  for (size_t i = 0, j = 0; i < rgb.size(); i += 3, j += d.channels) {
    rgb[i] = d.bits[j + 2];
    rgb[i + 1] = d.bits[j + 1];
    rgb[i + 2] = d.bits[j];
  }
  return rgb;
}

// The mean is taken over the length of a, so b must be at least as long and a must not be empty,
// as 0 / 0 would give NaN. For {10, 20} against {12, 20} the result is (2 + 0) / 2 = 1.
double MeanAbsDiff(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  double sum = 0;
  // The bytes are widened to int before subtracting, so 10 - 12 gives -2 and not a large unsigned
  // number.
  for (size_t i = 0; i < a.size(); ++i)
    sum += std::abs(static_cast<int>(a[i]) - b[i]);
  return sum / static_cast<double>(a.size());
}

// ---------------------------------------------------------------------------
// Files that decode: size, components and pixels against stb_image.

// What the pixels are compared with: stb_image; libjpeg-turbo's djpeg where
// stb_image gives up (no default Huffman tables, junk inside a scan); the
// baseline test picture for its arithmetic-coded versions (stb_image has no
// arithmetic decoding).
enum Reference { kStb, kDjpeg, kBaseline };

// One row of expectations, used by both GoodFiles tests: the header fields as the parameter read
// reports them, and the source of the reference pixels.
struct GoodFile {
  // Serves as the file name in the corpus and, up to the first dot, as the test's name.
  const char* name;
  int width, height, components;
  // The colour space reported for the file itself, not the DIBColor that the pixels are later
  // asked for in.
  IJL_COLOR color;
  int subsampling;
  // Zero in both means that no thumbnail is reported.
  int thumb_width, thumb_height;
  Reference reference;
};

// gtest prints a parameter through this operator in its messages; without it, it would dump the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const GoodFile& f) {
  return os << f.name;
}

class GoodFiles : public ::testing::TestWithParam<GoodFile> {};

// Runs the header read alone, with no pixel buffer set, so these fields have to be available
// before a caller can allocate anything.
TEST_P(GoodFiles, HeaderFieldsMatchTheFile) {
  const GoodFile& f = GetParam();
  IjlRecord r(CorpusPath(f.name));
  ASSERT_EQ(ijlRead(r.get(), IJL_JFILE_READPARAMS), IJL_OK);
  EXPECT_EQ(r->JPGWidth, f.width);
  EXPECT_EQ(r->JPGHeight, f.height);
  EXPECT_EQ(r->JPGChannels, f.components);
  EXPECT_EQ(r->JPGColor, f.color);
  EXPECT_EQ(r->JPGSubsampling, f.subsampling);
  EXPECT_EQ(r->JPGThumbWidth, f.thumb_width);
  EXPECT_EQ(r->JPGThumbHeight, f.thumb_height);
}

// Brings both pictures to packed red-green-blue of the same size, then compares them by average
// error and by PSNR.
TEST_P(GoodFiles, PixelsMatchAnIndependentDecoder) {
  const GoodFile& f = GetParam();
  Decoded ours = DecodeWhole(CorpusPath(f.name));
  ASSERT_EQ(ours.result, IJL_OK);
  ASSERT_EQ(ours.width, f.width);
  ASSERT_EQ(ours.height, f.height);
  std::vector<unsigned char> theirs;
  int w = 0, h = 0;
  if (f.reference == kStb) {
    ASSERT_TRUE(StbDecode(CorpusPath(f.name), &w, &h, &theirs));
  } else if (f.reference == kDjpeg) {
    ASSERT_TRUE(DjpegDecode(CorpusPath(f.name), &w, &h, &theirs));
  } else {
    // Arithmetic-coded versions of the baseline test picture: same picture.
    Decoded baseline = DecodeWhole(CorpusPath("baseline_420_227x149.jpg"));
    // The reference here comes from the codec under test, not from outside. It still leads back to
    // an independent decoder, because the same baseline file has its own kStb row in the table.
    theirs = AsSeenRgb(baseline);
    w = baseline.width;
    h = baseline.height;
  }
  // These have to stop the test on a mismatch: MeanAbsDiff indexes the second picture by the
  // length of the first.
  ASSERT_EQ(w, f.width);
  ASSERT_EQ(h, f.height);
  const std::vector<unsigned char> seen = AsSeenRgb(ours);
  // Decoders differ in their upsampling and rounding, not in the picture.
  EXPECT_LT(MeanAbsDiff(seen, theirs), 2.5) << f.name;
  // PSNR works on squared errors, so a small badly wrong patch that hardly moves the average still
  // lowers it. By the usual definition with a peak of 255, 32 dB is a root-mean-square error of
  // about 6.4 levels.
  EXPECT_GT(Psnr(seen, theirs), 32.0) << f.name;
}

// Adding a row adds one case to both tests above. IJL_411 is the value expected for the files
// named 420, and IJL_SUBSAMPLING_OTHER for layouts such as 440 and h4v2. Four-component rows
// differ in colour: IJL_RGBA_FPX for the cmyk files, IJL_YCBCRA_FPX for the ycck ones.
const GoodFile kGoodFiles[] = {
    {"arith_seq_420_227x149.jpg", 227, 149, 3, IJL_YCBCR, IJL_411, 0, 0, kBaseline},
    {"made_arith_progressive_420_227x149.jpg", 227, 149, 3, IJL_YCBCR, IJL_411, 0, 0, kBaseline},
    {"baseline_420_227x149.jpg", 227, 149, 3, IJL_YCBCR, IJL_411, 0, 0, kStb},
    {"baseline_444_exifthumb_512x512.jpg", 512, 512, 3, IJL_YCBCR, IJL_NONE, 196, 196, kStb},
    {"camera_8mp_dri204_3264x2448.jpg", 3264, 2448, 3, IJL_YCBCR, IJL_411, 160, 120, kStb},
    {"camera_9mp_exif_before_jfif_4608x1976.jpg", 4608, 1976, 3, IJL_YCBCR, IJL_411, 0, 0, kStb},
    {"cmyk_adobe0_32x32.jpg", 32, 32, 4, IJL_RGBA_FPX, IJL_NONE, 0, 0, kStb},
    {"cmyk_adobe0_600x397.jpg", 600, 397, 4, IJL_RGBA_FPX, IJL_NONE, 0, 0, kStb},
    {"com37_420_128x128.jpg", 128, 128, 3, IJL_YCBCR, IJL_411, 0, 0, kStb},
    {"exif_thumb_444_dri100_800x600.jpg", 800, 600, 3, IJL_YCBCR, IJL_NONE, 160, 120, kStb},
    {"exif_uncompressed_thumb_com59_640x480.jpg", 640, 480, 3, IJL_YCBCR, IJL_411, 96, 72, kStb},
    {"grey_1000x1.jpg", 1000, 1, 1, IJL_G, IJL_NONE, 0, 0, kStb},
    {"grey_1x1000.jpg", 1, 1000, 1, IJL_G, IJL_NONE, 0, 0, kStb},
    {"grey_512x512.jpg", 512, 512, 1, IJL_G, IJL_NONE, 196, 196, kStb},
    {"h4v2_sampling_605x806.jpg", 605, 806, 3, IJL_YCBCR, IJL_SUBSAMPLING_OTHER, 189, 252, kStb},
    {"jfif_thumb_and_exif_thumb_1168x1088.jpg", 1168, 1088, 3, IJL_YCBCR, IJL_411, 131, 122, kStb},
    {"jfxx_jpeg_thumb_640x480.jpg", 640, 480, 3, IJL_YCBCR, IJL_422, 80, 60, kStb},
    {"jfxx_rgb_thumb_com_1123x794.jpg", 1123, 794, 3, IJL_YCBCR, IJL_411, 175, 124, kStb},
    {"large_33mp_420_7680x4320.jpg", 7680, 4320, 3, IJL_YCBCR, IJL_411, 256, 144, kStb},
    {"made_com4096_420_227x149.jpg", 227, 149, 3, IJL_YCBCR, IJL_411, 0, 0, kStb},
    {"made_com65000_420_227x149.jpg", 227, 149, 3, IJL_YCBCR, IJL_411, 0, 0, kStb},
    {"made_ycck_progressive_100x100.jpg", 100, 100, 4, IJL_YCBCRA_FPX, IJL_NONE, 100, 100, kStb},
    {"many_app_segments_8x8.jpg", 8, 8, 3, IJL_YCBCR, IJL_411, 45, 60, kStb},
    {"mjpeg_no_dht_1280x720.jpg", 1280, 720, 3, IJL_YCBCR, IJL_422, 0, 0, kDjpeg},
    {"noninterleaved_scans_1199x799.jpg", 1199, 799, 3, IJL_YCBCR, IJL_422, 0, 0, kStb},
    {"orientation6_450x600.jpg", 450, 600, 3, IJL_YCBCR, IJL_411, 0, 0, kStb},
    {"progressive_444_512x512.jpg", 512, 512, 3, IJL_YCBCR, IJL_NONE, 196, 196, kStb},
    {"progressive_odd_1443x1071.jpg", 1443, 1071, 3, IJL_YCBCR, IJL_411, 0, 0, kStb},
    {"restart_dri5_444_33x33.jpg", 33, 33, 3, IJL_YCBCR, IJL_NONE, 0, 0, kStb},
    {"rgb_adobe0_500x333.jpg", 500, 333, 3, IJL_RGB, IJL_NONE, 0, 0, kStb},
    {"size_1x1.jpg", 1, 1, 3, IJL_YCBCR, IJL_411, 0, 0, kStb},
    {"size_5x5.jpg", 5, 5, 3, IJL_YCBCR, IJL_411, 0, 0, kStb},
    {"sof1_16bit_qtables_128x128.jpg", 128, 128, 3, IJL_YCBCR, IJL_411, 0, 0, kStb},
    {"warn_extraneous_bytes_after_sos_1744x2464.jpg", 1744, 2464, 3, IJL_YCBCR, IJL_411, 160, 120,
     kDjpeg},
    {"warn_junk_before_dqt_1024x768.jpg", 1024, 768, 3, IJL_YCBCR, IJL_411, 0, 0, kStb},
    {"ycc440_100x75.jpg", 100, 75, 3, IJL_YCBCR, IJL_SUBSAMPLING_OTHER, 75, 56, kStb},
    {"ycck_adobe2_100x100.jpg", 100, 100, 4, IJL_YCBCRA_FPX, IJL_NONE, 100, 100, kStb},
};

// gtest accepts only letters, digits and underscores in a case name and needs the names in a suite
// to differ. Two files that differ only after the first dot, or only in punctuation, would
// therefore clash. "size_1x1.jpg" becomes "size_1x1".
std::string CaseName(const ::testing::TestParamInfo<GoodFile>& info) {
  std::string name = info.param.name;
  name = name.substr(0, name.find('.'));
  // The cast inside the loop matters because isalnum is undefined for negative values, which a
  // plain char can hold.
  for (auto& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  return name;
}

// The full test names take the form Corpus/GoodFiles.HeaderFieldsMatchTheFile/size_1x1, which is
// what a filter has to match.
INSTANTIATE_TEST_SUITE_P(Corpus, GoodFiles, ::testing::ValuesIn(kGoodFiles), CaseName);

// ---------------------------------------------------------------------------
// Files that must fail, with the result code their damage means.

struct BadFile {
  const char* name;
  // The code of whichever read fails first. DecodeWhole stops at the header if that is already
  // refused, so a row doesn't say which of the two steps reports the damage.
  int expected;
};
std::ostream& operator<<(std::ostream& os, const BadFile& f) {
  return os << f.name;
}

class BadFiles : public ::testing::TestWithParam<BadFile> {};

// Goes through the same two-step decode as the good files, so damage in the header and damage in
// the pixel data are both reached.
TEST_P(BadFiles, FailCleanlyWithTheirCode) {
  const Decoded d = DecodeWhole(CorpusPath(GetParam().name));
  EXPECT_EQ(d.result, GetParam().expected) << ijlErrorStr(d.result);
}

// The file name prefix doesn't settle the outcome: some files named warn_ are in the good table
// because their picture is intact, while the ones here have lost picture data. The last row names
// a file that isn't meant to exist, which covers a failed open.
const BadFile kBadFiles[] = {
    {"bad_12bit_149x227.jpg", IJL_UNSUPPORTED_FRAME},
    {"bad_17_components.jpg", IJL_ERR_COMP},
    {"bad_65535x65535.jpg", IJL_ERR_SOF},
    {"bad_empty_0bytes.jpg", IJL_ERROR_EOF},
    {"bad_huffman_table.jpg", IJL_BAD_HUFFMAN_TABLE},
    {"bad_marker_in_restart_1280x960.jpg", IJL_BAD_RST_MARKER},
    {"bad_missing_sof.jpg", IJL_ERROR_EOF},
    {"bad_missing_sos.jpg", IJL_ERR_NO_IMAGE},
    {"bad_not_jpeg_ff00.jpg", IJL_ERR_NOT_JPEG},
    {"bad_progressive_params.jpg", IJL_ERR_DATA},
    {"bad_sampling_factors.jpg", IJL_UNSUPPORTED_SUBSAMPLING},
    {"bad_soi_eoi_only.jpg", IJL_ERR_NO_FRAME},
    {"bad_two_sof_huge.jpg", IJL_ERR_DATA},  // its first scan is damaged
    {"bad_two_soi.jpg", IJL_ERR_DATA},
    {"bad_undefined_huffman_table.jpg", IJL_ERR_NO_HUF},
    {"bad_width0.jpg", IJL_ERR_SOF},
    // libjpeg-turbo 2.1 has no lossless decoding.
    {"lossless_sof3_8bit_512x512.jpg", IJL_UNSUPPORTED_FRAME},
    // Damaged picture data: a partial picture is a failure, not a grey-filled success.
    {"warn_bad_huffman_code_32x32.jpg", IJL_ERR_DATA},
    {"warn_corrupt_camera_3648x2736.jpg", IJL_ERR_DATA},
    {"warn_progressive_missing_dc_8x8.jpg", IJL_ERR_DATA},
    {"warn_truncated_3840x2160.jpg", IJL_ERROR_EOF},
    {"warn_truncated_camera_3484x2347.jpg", IJL_ERROR_EOF},
    {"warn_truncated_progressive_100x100.jpg", IJL_ERROR_EOF},
    {"no_such_file.jpg", IJL_INVALID_FILENAME},
};

// Follows the same naming rules as CaseName, so the part before the first dot has to stay unique
// within this table.
std::string BadCaseName(const ::testing::TestParamInfo<BadFile>& info) {
  std::string name = info.param.name;
  name = name.substr(0, name.find('.'));
  for (auto& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, BadFiles, ::testing::ValuesIn(kBadFiles), BadCaseName);

// ---------------------------------------------------------------------------

// Every result code with its text, by name.
struct CodeText {
  int code;
  // Spelling of the constant, used as the case name; it must therefore be a plain identifier.
  const char* name;
  // Compared character for character, so a changed wording in the codec has to be changed here
  // too.
  const char* text;
};
// gtest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// struct.
void PrintTo(const CodeText& c, std::ostream* os) {
  *os << c.name;
}
// The # operator turns the argument into text before any macro expansion, so CODE_TEXT(IJL_OK,
// "Success") yields the name "IJL_OK" even if the constant is itself a macro.
#define CODE_TEXT(code, text) \
  CodeText {                  \
    code, #code, text         \
  }

// Used twice: as the cases of CodeHasItsText, and as the set of known codes that the sweep over
// other numbers leaves out. A code within the swept range that has a text of its own but no row
// here makes that sweep fail.
const CodeText kCodeTexts[] = {
    CODE_TEXT(IJL_OK, "Success"),
    CODE_TEXT(IJL_INTERRUPT_OK, "Interrupt Success"),
    CODE_TEXT(IJL_ROI_OK, "ROI Success"),
    CODE_TEXT(IJL_EXCEPTION_DETECTED, "Exception detected"),
    CODE_TEXT(IJL_INVALID_ENCODER, "Invalid Encoder"),
    CODE_TEXT(IJL_UNSUPPORTED_SUBSAMPLING, "Unsupported subsampling"),
    CODE_TEXT(IJL_UNSUPPORTED_BYTES_PER_PIXEL, "Unsupported bytes per pixel"),
    CODE_TEXT(IJL_MEMORY_ERROR, "Memory error"),
    CODE_TEXT(IJL_BAD_HUFFMAN_TABLE, "Bad Huffman table"),
    CODE_TEXT(IJL_BAD_QUANT_TABLE, "Bad Quantization table"),
    CODE_TEXT(IJL_INVALID_JPEG_PROPERTIES, "Invalid JPEG_PROPERTIES"),
    CODE_TEXT(IJL_ERR_FILECLOSE, "Error close file"),
    CODE_TEXT(IJL_INVALID_FILENAME, "Invalid file name"),
    CODE_TEXT(IJL_ERROR_EOF, "Error EOF"),
    CODE_TEXT(IJL_PROG_NOT_SUPPORTED, "Not supported"),
    CODE_TEXT(IJL_ERR_NOT_JPEG, "Not JPEG"),
    CODE_TEXT(IJL_ERR_COMP, "Error COMP"),
    CODE_TEXT(IJL_ERR_SOF, "Error SOF"),
    CODE_TEXT(IJL_ERR_DNL, "Error DNL"),
    CODE_TEXT(IJL_ERR_NO_HUF, "No Huffman table"),
    CODE_TEXT(IJL_ERR_NO_QUAN, "No Quantization table"),
    CODE_TEXT(IJL_ERR_NO_FRAME, "No frame"),
    CODE_TEXT(IJL_ERR_MULT_FRAME, "Multiply frame"),
    CODE_TEXT(IJL_ERR_DATA, "Data error"),
    CODE_TEXT(IJL_ERR_NO_IMAGE, "No image"),
    CODE_TEXT(IJL_FILE_ERROR, "File error"),
    CODE_TEXT(IJL_INTERNAL_ERROR, "Internal error"),
    CODE_TEXT(IJL_BAD_RST_MARKER, "Bad RST marker"),
    CODE_TEXT(IJL_THUMBNAIL_DIB_TOO_SMALL, "Thumbnail too small"),
    CODE_TEXT(IJL_THUMBNAIL_DIB_WRONG_COLOR, "Thumbnail has wrong color"),
    CODE_TEXT(IJL_BUFFER_TOO_SMALL, "Output buffer too small"),
    CODE_TEXT(IJL_UNSUPPORTED_FRAME, "Unsupported frame"),
    CODE_TEXT(IJL_ERR_COM_BUFFER, "Error access to jpeg_comment buffer"),
    CODE_TEXT(IJL_RESERVED, "Reserved"),
};
#undef CODE_TEXT

class CodecErrors : public ::testing::TestWithParam<CodeText> {};

TEST_P(CodecErrors, CodeHasItsText) {
  // Compares the characters and not the pointers, so the codec may return its text from any
  // storage.
  EXPECT_STREQ(ijlErrorStr(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Codes, CodecErrors, ::testing::ValuesIn(kCodeTexts),
                         [](const auto& p) { return std::string(p.param.name); });

// Any other number, near the codes or far from them, is an unknown code.
TEST(CodecErrorsUnknown, EveryOtherNumberIsAnUnknownCode) {
  // The two extremes catch a table lookup that computes an index without checking its range; the
  // 2001 numbers from -1000 to 1000 cover the neighbourhood of the codes, gaps included.
  std::vector<int> numbers = {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
  for (int n = -1000; n <= 1000; ++n)
    numbers.push_back(n);
  for (const int n : numbers) {
    bool known = false;
    for (const CodeText& c : kCodeTexts)
      known = known || c.code == n;
    // Known codes are skipped here, as their own texts are checked case by case above.
    if (!known) {
      EXPECT_STREQ(ijlErrorStr(n), "Unknown error code") << n;
    }
  }
}

TEST(CodecInit, SetsTheDefaults) {
  JPEG_CORE_PROPERTIES p;
  // The struct starts as zeros so that a field ijlInit leaves alone has a defined value when it is
  // read here and when ijlFree looks at the record.
  std::memset(&p, 0, sizeof p);
  ASSERT_EQ(ijlInit(&p), IJL_OK);
  EXPECT_EQ(p.DIBChannels, 3);
  EXPECT_EQ(p.DIBColor, IJL_BGR);
  EXPECT_EQ(p.JPGChannels, 3);
  EXPECT_EQ(p.JPGColor, IJL_YCBCR);
  EXPECT_EQ(p.JPGSubsampling, IJL_411);
  EXPECT_EQ(p.jquality, 75);
  EXPECT_EQ(ijlFree(&p), IJL_OK);
}

TEST(CodecRecord, IsZeroedAndInitialisedAndKeepsItsOwnFileName) {
  std::string file = "some/folder/picture.jpg";
  const IjlRecord r(file);
  // Changes the caller's string after the record is built. A record that had kept only a pointer
  // into that string would now show another name or read freed memory.
  file.assign("another name entirely");
  EXPECT_EQ(r.init_result(), IJL_OK);
  EXPECT_STREQ(r->JPGFile, "some/folder/picture.jpg");
  // ijlInit's defaults over all zeros.
  EXPECT_EQ(r->DIBChannels, 3);
  EXPECT_EQ(r->DIBColor, IJL_BGR);
  EXPECT_EQ(r->JPGChannels, 3);
  EXPECT_EQ(r->JPGColor, IJL_YCBCR);
  EXPECT_EQ(r->JPGSubsampling, IJL_411);
  EXPECT_EQ(r->jquality, 75);
  // From here on the fields have to be zero: a null pixel pointer, zero sizes and no comment
  // buffer, so a new record describes no picture until a read or the caller fills it in.
  EXPECT_EQ(r->DIBBytes, nullptr);
  EXPECT_EQ(r->DIBWidth, 0);
  EXPECT_EQ(r->DIBHeight, 0);
  EXPECT_EQ(r->DIBPadBytes, 0);
  EXPECT_EQ(r->JPGWidth, 0);
  EXPECT_EQ(r->JPGHeight, 0);
  EXPECT_EQ(r->JPGThumbWidth, 0);
  EXPECT_EQ(r->JPGThumbHeight, 0);
  EXPECT_EQ(r->jpeg_comment, nullptr);
  EXPECT_EQ(r->jpeg_comment_size, 0);
  EXPECT_EQ(r->internal, nullptr);
  // A record built without a name has a null JPGFile, not an empty string, and is still
  // initialised successfully.
  const IjlRecord unnamed;
  EXPECT_EQ(unnamed->JPGFile, nullptr);
  EXPECT_EQ(unnamed.init_result(), IJL_OK);
}

// On POSIX a folder can be opened for reading, so a successful open doesn't yet mean that there is
// a file to decode.
TEST(CodecRead, AFolderIsAnInvalidFileName) {
  TempDir dir;
  IjlRecord r(dir.path());
  EXPECT_EQ(ijlRead(r.get(), IJL_JFILE_READPARAMS), IJL_INVALID_FILENAME);
}

// Opening a pipe for reading normally blocks until somebody opens it for writing. Nobody does
// here, so a codec that opened it that way would hang this test, not fail it.
TEST(CodecRead, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  const std::string pipe = dir.File("pipe.jpg");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  IjlRecord r(pipe);
  EXPECT_EQ(ijlRead(r.get(), IJL_JFILE_READPARAMS), IJL_INVALID_FILENAME);
}

TEST(CodecRead, HeaderBeyondThePixelCapFailsBeforeAllocating) {
  // A valid SOF claiming 60000 x 60000 (3.6 gigapixels).
  TempDir dir;
  std::vector<unsigned char> bytes = ReadFileBytes(CorpusPath("bad_65535x65535.jpg"));
  bool patched = false;
  // Looks for the baseline frame marker, FF C0. After its two bytes come two of length and one of
  // precision, then the height at i + 5 and the width at i + 7. The loop bound keeps i + 8 inside
  // the file.
  for (size_t i = 0; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      // Both sides become 0xEA60, which is 60000, high byte first. That is less than the 65535
      // which other cases expect to be refused as IJL_ERR_SOF, so the total number of pixels is
      // what fails here.
      bytes[i + 5] = 0xEA, bytes[i + 6] = 0x60, bytes[i + 7] = 0xEA, bytes[i + 8] = 0x60;
      patched = true;
      break;
    }
  }
  // Without a match the file would keep its original size, and the test would be checking
  // something else.
  ASSERT_TRUE(patched);
  const std::string path = dir.File("huge.jpg");
  WriteFileBytes(path, bytes);
  IjlRecord r(path);
  // The parameter read must refuse the picture itself, before a caller has a width and height to
  // allocate from.
  EXPECT_EQ(ijlRead(r.get(), IJL_JFILE_READPARAMS), IJL_MEMORY_ERROR);
}

// A picture beyond the decoder's limits fails the parameter read with the size
// its header claims, so that the message can say by how much; one just inside
// them reads.
struct LimitCase {
  const char* name;
  int width, height;
  // Result of the parameter read. The two kinds of limit differ in their code: IJL_ERR_SOF for a
  // side that is too long, IJL_MEMORY_ERROR for too many pixels.
  int result;
};
// Prints the size and not the name, since the name is already part of the test's own name.
void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.width << " x " << c.height;
}

class PicturesBeyondTheLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(PicturesBeyondTheLimits, FailWithTheSizeTheyClaim) {
  const LimitCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("claimed.jpg");
  WriteFileBytes(path, JpegClaimingSize(c.width, c.height));
  IjlRecord r(path);
  EXPECT_EQ(ijlRead(r.get(), IJL_JFILE_READPARAMS), c.result);
  // The size is checked whatever the result was, so a failed read must still leave the claimed
  // width and height in the record.
  EXPECT_EQ(r->JPGWidth, c.width);
  EXPECT_EQ(r->JPGHeight, c.height);
}

// The cases separate the two limits. 65535 x 10 is only 655350 pixels, so just the side can be at
// fault, while 30000 x 30000 is 900 million pixels with sides of acceptable length. The last two
// use the longest side allowed and bracket the cap: 4096 rows read, 4099 don't.
INSTANTIATE_TEST_SUITE_P(
    Codec, PicturesBeyondTheLimits,
    ::testing::Values(LimitCase{"LongerSidesThanLibjpegReads", 65535, 65535, IJL_ERR_SOF},
                      LimitCase{"OneSideLongerThanLibjpegReads", 65535, 10, IJL_ERR_SOF},
                      LimitCase{"MorePixelsThanTheCap", 30000, 30000, IJL_MEMORY_ERROR},
                      LimitCase{"JustOverThePixelCap", IJL_MAX_SIDE, 4099, IJL_MEMORY_ERROR},
                      LimitCase{"AtBothLimits", IJL_MAX_SIDE, 4096, IJL_OK}),
    [](const auto& p) { return std::string(p.param.name); });

// A file the codec cannot open says why, in the system's error number.
struct UnopenableCase {
  const char* name;
  // Makes the file in `dir` and returns its path.
  std::string (*make)(const TempDir& dir);
  // The errno value expected in JPGFileError; the result code is the same for all the cases, so
  // this alone tells them apart.
  int error_number;
};
void PrintTo(const UnopenableCase& c, std::ostream* os) {
  *os << c.name;
}

class UnopenableFiles : public ::testing::TestWithParam<UnopenableCase> {};

TEST_P(UnopenableFiles, SayWhyTheyCannotBeRead) {
  const UnopenableCase& c = GetParam();
  TempDir dir;
  const std::string path = c.make(dir);
  // Taken after the file has been made, so the set-up isn't affected by it, and held to the end of
  // the test. A process running as root can open a file of mode 0, and then the case expecting
  // EACCES would not fail as it should.
  ScopedPermissionChecks permissions;
  ASSERT_TRUE(permissions.ok());
  IjlRecord r(path);
  EXPECT_EQ(ijlRead(r.get(), IJL_JFILE_READPARAMS), IJL_INVALID_FILENAME);
  EXPECT_EQ(r->JPGFileError, c.error_number) << std::strerror(r->JPGFileError);
  // The same record reading a file it can open: no reason left over.
  const std::string good = CorpusPath("size_5x5.jpg");
  // JPGFile is a plain pointer into the string, so the string has to live until the read is done.
  r->JPGFile = good.c_str();
  EXPECT_EQ(ijlRead(r.get(), IJL_JFILE_READPARAMS), IJL_OK);
  // A successful read must clear the error number left by the earlier failure; otherwise a caller
  // would show a stale reason.
  EXPECT_EQ(r->JPGFileError, 0);
}

// The makers are lambdas without captures, since the struct holds a plain function pointer;
// whatever they need comes from the folder passed in.
INSTANTIATE_TEST_SUITE_P(
    Codec, UnopenableFiles,
    ::testing::Values(UnopenableCase{"AFolder",
                                     [](const TempDir& dir) {
                                       std::filesystem::create_directory(dir.File("album.jpg"));
                                       return dir.File("album.jpg");
                                     },
                                     EISDIR},
                      UnopenableCase{"ANamedPipe",
                                     [](const TempDir& dir) {
                                       // The pipe is only created and never opened for writing, so
                                       // this case also depends on the codec not waiting for a
                                       // writer.
                                       mkfifo(dir.File("pipe.jpg").c_str(), 0600);
                                       return dir.File("pipe.jpg");
                                     },
                                     ENODEV},
                      UnopenableCase{"AFileWithoutReadPermission",
                                     [](const TempDir& dir) {
                                       // The content is a file that decodes, so the missing
                                       // permission is the only possible reason for the failure.
                                       WriteFileBytes(dir.File("locked.jpg"),
                                                      ReadFileBytes(CorpusPath("size_5x5.jpg")));
                                       // The mode is dropped after writing, as the file could not
                                       // be opened for writing afterwards.
                                       chmod(dir.File("locked.jpg").c_str(), 0);
                                       return dir.File("locked.jpg");
                                     },
                                     EACCES},
                      UnopenableCase{"AMissingFile",
                                     [](const TempDir& dir) { return dir.File("gone.jpg"); },
                                     ENOENT}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Hostile headers: lies about sizes, offsets and lengths.

// The baseline test picture with a segment inserted right after SOI.
std::vector<unsigned char> WithSegment(std::uint8_t marker,
                                       const std::vector<unsigned char>& payload,
                                       bool honest_length = true, std::uint16_t length = 0) {
  std::vector<unsigned char> bytes = ReadFileBytes(CorpusPath("baseline_420_227x149.jpg"));
  // A JPEG segment length counts its own two bytes but not the marker, hence the + 2: the payload
  // "hi" gives 4. With honest_length false, the given length is written as it stands, whatever the
  // payload holds.
  const std::uint16_t len = honest_length ? static_cast<std::uint16_t>(payload.size() + 2) : length;
  // JPEG numbers are stored high byte first, so 0xFFF0 is written as FF F0.
  std::vector<unsigned char> segment = {0xFF, marker, static_cast<unsigned char>(len >> 8),
                                        static_cast<unsigned char>(len & 0xFF)};
  segment.insert(segment.end(), payload.begin(), payload.end());
  // The first two bytes are the SOI marker, which has to stay first for the file to count as a
  // JPEG at all.
  bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
  return bytes;
}

// An EXIF segment (little-endian TIFF) whose IFD1 points its JPEG thumbnail at
// `offset` with `length` bytes.
std::vector<unsigned char> ExifWithThumbnail(std::uint32_t offset, std::uint32_t length) {
  // Six bytes of EXIF signature, then the TIFF header: "II" for low byte first, the number 42, and
  // the offset 8 of the first directory. Offsets count from the "II", so offset n is index n + 6
  // in this vector.
  std::vector<unsigned char> p = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  // Low byte first, as the "II" promises and unlike the JPEG segment length: 0x0201 is written as
  // 01 02.
  auto u16 = [&](std::uint16_t v) { p.push_back(v & 0xFF), p.push_back(v >> 8); };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      p.push_back((v >> (8 * i)) & 0xFF);
  };
  u16(0);   // IFD0: no entries
  // The 8-byte header, the 2-byte entry count and this 4-byte link make 14, so the next directory
  // starts right behind the link.
  u32(14);  // next IFD at 14 (TIFF offsets count from the 'II')
  u16(2);   // IFD1: two entries
  // A directory entry is twelve bytes: tag, type, count and value. Tag 0x0201 holds the offset of
  // the thumbnail's JPEG data and 0x0202 below its length; type 4 is a 32-bit number.
  u16(0x0201), u16(4), u32(1), u32(offset);
  u16(0x0202), u16(4), u32(1), u32(length);
  // A zero link ends the chain of directories.
  u32(0);
  return p;
}

// The same with a real 1 x 1 JPEG right after IFD1, where the entries point.
std::vector<unsigned char> ExifWithRealThumbnail() {
  const std::vector<unsigned char> jpeg = ReadFileBytes(CorpusPath("size_1x1.jpg"));
  // The second directory starts at 14 and takes 2 + 2 * 12 + 4 = 30 bytes, so the first free
  // offset is 44. The number has to change if an entry is added to ExifWithThumbnail.
  std::vector<unsigned char> p = ExifWithThumbnail(44, static_cast<std::uint32_t>(jpeg.size()));
  p.insert(p.end(), jpeg.begin(), jpeg.end());
  return p;
}

struct HostileCase {
  const char* name;
  // The complete file, not just the inserted segment. It is built when the cases are set up, so
  // the corpus files are read before the tests run.
  std::vector<unsigned char> bytes;
  // A lie in a thumbnail segment should leave this at IJL_OK; a lie about the frame, or a comment
  // running past the end of the file, should not.
  int params_result;  // of the header read
  int thumb_width;    // thumbnail reported (0: none)
};
// Keeps gtest from printing the whole file held in the struct with each message.
void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileHeaders : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileHeaders, FailCleanlyOrIgnoreTheLie) {
  TempDir dir;
  const std::string path = dir.File("hostile.jpg");
  WriteFileBytes(path, GetParam().bytes);
  IjlRecord r(path);
  // The buffer is twice as large as the record is told. The upper half is a guard: a codec that
  // believed a false comment length would overwrite it inside memory the test owns, where it can
  // be seen.
  std::vector<char> comment(64, '\x5a');
  r->jpeg_comment = comment.data();
  r->jpeg_comment_size = 32;
  EXPECT_EQ(ijlRead(r.get(), IJL_JFILE_READPARAMS), GetParam().params_result);
  // Checked before the early return, so the guard bytes also count when the read fails.
  for (size_t i = 32; i < comment.size(); ++i)
    ASSERT_EQ(comment[i], '\x5a');
  if (GetParam().params_result != IJL_OK)
    return;
  EXPECT_EQ(r->JPGThumbWidth, GetParam().thumb_width);
  // The picture itself still decodes.
  EXPECT_EQ(DecodeWhole(path).result, IJL_OK);
}

// Overwrites the frame size in the first FF C0 or FF C2 byte pair, baseline or progressive, and
// leaves the file unchanged if there is none. It searches raw bytes, so it suits a file whose
// frame header comes before any embedded thumbnail's.
std::vector<unsigned char> Patched(const char* file, std::uint16_t width, std::uint16_t height) {
  std::vector<unsigned char> bytes = ReadFileBytes(CorpusPath(file));
  for (size_t i = 0; i + 9 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
      // The height comes before the width in the frame header. 65500 is 0xFFDC and is stored as FF
      // DC.
      bytes[i + 5] = height >> 8, bytes[i + 6] = height & 0xFF;
      bytes[i + 7] = width >> 8, bytes[i + 8] = width & 0xFF;
      break;
    }
  return bytes;
}

// Offset 20 with length 0xFFFFFFF0 is chosen for overflow: added in 32 bits they wrap round to 4,
// which would pass a bounds check made on the sum. Offset 8 with 12 bytes lies inside the segment
// but points at directory data, not a JPEG. The 200 x 200 JFIF thumbnail would need 120000 bytes
// and has three. The comment claims 65518 bytes and brings two.
INSTANTIATE_TEST_SUITE_P(
    Lies, HostileHeaders,
    ::testing::Values(
        HostileCase{"frame_65500_square", Patched("baseline_420_227x149.jpg", 65500, 65500),
                    IJL_MEMORY_ERROR, 0},
        HostileCase{"frame_zero_height", Patched("baseline_420_227x149.jpg", 227, 0), IJL_ERR_SOF,
                    0},
        HostileCase{"exif_thumbnail_honest", WithSegment(0xE1, ExifWithRealThumbnail()), IJL_OK, 1},
        HostileCase{"exif_thumbnail_offset_outside",
                    WithSegment(0xE1, ExifWithThumbnail(100000, 50)), IJL_OK, 0},
        HostileCase{"exif_thumbnail_length_outside",
                    WithSegment(0xE1, ExifWithThumbnail(20, 0xFFFFFFF0u)), IJL_OK, 0},
        HostileCase{"exif_thumbnail_not_a_jpeg", WithSegment(0xE1, ExifWithThumbnail(8, 12)),
                    IJL_OK, 0},
        HostileCase{
            "jfif_thumbnail_larger_than_segment",
            WithSegment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 200, 200, 1, 2, 3}),
            IJL_OK, 0},
        HostileCase{"jfxx_palette_thumbnail_cut_short",
                    WithSegment(0xE0, {'J', 'F', 'X', 'X', 0, 0x11, 10, 10, 0, 0, 0}), IJL_OK, 0},
        HostileCase{"comment_length_beyond_the_file", WithSegment(0xFE, {'h', 'i'}, false, 0xFFF0),
                    IJL_ERROR_EOF, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Comments.

struct CommentCase {
  const char* file;
  // Size of the buffer offered to the codec, which may be smaller than the comment.
  std::uint16_t buffer;
  int result;
  // The full length of the comment in the file, even if only part of it fitted; 0 if there is
  // none.
  std::uint16_t reported;
};

class Comments : public ::testing::TestWithParam<CommentCase> {};

TEST_P(Comments, CopyWhatFitsAndReportTheLength) {
  const CommentCase& c = GetParam();
  IjlRecord r(CorpusPath(c.file));
  // One byte more than the codec is told about, as a guard at index c.buffer.
  std::vector<char> buffer(c.buffer + 1, '\x7f');
  r->jpeg_comment = buffer.data();
  // This field works both ways: it gives the capacity before the read and holds the comment's
  // length after it. It has to be set again before the record is used for another read with a
  // buffer.
  r->jpeg_comment_size = c.buffer;
  ASSERT_EQ(ijlRead(r.get(), IJL_JFILE_READPARAMS), c.result);
  EXPECT_EQ(r->jpeg_comment_size, c.reported);
  EXPECT_EQ(buffer[c.buffer], '\x7f') << "wrote past the caller's buffer";
  // Without a comment the buffer must hold an empty string, so a caller can't show what was in it
  // before.
  if (c.reported == 0) {
    EXPECT_EQ(buffer[0], '\0');
  }
}

// The 4096-byte comment comes twice, to show both sides of the limit. With a buffer of exactly
// 4096 it fits and the guard stays untouched, so there is no room for a terminating zero: the
// reported length, not a terminator, says where the text ends.
INSTANTIATE_TEST_SUITE_P(
    Corpus, Comments,
    ::testing::Values(CommentCase{"com37_420_128x128.jpg", 1024, IJL_OK, 37},
                      CommentCase{"made_com4096_420_227x149.jpg", 1024, IJL_ERR_COM_BUFFER, 4096},
                      CommentCase{"made_com4096_420_227x149.jpg", 4096, IJL_OK, 4096},
                      CommentCase{"made_com65000_420_227x149.jpg", 1024, IJL_ERR_COM_BUFFER, 65000},
                      CommentCase{"baseline_420_227x149.jpg", 1024, IJL_OK, 0}));

// A plain test may share the fixture's name because gtest registers the parameterised ones as
// Corpus/Comments. It shows that the start of the comment is delivered even when the result is
// IJL_ERR_COM_BUFFER.
TEST(Comments, TextIsTheFilesComment) {
  IjlRecord r(CorpusPath("made_com4096_420_227x149.jpg"));
  std::vector<char> buffer(1024);
  r->jpeg_comment = buffer.data();
  r->jpeg_comment_size = 1024;
  ASSERT_EQ(ijlRead(r.get(), IJL_JFILE_READPARAMS), IJL_ERR_COM_BUFFER);
  EXPECT_EQ(std::string(buffer.data(), 64),
            "JPEG COM marker test text, 64 bytes per line, ASCII only. #0000\n");
}

// ---------------------------------------------------------------------------
// Layout, one-eighth and thumbnails.

TEST(CodecLayout, NegativeHeightGivesBottomRowFirstAndPadIsLeftAlone) {
  const std::string path = CorpusPath("restart_dri5_444_33x33.jpg");
  Decoded top = DecodeWhole(path);
  ASSERT_EQ(top.result, IJL_OK);
  IjlRecord r(path);
  ASSERT_EQ(ijlRead(r.get(), IJL_JFILE_READPARAMS), IJL_OK);
  // 99 bytes of pixels and five of padding give 104 bytes a row. Filling the buffer with 0xAB
  // makes a write to the padding visible.
  const int stride = 33 * 3 + 5;
  std::vector<unsigned char> buf(static_cast<size_t>(stride) * 33, 0xAB);
  r->DIBBytes = buf.data();
  r->DIBWidth = 33;
  // The minus sign only turns the row order; the size is still 33 rows.
  r->DIBHeight = -33;
  r->DIBPadBytes = 5;
  ASSERT_EQ(ijlRead(r.get(), IJL_JFILE_READWHOLEIMAGE), IJL_OK);
  for (int y = 0; y < 33; ++y) {
    // Picture row y is expected in memory row 32 - y: row 0 starts at byte 32 * 104 = 3328 and row
    // 32 at byte 0. The reference is packed, so there a row is 99 bytes.
    EXPECT_EQ(0, std::memcmp(&buf[static_cast<size_t>(32 - y) * stride], &top.bits[y * 99], 99));
    for (int k = 0; k < 5; ++k)
      EXPECT_EQ(buf[static_cast<size_t>(32 - y) * stride + 99 + k], 0xAB);
  }
}

// The whole-picture reads hand each band of rows to DIBRowsDecoded once it is
// written: from the top, in order, every row once, and each as it finally
// stands (the document copies the bands as they come, from the cache).
struct BandCase {
  const char* name;
  const char* file;
  // The same rules are checked for the full read and for the one-eighth read; the mode also
  // decides the scale in the test.
  IJLIOTYPE mode;
  bool bottom_up;
};
void PrintTo(const BandCase& c, std::ostream* os) {
  *os << c.name;
}

// Every band reported, and each picture row as it stood when reported.
struct BandLog {
  // Points into the test's pixel buffer and owns nothing, so the buffer must outlive the log and
  // must not be reallocated.
  const unsigned char* bits;
  std::size_t stride, row_bytes;
  int height;
  bool bottom_up;
  // Pairs of first row and number of rows, in the order they were reported.
  std::vector<std::pair<int, int>> bands;
  // Copies of the rows, taken during the callback and indexed by picture row; a row that was never
  // reported stays empty.
  std::vector<std::vector<unsigned char>> rows;
  // Turns a picture row into its place in memory. With 149 rows stored bottom row first, picture
  // row 0 is memory row 148.
  const unsigned char* Row(int y) const {
    return bits + static_cast<std::size_t>(bottom_up ? height - 1 - y : y) * stride;
  }
};

// Copies the rows at the moment of the report, since the test can only notice later changes by
// comparing these copies with the finished buffer.
void LogBand(void* user, int first_row, int rows) {
  auto& log = *static_cast<BandLog*>(user);
  log.bands.emplace_back(first_row, rows);
  // The check against the height stops a band that is too long from running past the buffer, so it
  // shows up as a failed expectation in the test and not as a crash.
  for (int y = first_row; y < first_row + rows && y < log.height; ++y)
    log.rows[static_cast<std::size_t>(y)].assign(log.Row(y), log.Row(y) + log.row_bytes);
}

class DecodedBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(DecodedBands, ComeInOrderEachRowOnceAsItFinallyStands) {
  const BandCase& c = GetParam();
  IjlRecord r(CorpusPath(c.file));
  ASSERT_EQ(ijlRead(r.get(), IJL_JFILE_READPARAMS), IJL_OK);
  const int scale = c.mode == IJL_JFILE_READONEEIGHTH ? 8 : 1;
  // Rounds up, so a partly filled block still gives a pixel: 1443 x 1071 at one eighth becomes
  // 1450 / 8 = 181 by 1078 / 8 = 134. With a scale of 1 the size is unchanged.
  const int w = (r->JPGWidth + scale - 1) / scale, h = (r->JPGHeight + scale - 1) / scale;
  const std::size_t stride = static_cast<std::size_t>(PaddedStride(w, 3));
  std::vector<unsigned char> buf(stride * h);
  BandLog log{buf.data(), stride, static_cast<std::size_t>(w) * 3, h, c.bottom_up, {}, {}};
  // LogBand assigns into existing elements, so they must be there before the read starts.
  log.rows.resize(static_cast<std::size_t>(h));
  r->DIBBytes = buf.data();
  r->DIBWidth = w;
  r->DIBHeight = c.bottom_up ? -h : h;
  r->DIBPadBytes = static_cast<int>(stride) - w * 3;
  // The callback and its argument have to be in place before the read, because the bands are
  // reported while it runs.
  r->DIBRowsDecoded = LogBand;
  r->DIBRowsUser = &log;
  ASSERT_EQ(ijlRead(r.get(), c.mode), IJL_OK);

  // next is the first row not yet reported. A gap, a repeat or a band out of order makes first
  // differ from it, and the check after the loop catches rows missing at the end.
  int next = 0;
  for (const auto& [first, rows] : log.bands) {
    EXPECT_EQ(first, next);
    EXPECT_GT(rows, 0);
    next = first + rows;
  }
  EXPECT_EQ(next, h);
  // Counts the differing rows, so one mistake gives a single message and not one for each row. A
  // row that was never reported has an empty copy and counts as well.
  int changed_after = 0;
  for (int y = 0; y < h; ++y)
    changed_after += log.rows[static_cast<std::size_t>(y)] !=
                     std::vector<unsigned char>(log.Row(y), log.Row(y) + log.row_bytes);
  EXPECT_EQ(changed_after, 0) << "rows written after their band was reported";
}

// The cases cover sequential and progressive decoding, colour conversion from four components,
// both row orders, the reduced size and a picture of a single row.
INSTANTIATE_TEST_SUITE_P(
    Codec, DecodedBands,
    ::testing::Values(
        BandCase{"Baseline420", "baseline_420_227x149.jpg", IJL_JFILE_READWHOLEIMAGE, false},
        BandCase{"ProgressiveOddSize", "progressive_odd_1443x1071.jpg", IJL_JFILE_READWHOLEIMAGE,
                 false},
        BandCase{"InkConvertedToBgr", "cmyk_adobe0_600x397.jpg", IJL_JFILE_READWHOLEIMAGE, false},
        BandCase{"BottomRowFirst", "baseline_420_227x149.jpg", IJL_JFILE_READWHOLEIMAGE, true},
        BandCase{"OneEighth", "progressive_odd_1443x1071.jpg", IJL_JFILE_READONEEIGHTH, false},
        BandCase{"OneRow", "grey_1000x1.jpg", IJL_JFILE_READWHOLEIMAGE, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CodecLayout, WrongDibSizeIsRefused) {
  IjlRecord r(CorpusPath("size_5x5.jpg"));
  ASSERT_EQ(ijlRead(r.get(), IJL_JFILE_READPARAMS), IJL_OK);
  // 200 bytes are more than the 5 * 5 * 3 = 75 the picture needs, so a refusal is about the stated
  // width of 4 and not about space.
  std::vector<unsigned char> buf(200);
  r->DIBBytes = buf.data();
  r->DIBWidth = 4;
  r->DIBHeight = 5;
  EXPECT_EQ(ijlRead(r.get(), IJL_JFILE_READWHOLEIMAGE), IJL_INVALID_JPEG_PROPERTIES);
}

TEST(CodecOneEighth, SizeRoundsUpAndPictureMatchesTheFullDecode) {
  const std::string path = CorpusPath("progressive_odd_1443x1071.jpg");
  Decoded full = DecodeWhole(path);
  ASSERT_EQ(full.result, IJL_OK);
  IjlRecord r(path);
  ASSERT_EQ(ijlRead(r.get(), IJL_JFILE_READPARAMS), IJL_OK);
  const int w = (1443 + 7) / 8, h = (1071 + 7) / 8;
  // Rows are packed here, 181 * 3 = 543 bytes, which fits the zero DIBPadBytes of a new record.
  std::vector<unsigned char> small(static_cast<size_t>(w) * 3 * h);
  r->DIBBytes = small.data();
  r->DIBWidth = w;
  r->DIBHeight = h;
  ASSERT_EQ(ijlRead(r.get(), IJL_JFILE_READONEEIGHTH), IJL_OK);
  // Each small pixel is close to the mean of its 8 x 8 block.
  double err = 0;
  int n = 0;
  // The last column and row are left out because their blocks are incomplete: 1443 is 180 * 8 + 3
  // and 1071 is 133 * 8 + 7, so a full 8 x 8 sum there would read beyond the picture's edge.
  for (int by = 0; by < h - 1; ++by) {
    for (int bx = 0; bx < w - 1; ++bx) {
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            sum += full.bits[((by * 8 + y) * 1443 + bx * 8 + x) * 3 + c];
        // The sum of 64 samples is divided as a floating-point number, so rounding in the
        // reference doesn't add to the error. The limit below applies to the average over all
        // blocks and channels, not to a single pixel.
        err += std::abs(sum / 64.0 - small[(by * w + bx) * 3 + c]);
        ++n;
      }
    }
  }
  EXPECT_LT(err / n, 3.0);
}

struct ThumbCase {
  const char* file;
  int width, height;
};
class Thumbnails : public ::testing::TestWithParam<ThumbCase> {};

// Compares only mean colours, since thumbnail and picture differ in size. That is enough to notice
// swapped red and blue in a colourful picture, or a thumbnail decoded from the wrong bytes.
TEST_P(Thumbnails, DecodeToAPictureLikeTheMainOne) {
  const ThumbCase& t = GetParam();
  Decoded full = DecodeWhole(CorpusPath(t.file));
  ASSERT_EQ(full.result, IJL_OK);
  IjlRecord r(CorpusPath(t.file));
  ASSERT_EQ(ijlRead(r.get(), IJL_JFILE_READPARAMS), IJL_OK);
  ASSERT_EQ(r->JPGThumbWidth, t.width);
  ASSERT_EQ(r->JPGThumbHeight, t.height);
  const int stride = static_cast<int>(PaddedStride(t.width, 3));
  std::vector<unsigned char> thumb(static_cast<size_t>(stride) * t.height);
  r->DIBBytes = thumb.data();
  r->DIBWidth = t.width;
  // Asks for the bottom row first; the mean doesn't depend on the order of rows, so the sums below
  // can ignore it.
  r->DIBHeight = -t.height;
  r->DIBPadBytes = stride - t.width * 3;
  ASSERT_EQ(ijlRead(r.get(), IJL_JFILE_READTHUMBNAIL), IJL_OK);
  // Mean colour of thumbnail and picture agree (blue, green, red in both).
  for (int c = 0; c < 3; ++c) {
    double a = 0, b = 0;
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x)
        a += thumb[static_cast<size_t>(y) * stride + x * 3 + c];
    // Stepping by three relies on three-channel pixels, so a four-component file can't be added to
    // this table without changing the loop.
    for (size_t i = c; i < full.bits.size(); i += 3)
      b += full.bits[i];
    a /= t.width * t.height;
    b /= static_cast<double>(full.bits.size() / 3);
    // The tolerance is wide because a thumbnail is a separately stored picture and need not match
    // the main one closely.
    EXPECT_NEAR(a, b, 25.0) << "channel " << c;
  }
}

// One file for each way of storing a thumbnail, as noted at the rows. The sizes must agree with
// those in the good-file table, which the header test checks for the same files.
INSTANTIATE_TEST_SUITE_P(
    Corpus, Thumbnails,
    ::testing::Values(ThumbCase{"jfif_thumb_and_exif_thumb_1168x1088.jpg", 131, 122},  // JFIF RGB
                      ThumbCase{"jfxx_jpeg_thumb_640x480.jpg", 80, 60},                // JFXX JPEG
                      ThumbCase{"jfxx_rgb_thumb_com_1123x794.jpg", 175, 124},          // JFXX RGB
                      ThumbCase{"exif_thumb_444_dri100_800x600.jpg", 160, 120},        // EXIF JPEG
                      ThumbCase{"exif_uncompressed_thumb_com59_640x480.jpg", 96, 72},  // EXIF RGB
                      ThumbCase{"baseline_444_exifthumb_512x512.jpg", 196, 196}));

TEST(Thumbnails, AFileWithoutOneReportsNoImage) {
  IjlRecord r(CorpusPath("baseline_420_227x149.jpg"));
  ASSERT_EQ(ijlRead(r.get(), IJL_JFILE_READPARAMS), IJL_OK);
  // Room for a 10 x 10 picture of three channels. The file reports no thumbnail, and the read only
  // has to fail; which code it returns is left open.
  std::vector<unsigned char> buf(300);
  r->DIBBytes = buf.data();
  r->DIBWidth = 10;
  r->DIBHeight = 10;
  EXPECT_NE(ijlRead(r.get(), IJL_JFILE_READTHUMBNAIL), IJL_OK);
}

// ---------------------------------------------------------------------------
// Writing.

TEST(CodecWrite, RoundTripKeepsThePicture) {
  TempDir dir;
  // Neither 97 nor 61 is a multiple of 8, so the encoder has to deal with incomplete blocks at the
  // right and bottom edges.
  const std::vector<unsigned char> px = Gradient(97, 61, 3);
  ASSERT_EQ(WriteJpeg(dir.File("a.jpg"), px, 97, 61), IJL_OK);
  Decoded back = DecodeWhole(dir.File("a.jpg"));
  ASSERT_EQ(back.result, IJL_OK);
  // Both sides are packed rows in the same channel order, so they can be compared without
  // AsSeenRgb.
  EXPECT_GT(Psnr(back.bits, px), 38.0);
}

// Sets only the pixels and sizes and leaves the rest to the defaults of the record, then reads the
// header back to see which sampling and colour were written.
TEST(CodecWrite, DefaultsGiveQuality75With411Sampling) {
  TempDir dir;
  const std::vector<unsigned char> px = Gradient(64, 48, 3);
  const std::string path = dir.File("d.jpg");
  IjlRecord w(path);
  // The record's field is a non-const pointer because the same field receives the pixels when
  // reading.
  w->DIBBytes = const_cast<unsigned char*>(px.data());
  w->DIBWidth = w->JPGWidth = 64;
  w->DIBHeight = w->JPGHeight = 48;
  ASSERT_EQ(ijlWrite(w.get(), IJL_JFILE_WRITEWHOLEIMAGE), IJL_OK);
  IjlRecord r(path);
  ASSERT_EQ(ijlRead(r.get(), IJL_JFILE_READPARAMS), IJL_OK);
  EXPECT_EQ(r->JPGSubsampling, IJL_411);
  EXPECT_EQ(r->JPGColor, IJL_YCBCR);
}

TEST(CodecWrite, FailedWriteLeavesTheExistingFileAsItWas) {
  TempDir dir;
  const std::string target = dir.File("keep.jpg");
  const std::vector<unsigned char> original = ReadFileBytes(CorpusPath("size_5x5.jpg"));
  WriteFileBytes(target, original);
  // A record the encoder refuses.
  const std::vector<unsigned char> px = Gradient(8, 8, 3);
  // The last argument is 0 here, where the full-disk test passes 95. The refusal must come before
  // the target is touched, which the byte comparison below shows.
  EXPECT_EQ(WriteJpeg(target, px, 8, 8, 0), IJL_INVALID_JPEG_PROPERTIES);
  EXPECT_EQ(ReadFileBytes(target), original);
}

TEST(CodecWrite, ReadOnlyFolderLeavesTheExistingFileAsItWas) {
  TempDir dir;
  const std::string target = dir.File("keep.jpg");
  const std::vector<unsigned char> original = ReadFileBytes(CorpusPath("size_5x5.jpg"));
  WriteFileBytes(target, original);
  {
    // The block limits how long the folder stays read-only, so the checks and the removal of the
    // temporary folder happen with it writable again.
    ReadOnlyDir read_only(dir.path());
    if (!read_only.ok())
      GTEST_SKIP() << "cannot make a folder read-only here";
    // On POSIX a read-only folder doesn't stop an existing file from being overwritten in place,
    // only entries from being added, removed or renamed. The expected failure therefore rests on
    // the codec needing a new entry in the folder.
    EXPECT_EQ(WriteJpeg(target, Gradient(8, 8, 3), 8, 8), IJL_INVALID_FILENAME);
  }
  EXPECT_EQ(ReadFileBytes(target), original);
  // The one entry is the target itself; a second would be a leftover of the failed write.
  EXPECT_EQ(CountEntries(dir.path()), 1);
}

// Covers two targets that can't be created: a name already taken by a folder, and a path whose
// parent folder doesn't exist.
TEST(CodecWrite, TargetThatIsAFolderFails) {
  TempDir dir;
  mkdir(dir.File("sub.jpg").c_str(), 0755);
  EXPECT_EQ(WriteJpeg(dir.File("sub.jpg"), Gradient(8, 8, 3), 8, 8), IJL_INVALID_FILENAME);
  EXPECT_EQ(WriteJpeg(dir.File("missing/x.jpg"), Gradient(8, 8, 3), 8, 8), IJL_INVALID_FILENAME);
}

TEST(CodecWrite, FullDiskLeavesTheExistingFileAndNoTemporary) {
  // A file-size limit stands in for a full disk: the write fails part-way.
  TempDir dir;
  const std::string target = dir.File("big.jpg");
  const std::vector<unsigned char> original = ReadFileBytes(CorpusPath("size_5x5.jpg"));
  WriteFileBytes(target, original);
  // The noise keeps the 400 x 300 picture from compressing well, so the file outgrows 4096 bytes
  // and the write breaks off after it has begun. The comparison is made inside the lambda, which
  // hands back only whether the expected code came.
  const bool failed = RunWithFileSizeLimit(4096, [&] {
    std::vector<unsigned char> noisy = AddNoise(Gradient(400, 300, 3), 30, 1);
    return WriteJpeg(target, noisy, 400, 300, 95) == IJL_FILE_ERROR;
  });
  EXPECT_TRUE(failed);
  // Checked after the limited run, so reading the file back isn't subject to the limit.
  EXPECT_EQ(ReadFileBytes(target), original);
  EXPECT_EQ(CountEntries(dir.path()), 1) << "a temporary file was left behind";
}

}  // namespace
