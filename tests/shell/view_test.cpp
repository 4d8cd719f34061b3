// The image view: display copy, drawing on the screen, View and filter
// commands, Save As, printing.
#include <sys/stat.h>

#include <QApplication>
#include <QFileDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include "framework/qt/file_dialog.h"
#include "resources/command_table.h"
#include "shell/SaveAsDialog.h"
#include "tests/shell/shell_fixture.h"

using namespace shell_test;
using namespace resources;
using testing_support::ReadFileBytes;

namespace {

// Tests the image view in two settings. ViewDrawing joins a bare view to a document, loads a
// pattern whose colours encode their coordinates, and reads painted pixels back to prove which
// picture pixel went where. ViewCommands starts the whole viewer on a small JPEG and sends menu
// commands, then compares the display copy, the document's modified flag, the files on disk and
// the recorded prompts. Dialogs are answered by runners that must be in place before the command
// is sent, because the command returns only after the dialog has closed.
const QColor kBlack(0, 0, 0);

// A view on its own (no frame) with a client area of the given size.
class ViewDrawing : public ::testing::Test {
 protected:
  // The view needs its document before the first OnInitialUpdate. The 500 x 400 size is what the
  // pixel positions in these tests are worked out from.
  void SetUp() override {
    view.SetDocument(&doc);
    view.resize(500, 400);
  }
  // Loading alone changes only the document; OnInitialUpdate is what gives the view its display
  // copy and scroll range. Call it again for another picture.
  void Show(int w, int h, int channels = 3) {
    LoadPattern(doc, w, h, channels);
    view.OnInitialUpdate();
  }
  QImage Paint() { return PaintedClient(view); }

