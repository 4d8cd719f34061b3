// The framework's file dialog running for real: what a derived dialog hears
// while the user moves through folders and files, and what it returns.
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/core/services.h"
#include "framework/qt/file_dialog.h"
#include "framework/qt/settings_store.h"

namespace {

using framework::CDN_FOLDERCHANGE;
using framework::CDN_SELCHANGE;

// Runs the framework's file dialog on its Qt widget and records what a derived dialog is told as
// the user moves about. Each test fills a temporary folder, stores it as the last folder, arms a
// zero-delay timer and then calls DoModal; the timer's callback drives the list view from inside
// the modal loop. The overridden hooks append a code and a path to one ordered list, which is
// compared after the dialog has closed.
class ListeningDialog : public framework::CFileDialog {
 public:
  explicit ListeningDialog(const std::string& folder)
      : CFileDialog(true, "jpg", nullptr, framework::OFN_FILEMUSTEXIST,
                    "JPEG Files (*.jpg)|*.jpg|All Files (*.*)|*.*||", nullptr) {
    m_strInitialDir = folder;
  }
  std::vector<std::pair<int, std::string>> heard;

 protected:
  // The path is fetched during the notification, so an entry keeps what the dialog reported at
  // that moment, not the final choice.
  void OnFileNameChange() override { heard.emplace_back(CDN_SELCHANGE, GetPathName()); }
  void OnFolderChange() override { heard.emplace_back(CDN_FOLDERCHANGE, GetPathName()); }
};

// The index of `name` in the dialog's file list once the list has it.
QModelIndex ItemNamed(QListView* list, const QString& name) {
  QModelIndex found;
  // Qt's file system model fills in the background, so rows can appear some time after a folder is
  // opened. qWaitFor keeps events running and repeats the scan until the name turns up or five
  // seconds pass.
  const bool listed = QTest::qWaitFor(
      [&] {
        // Read afresh on each scan, because entering a folder gives the list a new root.
        const QModelIndex root = list->rootIndex();
        for (int row = 0; row < list->model()->rowCount(root); ++row) {
          const QModelIndex item = list->model()->index(row, 0, root);
          if (item.data().toString() == name) {
            found = item;
            return true;
          }
        }
        return false;
      },
      5000);
  // An invalid index tells the caller that the name never appeared.
  return listed ? found : QModelIndex();
}

// Should a step below fail, the dialog still closes.
void CloseOnFailure(QFileDialog* dialog) {
  // A failed ASSERT in a timer callback leaves only that callback, and DoModal would go on
  // blocking; the rejection ends it after ten seconds. With the dialog as context object, the
  // timer does nothing once the dialog is destroyed.
  QTimer::singleShot(10000, dialog, [dialog] { static_cast<QDialog*>(dialog)->reject(); });
}

void MakeFile(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
}

TEST(FileDialogNotifications, FolderChangesAndSelectionsReachTheDialogWithTheSelectedPath) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("album")));
  const QString inner = dir.filePath(QStringLiteral("album/a.jpg"));
  MakeFile(inner);
  MakeFile(dir.filePath(QStringLiteral("b.jpg")));
  framework::CSettingsStore::WriteProfileString(framework::settings::kLastFolder,
                                                dir.path().toStdString());

  ListeningDialog dialog(dir.path().toStdString());
  std::vector<std::pair<int, std::string>> before_folder;
  QTimer::singleShot(0, [&] {
    auto* qt_dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(qt_dialog, nullptr);
    CloseOnFailure(qt_dialog);
    auto* list = qt_dialog->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    // Into the folder as a double click goes, then onto the file in it.
    const QModelIndex album = ItemNamed(list, QStringLiteral("album"));
    ASSERT_TRUE(album.isValid());
    list->setCurrentIndex(album);
    before_folder = dialog.heard;
    emit list->activated(album);
    const QModelIndex file = ItemNamed(list, QStringLiteral("a.jpg"));
    ASSERT_TRUE(file.isValid());
    list->setCurrentIndex(file);
    static_cast<QDialog*>(qt_dialog)->accept();
  });
  ASSERT_EQ(dialog.DoModal(), framework::IDOK);
  EXPECT_EQ(dialog.GetPathName(), inner.toStdString());

  ASSERT_FALSE(before_folder.empty());
  EXPECT_EQ(before_folder.back(),
            std::make_pair(CDN_SELCHANGE, dir.filePath(QStringLiteral("album")).toStdString()));
  // Entering the folder: the folder change, then the emptied selection; the
  // file chosen last.
  const auto& heard = dialog.heard;
  std::size_t folder = 0;
  while (folder < heard.size() && heard[folder].first != CDN_FOLDERCHANGE)
    ++folder;
  ASSERT_LT(folder + 2, heard.size());
  EXPECT_EQ(heard[folder + 1], std::make_pair(CDN_SELCHANGE, std::string()));
  EXPECT_EQ(heard.back(), std::make_pair(CDN_SELCHANGE, inner.toStdString()));
}

TEST(FileDialogNotifications, CancelLeavesNoPathBehind) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  MakeFile(dir.filePath(QStringLiteral("b.jpg")));
  framework::CSettingsStore::WriteProfileString(framework::settings::kLastFolder,
                                                dir.path().toStdString());
  ListeningDialog dialog(dir.path().toStdString());
  QTimer::singleShot(0, [&] {
    auto* qt_dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(qt_dialog, nullptr);
    CloseOnFailure(qt_dialog);
    auto* list = qt_dialog->findChild<QListView*>(QStringLiteral("listView"));
    list->setCurrentIndex(ItemNamed(list, QStringLiteral("b.jpg")));
    qt_dialog->reject();
  });
  EXPECT_EQ(dialog.DoModal(), framework::IDCANCEL);
  ASSERT_FALSE(dialog.heard.empty());
  EXPECT_EQ(dialog.heard.back(),
            std::make_pair(CDN_SELCHANGE, dir.filePath(QStringLiteral("b.jpg")).toStdString()));
  EXPECT_EQ(dialog.GetPathName(), "");
}

// Qt lists no entry whose name is no UTF-8 and cannot enter such a folder: a
// document there opens the dialog at the nearest folder above it, which it
// can show.
// Removes a folder whose name Qt cannot list, which QTemporaryDir would leave
// behind.
struct RemovedAtEnd {
  std::string path;
  ~RemovedAtEnd() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

TEST(FileDialogNotifications, AFolderWhoseNameIsNoUtf8OpensTheDialogAboveIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string bad = dir.path().toStdString() + "/bad\377dir";
  const RemovedAtEnd removed{bad};
  ASSERT_TRUE(std::filesystem::create_directories(bad + "/inner"));
  MakeFile(dir.filePath(QStringLiteral("b.jpg")));
  ListeningDialog dialog(bad + "/inner");
  QString opened;
  bool listed = false;
  QTimer::singleShot(0, [&] {
    auto* qt_dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(qt_dialog, nullptr);
    CloseOnFailure(qt_dialog);
    opened = qt_dialog->directory().absolutePath();
    auto* list = qt_dialog->findChild<QListView*>(QStringLiteral("listView"));
    listed = ItemNamed(list, QStringLiteral("b.jpg")).isValid();
    qt_dialog->reject();
  });
  EXPECT_EQ(dialog.DoModal(), framework::IDCANCEL);
  EXPECT_EQ(opened.toStdString(), dir.path().toStdString());
  EXPECT_TRUE(listed);
}

}  // namespace
