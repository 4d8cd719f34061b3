// The Open dialog's preview: what a selection shows for real files (fields,
// the preview block, the picture in the box and where it is drawn), the
// extension test, folder changes, the Preview check box, and the document's
// File Open that runs the dialog.
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/ijl.h"
#include "framework/core/standard_ids.h"
#include "framework/qt/dib.h"
#include "framework/qt/file_dialog.h"
#include "resources/command_table.h"
#include "shell/FileDialogEx.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/test_images.h"

using namespace shell_test;
using namespace resources;
using testing_support::CorpusPath;

namespace {

const QColor kLightGrey(192, 192, 192);

// The dialog with its handlers in reach, its panel built into a Qt file
// dialog that is never run: selections and folder changes are sent as the
// running dialog sends them.
class PreviewDialog : public CFileDialogEx {
 public:
  // The panel is built in the body because the base is constructed before the host member, which
  // has to exist by then. The File Open test below spells out the same flag value by name.
  PreviewDialog()
      : CFileDialogEx(true, "jpg", "*.jpg", 0x8184C, kOpenFilter, nullptr), host(nullptr) {
    CreateChildPanel(host);
  }
  using CFileDialogEx::m_pPreviewCheck;
  using CFileDialogEx::OnNotify;

  void Select(const std::string& path) {
    // The path goes in first: the notification carries just a code, and the handler has to find
    // the selected name in the member.
    m_strPathName = path;
    OnNotify(framework::CDN_SELCHANGE);
  }
  void EnterFolder() { OnNotify(framework::CDN_FOLDERCHANGE); }
  // What the running dialog sends on entering a folder: the folder change,
  // then the selection it emptied.
  void EnterFolderAsTheDialogDoes() {
    // The empty selection uses up the one selection that is passed over after a folder change, so
    // the next real one is shown.
    EnterFolder();
    Select("");
  }
  void ClickPreview() {
    QCheckBox* box = m_pPreviewCheck;
    // Aimed near the left end, on the mark or its text, since the box may be wider than the part
    // that takes clicks.
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
  }

  // What the fields show.
  QString Field(int id) const {
    for (QLineEdit* edit : host.findChildren<QLineEdit*>())
      if (edit->property("controlId").toInt() == id)
        return edit->text();
    // Records a failure and goes on. The null string returned compares equal to "", so without
    // this line a missing field would pass for an empty one.
    ADD_FAILURE() << "no field " << id;
    return {};
  }
  std::vector<QString> Fields() const {
    // In order: the comment, the colour space, the subsampling, and the size line, which also
    // carries the codec's message when a file is refused.
    return {Field(1021), Field(1022), Field(1024), Field(1026)};
  }
  bool FieldsEmpty() const {
    for (const QString& text : Fields())
      if (!text.isEmpty())
        return false;
    return true;
  }

  // Reads the start of the preview block in place, so it may be called only while a block is held;
  // the tests assert m_pPreviewDib first.
  const framework::BITMAPINFOHEADER& Header() const {
    return *reinterpret_cast<const framework::BITMAPINFOHEADER*>(m_pPreviewDib.get());
  }
  // Colour of preview pixel (x, y), top row 0, from the preview block.
  QColor BlockPixel(int x, int y) const {
    const auto& h = Header();
    const int bytes = h.biBitCount / 8;
    // Rows are padded to 4 bytes: 29 pixels of 3 bytes make 87, padded to 88.
    const std::size_t row = (static_cast<std::size_t>(h.biWidth) * bytes + 3) / 4 * 4;
    // The block is stored bottom-up, so row y lies height - 1 - y rows after the header. For a 29
    // x 19 picture, pixel (1, 0) is at 44 + 18 x 88 + 3 = 1631.
    const unsigned char* p = m_pPreviewDib.get() + kDibHeaderSize +
                             static_cast<std::size_t>(h.biHeight - 1 - y) * row +
                             static_cast<std::size_t>(x) * bytes;
    // The bytes lie blue, green, red, so they are turned round for QColor.
    return QColor(p[2], p[1], p[0]);
  }
  // What the box shows at (x, y) of its window: null colour where nothing
  // was drawn.
  QColor Shown(int x, int y) const {
    const QImage& window = m_pPreviewBox->WindowPicture();
    // Two cases give the invalid colour: no window picture at all, and a transparent pixel that
    // the drawing left alone. Tests tell it from a real colour with isValid().
    if (window.isNull() || qAlpha(window.pixel(x, y)) == 0)
      return {};
    return QColor(window.pixel(x, y));
  }
  // Stricter than an invalid colour from Shown(): there is no window picture at all, not even the
  // grey background.
  bool ShowsNothing() const { return m_pPreviewBox->WindowPicture().isNull(); }
  int W() const { return m_rcPreview.width(); }
  int H() const { return m_rcPreview.height(); }

