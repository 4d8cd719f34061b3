// The Qt side of the framework on its own: a frame built from a small
// resource of the test's, with a document and a view of the test's, no
// application of ours.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "framework/core/standard_ids.h"
#include "framework/qt/file_dialog.h"
#include "framework/qt/frame_wnd.h"
#include "framework/qt/qt_services.h"
#include "framework/qt/recent_file_list.h"
#include "framework/qt/settings_store.h"
#include "framework/qt/view.h"
#include "framework/qt/winapp.h"
#include "tests/support/recording_services.h"

namespace {

constexpr unsigned ID_PING = 100;
constexpr const char* kAppName = "Frame Test";

// Two items: one command of the test's own, and the framework's Exit.
framework::CFrameResource TwoItemResource() {
  framework::CFrameResource resource;
  resource.nID = 7;
  resource.strTitle = "Test Frame";
  // In Qt the text after the tab is shown as the key but binds nothing; the accelerators entry
  // below ties Ctrl+G to the command.
  resource.menu = {
      {"&Tools", {{ID_PING, "&Ping\tCtrl+G", false}, {framework::ID_APP_EXIT, "E&xit", false}}}};
  resource.accelerators = {{Qt::ControlModifier, Qt::Key_G, ID_PING}};
  resource.statusPrompt = [](unsigned id) {
    return id == ID_PING ? std::string("Send a ping") : std::string();
  };
  resource.strIdleMessage = "Idle";
  return resource;
}

class PingDoc : public framework::CDocument {
 public:
  // Commands routed to the document end here, so pings counts deliveries whatever their source:
  // menu, key or RouteCommand.
  PingDoc() {
    OnCommand(ID_PING, [this] { ++pings; });
  }
  int pings = 0;
};

// A frame with a status bar of one stretched pane for its messages.
class TestFrame : public framework::CFrameWnd {
 public:
  // Returns 0 on success and -1 when the bar or its single pane cannot be made; the short circuit
  // keeps SetIndicators from running on a bar whose Create failed. The bar becomes the message bar
  // last, once it is complete.
  int OnCreate() override {
    auto* bar = new framework::CStatusBar;
    const unsigned indicators[] = {framework::ID_SEPARATOR};
    if (!bar->Create(this, framework::WS_CHILD | framework::WS_VISIBLE | framework::CBRS_BOTTOM,
                     framework::AFX_IDW_STATUS_BAR) ||
        !bar->SetIndicators(indicators, 1))
      return -1;
    SetMessageBar(bar);
    return 0;
  }
};

class BlankView : public framework::CView {
 public:
  void OnDraw(framework::CDC&) override {}
};

// Registers one template from the resource and three factories. Factories rather than objects are
// handed over, so the template can make document, frame and view when it opens a document.
class TestApp : public framework::CWinApp {
 public:
  TestApp() : framework::CWinApp(kAppName) {
    AddDocTemplate(std::make_unique<framework::CSingleDocTemplate>(
        TwoItemResource(), [] { return std::make_unique<PingDoc>(); },
        [] { return std::make_unique<TestFrame>(); },
        [] { return std::make_unique<BlankView>(); }));
  }
};

// Gives each test a frame to work on: the app with its template, then a new document through the
// template, then the frame that came with it. The members go in reverse order, so the app is
// destroyed while the recording services are still in place.
class FrameFromResource : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<TestApp>();
    // An empty path asks for a new document instead of a file, hence the "Untitled" that the title
    // test expects.
    ASSERT_NE(app->GetDocTemplate()->OpenDocumentFile(std::string()), nullptr);
    frame = app->GetDocTemplate()->GetFrame();
    ASSERT_NE(frame, nullptr);
  }
  PingDoc* Doc() const { return static_cast<PingDoc*>(frame->GetActiveDocument()); }

  framework::ScopedRecordingServices ui;
  std::unique_ptr<TestApp> app;
  // Borrowed from the template; it must not be used once CloseAllDocuments has run.
  framework::CFrameWnd* frame = nullptr;
};