  framework::ScopedRecordingServices ui;
  // Declared before the view, so it is destroyed after it and the view's document pointer stays
  // valid to the end.
  CLumivexDoc doc;
  CLumivexView view;
};

TEST_F(ViewDrawing, NothingIsPaintedWithoutADisplayCopy) {
  view.OnInitialUpdate();  // the empty document at start-up
  // No picture means a null pointer, not an empty buffer; painting has to test for it.
  EXPECT_EQ(view.m_pDisplayBits, nullptr);
  const QImage painted = Paint();
  // Not even the black background: the window's own colour stays.
  EXPECT_NE(painted.pixelColor(250, 200), kBlack);
}

TEST_F(ViewDrawing, RealSizeAtTheTopLeftOnBlack) {
  Show(300, 200);
  const QImage painted = Paint();
  EXPECT_EQ(painted.pixelColor(0, 0), PatternColour(0, 0));
  // The pattern repeats every 256 pixels: the last column, 299, has blue 43. A neighbouring pixel
  // would still differ by one, so a shift is noticed.
  EXPECT_EQ(painted.pixelColor(299, 199), PatternColour(299, 199));
  EXPECT_EQ(painted.pixelColor(123, 45), PatternColour(123, 45));
  EXPECT_EQ(painted.pixelColor(300, 0), kBlack);
  EXPECT_EQ(painted.pixelColor(0, 200), kBlack);
  EXPECT_EQ(painted.pixelColor(499, 399), kBlack);
}

// The left edge is 250 - 150 = 100, since half of 301 drops its remainder. The picture covers
// columns 100 to 400, so 99 and 401 are the first black ones on either side.
TEST_F(ViewDrawing, CentredInTheWindow) {
  view.m_bCenterInWindow = true;
  Show(301, 200);
  const QImage painted = Paint();
  EXPECT_EQ(painted.pixelColor(99, 100), kBlack);
  EXPECT_EQ(painted.pixelColor(100, 100), PatternColour(0, 0));
  EXPECT_EQ(painted.pixelColor(400, 299), PatternColour(300, 199));
  EXPECT_EQ(painted.pixelColor(401, 299), kBlack);
}

TEST_F(ViewDrawing, FitEnlargesByRepeatingPixels) {
  view.m_bScaleToFit = true;
  Show(100, 50);  // f = 0.2: every picture pixel becomes 5 x 5
  const QImage painted = Paint();
  // 0 and 4 are the first and last screen pixel of one block and 5 starts the next, so a block of
  // the wrong size or offset shows up. 249 and 499 are the last row and column drawn.
  for (int y : {0, 4, 5, 249})
    for (int x : {0, 4, 5, 499})
      EXPECT_EQ(painted.pixelColor(x, y), PatternColour(x / 5, y / 5));
  EXPECT_EQ(painted.pixelColor(0, 250), kBlack);
  // Nearest neighbour: no blended colour anywhere in the picture.
  for (int x = 0; x < 500; ++x) {
    // Blue holds the picture column, which stays below 100 here and so never wraps; row 7 lies
    // inside picture row 1.
    const QColor c = painted.pixelColor(x, 7);
    EXPECT_EQ(c.blue(), x / 5) << x;
  }
}

TEST_F(ViewDrawing, FitReducesByDroppingPixels) {
  view.m_bScaleToFit = true;
  Show(1000, 500);  // f = 2
  const QImage painted = Paint();
  EXPECT_EQ(painted.pixelColor(0, 0), PatternColour(0, 0));
  EXPECT_EQ(painted.pixelColor(100, 60), PatternColour(200, 120));
  // Screen pixel (499, 249) takes picture pixel (998, 498), the first of its 2 x 2 group, not an
  // average of the four.
  EXPECT_EQ(painted.pixelColor(499, 249), PatternColour(998, 498));
  EXPECT_EQ(painted.pixelColor(10, 250), kBlack);
  // No scroll bars in fit mode.
  EXPECT_EQ(view.GetTotalSize(), QSize(1, 1));
}

// With a client width of 0 the ratio of picture to client width has no value. Painting has to get
// past that without leaving the view in a state that spoils later drawing.
TEST_F(ViewDrawing, ZeroWidthClientDrawsNothingAndDoesNotFail) {
  view.m_bScaleToFit = true;
  Show(300, 200);
  view.resize(320, 240);
  const QImage before = Paint();
  ASSERT_EQ(before.pixelColor(0, 0), PatternColour(0, 0));
  view.resize(0, 400);
  view.viewport()->repaint();  // must not divide by zero or crash
  // Back at the earlier size, the same picture is drawn again.
  view.resize(320, 240);
  // Compares the whole client area, background included, so leftovers from the narrow size would
  // show too.
  EXPECT_EQ(Paint(), before);
}

TEST_F(ViewDrawing, FourChannelPicturesShowTheirColours) {
  Show(40, 30, 4);
  // The bit count follows the channels, 4 x 8 = 32; it tells the drawing code how far apart the
  // pixels are.
  EXPECT_EQ(view.m_bmiDisplay.bmiHeader.biBitCount, 32);
  EXPECT_EQ(Paint().pixelColor(17, 9), PatternColour(17, 9));
}

// A bit count of 0 marks a layout the view cannot draw. Unlike the case without a display copy,
// the black background is painted.
TEST_F(ViewDrawing, OtherChannelCountsDrawOnlyTheBackground) {
  Show(40, 30, 2);
  EXPECT_EQ(view.m_bmiDisplay.bmiHeader.biBitCount, 0);
  const QImage painted = Paint();
  EXPECT_EQ(painted.pixelColor(5, 5), kBlack);
}

TEST_F(ViewDrawing, HeaderDescribesTheDisplayCopy) {
  Show(5, 7);
  const auto& h = view.m_bmiDisplay.bmiHeader;
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, 5);
  // Negative height is the Windows bitmap convention for rows stored top down. A positive value
  // would mean the bottom row comes first and turn the picture over.
  EXPECT_EQ(h.biHeight, -7);
  EXPECT_EQ(h.biPlanes, 1);
  EXPECT_EQ(h.biBitCount, 24);
  EXPECT_EQ(h.biCompression, 0u);
  EXPECT_EQ(h.biSizeImage, 0u);
  // Right after an open the copy is the padded working image, byte for byte.
  EXPECT_EQ(std::memcmp(view.m_pDisplayBits, doc.m_pWorkingBits.get(), 16 * 7), 0);
  EXPECT_EQ(view.GetTotalSize(), QSize(5, 7));
}

