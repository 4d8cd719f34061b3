// What the user is told when something fails, word for word: the codec's
// message or the designed text, and with it what the matter is and the limit
// passed, wherever the user meets the failure (the open dialog's preview, the
// open's box, `kestrova info`, Save As, the filter).
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QFileDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "document/LumivexDoc.h"
#include "document/filter_call.h"
#include "document/pixel_buffer.h"
#include "framework/qt/file_dialog.h"
#include "kestrova/kestrova.h"
#include "shell/FileDialogEx.h"
#include "shell/LumivexView.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/recording_services.h"
#include "tests/support/test_images.h"

using testing_support::CorpusPath;

namespace {

// What a case showed: the text (a box's text, the preview's size line, the
// tool's message), what stands with it (a box's details; the preview's other
// fields; what the tool printed on its standard output), and a box's caption.
struct Shown {
  std::string text;
  std::string details;
  // Left empty by the preview and the tool, which have no box to take a caption from.
  std::string caption;
};

// The files the cases read: in the corpus, or made in a temporary folder.
class Files {
 public:
  // Each test builds its own set, so no case sees another's files. The folder carries a .jpg name
  // so that it passes for a picture until something tries to read it.
  Files() {
    std::filesystem::create_directory(Folder());
    testing_support::WriteFileBytes(Huge(), testing_support::JpegClaimingSize(30000, 30000));
    testing_support::WriteFileBytes(Locked(),
                                    testing_support::ReadFileBytes(CorpusPath("size_5x5.jpg")));
    // The file has to be written before its mode is cleared. Mode 0 alone does not stop a process
    // running as root, so the case that uses this file also holds a ScopedPermissionChecks.
    chmod(Locked().c_str(), 0);
  }
  std::string Folder() const { return dir.File("album.jpg"); }
  std::string Huge() const { return dir.File("huge.jpg"); }
  std::string Locked() const { return dir.File("locked.jpg"); }
  // `text` with "{dir}" and "{corpus}" standing for the two folders.
  std::string Expand(std::string text) const {
    // The last character of the corpus path is dropped because the expected texts write their own
    // slash after the placeholder, as in "{corpus}/bad_65535x65535.jpg".
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"{dir}", dir.path()},
          {"{corpus}", CorpusPath("").substr(0, CorpusPath("").size() - 1)}}) {
      // Each search starts again from the front, so every occurrence is replaced. This ends only
      // because neither folder's path contains the placeholder it stands for.
      for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name))
        text.replace(at, name.size(), value);
    }
    return text;
  }

 private:
  testing_support::TempDir dir;
};

// The open dialog's preview of one selection.
class Preview : public CFileDialogEx {
 public:
  // The panel is built into a plain host dialog that is never shown. That has to wait for the
  // constructor's body, since the host is a member and does not exist while the base class is
  // being built.
  Preview() : CFileDialogEx(true, "jpg", "*.jpg", 0x8184C, kOpenFilter, nullptr), host(nullptr) {
    CreateChildPanel(host);
  }
  Shown Of(const std::string& path) {
    // A selection is played by setting the path and then sending the notice of a changed
    // selection, so the path must be in place first.
    m_strPathName = path;
    OnNotify(framework::CDN_SELCHANGE);
    const std::string info = Field(1026);
    // The size line is narrow: the whole of it shows on hovering.
    EXPECT_EQ(m_pInfo->toolTip().toStdString(), info);
    // The three fields are joined into one string so that a single comparison covers them. When
    // all are empty the result is exactly kNoFields.
    return {info,
            "color=" + Field(1022) + " subsampling=" + Field(1024) + " comment=" + Field(1021),
            {}};
  }

 private:
  // Finds an edit by its "controlId" property. An edit without that property reads as 0 and so
  // matches none of the ids asked for here.
  std::string Field(int id) const {
    for (QLineEdit* edit : host.findChildren<QLineEdit*>())
      if (edit->property("controlId").toInt() == id)
        return edit->text().toStdString();
    // An empty answer would pass for an empty field, which is what the cases expect, so a missing
    // field has to fail the test by itself.
    ADD_FAILURE() << "no field " << id;
    return {};
  }
  QFileDialog host;
};

Shown PreviewOf(const std::string& path) {
  // The recorder comes before the preview so that a box shown at any point of the preview's life
  // is caught.
  framework::ScopedRecordingServices ui;
  Preview preview;
  const Shown shown = preview.Of(path);
  EXPECT_TRUE(ui.boxes.empty()) << "the preview shows no box";
  return shown;
}

// The one box that `act` shows.
template <typename Act>
Shown BoxOf(Act act) {
  framework::ScopedRecordingServices ui;
  act();
  // Exactly one box is wanted: none means the failure went unreported, two that it was told twice.
  // Returning here also keeps the code below from indexing an empty list.
  if (ui.boxes.size() != 1) {
    ADD_FAILURE() << ui.boxes.size() << " boxes";
    return {};
  }
  return {ui.boxes[0].text, ui.boxes[0].details, ui.boxes[0].caption};
}

