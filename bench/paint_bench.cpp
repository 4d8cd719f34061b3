// Painting a 24-megapixel picture (6000 x 4000) in the viewer: one frame in
// fit mode and one scroll step at real size, through the view as the window
// system asks for it (offscreen platform, raster backing store), and the
// stretching copy on its own. Qt's own scaled drawImage of the same picture
// runs in the same process as the peer. Then, at 12.5 %, fit, 100 % and
// 800 %, what judging a filter repaints: a zoom step, a toggle to the
// original, a drag of the split line, a scroll step.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include "document/LumivexDoc.h"
#include "framework/qt/dib.h"
#include "shell/LumivexView.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr int kClientWidth = 1600, kClientHeight = 1000;

// A document holding a 6000 x 4000 picture in the padded layout, as after an
// open.
CLumivexDoc& Document() {
  static CLumivexDoc* doc = [] {
    auto* d = new CLumivexDoc;
    const std::size_t bytes = static_cast<std::size_t>(kWidth) * 3 * kHeight;
    d->m_pWorkingBits = std::make_unique_for_overwrite<unsigned char[]>(bytes);
    d->m_pSourceBits = std::make_unique_for_overwrite<unsigned char[]>(bytes);
    unsigned state = 12345;
    for (std::size_t i = 0; i < bytes; ++i) {
      state = state * 1103515245u + 12345u;
      d->m_pWorkingBits[i] = static_cast<unsigned char>((i / 3 % kWidth) / 24 + (state >> 27));
    }
    std::memcpy(d->m_pSourceBits.get(), d->m_pWorkingBits.get(), bytes);
    d->m_nWidth = kWidth;
    d->m_nHeight = kHeight;
    d->m_nChannels = 3;
    return d;
  }();
  return *doc;
}

CLumivexView& View() {
  static CLumivexView* view = [] {
    auto* v = new CLumivexView;
    v->SetDocument(&Document());
    v->resize(kClientWidth, kClientHeight);
    v->show();
    v->OnInitialUpdate();
    QApplication::processEvents();
    return v;
  }();
  return *view;
}

void BM_ViewFitFrame(benchmark::State& state) {
  CLumivexView& view = View();
  view.OnViewFit();
  for (auto _ : state)
    view.viewport()->repaint();
  state.counters["client_MP"] = kClientWidth * kClientHeight / 1e6;
}
BENCHMARK(BM_ViewFitFrame)->Unit(benchmark::kMillisecond);

// One step of the vertical scroll bar, painted as the window system paints
// it: the scroll moves the pixels already in the backing store, and the
// next paint draws the strip it uncovered and the scroll bar itself. (A
// repaint of the whole client area on top of that, as this measured once,
// costs a full frame more.)
void ScrollStep(benchmark::State& state, CLumivexView& view) {
  QApplication::processEvents();
  QScrollBar* bar = view.verticalScrollBar();
  int step = 40;
  for (auto _ : state) {
    if (bar->value() + step > bar->maximum() || bar->value() + step < 0)
      step = -step;
    bar->setValue(bar->value() + step);
    QApplication::processEvents();
  }
}

void BM_ViewRealSizeScrollStep(benchmark::State& state) {
  CLumivexView& view = View();
  view.OnViewRealSize();
  ScrollStep(state, view);
}
BENCHMARK(BM_ViewRealSizeScrollStep)->Unit(benchmark::kMillisecond);

// The scroll step's share that is the scroll bar's own painting (the
// platform's style), without the picture.
void BM_ScrollBarRepaint(benchmark::State& state) {
  CLumivexView& view = View();
  view.OnViewRealSize();
  QApplication::processEvents();
  for (auto _ : state)
    view.verticalScrollBar()->repaint();
}
BENCHMARK(BM_ScrollBarRepaint)->Unit(benchmark::kMillisecond);

void BM_ViewRealSizeFullFrame(benchmark::State& state) {
  CLumivexView& view = View();
  view.OnViewRealSize();
  for (auto _ : state)
    view.viewport()->repaint();
}
BENCHMARK(BM_ViewRealSizeFullFrame)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Judging a filter: each repaint at each zoom.

struct Level {
  const char* name;
  int steps;  // zoom steps from real size (negative: out); fit when `fit`
  bool fit;
};

constexpr Level kLevels[] = {
    {"12.5%", -6, false}, {"fit", 0, true}, {"100%", 0, false}, {"800%", 5, false}};

// Puts the view at `level`, the part shown in the middle of the picture.
void SetLevel(CLumivexView& view, const Level& level) {
  view.m_bShowOriginal = false;
  view.m_bSplitView = false;
  view.m_bDifferenceView = false;
  if (level.fit) {
    view.OnViewFit();
  } else {
    view.OnViewRealSize();
    for (int i = 0; i < level.steps; ++i)
      view.OnViewZoomIn();
    for (int i = 0; i > level.steps; --i)
      view.OnViewZoomOut();
    QScrollBar* h = view.horizontalScrollBar();
    QScrollBar* v = view.verticalScrollBar();
    h->setValue(h->maximum() / 2);
    v->setValue(v->maximum() / 2);
  }
  view.viewport()->repaint();
  QApplication::processEvents();
}