// The two buffers place the same pixel differently: byte 14 of row 2 is at 2 * 15 + 14 = 44 in the
// packed image and at 2 * 16 + 14 = 46 in the display copy. A single block copy would shift each
// row after the first.
TEST_F(ViewDrawing, RefreshCopiesPackedRowsIntoPaddedOnes) {
  Show(5, 3);  // rows of 15 bytes, stride 16
  // Pad bytes of the display copy keep their values.
  for (int r = 0; r < 3; ++r)
    view.m_pDisplayBits[r * 16 + 15] = 0xAB;
  // A filter pass leaves the working image packed: 15 bytes a row.
  for (int i = 0; i < 45; ++i)
    doc.m_pWorkingBits[i] = static_cast<unsigned char>(i);
  // Reads the working image as packed rows. The loop above only overwrote the bytes, and no call
  // tells the view that the layout changed.
  view.RefreshDisplay();
  for (int r = 0; r < 3; ++r) {
    for (int b = 0; b < 15; ++b)
      EXPECT_EQ(view.m_pDisplayBits[r * 16 + b], r * 15 + b);
    EXPECT_EQ(view.m_pDisplayBits[r * 16 + 15], 0xAB);
  }
}

TEST_F(ViewDrawing, RefreshWithAnEmptiedDocumentCopiesNothing) {
  Show(8, 8);
  // Rows of 8 pixels take 24 bytes, already a multiple of 4, so the 192 bytes hold no padding.
  const std::vector<unsigned char> before(view.m_pDisplayBits, view.m_pDisplayBits + 24 * 8);
  doc.DeleteContents();  // a failed open empties the document
  // The document no longer has a picture to read from, so the refresh must leave the display copy
  // untouched.
  view.RefreshDisplay();
  EXPECT_EQ(std::vector<unsigned char>(view.m_pDisplayBits, view.m_pDisplayBits + 24 * 8), before);
}

TEST_F(ViewDrawing, AfterAFailedOpenOnlyTheTopLeftPixelIsShown) {
  Show(300, 200);
  doc.DeleteContents();  // the document reports 1 x 1, the old copy stays
  QImage painted = Paint();
  EXPECT_EQ(painted.pixelColor(0, 0), PatternColour(0, 0));
  EXPECT_EQ(painted.pixelColor(1, 0), kBlack);
  EXPECT_EQ(painted.pixelColor(0, 1), kBlack);
  // Set without another OnInitialUpdate: painting reads the flag itself. The 1 x 1 picture is
  // fitted to the smaller client side, giving 400 x 400, so column 400 is background.
  view.m_bScaleToFit = true;  // the one pixel stretched over the fitted square
  painted = Paint();
  EXPECT_EQ(painted.pixelColor(399, 399), PatternColour(0, 0));
  EXPECT_EQ(painted.pixelColor(400, 10), kBlack);
}

TEST_F(ViewDrawing, ScrolledRealSizeShowsTheScrolledPart) {
  Show(2000, 1500);
  // A scroll bar limits a value to its range. 700 and 300 are kept because the picture exceeds the
  // client area by far more than that in both directions.
  view.horizontalScrollBar()->setValue(700);
  view.verticalScrollBar()->setValue(300);
  const QImage painted = Paint();
  EXPECT_EQ(painted.pixelColor(0, 0), PatternColour(700, 300));
  EXPECT_EQ(painted.pixelColor(50, 20), PatternColour(750, 320));
}

// Switching to fit must drop the scroll range at once, and switching back must restore it from the
// document's size, without the picture being loaded again.
TEST_F(ViewDrawing, ViewCommandsSwitchTheScrollRange) {
  Show(2000, 1500);
  view.OnViewFit();
  EXPECT_TRUE(view.m_bScaleToFit);
  EXPECT_EQ(view.GetTotalSize(), QSize(1, 1));
  EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
  view.OnViewRealSize();
  EXPECT_FALSE(view.m_bScaleToFit);
  EXPECT_EQ(view.GetTotalSize(), QSize(2000, 1500));
  EXPECT_GT(view.horizontalScrollBar()->maximum(), 0);
  EXPECT_GT(view.verticalScrollBar()->maximum(), 0);
}

