// The running viewer: start-up, menus and their state, accelerators, status
// prompts, the save-changes question, the recent-file list, placement,
// dropped files, the About box and the splash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "document/filter_call.h"
#include "framework/qt/file_dialog.h"
#include "framework/qt/qt_services.h"
#include "framework/qt/settings_store.h"
#include "resources/command_table.h"
#include "resources/settings.h"
#include "shell/AboutBox.h"
#include "shell/ImageInfoDlg.h"
#include "shell/OptionsDlg.h"
#include "shell/SplashScreen.h"
#include "tests/shell/shell_fixture.h"
#include "ui_AboutBox.h"
#include "ui_ImageInfoDlg.h"

using namespace shell_test;
using namespace resources;
using testing_support::ReadFileBytes;

namespace {

// The search goes by the visible text in the first popup and ignores visibility, so it also finds
// the placeholder once recent files have hidden it. Null comes back when no action has this exact
// text; the tests use the result without a check, so the item must keep its name.
QAction* RecentFilePlaceholder(CLumivexFrame* frame) {
  for (QAction* action : frame->GetPopup(0)->actions())
    if (action->text() == "Recent File")
      return action;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Start-up

TEST_F(ViewerTest, StartsWithAnEmptyUntitledWindow) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(Frame()->isVisible());
  EXPECT_EQ(Frame()->windowTitle(), "Untitled - Kestrova/App by Merrowind");
  // With no file named, neither the document nor the view holds a pixel buffer. Code that reads
  // these pointers has to allow for null until a picture has been opened.
  EXPECT_EQ(Doc()->m_pWorkingBits, nullptr);
  EXPECT_EQ(View()->m_pDisplayBits, nullptr);
  EXPECT_EQ(Frame()->GetMessageText(), "Ready");
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(ViewerTest, StartsWithTheFileOnTheCommandLine) {
  const std::string path = dir.File("first.jpg");
  WritePicture(path, 80, 60);
  ASSERT_TRUE(Start({QString::fromStdString(path)}));
  EXPECT_EQ(Frame()->windowTitle(), "first.jpg - Kestrova/App by Merrowind");
  EXPECT_EQ(Doc()->m_nWidth, 80);
  ASSERT_NE(View()->m_pDisplayBits, nullptr);
  EXPECT_EQ(app->GetRecentFileList()->Entries(), std::vector<std::string>{path});
}

// The name begins with the bytes 0xFF and 0xFE, which never occur in UTF-8, so the path cannot
// survive a trip through decoded text. The document and the recent-file list must still hold the
// original bytes.
TEST_F(ViewerTest, AFileOnTheCommandLineWhoseNameIsNoUtf8Opens) {
  const std::string path = dir.File("\377\376bad.jpg");
  WritePicture(path, 44, 20);
  // The viewer gets its arguments twice, as decoded strings and as raw bytes. The decoded form
  // turns the two invalid bytes into replacement characters, so the exact path expected below can
  // come only from the raw list. Start() is bypassed because both forms are passed to the
  // constructor here.
  const std::vector<std::string> raw = {"kestrova-app", kNoSplashWaitSwitch, "--", path};
  QStringList arguments;
  for (const std::string& argument : raw)
    arguments << QFile::decodeName(QByteArray::fromStdString(argument));
  app = std::make_unique<CLumivexApp>(arguments, raw);
  ASSERT_TRUE(app->InitInstance());
  EXPECT_EQ(Doc()->GetPathName(), path);
  EXPECT_EQ(Doc()->m_nWidth, 44);
  EXPECT_EQ(app->GetRecentFileList()->Entries(), std::vector<std::string>{path});
}

// The file exists but holds five bytes of plain text, so the failure comes from decoding it and is
// reported in a message box. InitInstance must then undo the start-up: no main window, no frame
// left in the document template.
TEST_F(ViewerTest, AFileThatCannotBeOpenedEndsTheStartUp) {
  const std::string path = dir.File("text.jpg");
  testing_support::WriteFileBytes(path, {'h', 'e', 'l', 'l', 'o'});
  EXPECT_FALSE(Start({QString::fromStdString(path)}));
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Error opening JPEG file");
  EXPECT_EQ(app->m_pMainWnd, nullptr);
  EXPECT_EQ(app->GetDocTemplate()->GetFrame(), nullptr);
  // Going through the application's top-level widgets catches a splash left on the screen as well
  // as a frame.
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(w->isVisible()) << w;
}

// A file that is not there is reported through open_failures and not as a JPEG error in a message
// box. The outcome for the start-up is the same as for a file that cannot be decoded.
TEST_F(ViewerTest, AMissingFileEndsTheStartUpWithTheFrameworkReport) {
  EXPECT_FALSE(Start({QString::fromStdString(dir.File("missing.jpg"))}));
  EXPECT_EQ(ui.open_failures.size(), 1u);
  EXPECT_EQ(app->m_pMainWnd, nullptr);
}

TEST_F(ViewerTest, ANameThatStartsWithADashOpensAfterDoubleDash) {
  const std::string path = dir.File("-dash.jpg");
  WritePicture(path, 40, 30);
  // The argument is a bare relative name, so the test folder has to be the working folder while
  // the viewer starts. A full path would begin with a slash and not with the dash under test.
  const ScopedWorkingFolder in_folder(dir.path());
  ASSERT_TRUE(in_folder.ok());
  ASSERT_TRUE(Start({"--", "-dash.jpg"}));
  EXPECT_EQ(Frame()->windowTitle(), "-dash.jpg - Kestrova/App by Merrowind");
  EXPECT_EQ(Doc()->m_nWidth, 40);
  // No status means that the command line parsed and the viewer may run. Without the double dash
  // the same name gives status 2, as the DashNameWithoutDoubleDash case below shows.
  EXPECT_FALSE(app->HandleCommandLine().has_value());
}

TEST_F(ViewerTest, ARelativePathOnTheCommandLineIsKeptAbsolute) {
  const std::string path = dir.File("rel.jpg");
  WritePicture(path, 40, 30);
  {
    // The working folder is changed for this block alone. An entry kept as "./rel.jpg" would still
    // open in here, so only the second run, started outside the block, shows that the stored path
    // does not depend on the folder.
    const ScopedWorkingFolder in_folder(dir.path());
    ASSERT_TRUE(in_folder.ok());
    ASSERT_TRUE(Start({"./rel.jpg"}));
    EXPECT_EQ(Doc()->GetPathName(), path);
    EXPECT_EQ(app->GetRecentFileList()->Entries(), std::vector<std::string>{path});
    // Destroying the application ends the first run, and its recent-file list is then in the
    // settings store for the second run to read.
    app.reset();
  }
  // From another working folder, the next run opens it from the list.
  ASSERT_TRUE(Start());
  EXPECT_TRUE(Command(ID_FILE_MRU_FILE1));
  EXPECT_EQ(Doc()->GetPathName(), path);
  EXPECT_EQ(Doc()->m_nWidth, 40);
  EXPECT_TRUE(ui.open_failures.empty());
}

struct CommandLineCase {
  const char* name;
  QStringList arguments;
  std::optional<int> status;  // none: the viewer starts
};

class ViewerCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

// The application object is built but InitInstance is not called, so the test sees the parser's
// verdict alone. The program name is put in front of the case's arguments because the list has the
// layout of argv, whose first element is not an argument.
TEST_P(ViewerCommandLine, HelpVersionAndErrorsEndBeforeStartUp) {
  const CommandLineCase& c = GetParam();
  CLumivexApp parsed(QStringList{"kestrova-app"} + c.arguments);
  EXPECT_EQ(parsed.HandleCommandLine(), c.status);
}

// Status 0 stands for a request that was answered, 2 for a command line that was refused. One
// picture is the most that is accepted, and a leading dash makes a word an option, so "-dash.jpg"
// is refused in the same way as "--bogus".
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewerCommandLine,
    ::testing::Values(CommandLineCase{"Nothing", {}, std::nullopt},
                      CommandLineCase{"OnePicture", {"a.jpg"}, std::nullopt},
                      CommandLineCase{"NoSplashWait", {"--no-splash-wait", "a.jpg"}, std::nullopt},
                      CommandLineCase{"Help", {"--help"}, 0},
                      CommandLineCase{"ShortHelp", {"-h"}, 0},
                      CommandLineCase{"Version", {"--version"}, 0},
                      CommandLineCase{"UnknownOption", {"--bogus"}, 2},
                      CommandLineCase{"DashNameWithoutDoubleDash", {"-dash.jpg"}, 2},
                      CommandLineCase{"TwoPictures", {"a.jpg", "b.jpg"}, 2}),
    [](const auto& p) { return std::string(p.param.name); });

// Only --help and --version are answered before the GUI application object,
// which needs a display, is made; a command line that does not parse may hold
// Qt's own options, which only that object takes out.
struct NoDisplayCase {
  const char* name;
  QStringList arguments;
  bool needs_no_display;
};

class ViewerCommandLineWithoutDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

// The answer has to come from the arguments alone, since the caller needs it to decide whether the
// GUI application object is made at all.
TEST_P(ViewerCommandLineWithoutDisplay, OnlyHelpAndVersionAreAnsweredFirst) {
  const NoDisplayCase& c = GetParam();
  EXPECT_EQ(CLumivexApp(QStringList{"kestrova-app"} + c.arguments).NeedsNoDisplay(),
            c.needs_no_display);
}

// The false cases mark the boundary: "--version" does not count after an unknown option, after
// Qt's own "-platform", or after "--", where it is the name of a picture. Help with two pictures
// is false too, because that command line does not parse.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewerCommandLineWithoutDisplay,
    ::testing::Values(NoDisplayCase{"Help", {"--help"}, true},
                      NoDisplayCase{"ShortHelp", {"-h"}, true},
                      NoDisplayCase{"Version", {"--version"}, true},
                      NoDisplayCase{"VersionWithAPicture", {"--version", "a.jpg"}, true},
                      NoDisplayCase{"Nothing", {}, false},
                      NoDisplayCase{"OnePicture", {"a.jpg"}, false},
                      NoDisplayCase{"UnknownOption", {"--bogus", "--version"}, false},
                      NoDisplayCase{"QtOption", {"-platform", "offscreen", "--version"}, false},
                      NoDisplayCase{"TwoPictures", {"--help", "a.jpg", "b.jpg"}, false},
                      NoDisplayCase{"PictureNamedLikeTheOption", {"--", "--version"}, false}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Menus

TEST_F(ViewerTest, MenuTextsComeFromTheTable) {
  // The test walks the command table and the built menus side by side, so a popup or item that is
  // missing, extra or out of order fails as well as a wrong text. An item with id 0 in the table
  // stands for a separator.
  ASSERT_TRUE(Start());
  const auto& table = MainMenu();
  ASSERT_EQ(Frame()->menuBar()->actions().size(), static_cast<qsizetype>(table.size()));
  for (std::size_t p = 0; p < table.size(); ++p) {
    QMenu* menu = Frame()->GetPopup(static_cast<int>(p));
    EXPECT_EQ(menu->title().toStdString(), table[p].text);
    const auto actions = menu->actions();
    // The sizes are asserted, not just expected, because the loop indexes the actions by the
    // table's positions and a shorter popup would be read past its end.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(table[p].items.size()));
    for (std::size_t i = 0; i < table[p].items.size(); ++i) {
      const MenuItem& item = table[p].items[i];
      if (item.id == 0)
        EXPECT_TRUE(actions[static_cast<qsizetype>(i)]->isSeparator());
      else
        EXPECT_EQ(actions[static_cast<qsizetype>(i)]->text().toStdString(), item.text);
      // The key hints are text only: no menu item carries a real binding.
      EXPECT_TRUE(actions[static_cast<qsizetype>(i)]->shortcut().isEmpty());
    }
  }
  EXPECT_EQ(Frame()->FindMenuItem(ID_INTENSITY_LIGHT)->text(), "Light\tCtrl+1");
  EXPECT_EQ(Frame()->FindMenuItem(ID_FILE_OPEN)->text(), "&Open...\tCtrl+O");
}

// Every popup is updated before the first state is read, so the checks see the finished result
// even if one handler affected an item in another popup. GetPopup returns null past the last
// popup, which ends both loops.
TEST_F(ViewerTest, NothingIsGreyedOrCheckedButWhatTheUpdateHandlersSay) {
  ASSERT_TRUE(Start());
  for (int p = 0; Frame()->GetPopup(p) != nullptr; ++p)
    Frame()->UpdateMenu(Frame()->GetPopup(p));
  for (int p = 0; Frame()->GetPopup(p) != nullptr; ++p) {
    for (QAction* action : Frame()->GetPopup(p)->actions()) {
      if (action->isSeparator() || action->text() == "Recent File")
        continue;
      // The command number travels with the action in its dynamic property "commandId". Separators
      // and the recent-file placeholder are skipped before this point; the placeholder has its own
      // checks below.
      const unsigned id = action->property("commandId").toUInt();
      EXPECT_FALSE(action->isCheckable()) << id;
      // Next and Prev Image are greyed with no folder list; every other item,
      // handled or not, stays enabled.
      const bool greyed = id == ID_NEXT_IMAGE || id == ID_PREV_IMAGE;
      EXPECT_EQ(action->isEnabled(), !greyed) << id;
    }
  }
  // With no recent files the placeholder shows, greyed.
  QAction* placeholder = RecentFilePlaceholder(Frame());
  EXPECT_TRUE(placeholder->isVisible());
  EXPECT_FALSE(placeholder->isEnabled());
  EXPECT_EQ(placeholder->text(), "Recent File");
}

// The folder list and index are set by hand and no listed file is opened, so the test depends on
// position alone. The states are stale until UpdateMenu runs, hence the call on each round.
TEST_F(ViewerTest, NextAndPrevFollowTheFolderList) {
  ASSERT_TRUE(Start());
  QMenu* file = Frame()->GetPopup(0);
  QAction* next = Frame()->FindMenuItem(ID_NEXT_IMAGE);
  QAction* prev = Frame()->FindMenuItem(ID_PREV_IMAGE);
  View()->m_fileNames = {"/a.jpg", "/b.jpg", "/c.jpg"};
  // Each entry gives the index and then the expected states of Next and Prev. With three names,
  // index 0 has only a next image, index 1 has both neighbours, and index 2, the last, has only a
  // previous one: the list does not wrap round.
  const std::vector<std::pair<int, std::pair<bool, bool>>> cases = {
      {0, {true, false}}, {1, {true, true}}, {2, {false, true}}};
  for (const auto& [index, states] : cases) {
    View()->m_nCurrentImage = index;
    Frame()->UpdateMenu(file);
    EXPECT_EQ(next->isEnabled(), states.first) << index;
    EXPECT_EQ(prev->isEnabled(), states.second) << index;
  }
}

TEST_F(ViewerTest, StatusBarShowsThePromptOfTheHighlightedItem) {
  ASSERT_TRUE(Start());
  ASSERT_NE(Frame()->m_wndStatusBar, nullptr);
  EXPECT_EQ(Frame()->m_wndStatusBar->GetCount(), 1);
  EXPECT_EQ(Frame()->m_wndStatusBar->GetDlgCtrlID(), 59393u);
  const std::vector<std::pair<unsigned, const char*>> cases = {
      {ID_FILE_OPEN, "Open an existing document"},
      {ID_FILE_SAVE_AS, "Save the active document with a new name"},
      {ID_OPEN_FOLDER, "Select the directory to view from"},
      {ID_NEXT_IMAGE, "Show next image in the directory"},
      {ID_PREV_IMAGE, "Show previous image in the directory"},
      {ID_APP_EXIT, "Quit the application; prompts to save documents"},
      {ID_INTENSITY_HEAVY, ""},
      {ID_FILTER_STAT_NLM, ""},
      {ID_VIEW_FIT, ""},
  };
  for (const auto& [id, prompt] : cases) {
    QAction* action = Frame()->FindMenuItem(id);
    ASSERT_NE(action, nullptr) << id;
    // Emitting the signal by hand takes the place of moving the pointer over an open menu. The
    // cast relies on each menu action having its popup as parent, which makes it possible to reach
    // the popup from the command number.
    emit static_cast<QMenu*>(action->parent())->hovered(action);
    EXPECT_EQ(Frame()->GetMessageText().toStdString(), prompt) << id;
  }
  // A popup that closes must take its prompt away, or the last highlighted item's text would stay
  // in the status bar.
  emit Frame()->GetPopup(0)->aboutToHide();
  EXPECT_EQ(Frame()->GetMessageText(), "Ready");
}

// The commands are written as numbers and not by their constants, so renumbering a constant fails
// here too. Only the leading items of each popup are fixed; new items may be added after them but
// not between them.
TEST_F(ViewerTest, ExistingItemsKeepTheirPlacesAndNewOnesFollowThem) {
  ASSERT_TRUE(Start());
  // Each popup's items by command before anything was added (0: separator).
  const std::vector<std::pair<const char*, std::vector<unsigned>>> original = {
      {"&File", {57601, 57604, 0, 32772, 32776, 32775, 0, 57616, 0, 57665}},
      {"&Intensity", {32850, 0, 32849, 32848, 32845, 32846, 32847, 0, 32812}},
      {"Filter Type", {32851, 32852, 32853, 0, 32838, 32839, 32840}},
      {"&View", {32792, 32793}},
      {"&Help", {57664}}};
  for (std::size_t p = 0; p < original.size(); ++p) {
    QMenu* menu = Frame()->GetPopup(static_cast<int>(p));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), original[p].first);
    const auto actions = menu->actions();
    // At least as many actions as listed are required, not exactly as many: the extra ones are the
    // later additions. The assertion also keeps the indexing below in range.
    ASSERT_GE(actions.size(), static_cast<qsizetype>(original[p].second.size()));
    for (std::size_t i = 0; i < original[p].second.size(); ++i) {
      QAction* action = actions[static_cast<qsizetype>(i)];
      const unsigned id = original[p].second[i];
      if (id == 0)
        EXPECT_TRUE(action->isSeparator()) << p << ", " << i;
      else
        EXPECT_EQ(action->property("commandId").toUInt(), id) << p << ", " << i;
    }
  }
}