TEST_F(FrameFromResource, MenuTitleAndPromptsComeFromTheResource) {
  EXPECT_EQ(app->m_pMainWnd, frame);
  EXPECT_EQ(frame->windowTitle(), "Untitled - Test Frame");
  ASSERT_EQ(frame->menuBar()->actions().size(), 1);
  QMenu* tools = frame->GetPopup(0);
  ASSERT_NE(tools, nullptr);
  EXPECT_EQ(tools->title(), "&Tools");
  ASSERT_EQ(tools->actions().size(), 2);
  EXPECT_EQ(tools->actions()[0]->text(), "&Ping\tCtrl+G");
  EXPECT_EQ(tools->actions()[1]->text(), "E&xit");
  EXPECT_EQ(frame->FindMenuItem(ID_PING), tools->actions()[0]);

  // The signals are emitted by hand, so no window has to be shown and no pointer moved. Ping sets
  // its prompt, Exit clears the text with its empty one, and hiding the menu brings back the idle
  // message.
  emit tools->hovered(tools->actions()[0]);
  EXPECT_EQ(frame->GetMessageText(), "Send a ping");
  emit tools->hovered(tools->actions()[1]);
  EXPECT_EQ(frame->GetMessageText(), "");
  emit tools->hovered(tools->actions()[0]);
  emit tools->aboutToHide();
  EXPECT_EQ(frame->GetMessageText(), "Idle");
}

// The same command arrives by three ways, one ping for each: 1 after the menu item, 2 after the
// key, 3 after RouteCommand. ID 101 has no handler, so RouteCommand reports false.
TEST_F(FrameFromResource, MenuItemAndAcceleratorReachTheDocument) {
  frame->FindMenuItem(ID_PING)->trigger();
  EXPECT_EQ(Doc()->pings, 1);
  frame->show();
  frame->activateWindow();
  // Qt matches shortcuts against the active window, so the key press has to wait for the
  // activation.
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  QTest::keyClick(frame, Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(Doc()->pings, 2);
  EXPECT_TRUE(frame->RouteCommand(ID_PING));
  EXPECT_EQ(Doc()->pings, 3);
  EXPECT_FALSE(frame->RouteCommand(ID_PING + 1));
}

TEST_F(FrameFromResource, MessageBoxesAreCaptionedWithTheApplicationsName) {
  Doc()->SetModifiedFlag(true);
  ui.answer = framework::IDNO;
  EXPECT_TRUE(app->SaveAllModified());
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].caption, kAppName);
  EXPECT_EQ(framework::AfxGetAppName(), kAppName);
}

TEST_F(FrameFromResource, ExitClosesTheFrameThroughTheTemplate) {
  frame->FindMenuItem(framework::ID_APP_EXIT)->trigger();
  // Exit marks the frame destroyed while the object still exists, so this is asked before
  // CloseAllDocuments; after that the template and the app must hold no frame pointer.
  EXPECT_TRUE(frame->IsDestroyed());
  app->GetDocTemplate()->CloseAllDocuments();
  EXPECT_EQ(app->GetDocTemplate()->GetFrame(), nullptr);
  EXPECT_EQ(app->m_pMainWnd, nullptr);
}

// The document a template made knows it, and File Open of the framework's
// own asks the services for a file and opens the one chosen through it.
TEST_F(FrameFromResource, TheTemplatesDocumentKnowsItAndTheFrameworksOpenAsksTheServices) {
  EXPECT_EQ(Doc()->GetDocTemplate(), app->GetDocTemplate());
  app->m_strOpenFilter = "All Files (*.*)|*.*||";
  app->m_strOpenDefaultExtension = "txt";
  QTemporaryDir dir;
  const std::string chosen = dir.filePath(QStringLiteral("b.txt")).toStdString();
  QFile file(QString::fromStdString(chosen));
  // The prompt's flags include OFN_FILEMUSTEXIST and the chosen path is then opened, so the file
  // is really created; empty is enough because PingDoc adds no reading of its own.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  ui.open_name = chosen;
  EXPECT_TRUE(app->OnCmdMsg(framework::ID_FILE_OPEN));
  ASSERT_EQ(ui.open_prompts.size(), 1u);
  EXPECT_EQ(ui.open_prompts[0].default_extension, "txt");
  EXPECT_EQ(ui.open_prompts[0].file_name, "");
  EXPECT_EQ(ui.open_prompts[0].flags, framework::OFN_HIDEREADONLY | framework::OFN_FILEMUSTEXIST);
  EXPECT_EQ(ui.open_prompts[0].filter, "All Files (*.*)|*.*||");
  EXPECT_EQ(Doc()->GetPathName(), chosen);
}