TEST_F(ViewDrawing, PrintsThroughTheSameDrawing) {
  Show(64, 48);
  testing_support::TempDir dir;
  QPrinter printer(QPrinter::ScreenResolution);
  // PDF output goes to a file, so the test needs no printer on the machine.
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(dir.File("page.pdf")));
  framework::CPrintInfo info;
  info.m_pPrinter = &printer;
  info.m_bDirect = true;
  ASSERT_TRUE(view.OnPreparePrinting(info));
  EXPECT_TRUE(view.PrintPages(info));
  const auto pdf = ReadFileBytes(dir.File("page.pdf"));
  ASSERT_GT(pdf.size(), 1000u);
  // The signature and the size show that a document was written; the drawing on the page is not
  // compared.
  EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 5), "%PDF-");
}

// ---------------------------------------------------------------------------
// Filter-setting commands and Save As in the running viewer.

class ViewCommands : public ViewerTest {
 protected:
  // The picture is passed as a start argument, so each test begins with it open and unfiltered. A
  // failed assertion here keeps the test body from running.
  void SetUp() override {
    ViewerTest::SetUp();
    path = dir.File("noisy.jpg");
    WritePicture(path, 96, 64);
    ASSERT_TRUE(Start({QString::fromStdString(path)}));
  }
  // Returns a copy, so it can be compared after later commands. The length is fixed for the 96 x
  // 64 picture, whose 288-byte rows need no padding; do not call it once a picture of another size
  // is open.
  std::vector<unsigned char> Display() const {
    return {View()->m_pDisplayBits, View()->m_pDisplayBits + 96 * 3 * 64};
  }
  std::string path;
};

// A command and the three settings expected after it. The two it does not touch must still have
// their starting value, 0.
struct SettingCase {
  unsigned id;
  float intensity;
  float secondary;
  int type;
};

// The viewer fixture already derives from googletest's Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class FilterSettings : public ViewCommands, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(FilterSettings, EachCommandStoresOneSettingAndRefilters) {
  const SettingCase& c = GetParam();
  // Taken before any filter has run, so it is the source picture.
  const auto source = Display();
  EXPECT_TRUE(Command(c.id));
  // Exact comparison of floats is fine here: the values are small whole numbers that are stored,
  // not calculated.
  EXPECT_EQ(View()->m_fIntensity, c.intensity);
  EXPECT_EQ(View()->m_fSecondaryLevel, c.secondary);
  EXPECT_EQ(View()->m_nFilterType, c.type);
  // Every level above None changes the picture shown and marks the document.
  EXPECT_NE(Display(), source);
  EXPECT_TRUE(Doc()->IsModified());
}

// Average, Medium and KNN store the value the view already has, so for them only the changed
// display proves that the filter ran. Test names are built from the command ids, which must
// therefore differ from row to row.
INSTANTIATE_TEST_SUITE_P(Commands, FilterSettings,
                         ::testing::Values(SettingCase{ID_INTENSITY_LIGHT, -4.0f, 0.0f, 0},
                                           SettingCase{ID_INTENSITY_QUITE_LIGHT, -2.0f, 0.0f, 0},
                                           SettingCase{ID_INTENSITY_AVERAGE, 0.0f, 0.0f, 0},
                                           SettingCase{ID_INTENSITY_QUITE_HEAVY, 2.0f, 0.0f, 0},
                                           SettingCase{ID_INTENSITY_HEAVY, 4.0f, 0.0f, 0},
                                           SettingCase{ID_SECONDARY_HIGH, 0.0f, 4.0f, 0},
                                           SettingCase{ID_SECONDARY_MEDIUM, 0.0f, 0.0f, 0},
                                           SettingCase{ID_SECONDARY_LOW, 0.0f, -4.0f, 0},
                                           SettingCase{ID_FILTER_KNN, 0.0f, 0.0f, 0},
                                           SettingCase{ID_FILTER_NLM, 0.0f, 0.0f, 1},
                                           SettingCase{ID_FILTER_QNLM, 0.0f, 0.0f, 2},
                                           SettingCase{ID_FILTER_STAT_KNN, 0.0f, 0.0f, 3},
                                           SettingCase{ID_FILTER_STAT_NLM, 0.0f, 0.0f, 4},
                                           SettingCase{ID_FILTER_STAT_QNLM, 0.0f, 0.0f, 5}),
                         [](const auto& p) { return std::to_string(p.param.id); });