Shown OpenOf(const std::string& path) {
  return BoxOf([&] {
    // The document lives inside the act, so a box shown while it is destroyed would be counted
    // too.
    CLumivexDoc doc;
    EXPECT_FALSE(doc.OnOpenDocument(path));
  });
}

// Runs the tool in this process with temporary files as its two streams. The error stream becomes
// the text and the standard output the details, so a case with empty details also checks that
// nothing was printed there.
Shown InfoOf(const std::string& path) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(cli::Run({"info", path}, out, err, false), cli::kExitFailed);
  // Reads from the start, since the tool's writing left the position at the end. The character is
  // held as an int so that a 0xFF byte is not taken for EOF. Closing a tmpfile also deletes it.
  auto slurp = [](std::FILE* f) {
    std::string text;
    std::rewind(f);
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f))
      text += static_cast<char>(c);
    std::fclose(f);
    return text;
  };
  return {slurp(err), slurp(out), {}};
}

// Save As on a document holding `load`'s picture; the dialog must not come.
Shown SaveAsWith(void (*load)(CLumivexDoc&)) {
  return BoxOf([&] {
    CLumivexDoc doc;
    load(doc);
    // Declared after the document it points to, so it is destroyed first.
    CLumivexView view;
    view.SetDocument(&doc);
    // If the dialog does come, the failure is recorded and Cancel is answered, so the test goes on
    // without waiting for a user.
    shell_test::ScopedFileDialogRunner runner([](framework::CFileDialog&) {
      ADD_FAILURE() << "the save dialog came";
      return framework::IDCANCEL;
    });
    view.OnFileSaveAs();
  });
}

// The filter on a 1600 x 1200 picture, the library answering `result`; with
// `copy_memory` false no picture-sized copy can be had.
Shown FilterGiving(int result, bool copy_memory = true) {
  return BoxOf([&] {
    CLumivexDoc doc;
    doc.m_strSupportAddress = "help@example.org";
    // The picture is loaded before any cap is set, so only the filter's own copy can run short.
    // 1600 x 1200 is 1,920,000 pixels, the "1.9 megapixels" of the expected text.
    shell_test::LoadPattern(doc, 1600, 1200);
    // SetFilterEntry hands back the entry it replaces. That one is put back at the end, so later
    // tests do not get the stub.
    const FilterEntry library = SetFilterEntry(
        [result](unsigned char*, int, int, int, const FilterArguments&, int) { return result; });
    {
      // Held in an optional so that the cap can be left out, yet still lasts until the filter has
      // returned when it is wanted.
      std::optional<CPixelMemoryCap> cap;
      if (!copy_memory)
        cap.emplace(0);
      doc.ApplyFilter(0.0f, 0.0f, 0);
    }
    SetFilterEntry(library);
  });
}

// Opening a picture within the limits when its buffers cannot be had.
Shown OpenShortOfMemory(const std::string& path) {
  // The cap must be a named object: it holds until the function returns and so covers the whole
  // open.
  const CPixelMemoryCap no_picture_memory(0);
  return OpenOf(path);
}