// The inner loop starts after the outer index, so each pair is compared once and no entry is
// compared with itself. Key and modifiers must both match to clash: Ctrl+0 and Alt+0 can live side
// by side. Two keys may run one command, as Ctrl+2 and Ctrl+4 do.
TEST(CommandTable, NoTwoAcceleratorsShareAKey) {
  const auto& table = AcceleratorTable();
  for (std::size_t i = 0; i < table.size(); ++i)
    for (std::size_t j = i + 1; j < table.size(); ++j)
      EXPECT_FALSE(table[i].key == table[j].key && table[i].modifiers == table[j].modifiers)
          << table[i].id << " and " << table[j].id;
}

// The items that give a way in to commands that had none.
enum class Effect { OptionsDialog, InfoDialog, QtDialog, Secondary };

// The effect decides which of the last two fields counts. The dialog name is read for QtDialog
// only and must not be null there, since a std::string is built from it; the secondary level is
// compared for Secondary only. Other cases fill them with null and 0.
struct NewItemCase {
  const char* name;
  unsigned id;
  const char* popup;
  const char* text;
  const char* prompt;
  Effect effect;
  const char* dialog;  // Qt's dialog class, for QtDialog
  float secondary;     // for Secondary
};

// GoogleTest finds this overload by the argument's namespace and uses it in messages. Without it a
// failing case would be shown as a dump of the struct's bytes.
void PrintTo(const NewItemCase& c, std::ostream* os) {
  *os << c.name;
}

class NewMenuItems : public ViewerTest, public ::testing::WithParamInterface<NewItemCase> {
 protected:
  // The base SetUp comes first because the folder and settings used here belong to it. The viewer
  // starts with a picture open, so that the commands have something to print, describe or filter.
  // A fatal failure here makes GoogleTest skip the test body.
  void SetUp() override {
    ViewerTest::SetUp();
    const std::string path = dir.File("p.jpg");
    WritePicture(path, 64, 48);
    ASSERT_TRUE(Start({QString::fromStdString(path)}));
  }
};

// The case is followed from the menu to the result: the item's place, text and prompt, then the
// key it advertises, and last the effect of triggering it. The checks at the end also make sure
// that the other kinds of effect did not happen.
TEST_P(NewMenuItems, FollowTheExistingItemsShowTheirPromptAndRunTheirCommand) {
  const NewItemCase& c = GetParam();
  QAction* action = Frame()->FindMenuItem(c.id);
  ASSERT_NE(action, nullptr);
  auto* menu = static_cast<QMenu*>(action->parent());
  EXPECT_EQ(menu->title(), c.popup);
  EXPECT_EQ(action->text(), c.text);
  EXPECT_TRUE(action->isEnabled());
  emit menu->hovered(action);
  EXPECT_EQ(Frame()->GetMessageText(), c.prompt);
  // A key shown in the text is the key that runs the command.
  const QString text = action->text();
  // A menu text holds its key hint after a tab: "&Print...\tCtrl+P" yields "Ctrl+P", which is
  // parsed into a key sequence and looked up in the accelerator table. The hint itself binds
  // nothing, so text and table can drift apart unless compared here. Items without a tab skip the
  // check.
  if (const qsizetype tab = text.indexOf('\t'); tab >= 0) {
    const QKeySequence hint(text.mid(tab + 1));
    bool bound = false;
    for (const Accelerator& a : AcceleratorTable())
      if (QKeySequence(QKeyCombination(a.modifiers, a.key)) == hint)
        bound = a.id == c.id;
    EXPECT_TRUE(bound) << text.toStdString();
  }

  std::vector<std::string> frameworkDialogs;
  // The runner receives each framework dialog in place of the user and answers Cancel, so none
  // stays open. The class name from the meta-object is that of the nearest class with its own
  // Q_OBJECT, which may be a base class; the casts put in the exact name for the two dialogs that
  // matter.
  ScopedDialogRunner runner([&](framework::CDialog& dialog) {
    frameworkDialogs.emplace_back(dialog.metaObject()->className());
    if (dynamic_cast<COptionsDlg*>(&dialog) != nullptr)
      frameworkDialogs.back() = "COptionsDlg";
    if (dynamic_cast<CImageInfoDlg*>(&dialog) != nullptr)
      frameworkDialogs.back() = "CImageInfoDlg";
    return framework::IDCANCEL;
  });
  ModalDialogWatcher watcher;
  // The start value 99 matches none of the expected levels of -4, 0 and 4. A level that still
  // reads 99 afterwards therefore proves that the command left it alone.
  View()->m_fSecondaryLevel = 99.0f;
  action->trigger();
  FinishRuns();
  switch (c.effect) {
    case Effect::OptionsDialog:
      EXPECT_EQ(frameworkDialogs, std::vector<std::string>{"COptionsDlg"});
      break;
    case Effect::InfoDialog:
      EXPECT_EQ(frameworkDialogs, std::vector<std::string>{"CImageInfoDlg"});
      break;
    case Effect::QtDialog:
      EXPECT_EQ(watcher.seen, std::vector<std::string>{c.dialog});
      break;
    case Effect::Secondary:
      EXPECT_EQ(View()->m_fSecondaryLevel, c.secondary);
      EXPECT_TRUE(Doc()->IsModified());  // filtered again
      break;
  }
  if (c.effect != Effect::Secondary) {
    EXPECT_EQ(View()->m_fSecondaryLevel, 99.0f);
  }
  if (c.effect != Effect::QtDialog) {
    EXPECT_TRUE(watcher.seen.empty());
  }
}

