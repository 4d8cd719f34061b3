// Painting a 24-megapixel picture (6000 x 4000) in the viewer: one frame in
// fit mode and one scroll step at real size, through the view as the window
// system asks for it (offscreen platform, raster backing store), and the
// stretching copy on its own. Qt's own scaled drawImage of the same picture
// runs in the same process as the peer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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

void BM_ViewRealSizeScrollStep(benchmark::State& state) {
  CLumivexView& view = View();
  view.OnViewRealSize();
  QApplication::processEvents();
  QScrollBar* bar = view.verticalScrollBar();
  int step = 40;
  for (auto _ : state) {
    if (bar->value() + step > bar->maximum() || bar->value() + step < 0)
      step = -step;
    bar->setValue(bar->value() + step);
    // The scroll moves the pixels already there; the strip it uncovers is
    // painted now.
    view.viewport()->repaint();
  }
}
BENCHMARK(BM_ViewRealSizeScrollStep)->Unit(benchmark::kMillisecond);

void BM_ViewRealSizeFullFrame(benchmark::State& state) {
  CLumivexView& view = View();
  view.OnViewRealSize();
  for (auto _ : state)
    view.viewport()->repaint();
}
BENCHMARK(BM_ViewRealSizeFullFrame)->Unit(benchmark::kMillisecond);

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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
