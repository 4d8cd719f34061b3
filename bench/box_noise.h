// Noise for the speed and memory benchmarks, a row at a time: white, or
// white through a 3 x 3 box and scaled back to its level, as demosaicing and
// compression leave a camera's noise correlated over neighbouring pixels.
#ifndef KESTROVA_BENCH_BOX_NOISE_H
#define KESTROVA_BENCH_BOX_NOISE_H

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// Calls emit(y, row) for y = 0 ... height - 1, row holding width pixels of 3
// samples of noise; white() gives each white sample. Correlated, each sample
// is the sum of its channel's 3 x 3 neighbourhood of white samples (the edge
// rows and columns repeated) over 3, which keeps the standard deviation.
// Holds three rows, whatever the height.
template <typename White, typename Emit>
void NoiseRows(int width, int height, bool correlated, White white, Emit emit) {
  const std::size_t n = static_cast<std::size_t>(width) * 3;
  auto fresh = [&](std::vector<float>& row) {
    for (float& e : row)
      e = white();
  };
  std::vector<float> out(n);
  if (!correlated) {
    for (int y = 0; y < height; ++y) {
      fresh(out);
      emit(y, out.data());
    }
    return;
  }
  // Horizontal sums of white rows y - 1, y and y + 1.
  std::vector<float> white_row(n), sums[3];
  auto next_sums = [&](std::vector<float>& sum) {
    fresh(white_row);
    sum.resize(n);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        float s = 0.0f;
        for (int dx = -1; dx <= 1; ++dx)
          s += white_row[static_cast<std::size_t>(std::clamp(x + dx, 0, width - 1)) * 3 + c];
        sum[static_cast<std::size_t>(x) * 3 + c] = s;
      }
  };
  next_sums(sums[1]);
  sums[0] = sums[1];  // the top row repeated
  if (height > 1)
    next_sums(sums[2]);
  else
    sums[2] = sums[1];
  for (int y = 0; y < height; ++y) {
    for (std::size_t k = 0; k < n; ++k)
      out[k] = (sums[0][k] + sums[1][k] + sums[2][k]) / 3.0f;
    emit(y, out.data());
    std::swap(sums[0], sums[1]);
    std::swap(sums[1], sums[2]);
    if (y + 2 < height)
      next_sums(sums[2]);
    else
      sums[2] = sums[1];  // the bottom row repeated
  }
}

}  // namespace bench

#endif  // KESTROVA_BENCH_BOX_NOISE_H