  QFileDialog host;
};

// ---------------------------------------------------------------------------
// A selection of a real file.

struct PreviewCase {
  // What a selection must show for one corpus file. The preview size and bit count belong to the
  // small picture, not to the file's own.
  const char* file;
  const char* info;
  const char* color;
  const char* subsampling;
  int preview_width;
  int preview_height;
  int bit_count;
  const char* why;
};

class PreviewOfRealFiles : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(PreviewOfRealFiles, ShowsTheFullSizeTheNamesAndTheSmallPictureBottomUp) {
  const PreviewCase& c = GetParam();
  PreviewDialog dialog;
  const std::string path = CorpusPath(c.file);
  dialog.Select(path);

  EXPECT_EQ(dialog.Field(1026), c.info);
  EXPECT_EQ(dialog.Field(1022), c.color);
  EXPECT_EQ(dialog.Field(1024), c.subsampling);
  // Fatal, since Header() and BlockPixel() below dereference the block.
  ASSERT_TRUE(dialog.m_pPreviewDib) << c.why;

  // The 44-byte header: positive height, rows bottom-up, nothing else set.
  const auto& h = dialog.Header();
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, c.preview_width);
  EXPECT_EQ(h.biHeight, c.preview_height);
  EXPECT_EQ(h.biPlanes, 1);
  EXPECT_EQ(h.biBitCount, c.bit_count);
  EXPECT_EQ(h.biCompression, framework::BI_RGB);
  EXPECT_EQ(h.biSizeImage, 0u);
  EXPECT_EQ(h.biXPelsPerMeter, 0);
  EXPECT_EQ(h.biYPelsPerMeter, 0);
  EXPECT_EQ(h.biClrUsed, 0u);
  EXPECT_EQ(h.biClrImportant, 0u);
  // The four bytes between the 40-byte header and the pixels; their OR is 0 just when all four are
  // 0.
  const unsigned char* quad = dialog.m_pPreviewDib.get() + 40;
  EXPECT_EQ(quad[0] | quad[1] | quad[2] | quad[3], 0);

  // The same small picture read top-down straight from the codec: the
  // block's last row is its first.
  if (c.bit_count == 24) {
    // Limited to three-byte pictures, as the comparison reads three bytes a pixel; the
    // four-channel colours are compared in a test of their own further down.
    IjlRecord record(path);
    // The parameters have to be read first: they fill in the thumbnail width that decides which
    // picture to ask for.
    ASSERT_EQ(ijlRead(record.get(), IJL_JFILE_READPARAMS), IJL_OK);
    const bool thumbnail = record->JPGThumbWidth != 0;
    const int stride = (c.preview_width * 3 + 3) / 4 * 4;
    std::vector<unsigned char> top_down(static_cast<std::size_t>(stride) * c.preview_height);
    record->DIBWidth = c.preview_width;
    record->DIBHeight = c.preview_height;
    // The padding completes a row to the stride: for 29 pixels 88 - 87 = 1 byte, for 196 pixels
    // 588 - 588 = 0.
    record->DIBPadBytes = stride - c.preview_width * 3;
    record->DIBBytes = top_down.data();
    // Asks for the picture the dialog is expected to choose: the thumbnail where there is one,
    // else the one-eighth decode.
    ASSERT_EQ(ijlRead(record.get(), thumbnail ? IJL_JFILE_READTHUMBNAIL : IJL_JFILE_READONEEIGHTH),
              IJL_OK);
    // The first and last rows would be swapped if the block were upside down, and the outer
    // columns would shift if the row padding were wrong.
    for (int y : {0, c.preview_height - 1}) {
      const unsigned char* row = top_down.data() + static_cast<std::size_t>(y) * stride;
      for (int x : {0, c.preview_width / 2, c.preview_width - 1})
        EXPECT_EQ(dialog.BlockPixel(x, y), QColor(row[3 * x + 2], row[3 * x + 1], row[3 * x]))
            << x << "," << y;
    }
  }
}

// Without a thumbnail the sides are divided by 8 and rounded up: 227 x 149 gives 29 x 19, 500 x
// 333 gives 63 x 42, 600 x 397 gives 75 x 50. Where a thumbnail is used, its own size is expected.
INSTANTIATE_TEST_SUITE_P(
    Corpus, PreviewOfRealFiles,
    ::testing::Values(PreviewCase{"baseline_420_227x149.jpg", "227 X 149 X 3", "YCbCr", "411", 29,
                                  19, 24, "colour, no thumbnail: one eighth, rounded up"},
                      PreviewCase{"baseline_444_exifthumb_512x512.jpg", "512 X 512 X 3", "YCbCr",
                                  "None", 196, 196, 24,
                                  "EXIF thumbnail, larger than the one-eighth picture"},
                      PreviewCase{"grey_512x512.jpg", "512 X 512 X 1", "Gray", "None", 196, 196, 24,
                                  "greyscale with a thumbnail"},
                      PreviewCase{"grey_1000x1.jpg", "1000 X 1 X 1", "Gray", "None", 125, 1, 24,
                                  "greyscale without one: a three-channel grey picture"},
                      PreviewCase{"exif_uncompressed_thumb_com59_640x480.jpg", "640 X 480 X 3",
                                  "YCbCr", "411", 96, 72, 24, "uncompressed EXIF thumbnail"},
                      PreviewCase{"jfxx_rgb_thumb_com_1123x794.jpg", "1123 X 794 X 3", "YCbCr",
                                  "411", 175, 124, 24, "JFXX RGB thumbnail"},
                      PreviewCase{"jfxx_jpeg_thumb_640x480.jpg", "640 X 480 X 3", "YCbCr", "422",
                                  80, 60, 24, "JFXX JPEG thumbnail"},
                      PreviewCase{"h4v2_sampling_605x806.jpg", "605 X 806 X 3", "YCbCr", "Other",
                                  189, 252, 24, "sampling without a code"},
                      PreviewCase{"rgb_adobe0_500x333.jpg", "500 X 333 X 3", "RGB", "None", 63, 42,
                                  24, "RGB without transform"},
                      PreviewCase{"cmyk_adobe0_600x397.jpg", "600 X 397 X 4", "CMYK", "None", 75,
                                  50, 32, "four channels: four bytes a pixel"},
                      PreviewCase{"cmyk_adobe0_32x32.jpg", "32 X 32 X 4", "CMYK", "None", 4, 4, 32,
                                  "four channels, small"},
                      PreviewCase{"ycck_adobe2_100x100.jpg", "100 X 100 X 4", "YCCK", "None", 100,
                                  100, 24,
                                  "four channels with a thumbnail: the thumbnail's three"}));