// The three detail commands expect -4, 0 and 4. The three printing commands expect Qt's own dialog
// classes, seen by the watcher, while Options and Image info expect framework dialogs, seen by the
// runner.
INSTANTIATE_TEST_SUITE_P(
    Items, NewMenuItems,
    ::testing::Values(NewItemCase{"Print", ID_FILE_PRINT, "&File", "&Print...\tCtrl+P",
                                  "Print the active document", Effect::QtDialog, "QPrintDialog", 0},
                      NewItemCase{"PrintPreview", ID_FILE_PRINT_PREVIEW, "&File", "Print Pre&view",
                                  "Display full pages", Effect::QtDialog, "QPrintPreviewDialog", 0},
                      NewItemCase{"PrintSetup", ID_FILE_PRINT_SETUP, "&File", "P&rint Setup...",
                                  "Choose the paper and its layout for printing", Effect::QtDialog,
                                  "QPageSetupDialog", 0},
                      NewItemCase{"KeepLessDetail", ID_SECONDARY_LOW, "&Intensity",
                                  "Keep Less Detail", "", Effect::Secondary, nullptr, -4.0f},
                      NewItemCase{"KeepNormalDetail", ID_SECONDARY_MEDIUM, "&Intensity",
                                  "Keep Normal Detail", "", Effect::Secondary, nullptr, 0.0f},
                      NewItemCase{"KeepMoreDetail", ID_SECONDARY_HIGH, "&Intensity",
                                  "Keep More Detail", "", Effect::Secondary, nullptr, 4.0f},
                      NewItemCase{"Options", ID_OPTIONS, "&View", "&Options...",
                                  "Show options dialog", Effect::OptionsDialog, nullptr, 0},
                      NewItemCase{"ImageInfo", ID_IMAGE_INFO, "&View", "Image &info...\tCtrl+I",
                                  "Show image information", Effect::InfoDialog, nullptr, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CommandStrings, PromptsOfTheRecentFiles) {
  // The recent-file commands have consecutive numbers, ten in all, but only the first four have
  // the prompt. The others must give the plain default and not the text of some neighbouring
  // command.
  for (unsigned i = 0; i < 10; ++i)
    EXPECT_EQ(StatusPrompt(ID_FILE_MRU_FILE1 + i), i < 4 ? "Open this document" : "") << i;
  EXPECT_EQ(StatusPrompt(ID_FILE_PRINT_PREVIEW), "Display full pages");
  // The stored string has two parts with a line break between them. The status prompt is the part
  // before the break, so the status bar shows "Show image information" for this command.
  EXPECT_EQ(*CommandString(ID_IMAGE_INFO), "Show image information\nImage info");
  EXPECT_FALSE(StatusPrompt(ID_APP_ABOUT).empty());
}

// ---------------------------------------------------------------------------
// Keyboard and mouse on a picture larger than the window.

class Scrolling : public ViewerTest {
 protected:
  // The order matters. The window must be active before keys can reach a focus widget; it is then
  // made far smaller than the 1600 x 1200 picture, scaling is turned off, and OnInitialUpdate
  // applies that. The last two checks make sure both scroll bars have a range, without which the
  // scrolling tests would prove nothing.
  void SetUp() override {
    ViewerTest::SetUp();
    const std::string path = dir.File("large.jpg");
    WritePicture(path, 1600, 1200);
    ASSERT_TRUE(Start({QString::fromStdString(path)}));
    Frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Frame()));
    Frame()->resize(400, 300);
    View()->m_bScaleToFit = false;
    View()->OnInitialUpdate();
    QApplication::processEvents();
    ASSERT_GT(View()->horizontalScrollBar()->maximum(), 0);
    ASSERT_GT(View()->verticalScrollBar()->maximum(), 0);
  }
  QPoint Position() const { return View()->GetScrollPosition(); }
  QPoint Maximum() const {
    return QPoint(View()->horizontalScrollBar()->maximum(), View()->verticalScrollBar()->maximum());
  }
  // Keys go where the user's keys go: the widget that has the focus.
  void Key(Qt::Key key) {
    // The target is looked up for each key, so a focus that moved away shows up as a failure. The
    // assertion after it ends only this helper: the calling test goes on and fails at its own
    // position check.
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key);
  }
};

TEST_F(Scrolling, TheViewHasTheFocusAfterAnOpen) {
  EXPECT_EQ(QApplication::focusWidget(), View());
  // A second open, after the focus went elsewhere, brings it back.
  Frame()->setFocus();
  // The second picture is still larger than the window, and the focus has been moved to the frame
  // beforehand. Without that move the check after the open could pass merely because the focus had
  // never left the view.
  const std::string other = dir.File("other.jpg");
  WritePicture(other, 900, 700);
  ASSERT_NE(app->OpenDocumentFile(other), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), View());
}

TEST_F(Scrolling, KeysScrollThePicture) {
  // End and Home act on both axes: End goes to the lower right corner, Home back to the origin.
  // The distances for the arrow and page keys are read from the scroll bars, so the test does not
  // depend on a fixed step.
  Key(Qt::Key_End);
  EXPECT_EQ(Position(), Maximum());
  Key(Qt::Key_Home);
  EXPECT_EQ(Position(), QPoint(0, 0));
  Key(Qt::Key_Down);
  EXPECT_EQ(Position().y(), View()->verticalScrollBar()->singleStep());
  Key(Qt::Key_Right);
  EXPECT_EQ(Position().x(), View()->horizontalScrollBar()->singleStep());
  // The position is brought back to the origin first, because the two arrow keys above have moved
  // it and the page step is compared with an absolute position.
  Key(Qt::Key_Home);
  Key(Qt::Key_PageDown);
  EXPECT_EQ(Position().y(), View()->verticalScrollBar()->pageStep());
  Key(Qt::Key_PageUp);
  EXPECT_EQ(Position().y(), 0);
}

TEST_F(Scrolling, DraggingPansThePicture) {
  QWidget* client = View()->viewport();
  EXPECT_EQ(client->cursor().shape(), Qt::OpenHandCursor);
  QTest::mousePress(client, Qt::LeftButton, {}, QPoint(200, 150));
  EXPECT_EQ(client->cursor().shape(), Qt::ClosedHandCursor);
  QTest::mouseMove(client, QPoint(150, 110));
  QTest::mouseRelease(client, Qt::LeftButton, {}, QPoint(150, 110));
  // The picture follows the pointer: 50 left and 40 up shows what was right
  // and below.
  EXPECT_EQ(Position(), QPoint(50, 40));
  EXPECT_EQ(client->cursor().shape(), Qt::OpenHandCursor);
  // Dragging past the edge stops at it.
  QTest::mousePress(client, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(client, QPoint(300, 250));
  QTest::mouseRelease(client, Qt::LeftButton, {}, QPoint(300, 250));
  EXPECT_EQ(Position(), QPoint(0, 0));
}

// In fit mode there is nothing to scroll, so the view must neither offer the hand cursor nor react
// to a drag. OnInitialUpdate is called after the flag is changed, as in the fixture, to bring the
// view in line with it.
TEST_F(Scrolling, APictureThatFitsShowsNoHandAndDoesNotMove) {
  View()->m_bScaleToFit = true;
  View()->OnInitialUpdate();
  QApplication::processEvents();
  QWidget* client = View()->viewport();
  EXPECT_NE(client->cursor().shape(), Qt::OpenHandCursor);
  QTest::mousePress(client, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseMove(client, QPoint(20, 20));
  QTest::mouseRelease(client, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(Position(), QPoint(0, 0));
}

// ---------------------------------------------------------------------------
// Accelerators: the key table, not the menu's hints.

class Accelerators : public ViewerTest {
 protected:
  // The settings these tests start from are values no command sets, which
  // the library refuses: a filter that always succeeds lets the commands'
  // settings come into force.
  Accelerators()
      : m_library(SetFilterEntry(
            [](unsigned char*, int, int, int, const FilterArguments&, int) { return 0; })) {}
  // The constructor kept the entry that SetFilterEntry handed back when the stub went in. The
  // entry is shared by the whole process, so without this line later tests would go on filtering
  // with a stub that does nothing.
  ~Accelerators() override { SetFilterEntry(m_library); }
  void SetUp() override {
    ViewerTest::SetUp();
    const std::string path = dir.File("keys.jpg");
    WritePicture(path, 64, 48);
    ASSERT_TRUE(Start({QString::fromStdString(path)}));
    Frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Frame()));
  }
  // Events are processed before FinishRuns, so that a command the key has queued gets to start its
  // run first. The settings are meaningful to a test only after both.
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(View(), key, modifiers);
    QApplication::processEvents();
    FinishRuns();
  }
  FilterEntry m_library;
};

// Both expected settings are given for each key, including the one it must not touch.
// RunTheBoundCommand starts from intensity 99 and type 9, so those numbers in a case mean
// "unchanged".
struct KeyCase {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  float intensity;
  int type;
};

class AcceleratorKeys : public Accelerators, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(AcceleratorKeys, RunTheBoundCommand) {
  const KeyCase& c = GetParam();
  View()->m_fIntensity = 99.0f;  // a value no command sets
  View()->m_nFilterType = 9;
  Press(c.key, c.modifiers);
  EXPECT_EQ(View()->m_fIntensity, c.intensity);
  EXPECT_EQ(View()->m_nFilterType, c.type);
}

// The intensity keys leave type 9 alone and the Alt keys leave intensity 99 alone: Ctrl+0 expects
// -100 and 9, Alt+0 expects 99 and 0. A command that reset the other setting would fail on that
// second number.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceleratorKeys,
    ::testing::Values(KeyCase{"FiveAloneIsHeavy", Qt::Key_5, Qt::NoModifier, 4.0f, 9},
                      KeyCase{"Ctrl2IsAverage", Qt::Key_2, Qt::ControlModifier, 0.0f, 9},
                      KeyCase{"Ctrl4IsAverage", Qt::Key_4, Qt::ControlModifier, 0.0f, 9},
                      KeyCase{"Ctrl0IsNone", Qt::Key_0, Qt::ControlModifier, -100.0f, 9},
                      KeyCase{"Ctrl3IsQuiteHeavy", Qt::Key_3, Qt::ControlModifier, 2.0f, 9},
                      KeyCase{"Ctrl1IsQuiteLight", Qt::Key_1, Qt::ControlModifier, -2.0f, 9},
                      KeyCase{"Alt0IsKnn", Qt::Key_0, Qt::AltModifier, 99.0f, 0},
                      KeyCase{"Alt1IsNlm", Qt::Key_1, Qt::AltModifier, 99.0f, 1},
                      KeyCase{"Alt2IsQuickNlm", Qt::Key_2, Qt::AltModifier, 99.0f, 2}),
    [](const auto& p) { return std::string(p.param.name); });

