// Command routing tables and the document's save-changes question: the core
// framework alone, without Qt and without the application.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/core/cmd_target.h"
#include "framework/core/document_base.h"
#include "framework/core/result.h"
#include "tests/support/recording_services.h"

using framework::CCmdTarget;
using framework::CCmdUI;
using framework::ScopedRecordingServices;

namespace {

// The Messages cases spell this name out again as "Core Test" in the text they expect, so a change
// here must be made there too.
constexpr const char* kTestAppName = "Core Test";

// The application's name for as long as it lives.
class AppName {
 public:
  // The name is one setting for the whole framework. The destructor sets it to empty and does not
  // bring back an earlier name, so two of these must not overlap.
  explicit AppName(const std::string& name) { framework::AfxSetAppName(name); }
  ~AppName() { framework::AfxSetAppName({}); }
};

// A fresh folder, removed with what it holds.
class Folder {
 public:
  Folder() {
    // mkdtemp writes the folder's real name over the six X's, so the pattern has to be a string of
    // our own that can be changed.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "framework_core_test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr)
      m_path = pattern;
  }
  // The overload that takes an error code keeps remove_all from throwing out of a destructor. The
  // tests' read-only files do not stop it: on POSIX, deleting a file needs write permission on its
  // folder, not on the file.
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  std::string File(const std::string& name) const { return (m_path / name).string(); }

 private:
  std::filesystem::path m_path;
};

class Target : public CCmdTarget {
 public:
  // The handlers capture this, so a copy of a Target would go on recording into the object it was
  // copied from.
  Target() {
    OnCommand(100, [this] { calls.push_back(100); });
    // Both ends belong to the range: the first test below expects 200 and 209 to run and 199 and
    // 210 to be refused.
    OnCommandRange(200, 209, [this](unsigned id) { calls.push_back(static_cast<int>(id)); });
    OnUpdateCommand(100, [](CCmdUI& ui) { ui.Enable(false); });
  }
  std::vector<int> calls;
};

TEST(CommandTarget, RunsHandlersByIdAndRange) {
  Target t;
  EXPECT_TRUE(t.OnCmdMsg(100));
  EXPECT_TRUE(t.OnCmdMsg(200));
  EXPECT_TRUE(t.OnCmdMsg(209));
  EXPECT_FALSE(t.OnCmdMsg(199));
  EXPECT_FALSE(t.OnCmdMsg(210));
  EXPECT_FALSE(t.OnCmdMsg(101));
  // Checks the order as well, and that the three refused ids ran nothing on the way.
  EXPECT_EQ(t.calls, (std::vector<int>{100, 200, 209}));
  // 205 lies inside the range and has not been sent, so the lookup must cover the whole range and
  // not only its ends.
  EXPECT_TRUE(t.HasCommandHandler(205));
  EXPECT_FALSE(t.HasCommandHandler(300));
}

TEST(CommandTarget, UpdateHandlersOnlyWhereDeclared) {
  Target t;
  CCmdUI with(100);
  EXPECT_TRUE(t.OnUpdateCmdMsg(with));
  EXPECT_TRUE(with.m_bEnableChanged);
  EXPECT_FALSE(with.m_bEnabled);
  // Command 200 has a handler but no update handler, so the CCmdUI must come back as it was built:
  // enabled, and not marked as changed.
  CCmdUI without(200);
  EXPECT_FALSE(t.OnUpdateCmdMsg(without));
  EXPECT_FALSE(without.m_bEnableChanged);
  EXPECT_TRUE(without.m_bEnabled);
}

// A document whose saves are recorded and can be made to fail.
class RecordingDoc : public framework::CDocument {
 public:
  // Writes no file. The path is recorded before the result is given, so a save made to fail still
  // counts as one attempt.
  bool OnSaveDocument(const std::string& path) override {
    saves.push_back(path);
    return save_ok;
  }
  std::vector<std::string> saves;
  bool save_ok = true;
};

struct SaveCase {
  const char* name;
  bool modified;
  int answer;
  bool save_ok;
  bool expected_result;
  // Attempts, not successes: YesWithFailedSaveStops expects 1 here and false as the result.
  int expected_saves;
};

class SaveModified : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveModified, AnswersDecideWhetherToGoOn) {
  const SaveCase& c = GetParam();
  AppName name(kTestAppName);
  ScopedRecordingServices ui;
  ui.answer = c.answer;
  RecordingDoc doc;
  // The test makes no such file, yet the yes cases must save to this path without a name dialog;
  // the last check holds them to it.
  doc.SetPathName("/pictures/beach.jpg");
  doc.SetModifiedFlag(c.modified);
  doc.save_ok = c.save_ok;
  EXPECT_EQ(doc.SaveModified(), c.expected_result);
  // An ASSERT, because saves[0] is read next and would be out of bounds if nothing had been saved.
  ASSERT_EQ(static_cast<int>(doc.saves.size()), c.expected_saves);
  if (c.expected_saves == 1) {
    EXPECT_EQ(doc.saves[0], "/pictures/beach.jpg");
  }
  if (c.modified) {
    ASSERT_EQ(ui.boxes.size(), 1u);
    // The question names the file without its folder.
    EXPECT_EQ(ui.boxes[0].text, "Save changes to beach.jpg?");
    EXPECT_EQ(ui.boxes[0].caption, kTestAppName);
    // Cancel, which loses nothing, is the default answer.
    EXPECT_EQ(ui.boxes[0].type,
              framework::MB_YESNOCANCEL | framework::MB_ICONEXCLAMATION | framework::MB_DEFBUTTON3);
  } else {
    EXPECT_TRUE(ui.boxes.empty());
  }
  EXPECT_TRUE(ui.save_prompts.empty());
}