TEST_F(ViewCommands, NoneShowsTheSourceAgainAndClearsModified) {
  const auto source = Display();
  Command(ID_INTENSITY_HEAVY);
  ASSERT_NE(Display(), source);
  Command(ID_INTENSITY_NONE);
  // None has its own value far below the other levels; 0 would mean Average, which does filter.
  EXPECT_EQ(View()->m_fIntensity, -100.0f);
  EXPECT_EQ(Display(), source);
  EXPECT_FALSE(Doc()->IsModified());
}

// Both commands leave the same settings, Heavy with type 0. If a pass started from the last
// result, the third pass would filter the picture once more and the bytes would differ.
TEST_F(ViewCommands, SettingsAreNeverAppliedOnTopOfAnEarlierResult) {
  Command(ID_INTENSITY_HEAVY);
  Command(ID_FILTER_KNN);  // filters the source again with Heavy and type 0
  const auto twice = Display();
  Command(ID_INTENSITY_HEAVY);
  EXPECT_EQ(Display(), twice);
}

TEST_F(ViewCommands, SaveAsWritesTheFormatOfTheNameAndLeavesTheDocumentAlone) {
  Command(ID_INTENSITY_HEAVY);
  struct Case {
    std::string typed;
    // Counts from 1 in the order of the filter string: JPEG, bitmap, all files.
    int filter_index;
    std::string written;
    bool jpeg;
  };
  // A name without an extension gets that of the chosen filter. An extension that is present wins
  // over the filter: other.JPE stays a JPEG under the bitmap filter, whatever its case. It is
  // matched as a whole, so .jpegx is not taken for .jpeg and is written as a bitmap.
  const std::vector<Case> cases = {
      {dir.File("plain"), 1, dir.File("plain.jpg"), true},
      {dir.File("picture.bmp"), 1, dir.File("picture.bmp"), false},
      {dir.File("bitmap"), 2, dir.File("bitmap.bmp"), false},
      {dir.File("other.jpeg"), 1, dir.File("other.jpeg"), true},
      {dir.File("other.JPE"), 2, dir.File("other.JPE"), true},
      {dir.File("other.jfif"), 1, dir.File("other.jfif"), true},
      {dir.File("other.jpegx"), 1, dir.File("other.jpegx"), false},
      {dir.File("upper.JPG"), 3, dir.File("upper.JPG"), true},
  };
  {
    // One runner serves all the cases and reads this pointer when the dialog is asked for, so it
    // must be set before each command.
    const Case* current = nullptr;
    ScopedFileDialogRunner runner([&](framework::CFileDialog& dialog) {
      EXPECT_FALSE(dialog.m_bOpenFileDialog);
      EXPECT_EQ(dialog.m_strDefExt, "jpg");
      EXPECT_EQ(dialog.m_strFileName, "noname");
      EXPECT_EQ(dialog.m_nFlags, 6u);
      EXPECT_EQ(dialog.m_strFilter,
                "JPEG Files (*.jpg)|*.jpg|Windows Bitmap Files (*.bmp)|*.bmp|All Files "
                "(*.*)|*.*||");
      // The bare name is handed back as typed; a missing extension is added only after the runner
      // has returned.
      dialog.m_strPathName = current->typed;
      dialog.m_nFilterIndex = current->filter_index;
      return framework::IDOK;
    });
    for (const Case& c : cases) {
      current = &c;
      Command(ID_FILE_SAVE_AS);
      // The format is judged by the first two bytes of the file, not by its name: FF D8 for JPEG,
      // BM for a bitmap.
      const auto bytes = ReadFileBytes(c.written);
      ASSERT_GT(bytes.size(), 2u) << c.written;
      if (c.jpeg)
        EXPECT_TRUE(bytes[0] == 0xFF && bytes[1] == 0xD8) << c.written;
      else
        EXPECT_TRUE(bytes[0] == 'B' && bytes[1] == 'M') << c.written;
    }
  }
  // Save As writes a copy: title, path and recent files stay with the picture that was opened.
  EXPECT_EQ(Frame()->windowTitle(), "noisy.jpg - Kestrova/App by Merrowind");
  EXPECT_EQ(Doc()->GetPathName(), path);
  // The picture shown is written: nothing is left to ask about.
  EXPECT_FALSE(Doc()->IsModified());
  EXPECT_EQ(app->GetRecentFileList()->Entries(), std::vector<std::string>{path});
}

