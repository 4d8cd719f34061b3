// The picture's coarse scale, filtered on its own: noise correlated over
// neighbouring pixels (demosaiced, compressed) holds much of its energy at
// scales a small patch cannot tell from the picture. Halved, the picture shows
// that noise as fine, nearly white noise, which the same filter removes; the
// full-size result then takes its coarse scale from the halved one's
// (after Lebrun, Colom and Morel's multiscale denoising, 2015).
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kestrova/src/bands.h"
#include "kestrova/src/filters.h"
#include "kestrova/src/planes.h"
#include "kestrova/src/reach.h"

namespace kestrova {

namespace {

// Burt and Adelson's 5-tap binomial kernel (1 4 6 4 1) / 16: halving keeps
// the even samples of the blurred line; doubling interpolates back with its
// two phases, (1 6 1) / 8 on the even samples and (4 4) / 8 between them.
constexpr int kWeights[5] = {1, 4, 6, 4, 1};
constexpr int kBias = 128;  // the stored difference's zero

}  // namespace

CoarseScale::CoarseScale(const unsigned char* bits, int width, int height, int channels,
                         int threads)
    : CoarseScale(WholeView(bits, width, height, channels),
                  Rect{0, 0, (width + 1) / 2, (height + 1) / 2}, threads) {}

CoarseScale::CoarseScale(const ConstView& source, const Rect& area, int threads)
    : width_(source.width),
      height_(source.height),
      channels_(source.channels),
      threads_(std::max(1, std::min(threads, BandCount(height_)))),  // no more than bands
      coarse_width_((width_ + 1) / 2),
      coarse_height_((height_ + 1) / 2),
      area_(area),
      from_(HalvedFrom(area, width_, height_)),
      coarse_(static_cast<std::size_t>(area.width) * area.height * 3),
      scratch_(static_cast<std::size_t>(threads_)) {
  for (Scratch& s : scratch_) {
    s.column.resize(static_cast<std::size_t>(from_.width) * 3);
    s.row.resize(static_cast<std::size_t>(area_.width) * 3);
  }
  Halve(source);
}

void CoarseScale::Halve(const ConstView& source) {
  ForEachBand(area_.height, threads_, [this, &source](int worker, int i0, int i1) {
    Scratch& s = scratch_[static_cast<std::size_t>(worker)];
    for (int i = area_.y + i0; i < area_.y + i1; ++i) {
      ReduceRow(source, i, s);
      unsigned char* out = CoarseRow(i);
      for (std::size_t k = 0; k < s.row.size(); ++k)
        out[k] = ToByte(s.row[k]);
    }
  });
}

// Row i of the half-size picture, as far as it is held.
unsigned char* CoarseScale::CoarseRow(int i) {
  return coarse_.data() + static_cast<std::size_t>(i - area_.y) * area_.width * 3;
}

// Row i of the halved picture, columns area_.x ..., into s.row: each
// column's five rows around 2 i, then each row's five columns around 2 j,
// mirrored at the edges, in integers (the kernel's weights times 16) until
// the one division.
void CoarseScale::ReduceRow(const ConstView& source, int i, Scratch& s) const {
  const int channels = source.channels;
  const std::size_t columns = static_cast<std::size_t>(from_.width);
  const unsigned char* r[5];
  for (int t = 0; t < 5; ++t)
    r[t] = source.at(from_.x, Mirror(2 * i + t - 2, height_));
  int* column = s.column.data();
  if (channels == 3) {
    for (std::size_t k = 0; k < columns * 3; ++k)
      column[k] = r[0][k] + 4 * r[1][k] + 6 * r[2][k] + 4 * r[3][k] + r[4][k];
  } else {
    for (std::size_t x = 0; x < columns; ++x)
      for (int c = 0; c < 3; ++c) {
        const std::size_t k = x * channels + c;
        column[x * 3 + c] = r[0][k] + 4 * r[1][k] + 6 * r[2][k] + 4 * r[3][k] + r[4][k];
      }
  }
  // Column x of the picture in `column`.
  auto at = [&](int x, int c) { return column[static_cast<std::size_t>(x - from_.x) * 3 + c]; };
  auto out = [&](int j) { return s.row.data() + static_cast<std::size_t>(j - area_.x) * 3; };
  auto edge = [&](int j) {
    for (int c = 0; c < 3; ++c) {
      int sum = 0;
      for (int t = 0; t < 5; ++t)
        sum += kWeights[t] * at(Mirror(2 * j + t - 2, width_), c);
      out(j)[c] = static_cast<float>(sum) * (1.0f / 256);
    }
  };
  // Columns 2 j - 2 ... 2 j + 2 inside the picture from j = 1 to (w - 3) / 2.
  const int inner_end = std::min(area_.right(), std::max(1, (width_ - 1) / 2));
  int j = area_.x;
  for (; j < std::min(1, area_.right()); ++j)
    edge(j);
  for (; j < inner_end; ++j) {
    const int* p = column + static_cast<std::size_t>(2 * j - 2 - from_.x) * 3;
    for (int c = 0; c < 3; ++c)
      out(j)[c] =
          static_cast<float>(p[c] + 4 * p[3 + c] + 6 * p[6 + c] + 4 * p[9 + c] + p[12 + c]) *
          (1.0f / 256);
  }
  for (; j < area_.right(); ++j)
    edge(j);
}

void CoarseScale::Apply(unsigned char* bits, float share) {
  const View whole = WholeView(bits, width_, height_, channels_);
  Apply(whole, whole, Rect{0, 0, width_, height_}, share);
}

void CoarseScale::Apply(const ConstView& filtered, const View& target, const Rect& rect,
                        float share) {
  // What the filtered coarse picture says the full-size result's coarse scale
  // should be, less what it is, stored in place of the coarse picture
  // (rounded: half a level, spread over the doubling, is far below any noise
  // the correction removes).
  ForEachBand(area_.height, threads_, [this, &filtered](int worker, int i0, int i1) {
    Scratch& s = scratch_[static_cast<std::size_t>(worker)];
    for (int i = area_.y + i0; i < area_.y + i1; ++i) {
      ReduceRow(filtered, i, s);
      unsigned char* diff = CoarseRow(i);
      for (std::size_t k = 0; k < s.row.size(); ++k)
        diff[k] = static_cast<unsigned char>(
            std::clamp(static_cast<int>(std::lround(diff[k] - s.row[k])) + kBias, 0, 255));
    }
  });
  // The difference doubled back, added in the given share. Coarse row i lies
  // on row 2 i; the rows in between take the mean of the two around them.
  const Doubling doubling{filtered, target, rect, share};
  ForEachBand(rect.height, threads_, [this, &doubling](int worker, int y0, int y1) {
    Scratch& s = scratch_[static_cast<std::size_t>(worker)];
    for (int y = doubling.rect.y + y0; y < doubling.rect.y + y1; ++y)
      DoubleRow(doubling, y, s);
  });
}

void CoarseScale::DoubleRow(const Doubling& doubling, int y, Scratch& s) {
  const std::size_t coarse_stride = static_cast<std::size_t>(area_.width) * 3;
  const int i = y / 2;
  const unsigned char* mid = CoarseRow(i);
  const unsigned char* below = CoarseRow(std::min(i + 1, coarse_height_ - 1));
  const unsigned char* above = CoarseRow(std::max(i - 1, 0));
  for (std::size_t k = 0; k < coarse_stride; ++k)
    s.row[k] =
        (y % 2 == 0 ? (above[k] + 6.0f * mid[k] + below[k]) * 0.125f : (mid[k] + below[k]) * 0.5f) -
        kBias;
  const Rect& rect = doubling.rect;
  const int in_channels = doubling.filtered.channels, out_channels = doubling.target.channels;
  const unsigned char* in = doubling.filtered.at(rect.x, y);
  unsigned char* out = doubling.target.at(rect.x, y);
  for (int x = rect.x; x < rect.right(); ++x) {
    const int j = x / 2;
    const std::size_t m = static_cast<std::size_t>(j - area_.x) * 3;
    const std::size_t r =
        static_cast<std::size_t>(std::min(j + 1, coarse_width_ - 1) - area_.x) * 3;
    const std::size_t l = static_cast<std::size_t>(std::max(j - 1, 0) - area_.x) * 3;
    const std::size_t at = static_cast<std::size_t>(x - rect.x);
    for (int c = 0; c < 3; ++c) {
      const float d = x % 2 == 0 ? (s.row[l + c] + 6.0f * s.row[m + c] + s.row[r + c]) * 0.125f
                                 : (s.row[m + c] + s.row[r + c]) * 0.5f;
      out[at * out_channels + c] =
          ToByte(static_cast<float>(in[at * in_channels + c]) + doubling.share * d);
    }
  }
}

}  // namespace kestrova