TEST(OpenDialogPreview, CommentsShowUpTo1024BytesAndOlderTextsAsLatin1) {
  struct Case {
    const char* file;
    std::string expected;
  };
  std::string first_1024;
  // Rebuilds the start of the long comment. A line is 64 bytes with its newline, so sixteen lines,
  // #0000 to #0015, make 1024.
  for (int line = 0; first_1024.size() < 1024; ++line) {
    char text[80];
    std::snprintf(text, sizeof(text),
                  "JPEG COM marker test text, 64 bytes per line, ASCII only. #%04d\n", line);
    first_1024 += text;
  }
  // Cuts nothing with lines of 64 bytes; it keeps the expected text at the limit if the line
  // length changes.
  first_1024.resize(1024);
  // In the first text the single Latin-1 byte A8 has become the two UTF-8 bytes C2 A8. The last
  // file has no comment and must give an empty field.
  const Case cases[] = {
      {"com37_420_128x128.jpg", "File written by Adobe Photoshop\xC2\xA8 4.0"},
      {"exif_uncompressed_thumb_com59_640x480.jpg",
       "Lovely smoke effect here, of which I'm secretly very proud."},
      {"made_com4096_420_227x149.jpg", first_1024},
      {"baseline_420_227x149.jpg", ""},
  };
  for (const Case& c : cases) {
    PreviewDialog dialog;
    dialog.Select(CorpusPath(c.file));
    EXPECT_EQ(dialog.m_strComments, c.expected) << c.file;
    EXPECT_EQ(dialog.Field(1021).toStdString(), c.expected) << c.file;
    EXPECT_TRUE(dialog.m_pPreviewDib) << c.file;
  }
  // 65,000 bytes of comment: still 1024 at most, and the picture comes.
  PreviewDialog dialog;
  dialog.Select(CorpusPath("made_com65000_420_227x149.jpg"));
  // The stored text itself is bounded, not just what the field displays.
  EXPECT_EQ(dialog.m_strComments.size(), 1024u);
  EXPECT_EQ(dialog.Field(1026), "227 X 149 X 3");
  EXPECT_TRUE(dialog.m_pPreviewDib);
}

TEST(OpenDialogPreview, AFileTheCodecRefusesShowsItsMessageAndNothingElse) {
  testing_support::TempDir dir;
  const std::string text_named_jpg = dir.File("notes.jpg");
  testing_support::WriteFileBytes(text_named_jpg, {'h', 'e', 'l', 'l', 'o', '\n'});
  // The name passes the extension test, so the dialog tries to read the folder as a picture.
  const std::string folder_named_jpg = dir.File("album.jpg");
  std::filesystem::create_directory(folder_named_jpg);
  struct Case {
    std::string path;
    int code;
    // Empty where the codec's message stands alone; for the missing file the system's reason
    // follows it.
    std::string reason;  // after the codec's message
  };
  const Case cases[] = {
      {text_named_jpg, IJL_ERR_NOT_JPEG, ""},
      {CorpusPath("bad_not_jpeg_ff00.jpg"), IJL_ERR_NOT_JPEG, ""},
      {CorpusPath("bad_empty_0bytes.jpg"), IJL_ERROR_EOF, ""},
      {dir.File("gone.jpg"), IJL_INVALID_FILENAME, ": No such file or directory"},
  };
  for (const Case& c : cases) {
    // Made anew for each case and before the dialog, so that a message box opened by this
    // selection would be recorded here.
    framework::ScopedRecordingServices ui;
    PreviewDialog dialog;
    dialog.Select(c.path);
    // The whole text is compared, so the refusal must appear in the size field with nothing before
    // or after it.
    EXPECT_EQ(dialog.Field(1026).toStdString(), ijlErrorStr(c.code) + c.reason) << c.path;
    EXPECT_EQ(dialog.Field(1021), "") << c.path;
    EXPECT_EQ(dialog.Field(1022), "") << c.path;
    EXPECT_EQ(dialog.Field(1024), "") << c.path;
    EXPECT_FALSE(dialog.m_pPreviewDib) << c.path;
    EXPECT_TRUE(ui.boxes.empty()) << c.path;
  }
  // A folder whose name ends in "jpg": a message, no picture, no box.
  framework::ScopedRecordingServices ui;
  PreviewDialog dialog;
  dialog.Select(folder_named_jpg);
  // Asks for some message without fixing its wording, unlike the cases above.
  EXPECT_FALSE(dialog.Field(1026).isEmpty());
  EXPECT_FALSE(dialog.m_pPreviewDib);
  EXPECT_TRUE(ui.boxes.empty());
}