// QtServices' open prompt: the framework's open dialog, or the application's
// own where the prompt asks for its template, with the prompt's settings and
// over the main window; "" on Cancel.
TEST_F(FrameFromResource, QtServicesOpenPromptRunsTheDialogThePromptAsksFor) {
  // Adds nothing but a type of its own, by which dynamic_cast in the runner tells the factory's
  // dialog from the framework's.
  class TemplateDialog : public framework::CFileDialog {
    using CFileDialog::CFileDialog;
  };
  framework::QtServices services("", "", [](const framework::FilePrompt& p, QWidget* parent) {
    return std::make_unique<TemplateDialog>(true, p.default_extension.c_str(), p.file_name.c_str(),
                                            p.flags, p.filter.c_str(), parent);
  });
  struct Seen {
    bool from_template;
    bool open;
    std::string default_extension, file_name, filter, initial_folder;
    unsigned flags;
    QWidget* parent;
  };
  std::vector<Seen> seen;
  std::string answer = "/p/chosen.jpg";
  // The runner takes the place of the dialog's loop, notes the settings the dialog was given and
  // answers from the string above, which it holds by reference. An empty answer means Cancel.
  framework::CFileDialog::SetRunner([&](framework::CFileDialog& d) {
    seen.push_back({dynamic_cast<TemplateDialog*>(&d) != nullptr, d.m_bOpenFileDialog,
                    d.m_strDefExt, d.m_strFileName, d.m_strFilter, d.m_strInitialDir, d.m_nFlags,
                    d.m_pParentWnd});
    d.m_strPathName = answer;
    return answer.empty() ? framework::IDCANCEL : framework::IDOK;
  });
  framework::FilePrompt prompt;
  prompt.default_extension = "jpg";
  prompt.file_name = "*.jpg";
  prompt.flags = framework::OFN_FILEMUSTEXIST;
  prompt.filter = "JPEG Files (*.jpg)|*.jpg||";
  prompt.initial_folder = "/p";
  EXPECT_EQ(services.PromptOpenFileName(prompt), "/p/chosen.jpg");
  // This flag makes the services call the factory. It stays set for the third prompt, which is
  // cancelled because the answer is empty by then.
  prompt.flags |= framework::OFN_ENABLETEMPLATE;
  EXPECT_EQ(services.PromptOpenFileName(prompt), "/p/chosen.jpg");
  answer.clear();
  EXPECT_EQ(services.PromptOpenFileName(prompt), "");
  // Removed before the first ASSERT: the runner refers to locals of this test, and a failed ASSERT
  // returns at once.
  framework::CFileDialog::SetRunner(nullptr);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].from_template);
  EXPECT_TRUE(seen[1].from_template);
  for (const Seen& s : seen) {
    EXPECT_TRUE(s.open);
    EXPECT_EQ(s.default_extension, "jpg");
    EXPECT_EQ(s.file_name, "*.jpg");
    EXPECT_EQ(s.filter, "JPEG Files (*.jpg)|*.jpg||");
    EXPECT_EQ(s.initial_folder, "/p");
    // QtServices was given no window, so the parent has to come from the application's main
    // window.
    EXPECT_EQ(s.parent, frame);
  }
  EXPECT_EQ(seen[0].flags, framework::OFN_FILEMUSTEXIST);
  EXPECT_EQ(seen[1].flags, framework::OFN_FILEMUSTEXIST | framework::OFN_ENABLETEMPLATE);
}

// The flags of the message box QtServices shows while `setup` has run.
Qt::WindowFlags FlagsOfMessageBoxShownWith(const std::function<void(QWidget&)>& setup) {
  QWidget other;
  setup(other);
  framework::QtServices services("", "");
  Qt::WindowFlags seen;
  // Queued first because MessageBox blocks; its loop runs this, which reads the flags and closes
  // the box so that the call returns. With no modal widget the flags stay empty.
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr)
      return;
    seen = box->windowFlags();
    box->close();
  });
  services.MessageBox("Text", "Caption", framework::MB_OK);
  return seen;
}