struct MessageCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table can capture nothing and get their paths
  // from the argument or the corpus.
  Shown (*show)(const Files& files);
  // Expected, with "{dir}" and "{corpus}" for the folders.
  std::string text;
  std::string details;
  std::string caption;
};
// GoogleTest finds this by argument type and prints the case's name instead of the bytes of the
// struct.
void PrintTo(const MessageCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr const char* kNoFields = "color= subsampling= comment=";
// The reasons for pictures beyond the decoder's limits.
constexpr const char* kSidesTooLong =
    "The picture is 65535 X 65535 pixels (4294.8 megapixels), larger than the limit of 65500 "
    "pixels a side and 268.4 megapixels in all";
// Each side is under 65500, so only the total refuses this one: 30000 x 30000 is 900 million
// pixels. The 65535 picture above breaks the side limit as well and is reported as an SOF error,
// not a memory error.
constexpr const char* kTooManyPixels =
    "The picture is 30000 X 30000 pixels (900 megapixels), larger than the limit of 65500 pixels "
    "a side and 268.4 megapixels in all";
class Messages : public ::testing::TestWithParam<MessageCase> {
 protected:
  // Application boxes are captioned with the viewer's name.
  void SetUp() override { framework::AfxSetAppName("Kestrova/App"); }
  // The name is global to the process, so it is cleared for the tests that follow.
  void TearDown() override { framework::AfxSetAppName({}); }
};

TEST_P(Messages, SayWhatHappened) {
  const MessageCase& c = GetParam();
  // Must outlive the comparisons: the placeholders are expanded with the same temporary folder
  // that the case read from.
  const Files files;
  const Shown shown = c.show(files);
  EXPECT_EQ(shown.text, files.Expand(c.text));
  EXPECT_EQ(shown.details, files.Expand(c.details));
  EXPECT_EQ(shown.caption, c.caption);
}

// The same failure is laid out differently in each place. The preview joins error and reason with
// a colon on one line, the open's box puts path, error and reason on separate lines of its
// details, and the tool prefixes its name and the path and ends with a newline. The case names
// become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Failures, Messages,
    ::testing::Values(
        MessageCase{"PreviewOfAFolderNamedJpg",
                    [](const Files& f) { return PreviewOf(f.Folder()); },
                    "Invalid file name: It is a folder", kNoFields, ""},
        MessageCase{"PreviewOfAFileWithoutReadPermission",
                    [](const Files& f) {
                      testing_support::ScopedPermissionChecks permissions;
                      // An EXPECT, because GoogleTest's ASSERT macros return nothing and cannot be
                      // used in a function that returns a value.
                      EXPECT_TRUE(permissions.ok());
                      return PreviewOf(f.Locked());
                    },
                    "Invalid file name: Permission denied", kNoFields, ""},
        MessageCase{"PreviewOfLongerSidesThanTheDecoderReads",
                    [](const Files&) { return PreviewOf(CorpusPath("bad_65535x65535.jpg")); },
                    std::string("Error SOF: ") + kSidesTooLong, kNoFields, ""},
        MessageCase{"PreviewOfMorePixelsThanTheCap",
                    [](const Files& f) { return PreviewOf(f.Huge()); },
                    std::string("Memory error: ") + kTooManyPixels, kNoFields, ""},
        MessageCase{"PreviewOfADamagedPicture",
                    [](const Files&) { return PreviewOf(CorpusPath("bad_two_soi.jpg")); },
                    "Data error", kNoFields, ""},
        MessageCase{"OpenOfAFolderNamedJpg", [](const Files& f) { return OpenOf(f.Folder()); },
                    "Error opening JPEG file", "{dir}/album.jpg\nInvalid file name\nIt is a folder",
                    "Kestrova/App"},
        MessageCase{"OpenOfLongerSidesThanTheDecoderReads",
                    [](const Files&) { return OpenOf(CorpusPath("bad_65535x65535.jpg")); },
                    "Error opening JPEG file",
                    std::string("{corpus}/bad_65535x65535.jpg\nError SOF\n") + kSidesTooLong,
                    "Kestrova/App"},
        MessageCase{"OpenOfMorePixelsThanTheCap", [](const Files& f) { return OpenOf(f.Huge()); },
                    "Error opening JPEG file",
                    std::string("{dir}/huge.jpg\nMemory error\n") + kTooManyPixels, "Kestrova/App"},
        MessageCase{"OpenShortOfMemory",
                    [](const Files&) { return OpenShortOfMemory(CorpusPath("grey_512x512.jpg")); },
                    "Error opening JPEG file",
                    "{corpus}/grey_512x512.jpg\nMemory error\nNot enough memory for a picture of "
                    "512 X 512 pixels (0.3 megapixels)",
                    "Kestrova/App"},
        MessageCase{"InfoOfLongerSidesThanTheDecoderReads",
                    [](const Files&) { return InfoOf(CorpusPath("bad_65535x65535.jpg")); },
                    std::string("kestrova: {corpus}/bad_65535x65535.jpg: Error SOF: ") +
                        kSidesTooLong + "\n",
                    "", ""},
        MessageCase{"InfoOfMorePixelsThanTheCap", [](const Files& f) { return InfoOf(f.Huge()); },
                    std::string("kestrova: {dir}/huge.jpg: Memory error: ") + kTooManyPixels + "\n",
                    "", ""},
        MessageCase{"InfoOfAFolderNamedJpg", [](const Files& f) { return InfoOf(f.Folder()); },
                    "kestrova: {dir}/album.jpg: Invalid file name: It is a folder\n", "", ""},
        MessageCase{"SaveAsWithNoPicture",
                    [](const Files&) { return SaveAsWith([](CLumivexDoc&) {}); },
                    "Error storing JPEG file", "No picture to save", "Kestrova/App"},
        MessageCase{"SaveAsOfTwoBytesAPixel",
                    [](const Files&) {
                      // The last argument gives two bytes a pixel, the figure quoted in the
                      // expected details. The refusal has to come before the dialog, or the runner
                      // in SaveAsWith fails the test.
                      return SaveAsWith(
                          [](CLumivexDoc& doc) { shell_test::LoadPattern(doc, 4, 4, 2); });
                    },
                    "Error storing JPEG file", "A picture of 2 bytes a pixel cannot be saved",
                    "Kestrova/App"},
        MessageCase{"FilterOutOfMemory",
                    [](const Files&) { return FilterGiving(KS_ERR_NO_MEMORY); },
                    "Not enough memory to filter this picture of 1600 X 1200 pixels (1.9 "
                    "megapixels).\nThe picture is left as it was.",
                    "", "Processing error"},
        MessageCase{"FilterOutOfMemoryWithoutACopy",
                    [](const Files&) { return FilterGiving(KS_ERR_NO_MEMORY, false); },
                    "Not enough memory to filter this picture of 1600 X 1200 pixels (1.9 "
                    "megapixels).\nThe picture is shown unfiltered.",
                    "", "Processing error"},
        MessageCase{"FilterProcessingError",
                    [](const Files&) { return FilterGiving(KS_ERR_INTERNAL); },
                    "An error occured while applying the Kestrova filter.\nPlease report this "
                    "error by sending this JPEG file to\nhelp@example.org\n",
                    "", "Processing error"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