// Save As onto a read-only file (mode 0444 in a writable folder): a Yes to
// "replace?" once wrote over it, keeping its mode. Now the framework's file
// report says it is read-only, and the file keeps every byte.
TEST_F(ViewCommands, SaveAsRefusesAReadOnlyFile) {
  Command(ID_INTENSITY_HEAVY);
  for (const char* name : {"locked.jpg", "locked.bmp"}) {
    const std::string locked = dir.File(name);
    // The same known bytes go into both files, the .bmp too; only their survival matters, not
    // their format.
    const std::vector<unsigned char> original = ReadFileBytes(path);
    testing_support::WriteFileBytes(locked, original);
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    // Leaves one report per round, so the comparison below also catches a second one.
    ui.file_errors.clear();
    {
      ScopedFileDialogRunner runner([&](framework::CFileDialog& dialog) {
        dialog.m_strPathName = locked;
        return framework::IDOK;
      });
      Command(ID_FILE_SAVE_AS);
    }
    EXPECT_EQ(ReadFileBytes(locked), original) << name;
    EXPECT_EQ(
        ui.file_errors,
        (std::vector<std::string>{framework::FileErrorText(locked, framework::kErrorReadOnlyFile)}))
        << name;
    struct stat st {};
    ASSERT_EQ(stat(locked.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u) << name;
  }
  // The opened picture and the two locked files.
  EXPECT_EQ(testing_support::CountEntries(dir.path()), 3);  // no temporary beside them
  EXPECT_TRUE(Doc()->IsModified());
}

// Once Save As has written the picture shown, replacing or closing the
// document asks nothing until the picture changes again; a Save As that
// wrote nothing leaves the question as it was.
struct SaveAsCase {
  const char* name;
  // The folder "missing" is never made, so the save into it fails and gives the unwritten case.
  const char* target;  // in the picture's folder
  bool written;
};

class SaveAsEndsTheSaveChangesQuestion : public ViewCommands,
                                         public ::testing::WithParamInterface<SaveAsCase> {
 protected:
  // Counts over all prompts recorded so far, so the expected number adds up from step to step.
  // Matching the exact text leaves out error reports and questions about other pictures.
  int Questions() const {
    int n = 0;
    for (const auto& box : ui.boxes)
      n += box.text == "Save changes to noisy.jpg?" ? 1 : 0;
    return n;
  }
};

TEST_P(SaveAsEndsTheSaveChangesQuestion, OnceThePictureIsWritten) {
  const SaveAsCase& c = GetParam();
  const auto original = ReadFileBytes(path);
  Command(ID_INTENSITY_HEAVY);
  {
    ScopedFileDialogRunner runner([&](framework::CFileDialog& dialog) {
      dialog.m_strPathName = dir.File(c.target);
      return framework::IDOK;
    });
    Command(ID_FILE_SAVE_AS);
  }
  ASSERT_EQ(ReadFileBytes(dir.File(c.target)).size() > 2, c.written);
  EXPECT_EQ(Doc()->IsModified(), !c.written);
  EXPECT_EQ(Doc()->GetPathName(), path);

  // Closing: Cancel on a question would keep the window.
  ui.answer = framework::IDCANCEL;
  // True means that closing may go on. With Cancel as the answer, that is only possible if no
  // question was asked.
  EXPECT_EQ(app->SaveAllModified(), c.written);
  EXPECT_EQ(Questions(), c.written ? 0 : 1);
  const std::string other = dir.File("other.jpg");
  WritePicture(other, 32, 32, 3);
  ui.answer = framework::IDYES;
  ASSERT_NE(app->OpenDocumentFile(other), nullptr);
  // In the unwritten case opening another picture asks a second time, and the two add up to 2.
  EXPECT_EQ(Questions(), c.written ? 0 : 2);
  if (c.written) {
    EXPECT_EQ(ReadFileBytes(path), original) << "Yes was never asked: the photograph stays";
  }

  // A change after the save is asked about again.
  Command(ID_INTENSITY_LIGHT);
  // The picture is now other.jpg, so the history is cleared to show that this one change leads to
  // exactly one question.
  ui.boxes.clear();
  ui.answer = framework::IDCANCEL;
  EXPECT_FALSE(app->SaveAllModified());
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Save changes to other.jpg?");
}

INSTANTIATE_TEST_SUITE_P(SaveAs, SaveAsEndsTheSaveChangesQuestion,
                         ::testing::Values(SaveAsCase{"Written", "copy.jpg", true},
                                           SaveAsCase{"WrittenAsBitmap", "copy.bmp", true},
                                           SaveAsCase{"NotWritten", "missing/copy.jpg", false}),
                         [](const ::testing::TestParamInfo<SaveAsCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

TEST_F(ViewCommands, SaveAsQualityIsRememberedAndUsedByTheSaveChangesQuestion) {
  Command(ID_INTENSITY_HEAVY);
  const std::string copy = dir.File("copy.jpg");
  {
    ScopedFileDialogRunner runner([&](framework::CFileDialog& dialog) {
      auto* save_as = dynamic_cast<CSaveAsDialog*>(&dialog);
      EXPECT_NE(save_as, nullptr);
      // An ASSERT macro returns without a value, which a lambda with a result does not allow; the
      // check is therefore followed by a cancel of its own.
      if (save_as == nullptr)
        return framework::IDCANCEL;
      EXPECT_EQ(save_as->m_nJpegQuality, 75) << "the codec's own at first";
      EXPECT_EQ(dialog.GetInitialFolder(), dir.path()) << "the picture's folder";
      // Set in the dialog before OK, as a user would; the save and the stored setting must both
      // take it from there.
      save_as->m_nJpegQuality = 40;
      dialog.m_strPathName = copy;
      return framework::IDOK;
    });
    Command(ID_FILE_SAVE_AS);
  }
  EXPECT_EQ(CSaveAsDialog::StoredJpegQuality(), 40);
  // The same filtering again, so that there is something to ask about.
  Command(ID_INTENSITY_HEAVY);
  // Yes to the question writes the same picture at the same quality over the
  // original: the same bytes as the copy.
  ui.answer = framework::IDYES;
  const std::string other = dir.File("other.jpg");
  WritePicture(other, 32, 32, 3);
  // Opening another picture while this one is modified raises the question, and Yes saves over the
  // original path first.
  ASSERT_NE(app->OpenDocumentFile(other), nullptr);
  EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(copy));
  // A later Save As opens with the remembered quality, in the folder used last.
  {
    ScopedFileDialogRunner runner([&](framework::CFileDialog& dialog) {
      auto* save_as = dynamic_cast<CSaveAsDialog*>(&dialog);
      EXPECT_NE(save_as, nullptr);
      if (save_as != nullptr) {
        EXPECT_EQ(save_as->m_nJpegQuality, 40);
      }
      // The runner cancels, so this second round checks only what the dialog starts with and
      // changes no file.
      EXPECT_EQ(dialog.GetInitialFolder(), dir.path());
      return framework::IDCANCEL;
    });
    Command(ID_FILE_SAVE_AS);
  }
}

TEST_F(ViewCommands, TheRealSaveAsDialogOffersTheQuality) {
  const std::string chosen = dir.File("real.jpg");
  // Stays 0 if the dialog or its quality box is not found, which then fails the comparison with
  // 75.
  int shown_quality = 0;
  // Queued before the command, because the command blocks while the dialog is open. The dialog's
  // own event loop then runs this code.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr)
      return;
    auto* quality = dialog->findChild<QSpinBox*>("jpegQuality");
    if (quality != nullptr) {
      shown_quality = quality->value();
      quality->setValue(90);
    }
    dialog->selectFile(QString::fromStdString(chosen));
    // QFileDialog keeps accept() protected; calling the slot by name through the meta-object gets
    // round that.
    QMetaObject::invokeMethod(dialog, "accept");
  });
  Command(ID_FILE_SAVE_AS);
  EXPECT_EQ(shown_quality, 75);
  EXPECT_EQ(CSaveAsDialog::StoredJpegQuality(), 90);
  EXPECT_GT(ReadFileBytes(chosen).size(), 2u);
}