TEST(QtServicesBoxes, StayAboveAWindowThatStaysOnTop) {
  const Qt::WindowFlags with_splash = FlagsOfMessageBoxShownWith([](QWidget& splash) {
    splash.setWindowFlags(Qt::SplashScreen | Qt::WindowStaysOnTopHint);
    splash.show();
  });
  EXPECT_TRUE(with_splash.testFlag(Qt::WindowStaysOnTopHint));
  const Qt::WindowFlags plain = FlagsOfMessageBoxShownWith([](QWidget& window) { window.show(); });
  // Empty flags would also lack the stay-on-top hint, so the Dialog flag is checked first to prove
  // that a box was there.
  EXPECT_TRUE(plain.testFlag(Qt::Dialog)) << "the box was shown";
  EXPECT_FALSE(plain.testFlag(Qt::WindowStaysOnTopHint));
}

// A folder made for the test and removed with it.
struct TestFolder {
  QTemporaryDir dir;
  std::string path() const { return dir.path().toStdString(); }
};

class FileDialogFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key is set before the clear, so the clear empties the test's own store. TearDown clears
    // first and resets the key after, for the same reason.
    framework::CSettingsStore::SetRegistryKey("Frame Test Organisation", kAppName);
    QSettings().clear();
  }
  void TearDown() override {
    framework::CFileDialog::SetRunner(nullptr);
    QSettings().clear();
    framework::CSettingsStore::SetRegistryKey("", "");
  }
  // Runs an open dialog that chooses `chosen`; the folder it opened in.
  std::string Choose(const std::string& chosen, const std::string& document_folder) {
    framework::CFileDialog dialog(true, "jpg", nullptr, 0, "All (*.*)|*.*||", nullptr);
    dialog.m_strInitialDir = document_folder;
    std::string opened_in;
    framework::CFileDialog::SetRunner([&](framework::CFileDialog& d) {
      // Read before the path is set, so it is the folder at opening; the choice made here counts
      // from the next dialog on. An empty chosen path plays Cancel.
      opened_in = d.GetInitialFolder();
      d.m_strPathName = chosen;
      return chosen.empty() ? framework::IDCANCEL : framework::IDOK;
    });
    dialog.DoModal();
    framework::CFileDialog::SetRunner(nullptr);
    return opened_in;
  }
};

TEST_F(FileDialogFolders, OpenWhereAFileWasLastChosenElseTheDocumentsFolder) {
  TestFolder document, chosen;
  const std::string working = std::filesystem::current_path().string();
  EXPECT_EQ(Choose("", ""), working) << "nothing known: the working folder";
  EXPECT_EQ(Choose("", document.path()), document.path()) << "the document's folder";
  // Opens in the document's folder, as nothing has been chosen yet, and then stores the folder of
  // a.jpg. The file itself is not created; its folder is what counts.
  EXPECT_EQ(Choose(chosen.path() + "/a.jpg", document.path()), document.path());
  // Kept in the settings store, so it holds for a later run too.
  EXPECT_EQ(framework::CSettingsStore::GetProfileString(framework::settings::kLastFolder),
            chosen.path());
  EXPECT_EQ(Choose("", document.path()), chosen.path());
  EXPECT_EQ(Choose("", ""), chosen.path());
}

TEST_F(FileDialogFolders, AFolderThatIsGoneIsNotOpened) {
  TestFolder document;
  {
    // Chosen, then deleted at the end of this scope while its path stays in the store.
    TestFolder gone;
    Choose(gone.path() + "/a.jpg", "");
  }
  EXPECT_EQ(Choose("", document.path()), document.path());
  // Neither the stored folder nor the document's exists, so the working folder is the last resort.
  EXPECT_EQ(Choose("", "/no/such/folder"), std::filesystem::current_path().string());
}

// Strings in the settings store, file names among them: any bytes read back
// as written, and text is stored as text, as earlier runs stored it.
struct StoredStringCase {
  const char* name;
  std::string value;
  bool stored_as_text;
};