TEST(OpenDialogPreview, ADecodeThatFailsAfterTheHeaderShowsOnlyTheCodecsMessage) {
  // Headers that read, pictures that do not: the codec refuses the file, so
  // what its header said is not shown as the file's.
  for (const char* file :
       {"bad_undefined_huffman_table.jpg", "bad_two_soi.jpg", "bad_progressive_params.jpg"}) {
    PreviewDialog dialog;
    // A separate read shows that the header alone is accepted, so the empty fields below come from
    // the failed decode and not from an unreadable header.
    IjlRecord probe(CorpusPath(file));
    ASSERT_EQ(ijlRead(probe.get(), IJL_JFILE_READPARAMS), IJL_OK) << file;
    dialog.Select(CorpusPath(file));
    EXPECT_EQ(dialog.Field(1022), "") << file;
    EXPECT_EQ(dialog.Field(1024), "") << file;
    EXPECT_EQ(dialog.Field(1021), "") << file;
    EXPECT_FALSE(dialog.Field(1026).isEmpty()) << file;
    // The size line has the form "227 X 149 X 3", so the absence of " X " means that the header's
    // size is not shown beside the message.
    EXPECT_EQ(dialog.Field(1026).indexOf(" X "), -1) << file;
    EXPECT_FALSE(dialog.m_pPreviewDib) << file;
  }
}

// A JPEG file with a JFXX extension segment holding `thumbnail` (a JPEG
// stream) right after its start marker.
std::vector<unsigned char> WithJfxxThumbnail(std::vector<unsigned char> jpeg,
                                             const std::vector<unsigned char>& thumbnail) {
  // The APP0 marker, two length bytes filled in below, the name with its closing zero, and the
  // code for a thumbnail coded as JPEG.
  std::vector<unsigned char> segment = {0xFF, 0xE0, 0, 0, 'J', 'F', 'X', 'X', 0, 0x10};
  segment.insert(segment.end(), thumbnail.begin(), thumbnail.end());
  // The length field counts itself but not the two marker bytes. It has 16 bits, so with 8 bytes
  // of its own the segment can hold a thumbnail of at most 65,527 bytes.
  const std::size_t length = segment.size() - 2;
  // High byte first. A 300-byte thumbnail makes a segment of 310 bytes and a length of 308, stored
  // as 01 34.
  segment[2] = static_cast<unsigned char>(length >> 8);
  segment[3] = static_cast<unsigned char>(length & 0xFF);
  // Offset 2 is just behind the start marker, which has to stay first in the file. The vector came
  // by value, so the caller's bytes are unchanged.
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

// `jpeg` with its frame header claiming width x height.
std::vector<unsigned char> ClaimingSize(std::vector<unsigned char> jpeg, int width, int height) {
  // Starts behind the start marker, and the bound keeps the last byte written, i + 8, inside the
  // vector. Without a baseline frame marker the bytes come back as they were.
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // After the marker come two length bytes and the precision, then height and width, high byte
      // first. 16000 is stored as 3E 80.
      jpeg[i + 5] = static_cast<unsigned char>(height >> 8);
      jpeg[i + 6] = static_cast<unsigned char>(height & 0xFF);
      jpeg[i + 7] = static_cast<unsigned char>(width >> 8);
      jpeg[i + 8] = static_cast<unsigned char>(width & 0xFF);
      break;
    }
  return jpeg;
}

TEST(OpenDialogPreview, AThumbnailThatIsHugeOrBrokenGivesWayToTheOneEighthPicture) {
  using testing_support::ReadFileBytes;
  const auto main_picture = ReadFileBytes(CorpusPath("baseline_420_227x149.jpg"));
  struct Case {
    const char* name;
    std::vector<unsigned char> thumbnail;
    int width, height;
  };
  // 5 x 5 shows that a usable thumbnail is taken even when it is smaller than the one-eighth
  // picture; 29 x 19 is that picture, used when the thumbnail is given up.
  const Case cases[] = {
      {"a good thumbnail, smaller than one eighth", ReadFileBytes(CorpusPath("size_5x5.jpg")), 5,
       5},
      {"one claiming 16000 x 16000 pixels",
       ClaimingSize(ReadFileBytes(CorpusPath("size_1x1.jpg")), 16000, 16000), 29, 19},
      {"one whose header reads but whose picture does not",
       ReadFileBytes(CorpusPath("bad_undefined_huffman_table.jpg")), 29, 19},
  };
  testing_support::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.File("thumb.jpg");
    // The same path is written again for each case, with a new dialog to read it, so no earlier
    // picture is left over.
    testing_support::WriteFileBytes(path, WithJfxxThumbnail(main_picture, c.thumbnail));
    PreviewDialog dialog;
    dialog.Select(path);
    // The size line describes the main picture whichever small picture is used.
    EXPECT_EQ(dialog.Field(1026), "227 X 149 X 3") << c.name;
    ASSERT_TRUE(dialog.m_pPreviewDib) << c.name;
    EXPECT_EQ(dialog.Header().biWidth, c.width) << c.name;
    EXPECT_EQ(dialog.Header().biHeight, c.height) << c.name;
  }
}