// A copy of the displayed pixels is taken before the keys are sent. Comparing it afterwards
// catches a key that changed the picture while leaving the intensity as it was.
TEST_F(Accelerators, KeysWithoutAHandlerOrWithAHintOnlyDoNothing) {
  View()->m_fIntensity = 99.0f;
  const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {
      {Qt::Key_5, Qt::ControlModifier},  // the menu's hint for Heavy
      {Qt::Key_C, Qt::ControlModifier}, {Qt::Key_Insert, Qt::ControlModifier},
      {Qt::Key_A, Qt::ControlModifier}, {Qt::Key_F6, Qt::NoModifier},
      {Qt::Key_F6, Qt::ShiftModifier},  {Qt::Key_N, Qt::ControlModifier},
      {Qt::Key_B, Qt::ControlModifier}};
  // The copy covers 64 pixels of 3 bytes in 48 rows, 9216 bytes. A row is 192 bytes, already a
  // multiple of four, so there is no row padding to allow for.
  const std::vector<unsigned char> shown(View()->m_pDisplayBits,
                                         View()->m_pDisplayBits + 64 * 3 * 48);
  for (const auto& [key, mods] : keys)
    Press(key, mods);
  EXPECT_EQ(View()->m_fIntensity, 99.0f);
  EXPECT_EQ(
      std::vector<unsigned char>(View()->m_pDisplayBits, View()->m_pDisplayBits + 64 * 3 * 48),
      shown);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(Frame()->isVisible());
}

TEST_F(Accelerators, ViewKeysSwitchFitAndRealSize) {
  // Fit comes first so that the second key has something to undo. Real size checked alone could
  // pass on a flag that was false from the start.
  Press(Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(View()->m_bScaleToFit);
  Press(Qt::Key_R, Qt::ControlModifier);
  EXPECT_FALSE(View()->m_bScaleToFit);
}

TEST_F(Accelerators, CtrlIShowsTheImageInformation) {
  std::vector<std::string> shown;
  // The label is read while the dialog exists, inside the callback. The expected "64" is the width
  // of the fixture's picture, and the single entry also shows that one key press opens one dialog.
  ScopedDialogRunner runner([&](framework::CDialog& dialog) {
    if (auto* info = dynamic_cast<CImageInfoDlg*>(&dialog))
      shown.push_back(info->ui()->imageWidth->text().toStdString());
    return framework::IDOK;
  });
  Press(Qt::Key_I, Qt::ControlModifier);
  EXPECT_EQ(shown, std::vector<std::string>{"64"});
}

TEST_F(Accelerators, SaveAndOpenKeysReachTheirDialogs) {
  std::vector<bool> opened;
  {
    // The flag tells the save dialog from the open dialog, so the expected order of false, then
    // true follows the order of the keys. Both dialogs are cancelled: the test is about reaching
    // them, and no file is written or opened.
    ScopedFileDialogRunner runner([&](framework::CFileDialog& d) {
      opened.push_back(d.m_bOpenFileDialog);
      return framework::IDCANCEL;
    });
    Press(Qt::Key_S, Qt::ControlModifier);
    Press(Qt::Key_O, Qt::ControlModifier);
  }
  EXPECT_EQ(opened, (std::vector<bool>{false, true}));
}

// ---------------------------------------------------------------------------
// Replacing or closing a modified document.

class SaveChanges : public ViewerTest {
 protected:
  // The two pictures differ in size and in seed, so a test can tell which one is in force. The
  // file's bytes are kept before the filter runs; the filter marks the document as modified
  // without writing to the file, and the tests compare the file with these bytes.
  void SetUp() override {
    ViewerTest::SetUp();
    first = dir.File("first.jpg");
    second = dir.File("second.jpg");
    WritePicture(first, 64, 48, 1);
    WritePicture(second, 40, 30, 2);
    original = ReadFileBytes(first);
    ASSERT_TRUE(Start({QString::fromStdString(first)}));
    Command(ID_INTENSITY_HEAVY);
    ASSERT_TRUE(Doc()->IsModified());
  }
  std::string first, second;
  std::vector<unsigned char> original;
};

// Cancel stops the open as a whole. The null result tells the caller that nothing was opened, and
// the path, width, modified flag and file are all as before.
TEST_F(SaveChanges, CancelKeepsTheModifiedPicture) {
  ui.answer = framework::IDCANCEL;
  EXPECT_EQ(app->OpenDocumentFile(second), nullptr);
  EXPECT_EQ(Doc()->GetPathName(), first);
  EXPECT_EQ(Doc()->m_nWidth, 64);
  EXPECT_TRUE(Doc()->IsModified());
  EXPECT_EQ(ReadFileBytes(first), original);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Save changes to first.jpg?");
}

TEST_F(SaveChanges, EnterOnTheQuestionLosesNothing) {
  // The real question box, answered with the Enter key.
  framework::QtServices real("", "jpg");
  framework::CScopedServices installed(&real);
  QString question;
  // The open blocks in the box's own event loop, so the key press has to be queued beforehand; the
  // timer fires once that loop runs. If no box is up, the callback returns and the question stays
  // empty, which fails the comparison below.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr)
      return;
    question = box->text();
    QTest::keyClick(box, Qt::Key_Return);
  });
  EXPECT_EQ(app->OpenDocumentFile(second), nullptr);
  EXPECT_EQ(question, "Save changes to first.jpg?");
  EXPECT_EQ(ReadFileBytes(first), original);
  EXPECT_EQ(Doc()->GetPathName(), first);
  EXPECT_TRUE(Doc()->IsModified());
}

TEST_F(SaveChanges, NoOpensWithoutSaving) {
  ui.answer = framework::IDNO;
  EXPECT_NE(app->OpenDocumentFile(second), nullptr);
  EXPECT_EQ(Doc()->GetPathName(), second);
  EXPECT_EQ(Frame()->windowTitle(), "second.jpg - Kestrova/App by Merrowind");
  EXPECT_FALSE(Doc()->IsModified());
  EXPECT_EQ(ReadFileBytes(first), original);
}

// Yes saves under the document's own path and only then goes on to the second file. The order
// matters, because the open replaces the picture that is to be saved.
TEST_F(SaveChanges, YesOverwritesTheOriginalThenOpens) {
  ui.answer = framework::IDYES;
  EXPECT_NE(app->OpenDocumentFile(second), nullptr);
  EXPECT_EQ(Doc()->GetPathName(), second);
  const auto rewritten = ReadFileBytes(first);
  EXPECT_NE(rewritten, original);
  // A second document reads the saved file back, which shows that it is a complete picture of the
  // old width and not just different bytes.
  CLumivexDoc check;
  EXPECT_TRUE(check.OnOpenDocument(first));
  EXPECT_EQ(check.m_nWidth, 64);
  // Two entries are the two pictures themselves, so the save has left no temporary file in the
  // folder.
  EXPECT_EQ(testing_support::CountEntries(dir.path()), 2);
}

TEST_F(SaveChanges, AFailedSaveKeepsTheOriginalAndTheDocument) {
  // A user whose rights override the mode bits, such as root, can still write here, and the save
  // would then succeed. The test is skipped in that case instead of reporting a false failure.
  testing_support::ReadOnlyDir read_only(dir.path());
  if (!read_only.ok())
    GTEST_SKIP() << "cannot make a folder read-only here";
  ui.answer = framework::IDYES;
  EXPECT_EQ(app->OpenDocumentFile(second), nullptr);
  EXPECT_EQ(ReadFileBytes(first), original);
  EXPECT_EQ(Doc()->GetPathName(), first);
  EXPECT_TRUE(Doc()->IsModified());
  // The question comes first and the error of the failed save second. The open must not follow,
  // since it would throw away the changes that could not be stored.
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[1].text, "Error storing JPEG file");
}

// The user has agreed to lose the changes, but the new file turns out to be unreadable. The old
// document has to survive that whole, so a new picture may replace the old one only after it has
// been read successfully.
TEST_F(SaveChanges, AFailedOpenAfterNoKeepsTheModifiedFlagAndTheOldPicture) {
  const std::string bad = dir.File("bad.jpg");
  testing_support::WriteFileBytes(bad, {1, 2, 3});
  const std::vector<unsigned char> shown(View()->m_pDisplayBits,
                                         View()->m_pDisplayBits + 64 * 3 * 48);
  ui.answer = framework::IDNO;
  EXPECT_EQ(app->OpenDocumentFile(bad), nullptr);
  EXPECT_TRUE(Doc()->IsModified());
  EXPECT_EQ(Doc()->GetPathName(), first);
  EXPECT_EQ(Frame()->windowTitle(), "first.jpg - Kestrova/App by Merrowind");
  EXPECT_EQ(
      std::vector<unsigned char>(View()->m_pDisplayBits, View()->m_pDisplayBits + 64 * 3 * 48),
      shown);
  // The document still holds the picture shown, so everything keeps working
  // on it: back to the unfiltered picture, and saved as what is shown.
  ASSERT_NE(Doc()->m_pWorkingBits, nullptr);
  EXPECT_EQ(Doc()->m_nWidth, 64);
  // With no filter, the displayed bytes must equal the source bytes again, and the modified flag
  // goes off. This works only if the source buffer has outlived the failed open.
  Command(ID_INTENSITY_NONE);
  EXPECT_FALSE(Doc()->IsModified());
  EXPECT_EQ(std::memcmp(View()->m_pDisplayBits, Doc()->m_pSourceBits.get(), 64 * 3 * 48), 0);
  const std::string copy = dir.File("copy.bmp");
  EXPECT_TRUE(Doc()->OnSaveDocument(copy));
  // The uncompressed pixels alone take 9216 bytes and the BMP headers come on top, so a complete
  // file has to be larger than that.
  EXPECT_GT(ReadFileBytes(copy).size(), 64u * 3 * 48);
  ASSERT_EQ(ui.boxes.size(), 2u);  // the question, then the open's error
  EXPECT_EQ(ui.boxes[1].text, "Error opening JPEG file");
  // A reverse search limited to position 0 is a prefix test: the details must begin with the full
  // path and a line break. What follows is left open.
  EXPECT_EQ(ui.boxes[1].details.rfind(bad + "\n", 0), 0u) << ui.boxes[1].details;
}

// Closing goes through the same question as opening another file. A refused close returns false
// and leaves the window usable; the second attempt, answered No, destroys it without writing the
// file.
TEST_F(SaveChanges, ClosingAsksAndCancelKeepsTheWindow) {
  ui.answer = framework::IDCANCEL;
  EXPECT_FALSE(Frame()->close());
  EXPECT_TRUE(Frame()->isVisible());
  EXPECT_FALSE(Frame()->IsDestroyed());
  ui.answer = framework::IDNO;
  EXPECT_TRUE(Frame()->close());
  EXPECT_TRUE(Frame()->IsDestroyed());
  EXPECT_EQ(ReadFileBytes(first), original);
}

// The answer is Yes, but the file cannot be written. The failed save must count as a refusal to
// close, or the changes would be lost together with the window.
TEST_F(SaveChanges, ClosingWithAFailedSaveKeepsTheWindow) {
  testing_support::ReadOnlyDir read_only(dir.path());
  if (!read_only.ok())
    GTEST_SKIP() << "cannot make a folder read-only here";
  ui.answer = framework::IDYES;
  EXPECT_FALSE(Frame()->close());
  EXPECT_TRUE(Frame()->isVisible());
  EXPECT_EQ(ReadFileBytes(first), original);
}

