// The Open dialog's preview of a 24-megapixel JPEG without a thumbnail: what
// one selection costs (parameters, the one-eighth decode, the picture drawn in
// the box) against decoding the same file whole, and the thumbnail path on
// the corpus's 33-megapixel file.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileDialog>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"

#include "document/LumivexDoc.h"
#include "document/ijl.h"
#include "shell/FileDialogEx.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// A 6000 x 4000 photograph without a thumbnail: a Kodak picture enlarged
// bilinearly with a little noise on it, written at quality 90.
std::string Photo24MP() {
  const fs::path path = fs::temp_directory_path() / "kestrova-bench" / "photo24mp.jpg";
  if (fs::exists(path))
    return path.string();
  fs::create_directories(path.parent_path());
  int w = 0, h = 0, n = 0;
  const std::string source = std::string(KESTROVA_TESTDATA) + "/kodak/kodim05.png";
  std::unique_ptr<unsigned char, void (*)(void*)> rgb(stbi_load(source.c_str(), &w, &h, &n, 3),
                                                      stbi_image_free);
  if (!rgb)
    return {};
  CLumivexDoc doc;
  const std::size_t stride = static_cast<std::size_t>(PaddedStride(kWidth, 3));
  doc.m_pWorkingBits = std::make_unique_for_overwrite<unsigned char[]>(stride * kHeight);
  doc.m_pSourceBits = std::make_unique_for_overwrite<unsigned char[]>(stride * kHeight);
  unsigned state = 7;
  for (int y = 0; y < kHeight; ++y) {
    const double sy = (y + 0.5) * h / kHeight - 0.5;
    const int y0 = std::clamp(static_cast<int>(std::floor(sy)), 0, h - 1);
    const int y1 = std::min(y0 + 1, h - 1);
    const double fy = std::clamp(sy - y0, 0.0, 1.0);
    unsigned char* out = doc.m_pWorkingBits.get() + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < kWidth; ++x) {
      const double sx = (x + 0.5) * w / kWidth - 0.5;
      const int x0 = std::clamp(static_cast<int>(std::floor(sx)), 0, w - 1);
      const int x1 = std::min(x0 + 1, w - 1);
      const double fx = std::clamp(sx - x0, 0.0, 1.0);
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int px, int py) { return rgb.get()[(py * w + px) * 3 + c]; };
        const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) +
                         fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
        state = state * 1103515245u + 12345u;
        const double noise = static_cast<int>(state >> 28) - 7.5;
        // The document's rows are blue, green, red.
        out[3 * x + 2 - c] = static_cast<unsigned char>(std::clamp(v + noise, 0.0, 255.0));
      }
    }
  }
  doc.m_nWidth = kWidth;
  doc.m_nHeight = kHeight;
  doc.m_nChannels = 3;
  doc.m_nJpegQuality = 90;
  if (!doc.OnSaveDocument(path.string()))
    return {};
  return path.string();
}

const std::string& ThePhoto() {
  static const std::string path = Photo24MP();
  return path;
}

// The dialog's panel on an offscreen application, as a selection finds it.
struct Dialog : CFileDialogEx {
  Dialog() : CFileDialogEx(true, "jpg", "*.jpg", kOpenDialogFlags, kOpenFilter, nullptr) {
    CreateChildPanel(host);
  }
  void Select(const std::string& path) {
    m_strPathName = path;
    OnNotify(framework::CDN_SELCHANGE);
  }
  QFileDialog host;
};

void BM_Selection24MP_OneEighth(benchmark::State& state) {
  Dialog dialog;
  for (auto _ : state) {
    dialog.Select(ThePhoto());
    benchmark::DoNotOptimize(dialog.m_pPreviewDib.get());
  }
  if (dialog.m_strInfo != "6000 X 4000 X 3" || !dialog.m_pPreviewDib)
    state.SkipWithError("no preview");
}
BENCHMARK(BM_Selection24MP_OneEighth)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The codec alone: the parameters, then the picture at 1/scale of its size.
void Decode24MP(benchmark::State& state, IJLIOTYPE mode, int scale) {
  const int w = (kWidth + scale - 1) / scale, h = (kHeight + scale - 1) / scale;
  std::vector<unsigned char> bits(static_cast<std::size_t>(PaddedStride(w, 3)) * h);
  for (auto _ : state) {
    IjlRecord record(ThePhoto());
    ijlRead(record.get(), IJL_JFILE_READPARAMS);
    record->DIBWidth = w;
    record->DIBHeight = -h;
    record->DIBPadBytes = static_cast<int>(PaddedStride(w, 3) - w * 3);
    record->DIBBytes = bits.data();
    if (ijlRead(record.get(), mode) != IJL_OK)
      state.SkipWithError("decode failed");
  }
}

void BM_Decode24MP_OneEighth(benchmark::State& state) {
  Decode24MP(state, IJL_JFILE_READONEEIGHTH, 8);
}
BENCHMARK(BM_Decode24MP_OneEighth)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same file decoded whole, as an open does.
void BM_Decode24MP_Full(benchmark::State& state) {
  Decode24MP(state, IJL_JFILE_READWHOLEIMAGE, 1);
}
BENCHMARK(BM_Decode24MP_Full)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A 33-megapixel file with an EXIF thumbnail: the thumbnail is read.
void BM_Selection33MP_Thumbnail(benchmark::State& state) {
  Dialog dialog;
  const std::string path = std::string(KESTROVA_TESTDATA) + "/jpeg/large_33mp_420_7680x4320.jpg";
  for (auto _ : state) {
    dialog.Select(path);
    benchmark::DoNotOptimize(dialog.m_pPreviewDib.get());
  }
  if (dialog.m_strInfo != "7680 X 4320 X 3" || !dialog.m_pPreviewDib)
    state.SkipWithError("no preview");
}
BENCHMARK(BM_Selection33MP_Thumbnail)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (ThePhoto().empty()) {
    std::fprintf(stderr, "preview_bench: could not make the 24-megapixel picture\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