void PrintTo(const StoredStringCase& c, std::ostream* os) {
  *os << c.name;
}

class StoredStrings : public ::testing::TestWithParam<StoredStringCase> {
 protected:
  void SetUp() override {
    framework::CSettingsStore::SetRegistryKey("Frame Test Organisation", kAppName);
    QSettings().clear();
  }
  void TearDown() override {
    QSettings().clear();
    framework::CSettingsStore::SetRegistryKey("", "");
  }
};

TEST_P(StoredStrings, ReadBackAsWritten) {
  framework::CSettingsStore::WriteProfileString("Section", "Entry", GetParam().value);
  EXPECT_EQ(framework::CSettingsStore::GetProfileString("Section", "Entry"), GetParam().value);
  EXPECT_EQ(QSettings().value("Section/Entry").typeId() == QMetaType::QString,
            GetParam().stored_as_text);
}

// The last three are not valid UTF-8: bytes that start no character, a lead byte followed by a dot
// in place of its second byte, and a surrogate written as three bytes. QSettings writes byte
// arrays to text files as @ByteArray(...), so plain text of that look must come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredStrings,
    ::testing::Values(StoredStringCase{"Ascii", "/p/a.jpg", true},
                      StoredStringCase{"Utf8", "/p/\xC3\xA9t\xC3\xA9.jpg", true},
                      StoredStringCase{"LooksLikeQtsByteMarker", "@ByteArray(/p/a.jpg)", true},
                      StoredStringCase{"NotUtf8", "/p/\377\376bad.jpg", false},
                      StoredStringCase{"HalfACharacter", "/p/\xC3.jpg", false},
                      StoredStringCase{"EncodedSurrogate", "/p/\xED\xA0\x80.jpg", false}),
    [](const auto& p) { return std::string(p.param.name); });

// A text setting of its own descriptor reads its default where the store
// holds nothing or an empty text.
TEST_F(StoredStrings, ADescribedSettingFallsBackWhenAbsentOrEmpty) {
  // Absent and empty read alike through the descriptor, which names the same place as the section
  // and entry pair, as the last line shows. TEST_F runs this once without a parameter, so GetParam
  // must not be called.
  constexpr framework::StringSetting kSetting{"Section", "Entry", "the default"};
  EXPECT_EQ(framework::CSettingsStore::GetProfileString(kSetting), "the default");
  framework::CSettingsStore::WriteProfileString(kSetting, "");
  EXPECT_EQ(framework::CSettingsStore::GetProfileString(kSetting), "the default");
  framework::CSettingsStore::WriteProfileString(kSetting, "/p/\377.jpg");
  EXPECT_EQ(framework::CSettingsStore::GetProfileString(kSetting), "/p/\377.jpg");
  EXPECT_EQ(framework::CSettingsStore::GetProfileString("Section", "Entry"), "/p/\377.jpg");
}

TEST_F(StoredStrings, TextWrittenByAnEarlierRunReads) {
  // Goes past the settings store: a plain QString put into QSettings must read back as UTF-8
  // bytes.
  QSettings().setValue("Section/Entry", QString::fromUtf8("/p/\xC3\xA9t\xC3\xA9.jpg"));
  EXPECT_EQ(framework::CSettingsStore::GetProfileString("Section", "Entry"),
            "/p/\xC3\xA9t\xC3\xA9.jpg");
}