// Going back to no filter restores the picture as it was opened, so there is nothing to save and
// opening another file asks nothing.
TEST_F(SaveChanges, NoneAfterAFilterAsksNothing) {
  Command(ID_INTENSITY_NONE);
  EXPECT_NE(app->OpenDocumentFile(second), nullptr);
  EXPECT_TRUE(ui.boxes.empty());
}

// ---------------------------------------------------------------------------
// Recent files

TEST_F(ViewerTest, RecentFilesNewestFirstTenAtMost) {
  // Eleven files are one more than the list holds. After they are opened in order, pic10 is at the
  // top, pic1 at the bottom, and pic0 has dropped out.
  std::vector<std::string> paths;
  for (int i = 0; i < 11; ++i) {
    paths.push_back(dir.File("pic" + std::to_string(i) + ".jpg"));
    WritePicture(paths.back(), 16, 16, static_cast<unsigned>(i));
  }
  ASSERT_TRUE(Start());
  for (const auto& p : paths)
    ASSERT_NE(app->OpenDocumentFile(p), nullptr);
  // This is a reference into the viewer's own list, so it follows the later open without being
  // fetched again. It must not be used once the application has been destroyed further down.
  const auto& entries = app->GetRecentFileList()->Entries();
  ASSERT_EQ(entries.size(), 10u);
  EXPECT_EQ(entries.front(), paths[10]);
  EXPECT_EQ(entries.back(), paths[1]);  // pic0 was pushed out
  // Opening one again moves it to the top without a duplicate.
  ASSERT_NE(app->OpenDocumentFile(paths[5]), nullptr);
  EXPECT_EQ(entries.front(), paths[5]);
  EXPECT_EQ(entries.size(), 10u);

  // The File menu lists them in place of the placeholder.
  QMenu* file = Frame()->GetPopup(0);
  Frame()->UpdateMenu(file);
  EXPECT_FALSE(RecentFilePlaceholder(Frame())->isVisible());
  QStringList texts;
  // The entries are picked by their range of command numbers and by visibility, since the popup
  // also holds the ordinary items and the hidden placeholder.
  for (QAction* a : file->actions())
    if (a->property("commandId").toUInt() >= ID_FILE_MRU_FILE1 &&
        a->property("commandId").toUInt() <= ID_FILE_MRU_LAST && a->isVisible())
      texts << a->text();
  ASSERT_EQ(texts.size(), 10);
  // The digit after the ampersand is the menu mnemonic. With pic5 moved to the top, the tenth
  // entry is still pic1; its number 10 has the ampersand before the 0, so that the first and the
  // tenth entry do not share a mnemonic.
  EXPECT_EQ(texts[0].toStdString(), "&1 " + paths[5]);
  EXPECT_EQ(texts[9].toStdString(), "1&0 " + paths[1]);

  // Kept in the settings store for the next run.
  app.reset();
  // A separate list reads the store after the viewer has gone, which shows that the order was
  // written out and not merely kept in memory.
  framework::CRecentFileList stored(10);
  stored.ReadList();
  EXPECT_EQ(stored.Entries().front(), paths[5]);
  EXPECT_EQ(stored.Entries().size(), 10u);
}

TEST_F(ViewerTest, RecentFileCommandOpensItsEntry) {
  const std::string a = dir.File("a.jpg"), b = dir.File("b.jpg");
  WritePicture(a, 16, 16);
  WritePicture(b, 24, 16);
  ASSERT_TRUE(Start({QString::fromStdString(a)}));
  ASSERT_NE(app->OpenDocumentFile(b), nullptr);
  // After the two opens the list is b.jpg, a.jpg, so the second command stands for a.jpg. Opening
  // it swaps the two, which is why the same command below stands for b.jpg.
  EXPECT_TRUE(Command(ID_FILE_MRU_FILE1 + 1));  // a.jpg, second in the list
  EXPECT_EQ(Doc()->GetPathName(), a);
  // A vanished file leaves the list when chosen.
  std::remove(b.c_str());
  // The command counts as handled although the file has gone. Its failed open takes the entry out,
  // and a.jpg alone remains.
  EXPECT_TRUE(Command(ID_FILE_MRU_FILE1 + 1));
  EXPECT_EQ(app->GetRecentFileList()->Entries(), std::vector<std::string>{a});
}

// File names are bytes: one that is no UTF-8 opens, shows with replacement
// characters, and is the same file again from the recent-file list of a
// later run.
TEST_F(ViewerTest, ANameThatIsNoUtf8OpensFromTheRecentListOfTheNextRun) {
  const std::string path = dir.File("\377\376bad.jpg");
  WritePicture(path, 36, 24);
  ASSERT_TRUE(Start());
  ASSERT_NE(app->OpenDocumentFile(path), nullptr);
  // One replacement character appears for each of the two invalid bytes. That is for display only:
  // neither the title nor the menu text can be turned back into the path.
  EXPECT_EQ(Frame()->windowTitle(), QString::fromUtf8("\uFFFD\uFFFD"
                                                      "bad.jpg - Kestrova/App by Merrowind"));
  EXPECT_EQ(app->GetRecentFileList()->MenuText(0), "&1 " + dir.path() +
                                                       "/\uFFFD\uFFFD"
                                                       "bad.jpg");
  app.reset();

  ASSERT_TRUE(Start());
  // The list must bring back the original bytes after a trip through the settings store. Had the
  // displayed form been stored, the comparison would fail and the command below would look for a
  // file that does not exist.
  EXPECT_EQ(app->GetRecentFileList()->Entries(), std::vector<std::string>{path});
  EXPECT_TRUE(Command(ID_FILE_MRU_FILE1));
  EXPECT_EQ(Doc()->GetPathName(), path);
  EXPECT_EQ(Doc()->m_nWidth, 36);
  EXPECT_TRUE(ui.open_failures.empty());
}

// Releases whoever waits to read from a named pipe, should a test still be
// at it long after it ought to have come back: the test then fails instead of
// hanging the suite.
class PipeReaderRelease {
 public:
  explicit PipeReaderRelease(std::string pipe) : m_pipe(std::move(pipe)) {
    // The thread is started in the body, when the mutex, the condition variable and the flags that
    // Watch uses have all been constructed.
    m_thread = std::thread([this] { Watch(); });
  }
  // The destructor ends the watch too, for a test that leaves early on a failed assertion.
  // Destroying a std::thread that has not been joined would terminate the process.
  ~PipeReaderRelease() { Finish(); }
  PipeReaderRelease(const PipeReaderRelease&) = delete;
  PipeReaderRelease& operator=(const PipeReaderRelease&) = delete;

  // Ends the watch; true when a reader had to be released.
  bool Finish() {
    {
      // The flag is set under the mutex, so the watcher either sees it before it goes to sleep or
      // is already waiting and gets the notification. Without the lock the wake-up could fall
      // between its check and its wait.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_woken.notify_all();
    // Finish may run twice, once from the test and once from the destructor. The second time the
    // thread is no longer joinable and the call only returns the result again, which can be read
    // without the lock because the thread has ended.
    if (m_thread.joinable())
      m_thread.join();
    return m_released;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait returns true as soon as Finish sets the flag, which is the normal way out. Only
    // when ten seconds pass without that does the watcher start to release readers.
    if (m_woken.wait_for(lock, std::chrono::seconds(10), [this] { return m_done; }))
      return;
    // A writer's open lets a reader's open that waits for one return.
    while (!m_done) {
      // With O_NONBLOCK, opening a pipe for writing fails at once when nobody has it open for
      // reading. A valid descriptor therefore proves that there was a reader, and the call cannot
      // block while the mutex is held.
      const int fd = ::open(m_pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        m_released = true;
      }
      // The attempt is repeated every 50 milliseconds, since a reader may come, or come back,
      // later. The wait gives up the mutex meanwhile, which lets Finish set the flag and end the
      // loop.
      m_woken.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_done; });
    }
  }

  std::string m_pipe;
  std::mutex m_mutex;
  std::condition_variable m_woken;
  bool m_done = false;
  bool m_released = false;
  std::thread m_thread;
};

// The recent list is b.jpg, a.jpg, and a.jpg is then replaced by a pipe of the same name. An
// ordinary open for reading would block until a writer came, so the viewer has to recognise the
// pipe, report ENODEV, keep b.jpg open and drop the entry.
TEST_F(ViewerTest, ARecentEntryThatBecameANamedPipeFailsWithoutWaitingAndLeavesTheList) {
  const std::string a = dir.File("a.jpg"), b = dir.File("b.jpg");
  WritePicture(a, 16, 16);
  WritePicture(b, 24, 16);
  ASSERT_TRUE(Start({QString::fromStdString(a)}));
  ASSERT_NE(app->OpenDocumentFile(b), nullptr);
  ASSERT_EQ(std::remove(a.c_str()), 0);
  ASSERT_EQ(mkfifo(a.c_str(), 0644), 0);

  // The watcher is created after the pipe exists and before the command that might hang on it. A
  // released reader makes Finish return true, which turns a hang into a failed check.
  PipeReaderRelease release(a);
  EXPECT_TRUE(Command(ID_FILE_MRU_FILE1 + 1));
  EXPECT_FALSE(release.Finish()) << "the command waited for a writer to the pipe";
  EXPECT_EQ(ui.open_failures, std::vector<std::string>{framework::OpenFailureText(a, ENODEV)});
  EXPECT_EQ(Doc()->GetPathName(), b);
  EXPECT_EQ(app->GetRecentFileList()->Entries(), std::vector<std::string>{b});
}

// ---------------------------------------------------------------------------
// Placement between runs