// The unmodified case is given IDCANCEL on purpose: if the document did ask, that answer would
// stop it and turn the expected true into false.
INSTANTIATE_TEST_SUITE_P(
    Answers, SaveModified,
    ::testing::Values(SaveCase{"NotModifiedAsksNothing", false, framework::IDCANCEL, true, true, 0},
                      SaveCase{"YesSavesToOwnPath", true, framework::IDYES, true, true, 1},
                      SaveCase{"YesWithFailedSaveStops", true, framework::IDYES, false, false, 1},
                      SaveCase{"NoGoesOnWithoutSaving", true, framework::IDNO, true, true, 0},
                      SaveCase{"CancelStops", true, framework::IDCANCEL, true, false, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SaveModifiedReadOnly, AsksForAnotherNameFirst) {
  ScopedRecordingServices ui;
  Folder dir;
  const std::string path = dir.File("locked.jpg");
  std::ofstream(path) << "abc";
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  RecordingDoc doc;
  doc.SetPathName(path);
  doc.SetModifiedFlag(true);
  ui.answer = framework::IDYES;

  ui.save_name = "";  // the user cancels the name dialog
  // A cancelled name dialog must leave the document modified, since the second call below relies
  // on the flag set above and does not set it again.
  EXPECT_FALSE(doc.SaveModified());
  EXPECT_TRUE(doc.saves.empty());
  ASSERT_EQ(ui.save_prompts.size(), 1u);
  // The dialog is offered the document's own path to start from.
  EXPECT_EQ(ui.save_prompts[0], path);

  ui.save_name = dir.File("copy.jpg");
  EXPECT_TRUE(doc.SaveModified());
  // The list holds the copy alone, so the read-only path never reached OnSaveDocument in either
  // call.
  EXPECT_EQ(doc.saves, (std::vector<std::string>{dir.File("copy.jpg")}));
  // The document now stands for the file it was saved to.
  EXPECT_EQ(doc.GetPathName(), dir.File("copy.jpg"));
  EXPECT_EQ(doc.GetTitle(), "copy.jpg");
}

// A name chosen in the save dialog that is a read-only file's is refused with
// the framework's file report, and nothing is saved: once the file was
// written over, keeping its mode.
TEST(SaveModifiedReadOnly, ARefusedNameChosenInTheDialogIsNotSaved) {
  ScopedRecordingServices ui;
  Folder dir;
  const std::string locked = dir.File("locked.jpg");
  std::ofstream(locked) << "abc";
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  RecordingDoc doc;
  // No path is set, so a yes has to go through the name dialog, which returns the read-only file.
  doc.SetModifiedFlag(true);
  ui.answer = framework::IDYES;
  ui.save_name = locked;
  EXPECT_FALSE(doc.SaveModified());
  EXPECT_TRUE(doc.saves.empty());
  EXPECT_EQ(
      ui.file_errors,
      (std::vector<std::string>{framework::FileErrorText(locked, framework::kErrorReadOnlyFile)}));
  // The refusal must come before the document takes the new name: it keeps its empty path and its
  // modified flag, so the changes can still be saved elsewhere.
  EXPECT_EQ(doc.GetPathName(), "");
  EXPECT_TRUE(doc.IsModified());
}

// Which files a save may write under: by their permission bits, so that the
// check says the same for root, to whom every file is open.
struct WritableCase {
  const char* name;
  int mode;  // -1: no such file
  bool writable;
};

// GoogleTest finds this by the type of its argument and uses it to print the parameter; without it
// the struct would be shown as raw bytes.
void PrintTo(const WritableCase& c, std::ostream* os) {
  *os << c.name;
}

class CheckWritable : public ::testing::TestWithParam<WritableCase> {};

TEST_P(CheckWritable, ByThePermissionBits) {
  ScopedRecordingServices ui;
  Folder dir;
  const std::string path = dir.File("picture.jpg");
  // Mode 0 is a real case, a file with no bits set, so only a negative mode means that no file is
  // made.
  if (GetParam().mode >= 0) {
    std::ofstream(path) << "abc";
    // chmod sets the exact bits, whereas the mode of a newly created file also depends on the
    // umask.
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(GetParam().mode)), 0);
  }
  RecordingDoc doc;
  EXPECT_EQ(doc.CheckWritable(path), GetParam().writable);
  // CheckWritable reports a refusal itself, once and as a file report, so a caller need not show
  // anything more.
  EXPECT_EQ(ui.file_errors.size(), GetParam().writable ? 0u : 1u);
  EXPECT_TRUE(ui.boxes.empty());
}