TEST(OpenDialogPreview, TheLastPictureIsLetGoOnceNothingIsHeld) {
  PreviewDialog dialog;
  // Taken before anything is selected; the memory picture is expected to return to this size when
  // no preview is held.
  const QSize box(dialog.W(), dialog.H());
  dialog.Select(CorpusPath("baseline_444_exifthumb_512x512.jpg"));
  ASSERT_EQ(dialog.m_dcMem.size(), QSize(196, 196));
  dialog.Select(CorpusPath("bad_not_jpeg_ff00.jpg"));
  EXPECT_EQ(dialog.m_dcMem.size(), box);
  // Selected again so that the folder change, like the refused file, has a 196 x 196 picture to
  // let go of.
  dialog.Select(CorpusPath("baseline_444_exifthumb_512x512.jpg"));
  ASSERT_EQ(dialog.m_dcMem.size(), QSize(196, 196));
  dialog.EnterFolder();
  EXPECT_EQ(dialog.m_dcMem.size(), box);
}

// ---------------------------------------------------------------------------
// Which names are read.

TEST(OpenDialogPreview, OnlyTheLastThreeOrFourCharactersDecide) {
  testing_support::TempDir dir;
  const auto jpeg = testing_support::ReadFileBytes(CorpusPath("baseline_420_227x149.jpg"));
  struct Case {
    const char* name;
    bool read;
  };
  // The ending counts without regard to case and needs no dot, so "xjpg" is read. "a.jpgx" and
  // "a.jpg.bak" have the letters in the wrong place, and "pg" is shorter than three characters.
  const Case cases[] = {
      {"IMG_0001.JPEG", true}, {"a.Jpe", true},   {"a.jpg", true},  {"xjpg", true},
      {"photo.jPeG", true},    {"a.jpgx", false}, {"a.png", false}, {"a.jpg.bak", false},
      {"jpeg.txt", false},     {"pg", false},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File(c.name);
    // Each file holds the same good JPEG, so the name alone makes the difference.
    testing_support::WriteFileBytes(path, jpeg);
    PreviewDialog dialog;
    dialog.Select(path);
    EXPECT_EQ(static_cast<bool>(dialog.m_pPreviewDib), c.read) << c.name;
    EXPECT_EQ(dialog.Field(1026) == "227 X 149 X 3", c.read) << c.name;
    if (!c.read) {
      EXPECT_TRUE(dialog.FieldsEmpty()) << c.name;
    }
  }
  PreviewDialog dialog;
  // An empty name must be handled as a selection of nothing, without a message in the size field.
  dialog.Select("");
  EXPECT_TRUE(dialog.FieldsEmpty());
  EXPECT_FALSE(dialog.m_pPreviewDib);
}

// ---------------------------------------------------------------------------
// Where the picture goes in the box.

TEST(OpenDialogPreview, ASmallPictureIsCentredUnscaledOnTheBackground) {
  PreviewDialog dialog;
  dialog.Select(CorpusPath("baseline_420_227x149.jpg"));  // 29 x 19
  ASSERT_TRUE(dialog.m_pPreviewDib);
  // Centring applies to a picture smaller than the box; if the box shrank to this size, the
  // positions below would not hold.
  ASSERT_LT(29, dialog.W());
  ASSERT_LT(19, dialog.H());
  // Whole-number division, so an odd remainder goes to the right and bottom: in a box 100 wide the
  // picture starts at 35, with 35 columns before it and 36 after.
  const int x = (dialog.W() - 29) / 2;
  const int y = (dialog.H() - 19) / 2;
  for (int py : {0, 9, 18})
    for (int px : {0, 14, 28})
      EXPECT_EQ(dialog.Shown(x + px, y + py), dialog.BlockPixel(px, py)) << px << "," << py;
  // Around it, the light grey background inside the 2-pixel edge.
  EXPECT_EQ(dialog.Shown(x - 1, y), kLightGrey);
  EXPECT_EQ(dialog.Shown(x + 29, y + 18), kLightGrey);
  EXPECT_EQ(dialog.Shown(x, y + 19), kLightGrey);
  // (2, 2) and (W - 3, H - 3) are the first and last pixels inside the edge, so the background
  // must reach both corners.
  EXPECT_EQ(dialog.Shown(2, 2), kLightGrey);
  EXPECT_EQ(dialog.Shown(dialog.W() - 3, dialog.H() - 3), kLightGrey);
}