TEST_F(ViewCommands, CancelledSaveAsWritesNothing) {
  {
    ScopedFileDialogRunner runner([](framework::CFileDialog&) { return framework::IDCANCEL; });
    Command(ID_FILE_SAVE_AS);
  }
  // Just the opened picture; a cancelled save leaves no empty or temporary file behind.
  EXPECT_EQ(testing_support::CountEntries(dir.path()), 1);
  EXPECT_TRUE(ui.boxes.empty());
}

// The runner would answer OK with a usable name, so a dialog opened by mistake is counted and
// could go on to write a file.
TEST_F(ViewCommands, SaveAsWithoutAPictureSaysSoBeforeTheDialog) {
  app->OnFileNew();
  ASSERT_EQ(Doc()->m_pWorkingBits, nullptr);
  int dialogs = 0;
  {
    ScopedFileDialogRunner runner([&](framework::CFileDialog& dialog) {
      ++dialogs;
      dialog.m_strPathName = dir.File("nothing.jpg");
      return framework::IDOK;
    });
    Command(ID_FILE_SAVE_AS);
  }
  EXPECT_EQ(dialogs, 0);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Error storing JPEG file");
  EXPECT_EQ(ui.boxes[0].details, "No picture to save");
  EXPECT_EQ(testing_support::CountEntries(dir.path()), 1);
}