std::array<std::int32_t, 4> StoredPosition() {
  // The stored value is four 32-bit integers, lowest byte first, in the order left, top, right,
  // bottom. A value that is absent or not 16 bytes long gives four times -1, which matches none of
  // the rectangles the tests expect.
  const auto bytes = framework::CSettingsStore::GetProfileBinary(resources::settings::kPosition);
  std::array<std::int32_t, 4> r{};
  if (!bytes || bytes->size() != 16)
    return {-1, -1, -1, -1};
  for (int i = 0; i < 4; ++i) {
    // The bytes are put together in an unsigned value and through unsigned char, so that a byte of
    // 0x80 or more is not sign-extended over the others. The bytes 78 00 00 00 give 120; the cast
    // at the end brings back negative coordinates.
    std::uint32_t v = 0;
    for (int b = 0; b < 4; ++b)
      v |= std::uint32_t{static_cast<unsigned char>((*bytes)[i * 4 + b])} << (8 * b);
    r[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(v);
  }
  return r;
}

// The right and bottom edges are stored one past the last pixel: 120 + 640 = 760 and 80 + 480 =
// 560. The placement is written when the application is destroyed, so the store is read after
// that.
TEST_F(ViewerTest, PlacementRoundTripsThroughTheSettingsStore) {
  ASSERT_TRUE(Start());
  Frame()->setGeometry(120, 80, 640, 480);
  QApplication::processEvents();
  app.reset();
  EXPECT_EQ(StoredPosition(), (std::array<std::int32_t, 4>{120, 80, 760, 560}));
  EXPECT_EQ(framework::CSettingsStore::GetProfileInt(resources::settings::kCmdShow), 1);
  EXPECT_TRUE(framework::CSettingsStore::GetProfileBinary(resources::settings::kBarState));

  ASSERT_TRUE(Start());
  EXPECT_EQ(Frame()->geometry(), QRect(120, 80, 640, 480));
  EXPECT_FALSE(Frame()->isMaximized());
}

TEST_F(ViewerTest, MaximisedAtCloseStartsMaximisedWithTheNormalRectangleKept) {
  ASSERT_TRUE(Start());
  // The normal rectangle is set before the window is maximised, with events handled in between so
  // that it takes effect. It is this rectangle that has to be stored, 100 + 500 = 600 and 90 + 300
  // = 390, not the maximised one.
  Frame()->setGeometry(100, 90, 500, 300);
  QApplication::processEvents();
  Frame()->showMaximized();
  QApplication::processEvents();
  app.reset();
  EXPECT_EQ(framework::CSettingsStore::GetProfileInt(resources::settings::kCmdShow), 3);
  EXPECT_EQ(StoredPosition(), (std::array<std::int32_t, 4>{100, 90, 600, 390}));

  ASSERT_TRUE(Start());
  EXPECT_TRUE(Frame()->isMaximized());
  // Leaving the maximised state in the second run shows that the window was given its normal
  // rectangle as well as the state.
  Frame()->showNormal();
  QApplication::processEvents();
  EXPECT_EQ(Frame()->geometry(), QRect(100, 90, 500, 300));
}

TEST_F(ViewerTest, StoredMinimisedRestoresWithoutActivation) {
  // No application object exists yet, so the test names the settings store itself before writing
  // to it. The viewer must then read the value from the same place.
  framework::CSettingsStore::SetRegistryKey(kRegistryKey, resources::kAppTitle);
  framework::CSettingsStore::WriteProfileInt(resources::settings::kCmdShow, 2);
  ASSERT_TRUE(Start());
  EXPECT_EQ(Frame()->m_nRestoreCmdShow, framework::SW_SHOWMINNOACTIVE);
  EXPECT_TRUE(Frame()->isMinimized());
}

TEST_F(ViewerTest, AStartUpShowCommandOtherThanNormalWins) {
  framework::CSettingsStore::SetRegistryKey(kRegistryKey, resources::kAppTitle);
  framework::CSettingsStore::WriteProfileInt(resources::settings::kCmdShow, 3);
  // The application is built by hand because the show command has to be set after the constructor
  // and before InitInstance. The stored state says maximised, the start-up asks for minimised, and
  // the start-up wins.
  app = std::make_unique<CLumivexApp>(QStringList{"kestrova-app", kNoSplashWaitSwitch});
  app->m_nCmdShow = framework::SW_SHOWMINIMIZED;
  ASSERT_TRUE(app->InitInstance());
  EXPECT_TRUE(Frame()->isMinimized());
  EXPECT_FALSE(Frame()->isMaximized());
  // Later activations pass -1: the stored state is not applied again.
  EXPECT_EQ(app->m_nCmdShow, -1);
}

TEST_F(ViewerTest, APositionOfAnotherLengthIsIgnored) {
  framework::CSettingsStore::SetRegistryKey(kRegistryKey, resources::kAppTitle);
  // The length is given explicitly because the data contains zero bytes, at which a plain C string
  // would end. Four bytes instead of 16 cannot be a rectangle, so the window has to come up at a
  // usable size.
  framework::CSettingsStore::WriteProfileBinary(resources::settings::kPosition,
                                                QByteArray("\x10\x00\x00\x00", 4));
  ASSERT_TRUE(Start());
  EXPECT_GT(Frame()->width(), 100);
  EXPECT_GT(Frame()->height(), 100);
}

// Hostile or stale "Position" values: the window lands on the screen, at its
// default placement when the value is no placement at all.
struct StoredPositionCase {
  const char* name;
  std::array<std::int32_t, 4> stored;  // left, top, right, bottom
  // The client rectangle expected on a screen of work area `area` with a
  // title bar of `title` pixels, given the default placement; the default
  // placement itself where the value is to be ignored.
  std::function<QRect(const QRect& area, int title, const QRect& fallback)> expected;
};

void PrintTo(const StoredPositionCase& c, std::ostream* os) {
  *os << c.name;
}

// This is the inverse of StoredPosition. Converting to unsigned before the shift gives negative
// numbers their two's complement bytes: 760 becomes F8 02 00 00 and -200 becomes 38 FF FF FF.
QByteArray PackedPosition(const std::array<std::int32_t, 4>& rect) {
  QByteArray bytes(16, '\0');
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b)
      bytes[i * 4 + b] = static_cast<char>(
          (static_cast<std::uint32_t>(rect[static_cast<std::size_t>(i)]) >> (8 * b)) & 0xFF);
  return bytes;
}

// Geometry is compared as text, so that a failure prints the position and size in readable form.
std::string Describe(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4")
      .arg(r.x())
      .arg(r.y())
      .arg(r.width())
      .arg(r.height())
      .toStdString();
}

class HostileStoredPosition : public ViewerTest,
                              public ::testing::WithParamInterface<StoredPositionCase> {};

// The first run has no stored position and supplies the default placement, the work area and the
// title-bar height of this machine. The second run starts with the case's value. The expectation
// is computed from the first run, so the test does not assume a screen size in general.
TEST_P(HostileStoredPosition, LandsOnTheScreen) {
  ASSERT_TRUE(Start());
  const QRect fallback = Frame()->geometry();
  const QRect area = Frame()->screen()->availableGeometry();
  const int title = Frame()->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, Frame());
  app.reset();
  // Destroying the application has just written the first run's placement. The settings are
  // cleared after that and not before, so that the second run finds only what the test stores.
  ClearSettings();

  framework::CSettingsStore::SetRegistryKey(kRegistryKey, resources::kAppTitle);
  framework::CSettingsStore::WriteProfileBinary(resources::settings::kPosition,
                                                PackedPosition(GetParam().stored));
  ASSERT_TRUE(Start());
  EXPECT_EQ(Describe(Frame()->geometry()), Describe(GetParam().expected(area, title, fallback)));
}

