// Folder browsing: listing and sorting a folder of 10,000 pictures, expanding
// a folder of 1,000 subfolders in the picker's tree (each one searched for
// pictures), and Next Image on 24-megapixel JPEG files after a pause on the
// current one (the next picture decoded in the background meanwhile) against
// the same step with nothing decoded ahead, in the running viewer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include "browse/FolderImageList.h"
#include "browse/widgets/FolderTreeWidget.h"
#include "document/LumivexDoc.h"
#include "framework/qt/frame_wnd.h"
#include "resources/command_table.h"
#include "shell/LumivexApp.h"
#include "shell/LumivexView.h"
#include "tests/support/recording_services.h"

namespace {

namespace fs = std::filesystem;

// A folder under the temporary directory, made once per run.
fs::path BenchFolder(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("kestrova-bench-" + name);
  return dir;
}

// ---------------------------------------------------------------------------
// Listing and sorting.

class ListOnly : public CFolderImageList {
 protected:
  bool OpenImageFile(const std::string&) override { return true; }
};

void BM_ListAndSort10000(benchmark::State& state) {
  const fs::path dir = BenchFolder("list10000");
  if (!fs::exists(dir / "IMG_09999.jpg")) {
    fs::create_directories(dir);
    // Names in no particular order on disk, letter case mixed.
    for (int i = 0; i < 10000; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%s_%05d.%s", i % 3 == 0 ? "img" : "IMG", (i * 7919) % 10000,
                    i % 5 == 0 ? "JPG" : "jpg");
      std::ofstream(dir / name);
    }
    std::ofstream(dir / "IMG_09999.jpg");
  }
  ListOnly list;
  for (auto _ : state) {
    list.OpenFolder(dir.string());
    benchmark::DoNotOptimize(list.m_fileNames.data());
  }
  state.counters["files"] = static_cast<double>(list.m_fileNames.size());
}
BENCHMARK(BM_ListAndSort10000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Expanding 1,000 subfolders in the picker's tree.

void BM_PickerExpand1000Subfolders(benchmark::State& state) {
  const fs::path dir = BenchFolder("tree1000");
  if (!fs::exists(dir / "folder_0999")) {
    for (int i = 0; i < 1000; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "folder_%04d", i);
      fs::create_directories(dir / name / "sub");
      // A third hold a picture, the rest other files only.
      for (int f = 0; f < 20; ++f)
        std::ofstream(dir / name / (std::string("note").append(std::to_string(f)).append(".txt")));
      if (i % 3 == 0)
        std::ofstream(dir / name / "photo.jpg");
    }
  }
  CFolderTreeWidget tree;
  CFolderTreeCtrl logic;
  std::string path;
  logic.Attach(&tree, &path);
  logic.m_strFilter = resources::kFolderPattern;
  tree.SetFolderLogic(&logic);
  tree.resize(400, 600);
  tree.show();
  tree.SetPlaces(resources::kComputerItem, {{"Bench", dir.string()}});
  QTreeWidgetItem* place = tree.topLevelItem(0)->child(0);
  for (auto _ : state) {
    tree.CollapseReset(place);
    tree.expandItem(place);  // reads the folders, searches each one, marks
    tree.viewport()->repaint();
  }
  state.counters["children"] = place->childCount();
  state.counters["marked"] = static_cast<double>(logic.m_markedItems.size());
  tree.SetFolderLogic(nullptr);
}
BENCHMARK(BM_PickerExpand1000Subfolders)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Next Image on 24-megapixel pictures.

constexpr int kWidth = 6000, kHeight = 4000;

// Three 6000 x 4000 JPEG files: a gradient with noise, as a camera's.
fs::path LargePictures() {
  const fs::path dir = BenchFolder("next24mp");
  if (fs::exists(dir / "p2.jpg"))
    return dir;
  fs::create_directories(dir);
  CLumivexDoc doc;
  const std::size_t bytes = static_cast<std::size_t>(kWidth) * 3 * kHeight;
  unsigned state = 1;
  for (int p = 0; p < 3; ++p) {
    doc.DeleteContents();
    doc.m_pWorkingBits = std::make_unique_for_overwrite<unsigned char[]>(bytes);
    doc.m_pSourceBits = std::make_unique_for_overwrite<unsigned char[]>(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
      state = state * 1103515245u + 12345u;
      const std::size_t x = i / 3 % kWidth, y = i / 3 / kWidth;
      doc.m_pWorkingBits[i] = static_cast<unsigned char>(
          (x / 24 + y / 16 + p * 40 + (i % 3) * 50 + (state >> 28)) & 0xFF);
    }
    doc.m_nWidth = kWidth;
    doc.m_nHeight = kHeight;
    doc.m_nChannels = 3;
    doc.OnSaveDocument(
        (dir / (std::string(1, 'p').append(std::to_string(p)).append(".jpg"))).string());
  }
  return dir;
}

struct Viewer {
  framework::RecordingServices services;
  framework::CScopedServices installed{&services};
  CLumivexApp app{QStringList{"kestrova-app", kNoSplashWaitSwitch}};
  Viewer() { app.InitInstance(); }
  CLumivexView* View() const { return static_cast<CLumivexView*>(app.m_pMainWnd->GetActiveView()); }
};

Viewer& TheViewer() {
  static Viewer* viewer = new Viewer;
  return *viewer;
}

// Opens the folder (its first picture; the second starts decoding in the
// background), pauses on it, then times Next until the view has painted the
// second picture.
void NextImage(benchmark::State& state, bool ahead) {
  const fs::path dir = LargePictures();
  CLumivexView* view = TheViewer().View();
  for (auto _ : state) {
    state.PauseTiming();
    view->OpenFolder(dir.string());
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (!ahead)
      view->m_prefetch.Cancel();
    state.ResumeTiming();
    view->OnNextImage();
    view->viewport()->repaint();
  }
  if (view->m_nCurrentImage != 1 || view->GetDocument()->m_nWidth != kWidth)
    state.SkipWithError("Next did not show the second picture");
  state.counters["taken_ahead"] = view->m_prefetch.GetStats().taken;
}

void BM_Next24MP_DecodedAhead(benchmark::State& state) {
  NextImage(state, true);
}
void BM_Next24MP_Cold(benchmark::State& state) {
  NextImage(state, false);
}
BENCHMARK(BM_Next24MP_Cold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Next24MP_DecodedAhead)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // The viewer's settings go to a folder of the run's own.
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
