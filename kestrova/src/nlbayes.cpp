// Non-local Bayes denoising (Lebrun, Buades, Morel 2013), two passes:
//  1. For reference patches on a grid, the N most similar patches in a search
//     window form a group; each colour channel of each patch is estimated by
//     the Wiener filter built from the group's own mean and covariance,
//       P' = P - sigma^2 C^-1 (P - m),
//     and all estimates are aggregated (averaged where they overlap).
//  2. Groups are formed again on that basic estimate, whose covariance C_b now
//     stands for the clean picture:
//       P' = P - sigma^2 (C_b + sigma^2 I)^-1 (P - m_b),
//     with all three colours of a patch in one vector, and aggregated again.
// Groups whose variance is no more than the noise's are flat areas and take
// the group mean. Colours are handled in an orthonormal opponent space, where
// white noise keeps its level in every channel.
//
// Reference rows are processed in bands; even bands first, then odd ones, so
// that bands running at once never aggregate into the same rows and the sums
// are the same whatever the number of threads.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "filters.h"

namespace kestrova {
namespace {

constexpr int kK = 3;            // patch side
constexpr int kPatch = kK * kK;  // samples per channel
constexpr int kSearch = 7;       // search window radius
constexpr int kStep = 3;         // reference grid step
constexpr float kFlat = 1.05f;   // flat-area threshold on the group variance, times sigma^2

struct Image3 {
  int width = 0, height = 0;
  std::vector<float> c[3];
  void Reset(int w, int h) {
    width = w;
    height = h;
    for (auto& p : c)
      p.assign(static_cast<std::size_t>(w) * h, 0.0f);
  }
  float* row(int ch, int y) { return c[ch].data() + static_cast<std::size_t>(y) * width; }
  const float* row(int ch, int y) const {
    return c[ch].data() + static_cast<std::size_t>(y) * width;
  }
};

constexpr float kS3 = 0.57735026919f;  // 1/sqrt(3)
constexpr float kS2 = 0.70710678119f;  // 1/sqrt(2)
constexpr float kS6 = 0.40824829046f;  // 1/sqrt(6)

void ToOpponent(const unsigned char* bits, int channels, Image3& img) {
  const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  for (std::size_t i = 0; i < n; ++i) {
    const float b = bits[i * channels], g = bits[i * channels + 1], r = bits[i * channels + 2];
    img.c[0][i] = (r + g + b) * kS3;
    img.c[1][i] = (r - b) * kS2;
    img.c[2][i] = (r - 2.0f * g + b) * kS6;
  }
}

void FromOpponent(const Image3& img, unsigned char* bits, int channels) {
  const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  for (std::size_t i = 0; i < n; ++i) {
    const float y = img.c[0][i] * kS3, u = img.c[1][i] * kS2, v = img.c[2][i] * kS6;
    bits[i * channels + 2] = ToByte(y + u + v);
    bits[i * channels + 1] = ToByte(y - 2.0f * v);
    bits[i * channels + 0] = ToByte(y - u + v);
  }
}

// Cholesky factorisation of an n x n symmetric matrix in place (lower
// triangle); a tiny ridge keeps nearly singular groups solvable.
void Cholesky(float* a, int n) {
  for (int j = 0; j < n; ++j) {
    float d = a[j * n + j];
    for (int k = 0; k < j; ++k)
      d -= a[j * n + k] * a[j * n + k];
    d = std::sqrt(std::max(d, 1e-4f));
    a[j * n + j] = d;
    const float inv = 1.0f / d;
    for (int i = j + 1; i < n; ++i) {
      float s = a[i * n + j];
      for (int k = 0; k < j; ++k)
        s -= a[i * n + k] * a[j * n + k];
      a[i * n + j] = s * inv;
    }
  }
}

// Solves L L^T x = b in place.
void CholeskySolve(const float* l, int n, float* b) {
  for (int i = 0; i < n; ++i) {
    float s = b[i];
    for (int k = 0; k < i; ++k)
      s -= l[i * n + k] * b[k];
    b[i] = s / l[i * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    float s = b[i];
    for (int k = i + 1; k < n; ++k)
      s -= l[k * n + i] * b[k];
    b[i] = s / l[i * n + i];
  }
}

struct Params {
  float sigma;
  float beta;
  int group;  // patches per group
};

// Per-thread working memory.
struct Work {
  std::vector<std::pair<float, int>> candidates;
  std::vector<int> members;
  std::vector<float> vectors;  // group x dim
  std::vector<float> noisy;    // group x dim
  std::vector<float> cov;
  std::vector<float> mean;
  std::vector<float> mean_patches;
  std::vector<float> centred;
  std::vector<float> solve;
  std::vector<float> gain;
  std::vector<float> basic;
  std::vector<unsigned char> done;
};

// Squared distance between the k x k patches at p and q over all channels of `img`.
float PatchDistance(const Image3& img, int px, int py, int qx, int qy) {
  float d = 0.0f;
  for (int c = 0; c < 3; ++c) {
    for (int j = 0; j < kK; ++j) {
      const float* a = img.row(c, py + j) + px;
      const float* b = img.row(c, qy + j) + qx;
      for (int i = 0; i < kK; ++i) {
        const float t = a[i] - b[i];
        d += t * t;
      }
    }
  }
  return d;
}

// The group of reference patch (x, y): its `group` nearest patches in the
// search window, by distance on `guide`. Returns the farthest member's mean
// squared difference per sample.
float FindGroup(const Image3& guide, int x, int y, int group, Work& w) {
  const int x0 = std::max(0, x - kSearch), x1 = std::min(guide.width - kK, x + kSearch);
  const int y0 = std::max(0, y - kSearch), y1 = std::min(guide.height - kK, y + kSearch);
  w.candidates.clear();
  for (int qy = y0; qy <= y1; ++qy)
    for (int qx = x0; qx <= x1; ++qx)
      w.candidates.emplace_back(PatchDistance(guide, x, y, qx, qy), qy * guide.width + qx);
  const int n = std::min<int>(group, static_cast<int>(w.candidates.size()));
  // Ties are broken by position, so the choice never depends on the sort.
  std::nth_element(w.candidates.begin(), w.candidates.begin() + (n - 1), w.candidates.end());
  std::sort(w.candidates.begin(), w.candidates.begin() + n);
  w.members.resize(n);
  for (int i = 0; i < n; ++i)
    w.members[i] = w.candidates[i].second;
  return w.candidates[n - 1].first / (3.0f * kPatch);
}

void Gather(const Image3& img, const std::vector<int>& members, int channel_first,
            int channel_count, std::vector<float>& out) {
  const int dim = channel_count * kPatch;
  out.resize(members.size() * dim);
  for (std::size_t m = 0; m < members.size(); ++m) {
    const int qx = members[m] % img.width, qy = members[m] / img.width;
    float* v = out.data() + m * dim;
    for (int c = 0; c < channel_count; ++c)
      for (int j = 0; j < kK; ++j)
        for (int i = 0; i < kK; ++i)
          *v++ = img.row(channel_first + c, qy + j)[qx + i];
  }
}

// Wiener estimate of every row of `patches` (n x dim) in place:
// P' = P - sigma^2 A^-1 (P - m), A = cov(source) (+ sigma^2 I when `add_noise`).
// Flat groups (variance within kFlat sigma^2) take the mean.
void Estimate(std::vector<float>& patches, const std::vector<float>& source, int n, int dim,
              float sigma2, bool add_noise, Work& w) {
  w.mean.assign(dim, 0.0f);
  for (int m = 0; m < n; ++m)
    for (int i = 0; i < dim; ++i)
      w.mean[i] += source[m * dim + i];
  for (auto& v : w.mean)
    v /= static_cast<float>(n);
  float variance = 0.0f;
  w.cov.assign(static_cast<std::size_t>(dim) * dim, 0.0f);
  std::vector<float>& centred = w.centred;
  centred.resize(dim);
  for (int m = 0; m < n; ++m) {
    for (int i = 0; i < dim; ++i)
      centred[i] = source[m * dim + i] - w.mean[i];
    for (int i = 0; i < dim; ++i)
      variance += centred[i] * centred[i];
    // Full rank-one update: twice the arithmetic of the triangle, but in
    // contiguous rows the compiler vectorises.
    for (int i = 0; i < dim; ++i) {
      float* __restrict row = w.cov.data() + i * dim;
      const float* __restrict cj = centred.data();
      const float ci = centred[i];
      for (int j = 0; j < dim; ++j)
        row[j] += ci * cj[j];
    }
  }
  variance /= static_cast<float>(n * dim);
  // Mean of the noisy patches themselves when the source is the basic estimate.
  std::vector<float>& mean_patches = w.mean_patches;
  mean_patches.assign(dim, 0.0f);
  for (int m = 0; m < n; ++m)
    for (int i = 0; i < dim; ++i)
      mean_patches[i] += patches[m * dim + i];
  for (auto& v : mean_patches)
    v /= static_cast<float>(n);
  const float flat_limit = add_noise ? kFlat * sigma2 - sigma2 : kFlat * sigma2;
  if (variance <= std::max(flat_limit, 0.0f)) {
    for (int m = 0; m < n; ++m)
      std::copy(mean_patches.begin(), mean_patches.end(), patches.begin() + m * dim);
    return;
  }
  const float inv = 1.0f / static_cast<float>(n - 1 > 0 ? n - 1 : 1);
  for (auto& v : w.cov)
    v *= inv;
  // Second pass: C_b + sigma^2 I. First pass: a small ridge keeps the
  // covariance of a group of near-identical patches (synthetic pictures,
  // flat gradients) from being singular.
  const float ridge = add_noise ? sigma2 : 0.01f * sigma2 + 1e-3f;
  for (int i = 0; i < dim; ++i)
    w.cov[i * dim + i] += ridge;
  Cholesky(w.cov.data(), dim);
  // G = sigma^2 A^-1, column by column (A is symmetric, so is G): one solve
  // per dimension instead of one per patch, and then each patch is a
  // matrix-vector product the compiler vectorises.
  std::vector<float>& gain = w.gain;
  gain.assign(static_cast<std::size_t>(dim) * dim, 0.0f);
  for (int j = 0; j < dim; ++j) {
    float* column = gain.data() + static_cast<std::size_t>(j) * dim;
    column[j] = sigma2;
    CholeskySolve(w.cov.data(), dim, column);
  }
  std::vector<float>& r = w.solve;
  r.resize(dim);
  for (int m = 0; m < n; ++m) {
    float* p = patches.data() + m * dim;
    for (int i = 0; i < dim; ++i)
      r[i] = p[i] - mean_patches[i];
    bool finite = true;
    for (int i = 0; i < dim; ++i) {
      const float* __restrict g = gain.data() + static_cast<std::size_t>(i) * dim;
      float s = 0.0f;
      for (int k = 0; k < dim; ++k)
        s += g[k] * r[k];
      p[i] -= s;
      finite = finite && std::isfinite(p[i]);
    }
    // A group the arithmetic cannot resolve takes its mean.
    if (!finite)
      std::copy(mean_patches.begin(), mean_patches.end(), p);
  }
}

// Adds the estimated patches into the accumulator (three channels and a count),
// taking back a share of the noisy patch where the group was a poor match.
void Aggregate(const std::vector<int>& members, const std::vector<float>& est,
               const std::vector<float>& noisy, int channel_first, int channel_count, float keep,
               Image3& acc, std::vector<float>& count, bool add_count) {
  const int dim = channel_count * kPatch;
  for (std::size_t m = 0; m < members.size(); ++m) {
    const int qx = members[m] % acc.width, qy = members[m] / acc.width;
    const float* e = est.data() + m * dim;
    const float* o = noisy.data() + m * dim;
    for (int c = 0; c < channel_count; ++c)
      for (int j = 0; j < kK; ++j)
        for (int i = 0; i < kK; ++i) {
          const int k = (c * kK + j) * kK + i;
          acc.row(channel_first + c, qy + j)[qx + i] += e[k] + keep * (o[k] - e[k]);
        }
    if (add_count)
      for (int j = 0; j < kK; ++j)
        for (int i = 0; i < kK; ++i)
          count[static_cast<std::size_t>(qy + j) * acc.width + qx + i] += 1.0f;
  }
}

std::vector<int> GridPositions(int size) {
  std::vector<int> pos;
  for (int p = 0; p <= size - kK; p += kStep)
    pos.push_back(p);
  if (pos.back() != size - kK)
    pos.push_back(size - kK);
  return pos;
}

// One pass. `guide` forms the groups; `covariance_source` is the picture whose
// group statistics drive the estimate (the noisy one in pass 1, the basic
// estimate in pass 2); `out` receives the aggregated result.
// `out` and `count` are zeroed, full-size work areas owned by the caller.
void Pass(const Image3& noisy, const Image3& guide, bool second, const Params& p, int threads,
          Image3& out, std::vector<float>& count) {
  const int width = noisy.width, height = noisy.height;
  Image3& acc = out;
  const std::vector<int> xs = GridPositions(width), ys = GridPositions(height);
  const float sigma2 = p.sigma * p.sigma;
  // Bands of reference rows; two phases keep concurrent bands kSearch + kK
  // rows apart from each other's writes.
  const int band_rows = kBandRows;
  const int bands = (static_cast<int>(ys.size()) * kStep + band_rows - 1) / band_rows;
  std::vector<Work> works(static_cast<std::size_t>(std::max(1, threads)));
  for (int phase = 0; phase < 2; ++phase) {
    const int phase_bands = (bands + 1 - phase) / 2;
    ForEachBand(phase_bands * kBandRows, threads, [&](int id, int b0, int) {
      const int band = (b0 / kBandRows) * 2 + phase;
      Work& w = works[id];
      const int row0 = band * band_rows, row1 = row0 + band_rows;
      // Reference patches already estimated as members of an earlier group of
      // this band are skipped (the "paste trick"); the marks are the band's
      // own, so the result does not depend on how bands are spread on threads.
      w.done.assign(static_cast<std::size_t>(band_rows) * width, 0);
      for (int y : ys) {
        if (y < row0 || y >= row1)
          continue;
        for (int x : xs) {
          if (w.done[static_cast<std::size_t>(y - row0) * width + x])
            continue;
          const float farthest = FindGroup(guide, x, y, p.group, w);
          const float confidence = std::min(1.0f, 3.0f * sigma2 / std::max(farthest, 1e-6f));
          const float keep = p.beta * (1.0f - confidence);
          const int n = static_cast<int>(w.members.size());
          for (int m : w.members) {
            const int my = m / width;
            if (my >= row0 && my < row1)
              w.done[static_cast<std::size_t>(my - row0) * width + m % width] = 1;
          }
          if (!second) {
            for (int c = 0; c < 3; ++c) {
              Gather(noisy, w.members, c, 1, w.noisy);
              w.vectors = w.noisy;
              Estimate(w.vectors, w.noisy, n, kPatch, sigma2, false, w);
              Aggregate(w.members, w.vectors, w.noisy, c, 1, keep, acc, count, c == 0);
            }
          } else {
            for (int c = 0; c < 3; ++c) {
              Gather(noisy, w.members, c, 1, w.noisy);
              Gather(guide, w.members, c, 1, w.basic);
              w.vectors = w.noisy;
              Estimate(w.vectors, w.basic, n, kPatch, sigma2, true, w);
              Aggregate(w.members, w.vectors, w.noisy, c, 1, keep, acc, count, c == 0);
            }
          }
        }
      }
    });
  }
  for (int c = 0; c < 3; ++c)
    for (std::size_t i = 0; i < count.size(); ++i)
      out.c[c][i] = count[i] > 0.0f ? acc.c[c][i] / count[i] : noisy.c[c][i];
}

}  // namespace

void FilterNlBayes(unsigned char* bits, int width, int height, int channels, float sigma,
                   float beta, int threads) {
  // Every full-size buffer is taken here, before the picture is touched.
  Image3 noisy, basic, final_estimate;
  noisy.Reset(width, height);
  basic.Reset(width, height);
  final_estimate.Reset(width, height);
  std::vector<float> count(static_cast<std::size_t>(width) * height, 0.0f);
  ToOpponent(bits, channels, noisy);
  Params p{sigma, beta, sigma < 20.0f ? 30 : 40};
  Pass(noisy, noisy, false, p, threads, basic, count);
  std::fill(count.begin(), count.end(), 0.0f);
  Pass(noisy, basic, true, p, threads, final_estimate, count);
  FromOpponent(final_estimate, bits, channels);
}

}  // namespace kestrova