TEST(OpenDialogPreview, ALargePictureStartsTwoPixelsInAndIsCutTwoBeforeTheFarEdge) {
  PreviewDialog dialog;
  dialog.Select(CorpusPath("baseline_444_exifthumb_512x512.jpg"));  // 196 x 196
  ASSERT_TRUE(dialog.m_pPreviewDib);
  // The opposite condition to the small picture's test: a picture at least as large as the box is
  // placed at the edge, not centred.
  ASSERT_GE(196, dialog.W());
  ASSERT_GE(196, dialog.H());
  const int W = dialog.W(), H = dialog.H();
  EXPECT_EQ(dialog.Shown(2, 2), dialog.BlockPixel(0, 0));
  // Drawn unscaled from (2, 2), so a box position less 2 gives the picture's pixel; the last one
  // visible, W - 3, shows column W - 5.
  EXPECT_EQ(dialog.Shown(W / 2, H / 2), dialog.BlockPixel(W / 2 - 2, H / 2 - 2));
  EXPECT_EQ(dialog.Shown(W - 3, H - 3), dialog.BlockPixel(W - 5, H - 5));
  // The edge is left to the box.
  EXPECT_FALSE(dialog.Shown(1, 1).isValid());
  // W - 2 is the first column of the far edge. The invalid colour means that nothing was drawn
  // there, not even background.
  EXPECT_FALSE(dialog.Shown(W - 2, H - 2).isValid());
  EXPECT_FALSE(dialog.Shown(W - 1, 2).isValid());
}

TEST(OpenDialogPreview, AFileWithoutPictureLeavesOnlyTheBackgroundNotThePreviousPicture) {
  PreviewDialog dialog;
  dialog.Select(CorpusPath("baseline_444_exifthumb_512x512.jpg"));
  ASSERT_TRUE(dialog.m_pPreviewDib);
  dialog.Select(CorpusPath("bad_not_jpeg_ff00.jpg"));
  // A grid of every fifth pixel inside the 2-pixel edge. The large picture filled this area
  // before, so a remnant of it would show up; the first one found ends the test.
  for (int y = 2; y < dialog.H() - 2; y += 5)
    for (int x = 2; x < dialog.W() - 2; x += 5)
      ASSERT_EQ(dialog.Shown(x, y), kLightGrey) << x << "," << y;
}

TEST(OpenDialogPreview, FourChannelPicturesShowTheColoursTheViewerShows) {
  // The mean colour of the small picture against the opened document's.
  for (const char* file : {"cmyk_adobe0_600x397.jpg", "cmyk_adobe0_32x32.jpg"}) {
    PreviewDialog dialog;
    dialog.Select(CorpusPath(file));
    ASSERT_TRUE(dialog.m_pPreviewDib) << file;
    double preview[3] = {0, 0, 0};
    // Reads the memory picture rather than the box, so neither clipping nor background enters the
    // mean.
    const QImage& shown = dialog.m_dcMem;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) {
        const QRgb p = shown.pixel(x, y);
        preview[0] += qRed(p), preview[1] += qGreen(p), preview[2] += qBlue(p);
      }
    const std::unique_ptr<CDecodedImage> full = DecodeJpegImage(CorpusPath(file), nullptr);
    ASSERT_TRUE(full) << file;
    ASSERT_EQ(full->channels, 4);
    double opened[3] = {0, 0, 0};
    for (int y = 0; y < full->height; ++y)
      for (int x = 0; x < full->width; ++x) {
        // Blue comes first in the decoded bits, so the sums are taken in reverse to line up with
        // red, green, blue. The order of the rows does not matter for a mean.
        const unsigned char* p =
            full->bits.get() + static_cast<std::size_t>(y) * PaddedStride(full->width, 4) + 4 * x;
        opened[0] += p[2], opened[1] += p[1], opened[2] += p[0];
      }
    // Converted before multiplying, so that the number of pixels is not computed in int.
    const double n_preview = static_cast<double>(shown.width()) * shown.height();
    const double n_opened = static_cast<double>(full->width) * full->height;
    // The two pictures differ in size, so the means are compared, with 3 levels of 255 allowed for
    // the reduction.
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(preview[c] / n_preview, opened[c] / n_opened, 3.0) << file << " channel " << c;
  }
}

// ---------------------------------------------------------------------------
// Folder changes and the Preview check box.

TEST(OpenDialogPreview, TheFirstSelectionAfterAFolderChangeShowsNothing) {
  PreviewDialog dialog;
  const std::string a = CorpusPath("baseline_420_227x149.jpg");
  const std::string b = CorpusPath("grey_512x512.jpg");
  dialog.Select(a);
  ASSERT_TRUE(dialog.m_pPreviewDib);
  ASSERT_FALSE(dialog.ShowsNothing());

  dialog.EnterFolder();
  EXPECT_TRUE(dialog.FieldsEmpty());
  EXPECT_FALSE(dialog.m_pPreviewDib);
  // Not even the background remains after a folder change, unlike after a refused file, which
  // leaves the box grey.
  EXPECT_TRUE(dialog.ShowsNothing());

  dialog.Select(b);
  EXPECT_TRUE(dialog.FieldsEmpty());
  EXPECT_FALSE(dialog.m_pPreviewDib);

  // The same file again: the first selection was passed over because of the folder change, not
  // because of its name, and just one is passed over.
  dialog.Select(b);
  EXPECT_EQ(dialog.Field(1026), "512 X 512 X 1");
  EXPECT_TRUE(dialog.m_pPreviewDib);
  EXPECT_FALSE(dialog.ShowsNothing());
}