// In the case that uses both limits, the width from the smallest to the largest value does not fit
// in 32 bits. Code that computes it must use a wider type or it overflows before it can reject the
// value.
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// Two kinds of outcome are covered. A rectangle that is empty, absurdly large or wholly off the
// screen is dropped for the default placement, while one that can be shown is moved or cut to fit.
// "Empty" has left and right both at 300, hence no width.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileStoredPosition,
    ::testing::Values(
        StoredPositionCase{
            "Normal",
            {120, 80, 760, 560},
            [](const QRect&, int, const QRect&) { return QRect(120, 80, 640, 480); }},
        StoredPositionCase{"WholeIntRange",
                           {kIntMin, kIntMin, kIntMax, kIntMax},
                           [](const QRect&, int, const QRect& fallback) { return fallback; }},
        StoredPositionCase{"BeyondAnyScreen",
                           {0, 0, 2000000000, 2000000000},
                           [](const QRect&, int, const QRect& fallback) { return fallback; }},
        StoredPositionCase{"OffEveryScreen",
                           {-30000, -30000, -29000, -29500},
                           [](const QRect&, int, const QRect& fallback) { return fallback; }},
        StoredPositionCase{"Empty",
                           {300, 300, 300, 500},
                           [](const QRect&, int, const QRect& fallback) { return fallback; }},
        StoredPositionCase{"LargerThanTheScreen",
                           {0, 0, 3000, 2000},
                           [](const QRect& area, int title, const QRect&) {
                             // A window too large for the screen gets the whole work area. Only
                             // the top edge is moved down, by the height of the title bar, because
                             // the rectangle describes the client area and the title sits above
                             // it.
                             return area.adjusted(0, title, 0, 0);
                           }},
        StoredPositionCase{"TitleBarAboveTheScreen",
                           {100, -200, 700, 300},
                           [](const QRect& area, int title, const QRect&) {
                             // The size is kept, 700 - 100 = 600 by 300 + 200 = 500, and so is the
                             // left edge. Only the top moves, far enough down for the title bar to
                             // be reachable.
                             return QRect(100, area.top() + title, 600, 500);
                           }},
        StoredPositionCase{"PartlyOffTheRight",
                           {600, 100, 1000, 400},
                           [](const QRect& area, int, const QRect&) {
                             // QRect::right() is the last pixel inside, so the edge lies one
                             // further. On a work area 800 wide from 0 the left edge becomes 799 +
                             // 1 - 400 = 400. The case needs an area that ends at 1000 or before;
                             // on a wider one the stored window already fits.
                             return QRect(area.right() + 1 - 400, 100, 400, 300);
                           }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ViewerTest, ViewOptionsAreReadAtCreationAndWrittenAtTheEnd) {
  framework::CSettingsStore::SetRegistryKey(kRegistryKey, resources::kAppTitle);
  framework::CSettingsStore::WriteProfileInt(resources::settings::kCenterInWindow, 1);
  // The value 7 shows that any non-zero number counts as on. At the end the option is written back
  // as 0 because the command in between has switched to real size, while the untouched ones keep
  // their values.
  framework::CSettingsStore::WriteProfileInt(resources::settings::kScaleToFit, 7);
  ASSERT_TRUE(Start());
  EXPECT_TRUE(View()->m_bCenterInWindow);
  EXPECT_TRUE(View()->m_bScaleToFit);
  EXPECT_FALSE(View()->m_bResizeWithImage);
  Command(ID_VIEW_REAL_SIZE);
  app.reset();
  EXPECT_EQ(framework::CSettingsStore::GetProfileInt(resources::settings::kScaleToFit), 0);
  EXPECT_EQ(framework::CSettingsStore::GetProfileInt(resources::settings::kCenterInWindow), 1);
  EXPECT_EQ(framework::CSettingsStore::GetProfileInt(resources::settings::kResizeWithImage), 0);
}

// The viewer's settings under the names and with the defaults that earlier
// runs wrote and read: a user's settings file keeps working.
struct StoredIntCase {
  const char* key;
  framework::IntSetting setting;
  int fallback;
};
void PrintTo(const StoredIntCase& c, std::ostream* os) {
  *os << c.key;
}

class StoredIntSettings : public ViewerTest, public ::testing::WithParamInterface<StoredIntCase> {};

// The first read finds nothing stored and must give the default. The value 5 is then written
// through QSettings under the literal name, past the viewer's own constants, so a renamed constant
// would still return its default and fail.
TEST_P(StoredIntSettings, KeepTheirNamesAndDefaults) {
  framework::CSettingsStore::SetRegistryKey(kRegistryKey, resources::kAppTitle);
  EXPECT_EQ(framework::CSettingsStore::GetProfileInt(GetParam().setting), GetParam().fallback);
  QSettings().setValue(QString::fromUtf8(GetParam().key), 5);
  EXPECT_EQ(framework::CSettingsStore::GetProfileInt(GetParam().setting), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StoredIntSettings,
    ::testing::Values(
        StoredIntCase{"Settings/CmdShow", resources::settings::kCmdShow, -1},
        StoredIntCase{"Settings/ResizeWithImage", resources::settings::kResizeWithImage, 0},
        StoredIntCase{"Settings/CenterToPrevious", resources::settings::kCenterToPrevious, 0},
        StoredIntCase{"Settings/CenterInWindow", resources::settings::kCenterInWindow, 0},
        StoredIntCase{"Settings/ScaleToFit", resources::settings::kScaleToFit, 0},
        StoredIntCase{"Settings/CenterOnPage", resources::settings::kCenterOnPage, 0},
        StoredIntCase{"Settings/JpegQuality", resources::settings::kJpegQuality, 75}),
    [](const auto& p) {
      // GoogleTest allows only letters, digits and underscores in these names, so the part up to
      // the slash is cut off: "Settings/CmdShow" becomes "CmdShow".
      std::string name = p.param.key;
      return name.substr(name.find('/') + 1);
    });

// The same check for the values that are not integers. Each is written under its literal name and
// read through the viewer's constant; the bar state lives in a group of its own, "ControlBars".
TEST_F(ViewerTest, BinaryAndTextSettingsKeepTheirNames) {
  framework::CSettingsStore::SetRegistryKey(kRegistryKey, resources::kAppTitle);
  EXPECT_FALSE(framework::CSettingsStore::GetProfileBinary(resources::settings::kPosition));
  EXPECT_FALSE(framework::CSettingsStore::GetProfileBinary(resources::settings::kBarState));
  EXPECT_EQ(framework::CSettingsStore::GetProfileString(resources::settings::kSupportAddress),
            KESTROVA_SUPPORT_ADDRESS);
  QSettings().setValue("Settings/Position", QByteArray("abc"));
  QSettings().setValue("ControlBars/id", QByteArray("def"));
  QSettings().setValue("Settings/SupportAddress", QStringLiteral("help@example.org"));
  EXPECT_EQ(framework::CSettingsStore::GetProfileBinary(resources::settings::kPosition),
            QByteArray("abc"));
  EXPECT_EQ(framework::CSettingsStore::GetProfileBinary(resources::settings::kBarState),
            QByteArray("def"));
  EXPECT_EQ(framework::CSettingsStore::GetProfileString(resources::settings::kSupportAddress),
            "help@example.org");
}

// The filter-error box of the running viewer names the support address the
// settings store holds, and the built-in one where it holds none.
struct SupportAddressCase {
  const char* name;
  std::optional<std::string> stored;
  std::string shown;
};
void PrintTo(const SupportAddressCase& c, std::ostream* os) {
  *os << c.name;
}

class SupportAddress : public ViewerTest,
                       public ::testing::WithParamInterface<SupportAddressCase> {};

// The address is stored before the start, so the viewer meets it as the leftover of an earlier
// run. A case without a value writes nothing at all.
TEST_P(SupportAddress, TheFilterErrorBoxNamesIt) {
  framework::CSettingsStore::SetRegistryKey(kRegistryKey, resources::kAppTitle);
  if (GetParam().stored)
    framework::CSettingsStore::WriteProfileString("Settings", "SupportAddress", *GetParam().stored);
  const std::string path = dir.File("p.jpg");
  WritePicture(path, 64, 48);
  ASSERT_TRUE(Start({QString::fromStdString(path)}));
  // The stub filter returns -1, which makes the command fail and show its error box. The real
  // entry is put back before the assertions, so a failing check cannot leave the stub in place for
  // later tests.
  const FilterEntry library =
      SetFilterEntry([](unsigned char*, int, int, int, const FilterArguments&, int) { return -1; });
  Command(ID_INTENSITY_HEAVY);
  SetFilterEntry(library);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].caption, "Processing error");
  EXPECT_EQ(ui.boxes[0].text, ProcessingErrorText(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SupportAddress,
    ::testing::Values(SupportAddressCase{"none_stored", std::nullopt, KESTROVA_SUPPORT_ADDRESS},
                      SupportAddressCase{"empty_stored", "", KESTROVA_SUPPORT_ADDRESS},
                      SupportAddressCase{"stored", "help@example.org", "help@example.org"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Resizing the frame to the picture

class ResizeToImage : public ViewerResizingToImage {
 protected:
  // The viewport is measured and not the frame, because it is the picture area itself that has to
  // match the picture, without menu, status bar or borders.
  QSize Client() const { return View()->viewport()->size(); }
};

TEST_F(ResizeToImage, TheClientAreaTakesThePictureSize) {
  const std::string path = dir.File("p.jpg");
  WritePicture(path, 320, 200);
  // The outer corner is noted before the open. Without centring, the frame grows or shrinks from
  // that corner and must not move.
  const QPoint corner = Frame()->frameGeometry().topLeft();
  ASSERT_NE(app->OpenDocumentFile(path), nullptr);
  QApplication::processEvents();
  EXPECT_EQ(Client(), QSize(320, 200));
  EXPECT_EQ(Frame()->frameGeometry().topLeft(), corner);
  EXPECT_EQ(View()->GetTotalSize(), QSize(320, 200));
}

TEST_F(ResizeToImage, CentredOnThePreviousWindow) {
  View()->m_bCenterToPrevious = true;
  const std::string path = dir.File("p.jpg");
  const QSize before = Client();
  // The picture is larger than the old client area by even amounts, 40 and 20, so the frame can
  // grow by 20 and 10 on each side. An odd difference could shift the integer centre by a pixel.
  WritePicture(path, before.width() + 40, before.height() + 20);
  const QPoint centre = Frame()->frameGeometry().center();
  ASSERT_NE(app->OpenDocumentFile(path), nullptr);
  QApplication::processEvents();
  EXPECT_EQ(Client(), QSize(before.width() + 40, before.height() + 20));
  EXPECT_EQ(Frame()->frameGeometry().center(), centre);
}

// The picture is 300 pixels wider than the work area, so the frame cannot take its width. Left
// plus width is compared instead of right(), which is one less than the true edge.
TEST_F(ResizeToImage, KeptInsideTheWorkArea) {
  const QRect work = Frame()->screen()->availableGeometry();
  const std::string path = dir.File("big.jpg");
  WritePicture(path, work.width() + 300, 100);
  ASSERT_NE(app->OpenDocumentFile(path), nullptr);
  QApplication::processEvents();
  const QRect outer = Frame()->frameGeometry();
  EXPECT_EQ(outer.left(), 0);
  EXPECT_EQ(outer.left() + outer.width(), work.left() + work.width());
}

// A maximised window keeps its geometry, but the view must still take on the new picture's size as
// its scroll range.
TEST_F(ResizeToImage, AMaximisedFrameKeepsItsSize) {
  Frame()->showMaximized();
  QApplication::processEvents();
  const QRect before = Frame()->geometry();
  const std::string path = dir.File("p.jpg");
  WritePicture(path, 200, 100);
  ASSERT_NE(app->OpenDocumentFile(path), nullptr);
  QApplication::processEvents();
  EXPECT_EQ(Frame()->geometry(), before);
  EXPECT_EQ(View()->GetTotalSize(), QSize(200, 100));
}

TEST_F(ResizeToImage, FitModeStillGetsTheFullScrollRange) {
  View()->m_bScaleToFit = true;
  const std::string path = dir.File("p.jpg");
  WritePicture(path, 300, 150);
  ASSERT_NE(app->OpenDocumentFile(path), nullptr);
  EXPECT_EQ(View()->GetTotalSize(), QSize(300, 150));
}

// ---------------------------------------------------------------------------
// Dropped files, About box, splash

// Services that, like the real ones, let queued work run as the wait cursor
// goes up.
class EventPumpingServices : public framework::ScopedRecordingServices {
 public:
  // The base class records the call first, then queued events are handled, except user input. This
  // puts a pending drop in the middle of the command that raised the wait cursor, the moment the
  // two tests on drops below need.
  void BeginWaitCursor() override {
    ScopedRecordingServices::BeginWaitCursor();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
};

// Delivers a drop of these URLs as the window system delivers a finished drag.
void DropUrls(QWidget* target, const QList<QUrl>& urls) {
  // The data lives on the stack, so the event is delivered directly and not posted; it must not be
  // used after this function returns. The cast to QObject is needed because event() is public
  // there but protected in QWidget.
  QMimeData data;
  data.setUrls(urls);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  static_cast<QObject*>(target)->event(&drop);
}

void DropFiles(QWidget* target, const std::vector<std::string>& paths) {
  // The paths pass through UTF-8 strings here. A name that is not UTF-8 would be altered on the
  // way, so the test for such a name builds its own URL and calls DropUrls.
  QList<QUrl> urls;
  for (const auto& p : paths)
    urls << QUrl::fromLocalFile(QString::fromStdString(p));
  DropUrls(target, urls);
}

TEST_F(ViewerTest, DroppedFilesOpenInTurnAndTheLastStays) {
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    paths.push_back(dir.File("drop" + std::to_string(i) + ".jpg"));
    // The widths of 20, 21 and 22 tell the three files apart. The last one dropped must be the one
    // that stays, and the recent list must show them in reverse order.
    WritePicture(paths.back(), 20 + i, 20, static_cast<unsigned>(i));
  }
  ASSERT_TRUE(Start());
  EXPECT_TRUE(Frame()->acceptDrops());
  DropFiles(Frame(), paths);
  // The drop only queues the opens; they run when events are handled.
  QApplication::processEvents();
  EXPECT_EQ(Doc()->GetPathName(), paths[2]);
  EXPECT_EQ(Doc()->m_nWidth, 22);
  const auto& entries = app->GetRecentFileList()->Entries();
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[0], paths[2]);
  EXPECT_EQ(entries[1], paths[1]);
  EXPECT_EQ(entries[2], paths[0]);
}

TEST_F(ViewerTest, ADroppedFileWhoseNameIsNoUtf8Opens) {
  const std::string path = dir.File("\377\376bad.jpg");
  WritePicture(path, 28, 20);
  ASSERT_TRUE(Start());
  // As file managers send it: the name's bytes percent-encoded.
  DropUrls(Frame(),
           {QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"))});
  QApplication::processEvents();
  EXPECT_EQ(Doc()->GetPathName(), path);
  EXPECT_EQ(Doc()->m_nWidth, 28);
  EXPECT_TRUE(ui.open_failures.empty());
}

// A drop whose open is still queued when a filter run starts: the open never
// runs inside the run. It stops the run first, as Cancel does (the picture and
// the settings of before stay, so the save-changes question has nothing to
// ask), and then opens.
TEST_F(ViewerTest, FilesDroppedBeforeAFilterRunStopItFirst) {
  // The dropped file is deliberately unreadable. Its error box shows that the queued open has run,
  // and the first picture stays in place so that its state can be examined.
  const std::string first = dir.File("first.jpg"), broken = dir.File("broken.jpg");
  WritePicture(first, 64, 48);
  testing_support::WriteFileBytes(broken, {'n', 'o', 't', ' ', 'J', 'P', 'E', 'G'});
  ASSERT_TRUE(Start({QString::fromStdString(first)}));
  // These services take over only after the start, so the first picture is opened without queued
  // work running in between.
  EventPumpingServices pumping;
  pumping.answers = {framework::IDNO};  // a save-changes question, were there one
  DropFiles(Frame(), {broken});
  ASSERT_TRUE(Command(ID_INTENSITY_HEAVY));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !pumping.boxes.empty(); }, 5000));
  // Exactly one box means that no save-changes question was asked. A run that had finished, or
  // that had left the document modified, would have added one before the error.
  ASSERT_EQ(pumping.boxes.size(), 1u);
  EXPECT_EQ(pumping.boxes[0].text, "Error opening JPEG file");
  EXPECT_EQ(Doc()->GetPathName(), first);
  EXPECT_FALSE(Doc()->IsModified());
  // The working pixels must equal the source over all 64 * 48 * 3 = 9216 bytes, so the stopped run
  // has left no partly filtered rows behind.
  EXPECT_EQ(std::memcmp(Doc()->m_pWorkingBits.get(), Doc()->m_pSourceBits.get(), 64 * 48 * 3), 0);
  EXPECT_EQ(View()->m_fIntensity, kIntensityAverage);
  EXPECT_FALSE(View()->IsFilterRunning());
}

// The same while an open is under way: the dropped file is opened after it.
TEST_F(ViewerTest, FilesDroppedBeforeAnOpenAreOpenedAfterIt) {
  const std::string first = dir.File("first.jpg"), second = dir.File("second.jpg"),
                    dropped = dir.File("dropped.jpg");
  WritePicture(first, 64, 48);
  WritePicture(second, 50, 40, 2);
  WritePicture(dropped, 30, 20, 3);
  ASSERT_TRUE(Start({QString::fromStdString(first)}));
  EventPumpingServices pumping;
  DropFiles(Frame(), {dropped});
  ASSERT_NE(app->OpenDocumentFile(second), nullptr);
  // No events have been handled since the open returned, so these checks see the state just after
  // it. The three widths of 64, 50 and 30 show which file is in force, and the display header must
  // agree with the document.
  EXPECT_EQ(Doc()->GetPathName(), second);
  EXPECT_EQ(Doc()->m_nWidth, 50);
  EXPECT_EQ(View()->m_bmiDisplay.bmiHeader.biWidth, 50);

  // The queued open needs the event loop, so the test waits for the path to change, for five
  // seconds at most.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Doc()->GetPathName() == dropped; }, 5000));
  EXPECT_EQ(Doc()->GetPathName(), dropped);
  EXPECT_EQ(Doc()->m_nWidth, 30);
  const auto& entries = app->GetRecentFileList()->Entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0], dropped);
  EXPECT_EQ(entries[1], second);
}

TEST(AboutBox, ShowsTheSplashPictureWithOkAndNoCaption) {
  CAboutBox about;
  EXPECT_TRUE(about.windowFlags() & Qt::FramelessWindowHint);
  const QPixmap picture = about.ui()->picture->pixmap();
  EXPECT_EQ(picture.size(), QSize(499, 336));
  EXPECT_EQ(about.ui()->okButton->text(), "OK");
  EXPECT_TRUE(about.ui()->okButton->isDefault());
  // The button sits over the picture's lower right corner.
  const QRect button = about.ui()->okButton->geometry();
  // The button must lie in the lower right quarter of the 499 x 336 picture, so its corner is
  // beyond 249 and 168, and it must not stick out of the box.
  EXPECT_GT(button.left(), 499 / 2);
  EXPECT_GT(button.top(), 336 / 2);
  EXPECT_LE(button.right(), about.width());
  EXPECT_LE(button.bottom(), about.height());
  // Escape closes it.
  about.show();
  QTest::keyClick(&about, Qt::Key_Escape);
  EXPECT_FALSE(about.isVisible());
}

TEST(Splash, IsThePictureSizeCentredOnTheWorkArea) {
  CMySplashWnd splash;
  ASSERT_TRUE(splash.CreateSplash());
  EXPECT_EQ(splash.m_nBitmapID, 146u);
  EXPECT_TRUE(splash.m_bDropShadow);
  EXPECT_EQ(splash.size(), QSize(499, 336));
  EXPECT_EQ(splash.m_bitmap.depth() >= 24, true);
  const QRect work = QApplication::primaryScreen()->availableGeometry();
  // One pixel of difference is allowed, because halving odd sizes rounds the centres.
  EXPECT_LE(std::abs(splash.geometry().center().x() - work.center().x()), 1);
  EXPECT_LE(std::abs(splash.geometry().center().y() - work.center().y()), 1);
  EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
  // The splash accepts a close only after this flag has been set, as the next test shows. Setting
  // it first is what lets the test take the window down.
  splash.m_bCloseRequested = true;
  splash.close();
}

TEST(Splash, RefusesACloseFromTheUser) {
  CMySplashWnd splash;
  ASSERT_TRUE(splash.CreateSplash());
  EXPECT_FALSE(splash.close());  // Alt+F4 and the like
  EXPECT_TRUE(splash.isVisible());
  // The close event is also sent directly, to show that the refusal lies in the event itself and
  // not merely in the result of close().
  QCloseEvent event;
  QApplication::sendEvent(&splash, &event);
  EXPECT_FALSE(event.isAccepted());
  splash.m_bCloseRequested = true;
  EXPECT_TRUE(splash.close());
  EXPECT_FALSE(splash.isVisible());
}

TEST(Splash, FollowsTheMouseWhenDragged) {
  CMySplashWnd splash;
  ASSERT_TRUE(splash.CreateSplash());
  const QPoint start = splash.pos();
  QTest::mousePress(&splash, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  // The move event is built by hand with the left button in the set of buttons held, which is what
  // marks it as a drag. From (10, 10) to (60, 40) the window has to move by 50 and 30.
  QMouseEvent move(QEvent::MouseMove, QPointF(60, 40), splash.mapToGlobal(QPointF(60, 40)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&splash, &move);
  QTest::mouseRelease(&splash, Qt::LeftButton, Qt::NoModifier, QPoint(60, 40));
  EXPECT_EQ(splash.pos(), start + QPoint(50, 30));
  splash.m_bCloseRequested = true;
  splash.close();
}

// Hide takes the splash down and passes the activation to the main window. The holder has no
// window after that, so a second call returns false.
TEST(Splash, HideHandsOverOnceAndTheSecondDoesNothing) {
  QWidget main_window;
  main_window.show();
  CSplashScreen screen;
  ASSERT_TRUE(screen.Show([] { return std::make_unique<CMySplashWnd>(); }));
  CSplashWnd* window = screen.GetWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(screen.Hide(&main_window));
  EXPECT_EQ(screen.GetWindow(), nullptr);
  EXPECT_FALSE(screen.Hide(&main_window));
  EXPECT_TRUE(QTest::qWaitForWindowActive(&main_window));
}

TEST(Splash, TheHolderTakesItDownOnEveryWayOut) {
  QPointer<CSplashWnd> window;
  {
    CSplashScreen screen;
    ASSERT_TRUE(screen.Show([] { return std::make_unique<CMySplashWnd>(); }));
    // QPointer becomes null by itself when the object is deleted. It can therefore be checked
    // after the block, where an ordinary pointer would dangle.
    window = screen.GetWindow();
    ASSERT_TRUE(window);
  }
  EXPECT_FALSE(window);  // deleted with the holder
}

// The factory returns no window. Show still reports success, so that a missing splash does not
// stop the start-up, and the first Hide succeeds although there is nothing to take down.
TEST(Splash, AWindowThatCannotBeCreatedLeavesTheStartUpGoing) {
  CSplashScreen screen;
  EXPECT_TRUE(screen.Show([] { return std::unique_ptr<CSplashWnd>(); }));
  EXPECT_EQ(screen.GetWindow(), nullptr);
  EXPECT_TRUE(screen.Hide());
}

TEST(Splash, WaitKeepsTheSplashPaintedAndResponsive) {
  CMySplashWnd splash;
  ASSERT_TRUE(splash.CreateSplash());
  int ticks = 0;
  QTimer timer;
  // The timer can count only while events are handled. In 300 milliseconds about 30 ticks of 10
  // fit; asking for more than 5 leaves room for a slow machine but still fails for a wait that
  // simply sleeps.
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  QElapsedTimer clock;
  clock.start();
  WaitProcessingEvents(300);
  EXPECT_GE(clock.elapsed(), 300);
  EXPECT_GT(ticks, 5);  // events were handled during the wait
  splash.m_bCloseRequested = true;
  splash.close();
}

}  // namespace

namespace {

// The boxes are built but never shown, so the flags can be checked without a user. One number
// carries both the button set and the icon, joined by a bitwise or, and a type without an icon
// flag must give no icon.
TEST(MessageBoxes, TypeFlagsGiveButtonsIconAndCaption) {
  struct Case {
    unsigned type;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon;
  };
  const std::vector<Case> cases = {
      {framework::MB_OK, QMessageBox::Ok, QMessageBox::NoIcon},
      {framework::MB_OK | framework::MB_ICONERROR, QMessageBox::Ok, QMessageBox::Critical},
      {framework::MB_YESNOCANCEL | framework::MB_ICONEXCLAMATION,
       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Warning},
  };
  for (const Case& c : cases) {
    const auto box = framework::MakeMessageBox("Text", resources::kAppTitle, c.type, nullptr);
    EXPECT_EQ(box->windowTitle(), "Kestrova/App");
    EXPECT_EQ(box->text(), "Text");
    EXPECT_EQ(box->standardButtons(), c.buttons) << c.type;
    EXPECT_EQ(box->icon(), c.icon) << c.type;
  }
  // The way back is checked as well: the button pressed in Qt's box is turned into the framework's
  // answer code, which the save-changes question depends on.
  EXPECT_EQ(framework::MessageBoxResult(QMessageBox::Yes), framework::IDYES);
  EXPECT_EQ(framework::MessageBoxResult(QMessageBox::No), framework::IDNO);
  EXPECT_EQ(framework::MessageBoxResult(QMessageBox::Cancel), framework::IDCANCEL);
  EXPECT_EQ(framework::MessageBoxResult(QMessageBox::Ok), framework::IDOK);
}

// The flag names the default button by position, counted through Yes, No, Cancel. With no flag the
// first is taken, and a position the box does not have falls back to the button there is, so that
// Enter does something.
TEST(MessageBoxes, DefaultButtonFromTheTypeFlags) {
  struct Case {
    unsigned type;
    QMessageBox::StandardButton expected;
  };
  const std::vector<Case> cases = {
      {framework::MB_OK, QMessageBox::Ok},
      {framework::MB_YESNOCANCEL, QMessageBox::Yes},
      {framework::MB_YESNOCANCEL | framework::MB_DEFBUTTON2, QMessageBox::No},
      {framework::MB_YESNOCANCEL | framework::MB_DEFBUTTON3, QMessageBox::Cancel},
      {framework::MB_OK | framework::MB_DEFBUTTON3, QMessageBox::Ok},  // no third button
  };
  for (const Case& c : cases) {
    const auto box = framework::MakeMessageBox("Text", "Caption", c.type, nullptr);
    ASSERT_NE(box->defaultButton(), nullptr) << c.type;
    EXPECT_EQ(box->standardButton(box->defaultButton()), c.expected) << c.type;
  }
}

TEST(MessageBoxes, DetailsGoBelowTheTextAndTheCaptionFits) {
  const std::string caption = "Kestrova/App";
  const auto box = framework::MakeMessageBox("Error opening JPEG file", caption, framework::MB_OK,
                                             nullptr, "broken.jpg: Bad data");
  EXPECT_EQ(box->text(), "Error opening JPEG file");
  EXPECT_EQ(box->informativeText(), "broken.jpg: Bad data");
  // The layout is computed without showing the box, so that its width can be measured. It must
  // exceed the caption's own text width by more than 150 pixels.
  box->adjustSize();
  // A plain box with this text is about 180 pixels wide, and its title bar
  // needs more than the caption's own width.
  EXPECT_GT(box->width(),
            box->fontMetrics().horizontalAdvance(QString::fromStdString(caption)) + 150);
  const auto plain = framework::MakeMessageBox("Text", caption, framework::MB_OK, nullptr);
  EXPECT_TRUE(plain->informativeText().isEmpty());
}

}  // namespace