// A zoom step in about the window's centre, painted; the level is put back
// between steps, untimed.
void BM_ZoomStep(benchmark::State& state, Level level) {
  CLumivexView& view = View();
  SetLevel(view, level);
  for (auto _ : state) {
    view.OnViewZoomIn();
    view.viewport()->repaint();
    state.PauseTiming();
    SetLevel(view, level);
    state.ResumeTiming();
  }
}

// Space pressed or let go: the source picture, then the working one.
void BM_ToggleOriginal(benchmark::State& state, Level level) {
  CLumivexView& view = View();
  SetLevel(view, level);
  for (auto _ : state) {
    view.OnViewOriginal();
    view.viewport()->repaint();
  }
}

// The split line dragged by 8 pixels back and forth.
void BM_SplitDrag(benchmark::State& state, Level level) {
  CLumivexView& view = View();
  SetLevel(view, level);
  view.OnViewSplit();
  int step = 5;  // per mille: 8 pixels of 1600
  for (auto _ : state) {
    if (view.m_nSplitPerMille + step > 700 || view.m_nSplitPerMille + step < 300)
      step = -step;
    view.m_nSplitPerMille += step;
    view.viewport()->repaint();
  }
  view.OnViewSplit();
}

// The difference view's full frame.
void BM_DifferenceFrame(benchmark::State& state, Level level) {
  CLumivexView& view = View();
  SetLevel(view, level);
  view.OnViewDifference();
  for (auto _ : state)
    view.viewport()->repaint();
  view.OnViewDifference();
}

void BM_ZoomedScrollStep(benchmark::State& state, Level level) {
  CLumivexView& view = View();
  SetLevel(view, level);
  ScrollStep(state, view);
}

void RegisterJudgingBenchmarks() {
  for (const Level& level : kLevels) {
    const std::string at = std::string("/") + level.name;
    benchmark::RegisterBenchmark(("BM_ZoomStep" + at).c_str(), BM_ZoomStep, level)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_ToggleOriginal" + at).c_str(), BM_ToggleOriginal, level)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_SplitDrag" + at).c_str(), BM_SplitDrag, level)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_DifferenceFrame" + at).c_str(), BM_DifferenceFrame, level)
        ->Unit(benchmark::kMillisecond);
    // Fitted or at 12.5 % the whole picture is in the window: nothing to
    // scroll.
    if (!level.fit && level.steps >= 0)
      benchmark::RegisterBenchmark(("BM_ScrollStep" + at).c_str(), BM_ZoomedScrollStep, level)
          ->Unit(benchmark::kMillisecond);
  }
}

// The stretching copy alone, into a client-sized picture.
void BM_StretchFit(benchmark::State& state) {
  CLumivexView& view = View();
  QImage target(kClientWidth, kClientHeight, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter p(&target);
    framework::CDC dc;
    dc.painter = &p;
    dc.deviceClip = target.rect();
    framework::StretchDIBits(dc, 0, 0, 1500, 1000, 0, 0, kWidth, kHeight, view.m_pDisplayBits,
                             view.m_bmiDisplay);
  }
}
BENCHMARK(BM_StretchFit)->Unit(benchmark::kMillisecond);

// Peer: Qt's scaled drawImage of the same bitmap, nearest neighbour.
void BM_QtDrawImageFit(benchmark::State& state) {
  CLumivexView& view = View();
  const QImage source(view.m_pDisplayBits, kWidth, kHeight, kWidth * 3, QImage::Format_BGR888);
  QImage target(kClientWidth, kClientHeight, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter p(&target);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QRect(0, 0, 1500, 1000), source, source.rect());
  }
}
BENCHMARK(BM_QtDrawImageFit)->Unit(benchmark::kMillisecond);

// The display copy rebuilt after an open: allocation, zero fill and copy.
void BM_InitialUpdate(benchmark::State& state) {
  CLumivexView& view = View();
  for (auto _ : state)
    view.OnInitialUpdate();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kWidth) * 3 * kHeight);
}
BENCHMARK(BM_InitialUpdate)->Unit(benchmark::kMillisecond);

// The display copy refreshed after a filter pass.
void BM_RefreshDisplay(benchmark::State& state) {
  CLumivexView& view = View();
  for (auto _ : state) {
    view.RefreshDisplay();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_RefreshDisplay)->Unit(benchmark::kMillisecond);

// Opening a 24-megapixel JPEG and showing it: decode into the document,
// rebuild the display copy, paint one fitted frame.
void BM_OpenAndShow(benchmark::State& state) {
  static const std::string path = [] {
    const std::string p = "/tmp/kestrova_paint_bench_24mp.jpg";
    CLumivexDoc& doc = Document();
    doc.m_pWorkingBits[0] ^= 1;  // any content will do; the document writes it
    doc.OnSaveDocument(p);
    return p;
  }();
  CLumivexDoc doc;
  CLumivexView view;
  view.SetDocument(&doc);
  view.resize(kClientWidth, kClientHeight);
  view.show();
  view.OnViewFit();
  for (auto _ : state) {
    if (!doc.OnOpenDocument(path))
      state.SkipWithError("open failed");
    view.OnInitialUpdate();
    view.viewport()->repaint();
  }
}
BENCHMARK(BM_OpenAndShow)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr)
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  RegisterJudgingBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