// One write bit is enough, whoever it belongs to: 0464 & 0222 leaves 0020, so the file counts as
// writable, while 0555 & 0222 leaves nothing.
INSTANTIATE_TEST_SUITE_P(Modes, CheckWritable,
                         ::testing::Values(WritableCase{"NoSuchFile", -1, true},
                                           WritableCase{"Writable", 0644, true},
                                           WritableCase{"OwnerWriteOnly", 0200, true},
                                           WritableCase{"GroupWriteOnly", 0464, true},
                                           WritableCase{"ReadOnly", 0444, false},
                                           WritableCase{"OwnerReadOnly", 0400, false},
                                           WritableCase{"ReadAndRun", 0555, false},
                                           WritableCase{"NoBitsAtAll", 0, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// The document starts with a path and a set flag, so the checks show that OnNewDocument clears
// them and not merely that a new object is empty.
TEST(NewDocument, IsUntitledAndUnmodified) {
  RecordingDoc doc;
  doc.SetPathName("/a/b.jpg");
  doc.SetModifiedFlag(true);
  EXPECT_TRUE(doc.OnNewDocument());
  EXPECT_EQ(doc.GetTitle(), "Untitled");
  EXPECT_EQ(doc.GetPathName(), "");
  EXPECT_FALSE(doc.IsModified());
}

// A failure's message shown through the services in the box or report it
// names, and on one line as the tool prints it.
struct MessageCase {
  const char* name;
  framework::Message message;
  // What the recording services saw: "box|text|details|caption" or the text
  // of a file report.
  std::string shown;
  std::string line;
};
void PrintTo(const MessageCase& c, std::ostream* os) {
  *os << c.name;
}

class Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Messages, ShowInTheirBoxAndPrintOnOneLine) {
  // The parameters are built before any test body runs, so an AppBox message cannot carry this
  // name yet; its caption has to be looked up when it is shown.
  const AppName name(kTestAppName);
  ScopedRecordingServices ui;
  EXPECT_FALSE(framework::Show(framework::Result(GetParam().message)));
  // All three kinds of record go into one list, so a message shown twice, or both in a box and as
  // a report, fails the comparison.
  std::vector<std::string> shown;
  for (const auto& box : ui.boxes)
    shown.push_back("box|" + box.text + "|" + box.details + "|" + box.caption);
  shown.insert(shown.end(), ui.open_failures.begin(), ui.open_failures.end());
  shown.insert(shown.end(), ui.file_errors.begin(), ui.file_errors.end());
  EXPECT_EQ(shown, std::vector<std::string>{GetParam().shown});
  EXPECT_EQ(framework::OneLine(GetParam().message), GetParam().line);
}

using framework::Message;
// On one line, inner line breaks become spaces and a final one is dropped. A caption given by the
// caller goes in front, as in "Caption: Line one. Line two", but the application's name does not;
// details follow the text after a space.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Messages,
    ::testing::Values(
        MessageCase{"AppBox", Message::AppBox("Text"), "box|Text||Core Test", "Text"},
        MessageCase{"AppBoxWithDetails", Message::AppBox("Text", "/a.jpg\nWhy\n"),
                    "box|Text|/a.jpg\nWhy\n|Core Test", "Text /a.jpg Why"},
        MessageCase{"Box", Message::Box("Line one.\nLine two\n", "Caption"),
                    "box|Line one.\nLine two\n||Caption", "Caption: Line one. Line two"},
        MessageCase{"OpenFailure", Message::OpenFailure("/a.jpg", ENOENT),
                    "Cannot open the document \"/a.jpg\".\nNo such file or directory.",
                    "Cannot open the document \"/a.jpg\". No such file or directory."},
        MessageCase{"FileError", Message::FileError("/a.bmp", framework::kErrorReadOnlyFile),
                    "An error occurred while writing \"/a.bmp\".\nThe file is read-only.",
                    "An error occurred while writing \"/a.bmp\". The file is read-only."}),
    [](const auto& p) { return std::string(p.param.name); });

// A default Result is a success, for which Show returns true; a failure makes it return false.
TEST(Messages, ASuccessShowsNothing) {
  ScopedRecordingServices ui;
  EXPECT_TRUE(framework::Show(framework::Result()));
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(ui.open_failures.empty());
  EXPECT_TRUE(ui.file_errors.empty());
}

}  // namespace