TEST(OpenDialogPreview, AfterEnteringAFolderTheUsersFirstClickShowsItsPreview) {
  // The running dialog reports the selection it empties on entering a
  // folder: that is the one passed over.
  PreviewDialog dialog;
  dialog.Select(CorpusPath("baseline_420_227x149.jpg"));
  dialog.EnterFolderAsTheDialogDoes();
  EXPECT_TRUE(dialog.FieldsEmpty());
  EXPECT_FALSE(dialog.m_pPreviewDib);
  // Follows the emptied selection, so unlike in the test above, the first real file is shown.
  dialog.Select(CorpusPath("grey_512x512.jpg"));
  EXPECT_EQ(dialog.Field(1026), "512 X 512 X 1");
  EXPECT_TRUE(dialog.m_pPreviewDib);
}

TEST(OpenDialogPreview, PreviewOffReadsNothingAndOnAgainRedrawsWhatIsHeld) {
  PreviewDialog dialog;
  ASSERT_TRUE(dialog.m_pPreviewCheck->isChecked());
  const std::string a = CorpusPath("baseline_420_227x149.jpg");
  const std::string b = CorpusPath("com37_420_128x128.jpg");
  dialog.Select(a);
  // The place where the 29 x 19 picture is centred, so that (x, y) shows its pixel (0, 0).
  const int x = (dialog.W() - 29) / 2, y = (dialog.H() - 19) / 2;
  // Copied now, because the block it comes from is gone later in the test.
  const QColor corner = dialog.BlockPixel(0, 0);
  ASSERT_EQ(dialog.Shown(x, y), corner);

  // Off: nothing changes at once.
  dialog.ClickPreview();
  EXPECT_FALSE(dialog.m_bPreview);
  // Switching off acts on later selections; the picture and the fields already there stay.
  EXPECT_EQ(dialog.Shown(x, y), corner);
  EXPECT_EQ(dialog.Field(1026), "227 X 149 X 3");

  // On again without a selection: the held picture is drawn afresh.
  dialog.ClickPreview();
  EXPECT_TRUE(dialog.m_bPreview);
  EXPECT_EQ(dialog.Shown(x, y), corner);

  // Off, then a selection: the fields clear, nothing is read or held.
  dialog.ClickPreview();
  // Clears the held picture as well as the fields, which is why switching on again in the next
  // step has nothing to redraw.
  dialog.Select(b);
  EXPECT_TRUE(dialog.FieldsEmpty());
  EXPECT_FALSE(dialog.m_pPreviewDib);
  EXPECT_TRUE(dialog.ShowsNothing());

  // On: nothing is held, so nothing comes back until the next selection.
  dialog.ClickPreview();
  // Selecting while off does not remember the file for later, so it has to be selected once more.
  EXPECT_TRUE(dialog.ShowsNothing());
  dialog.Select(b);
  EXPECT_EQ(dialog.Field(1026), "128 X 128 X 3");
  EXPECT_FALSE(dialog.ShowsNothing());
}

TEST(OpenDialogPreview, StartsWithPreviewOnAndEmptyFieldsEveryTime) {
  // The first round leaves Preview off, so the second shows that a new dialog starts with it on
  // and does not take over the last state.
  for (int opening = 0; opening < 2; ++opening) {
    PreviewDialog dialog;
    EXPECT_TRUE(dialog.m_bPreview);
    EXPECT_TRUE(dialog.m_pPreviewCheck->isChecked());
    EXPECT_TRUE(dialog.FieldsEmpty());
    EXPECT_FALSE(dialog.m_pPreviewDib);
    EXPECT_STREQ(dialog.GetRuntimeClassName(), "CFileDialogEx");
    if (opening == 0)
      dialog.ClickPreview();
  }
}

// ---------------------------------------------------------------------------
// The document's File Open.

class FileOpenCommand : public ViewerTest {};