struct CommandLineCase {
  const char* name;
  QStringList arguments;
  bool opens;
  const char* file;
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, PositionalArgumentIsTheFileToOpen) {
  const CommandLineCase& c = GetParam();
  QCommandLineParser parser;
  parser.addPositionalArgument("file", "file");
  // The list needs the program's name first, which the parser skips. parse() reports an error by
  // its result, whereas process() would end the program.
  ASSERT_TRUE(parser.parse(QStringList{"app"} + c.arguments));
  framework::CCommandLineInfo info;
  // Must be overwritten even when no file is given, where an empty name is expected.
  info.m_strFileName = "left over";
  framework::CWinApp::ParseCommandLine(parser, info);
  EXPECT_EQ(info.m_nShellCommand,
            c.opens ? framework::CCommandLineInfo::FileOpen : framework::CCommandLineInfo::FileNew);
  EXPECT_EQ(info.m_strFileName, c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(CommandLineCase{"Nothing", {}, false, ""},
                      CommandLineCase{"OneFile", {"/p/a.jpg"}, true, "/p/a.jpg"},
                      CommandLineCase{"DashNameAfterDoubleDash", {"--", "-a.jpg"}, true, "-a.jpg"},
                      CommandLineCase{"FirstOfTwo", {"b.jpg", "c.jpg"}, true, "b.jpg"}),
    [](const auto& p) { return std::string(p.param.name); });

// A name that is no UTF-8 has lost its bytes in the parser's text; they come
// from the arguments as the system passed them.
struct RawNameCase {
  const char* name;
  std::vector<std::string> raw;  // after the program's name
  std::string file;
};

void PrintTo(const RawNameCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandLineBytes : public ::testing::TestWithParam<RawNameCase> {};

TEST_P(CommandLineBytes, TheNameKeepsItsBytes) {
  std::vector<std::string> raw = {"app"};
  raw.insert(raw.end(), GetParam().raw.begin(), GetParam().raw.end());
  QStringList arguments;
  // Builds both forms of one command line with matching positions, decoded for the parser and raw
  // for the name.
  for (const std::string& argument : raw)
    arguments << QFile::decodeName(QByteArray::fromStdString(argument));
  QCommandLineParser parser;
  // Declared so that parse() accepts -x; two cases use it to move the name away from the first
  // place after the program's.
  parser.addOption(QCommandLineOption("x"));
  parser.addPositionalArgument("file", "file");
  ASSERT_TRUE(parser.parse(arguments));
  framework::CCommandLineInfo info;
  framework::CWinApp::ParseCommandLine(parser, info, raw);
  EXPECT_EQ(info.m_strFileName, GetParam().file);
}

// In AfterAnOption the name is raw[2], behind the option; in SameTextAsAnOption it is the second
// -x, raw[3], which the double dash makes a name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineBytes,
    ::testing::Values(RawNameCase{"NotUtf8", {"/p/\377\376bad.jpg"}, "/p/\377\376bad.jpg"},
                      RawNameCase{"AfterAnOption", {"-x", "\xff.jpg"}, "\xff.jpg"},
                      RawNameCase{"SameTextAsAnOption", {"-x", "--", "-x"}, "-x"},
                      RawNameCase{"Utf8", {"/p/\xC3\xA9.jpg"}, "/p/\xC3\xA9.jpg"}),
    [](const auto& p) { return std::string(p.param.name); });

// A stored placement among two screens side by side, the second lower: it
// goes to the screen it overlaps most, and only onto a screen.
struct TwoScreenCase {
  const char* name;
  std::array<std::int32_t, 4> stored;  // left, top, right, bottom
  std::optional<QRect> placed;
};

void PrintTo(const TwoScreenCase& c, std::ostream* os) {
  *os << c.name;
}

class PlacementOnTwoScreens : public ::testing::TestWithParam<TwoScreenCase> {};

TEST_P(PlacementOnTwoScreens, FitsTheScreenItOverlapsMost) {
  // The first area spans x 0 to 1000 and y 0 to 800, the second x 1000 to 1600 and y 200 to 600.
  // QRect takes a width and height, while the stored numbers are right and bottom edges.
  const QList<QRect> areas = {QRect(0, 0, 1000, 800), QRect(1000, 200, 600, 400)};
  EXPECT_EQ(framework::FitPlacementToScreens(GetParam().stored.data(), areas, 20),
            GetParam().placed);
}

// MostlyOnTheSecond covers 100 x 200 of the first screen and 400 x 200 of the second, so it moves
// right to x 1000 with its size kept. MostlyOnTheFirst covers 300 x 200 against 200 x 100 and
// moves left to 500, where its right edge meets 1000. LargerThanTheSecond is cut from 1000 x 1000
// to 600 x 380, the room from its corner. The last one touches neither screen and gets no place.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementOnTwoScreens,
    ::testing::Values(
        TwoScreenCase{"OnTheSecond", {1100, 300, 1500, 500}, QRect(1100, 300, 400, 200)},
        TwoScreenCase{"MostlyOnTheSecond", {900, 300, 1400, 500}, QRect(1000, 300, 500, 200)},
        TwoScreenCase{"MostlyOnTheFirst", {700, 100, 1200, 300}, QRect(500, 100, 500, 200)},
        TwoScreenCase{"LargerThanTheSecond", {1000, 220, 2000, 1220}, QRect(1000, 220, 600, 380)},
        TwoScreenCase{"BelowTheSecondBesideTheFirst", {1100, 700, 1300, 780}, std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// The File menu's text of a recent entry: the number's mnemonic, then the
// path as the user reads it, shortened so that no entry stretches the menu
// across the screen, with ampersands doubled.
struct RecentMenuCase {
  const char* name;
  std::string path;
  const char* starts;  // the menu text's start
  const char* ends;    // and its end
};

void PrintTo(const RecentMenuCase& c, std::ostream* os) {
  *os << c.name;
}

// Characters of the menu text as the menu shows them: the mnemonic
// ampersands taken out, a doubled one shown as one.
qsizetype ShownLength(const QString& text) {
  return QString(text).replace("&&", "&").remove(QRegularExpression("&(?!&)")).size();
}

class RecentMenuText : public ::testing::TestWithParam<RecentMenuCase> {};

TEST_P(RecentMenuText, IsShortWithTheWholePathKept) {
  framework::CRecentFileList list(10);
  list.Add(GetParam().path);
  const QString text = QString::fromStdString(list.MenuText(0));
  EXPECT_TRUE(text.startsWith(QString::fromUtf8(GetParam().starts)))
      << text.left(120).toStdString();
  EXPECT_TRUE(text.endsWith(QString::fromUtf8(GetParam().ends))) << text.right(120).toStdString();
  EXPECT_LE(ShownLength(text), 3 + 80);
  // Every ampersand of the name shows: none is left alone to become a
  // mnemonic after the number's own.
  EXPECT_FALSE(text.mid(3).replace("&&", "").contains('&')) << text.toStdString();
  // Shortening is for the menu text alone; the list still returns the whole path.
  EXPECT_EQ(list.Entries(), std::vector<std::string>{GetParam().path});
}

std::string Repeated(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += piece;
  return out;
}

// LongPathLosesItsMiddleFolders has 6 + 70 + 14 = 90 characters, and dots take the place of the
// repeated folders. The cases across the cut need it to fall between whole units: a doubled
// ampersand, or a character that takes two QChars. A byte that is no UTF-8 shows as U+FFFD, which
// is three bytes in the expected text.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecentMenuText,
    ::testing::Values(RecentMenuCase{"Short", "/p/a&b.jpg", "&1 /p/a&&b.jpg", "&1 /p/a&&b.jpg"},
                      RecentMenuCase{"LongPathLosesItsMiddleFolders",
                                     "/home/" + Repeated("folder/", 10) + "trip/photo.jpg",
                                     "&1 /home/.../trip/", "/trip/photo.jpg"},
                      RecentMenuCase{"SeventyThousandCharacterName",
                                     "/p/" + Repeated("x", 70000) + ".jpg", "&1 /p/xxx", "xxx.jpg"},
                      RecentMenuCase{"SeventyThousandCharacterFolder",
                                     "/p/" + Repeated("f", 70000) + "/a.jpg", "&1 /p/fff",
                                     "fff/a.jpg"},
                      RecentMenuCase{"AmpersandsAcrossTheCut", "/p/" + Repeated("&", 70000),
                                     "&1 /p/&&&&", "&&&&"},
                      RecentMenuCase{"WideCharactersAcrossTheCut",
                                     "/p/" + Repeated("\xF0\x9F\x93\xB7", 70000),
                                     "&1 /p/\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7\xF0\x9F\x93\xB7"},
                      RecentMenuCase{"BytesThatAreNoText", "/p/" + Repeated("\x80", 70000) + ".jpg",
                                     "&1 /p/\xEF\xBF\xBD", "\xEF\xBF\xBD.jpg"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