TEST_F(ViewCommands, FilterWithoutAPictureOnlyStoresTheSetting) {
  // A new, empty document.
  app->OnFileNew();
  ASSERT_EQ(Doc()->m_pWorkingBits, nullptr);
  Command(ID_INTENSITY_HEAVY);
  // The level is kept although there was nothing to filter.
  EXPECT_EQ(View()->m_fIntensity, 4.0f);
  // The next picture opened is shown unfiltered.
  ASSERT_NE(app->OpenDocumentFile(path), nullptr);
  // The stored Heavy level is not applied on opening: the display copy equals the source bytes,
  // and the document counts as unmodified.
  EXPECT_EQ(std::memcmp(View()->m_pDisplayBits, Doc()->m_pSourceBits.get(), 96 * 3 * 64), 0);
  EXPECT_FALSE(Doc()->IsModified());
}

TEST_F(ViewCommands, BenchmarkShowsItsTimesAndLeavesTheViewAlone) {
  const auto shown = Display();
  Command(ID_BENCHMARK);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].caption, "Kestrova Benchmark");
  // rfind with start 0 is a test for a prefix. The times after it change from run to run and
  // cannot be compared.
  EXPECT_EQ(ui.boxes[0].text.rfind("Time for processing current image: \n Median is ", 0), 0u);
  EXPECT_EQ(Display(), shown);
}

// What Save would write after a benchmark is what the user saw before it:
// the working picture, its layout and the modified flag as they were.
class BenchmarkLeavesTheDocument : public ViewCommands,
                                   public ::testing::WithParamInterface<unsigned> {};

TEST_P(BenchmarkLeavesTheDocument, AsItWas) {
  // Parameter 0 sends no command and tests the picture as just opened.
  if (GetParam() != 0)
    Command(GetParam());
  const bool modified = Doc()->IsModified();
  const bool packed = Doc()->IsWorkingPacked();
  // Stride times 64 rows covers the whole working picture, 288 * 64 = 18432 bytes.
  const std::size_t bytes = static_cast<std::size_t>(Doc()->Stride()) * 64;
  // A copy, not a pointer, since the benchmark could change or replace the buffer.
  const std::vector<unsigned char> working(Doc()->m_pWorkingBits.get(),
                                           Doc()->m_pWorkingBits.get() + bytes);
  Command(ID_BENCHMARK);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(Doc()->IsModified(), modified);
  EXPECT_EQ(Doc()->IsWorkingPacked(), packed);
  EXPECT_EQ(
      std::vector<unsigned char>(Doc()->m_pWorkingBits.get(), Doc()->m_pWorkingBits.get() + bytes),
      working);
}

// Four starting points: just opened, reset with None, filtered with Heavy, and filtered with
// another type. The braces give the ids the parameter's type, unsigned, and reject a value that
// would not fit.
INSTANTIATE_TEST_SUITE_P(After, BenchmarkLeavesTheDocument,
                         ::testing::Values(0u, unsigned{ID_INTENSITY_NONE},
                                           unsigned{ID_INTENSITY_HEAVY}, unsigned{ID_FILTER_NLM}),
                         [](const auto& p) {
                           return p.param == 0 ? std::string("Open")
                                               : "Command" + std::to_string(p.param);
                         });

}  // namespace