TEST_F(FileOpenCommand, CtrlORunsThePreviewDialogAndOpensTheChoice) {
  const std::string first = dir.File("first.jpg");
  const std::string second = dir.File("second.jpg");
  WritePicture(first, 64, 48, 1);
  // The sizes differ, so the document's width of 40 at the end tells which file was opened.
  WritePicture(second, 40, 30, 2);
  ASSERT_TRUE(Start({QString::fromStdString(first)}));
  Frame()->activateWindow();
  // A shortcut goes to the active window, so the key press has to wait until the frame is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(Frame()));
  EXPECT_TRUE(Doc()->HasCommandHandler(framework::ID_FILE_OPEN));
  const std::filesystem::path working = std::filesystem::current_path();

  // Copies of the dialog's settings, taken inside the callback because the dialog belongs to the
  // command and is not available once that has returned.
  struct Seen {
    bool preview_dialog = false;
    std::string default_extension, file_name, filter, initial_dir;
    unsigned flags = 0;
    bool open = false;
    QWidget* parent = nullptr;
  } seen;
  {
    ScopedFileDialogRunner runner([&](framework::CFileDialog& d) {
      seen.preview_dialog = dynamic_cast<CFileDialogEx*>(&d) != nullptr;
      seen.default_extension = d.m_strDefExt;
      seen.file_name = d.m_strFileName;
      seen.filter = d.m_strFilter;
      seen.flags = d.m_nFlags;
      seen.open = d.m_bOpenFileDialog;
      seen.parent = d.m_pParentWnd;
      seen.initial_dir = d.m_strInitialDir;
      // Stands in for the user's choice: the command opens the path it finds here when the answer
      // is IDOK.
      d.m_strPathName = second;
      return framework::IDOK;
    });
    QTest::keyClick(View(), Qt::Key_O, Qt::ControlModifier);
    QApplication::processEvents();
  }
  EXPECT_TRUE(seen.preview_dialog);
  EXPECT_TRUE(seen.open);
  EXPECT_EQ(seen.default_extension, "jpg");
  EXPECT_EQ(seen.file_name, "*.jpg");
  EXPECT_EQ(seen.filter, "JPEG Files (*.jpg)|*.jpg|All Files (*.*)|*.*||");
  // Checked by name and again as a number: 0x80000 + 0x1000 + 0x800 + 0x40 + 0x8 + 0x4 = 0x8184C.
  EXPECT_EQ(seen.flags, framework::OFN_EXPLORER | framework::OFN_FILEMUSTEXIST |
                            framework::OFN_PATHMUSTEXIST | framework::OFN_ENABLETEMPLATE |
                            framework::OFN_NOCHANGEDIR | framework::OFN_HIDEREADONLY);
  EXPECT_EQ(seen.flags, 0x8184Cu);
  EXPECT_EQ(seen.parent, Frame());
  // The dialog starts in the folder of the picture that is open, not in the working directory.
  EXPECT_EQ(seen.initial_dir, dir.path());
  EXPECT_EQ(Doc()->GetPathName(), second);
  EXPECT_EQ(Doc()->m_nWidth, 40);
  // Opening a file from another folder must leave the process's working directory as it was.
  EXPECT_EQ(std::filesystem::current_path(), working);
  // The filter alternates text and pattern and ends with two bars; the Qt list keeps the texts,
  // which already hold the patterns in brackets.
  EXPECT_EQ(framework::CFileDialog::QtNameFilters(seen.filter),
            (QStringList{"JPEG Files (*.jpg)", "All Files (*.*)"}));
}

TEST_F(FileOpenCommand, TheSaveChangesQuestionComesFirstAndCancelOnEitherKeepsThePicture) {
  const std::string first = dir.File("first.jpg");
  const std::string second = dir.File("second.jpg");
  WritePicture(first, 64, 48, 1);
  WritePicture(second, 40, 30, 2);
  ASSERT_TRUE(Start({QString::fromStdString(first)}));
  // Changes the picture, so that replacing it raises the question about saving.
  Command(ID_INTENSITY_HEAVY);
  ASSERT_TRUE(Doc()->IsModified());

  int dialogs = 0;
  ScopedFileDialogRunner runner([&](framework::CFileDialog& d) {
    ++dialogs;
    d.m_strPathName = second;
    return framework::IDOK;
  });
  // Cancel on the question: the picture stays, modified.
  ui.answer = framework::IDCANCEL;
  EXPECT_TRUE(Command(framework::ID_FILE_OPEN));
  // The file dialog has run although the question was answered with Cancel: that answer does not
  // keep the dialog from opening, it keeps the chosen file from being loaded.
  EXPECT_EQ(dialogs, 1);
  ASSERT_EQ(ui.boxes.size(), 1u);
  // The question names the file without its folder.
  EXPECT_EQ(ui.boxes[0].text, "Save changes to first.jpg?");
  EXPECT_EQ(Doc()->GetPathName(), first);
  EXPECT_TRUE(Doc()->IsModified());

  // No: the chosen file opens.
  ui.answer = framework::IDNO;
  EXPECT_TRUE(Command(framework::ID_FILE_OPEN));
  EXPECT_EQ(Doc()->GetPathName(), second);
  // Answering No drops the changes, and the newly opened picture starts unmodified.
  EXPECT_FALSE(Doc()->IsModified());
}

TEST_F(FileOpenCommand, CancelInTheDialogDoesNothing) {
  const std::string first = dir.File("first.jpg");
  WritePicture(first, 64, 48, 1);
  ASSERT_TRUE(Start({QString::fromStdString(first)}));
  // With a modified picture, an empty list of boxes means that the question is not asked once the
  // dialog is cancelled; with an unmodified one it would prove nothing.
  Command(ID_INTENSITY_HEAVY);
  ScopedFileDialogRunner runner([&](framework::CFileDialog&) { return framework::IDCANCEL; });
  // True means that the command was handled, not that a file was opened.
  EXPECT_TRUE(Command(framework::ID_FILE_OPEN));
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(Doc()->GetPathName(), first);
  EXPECT_TRUE(Doc()->IsModified());
}

}  // namespace
