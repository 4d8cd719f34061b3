// Non-local Bayes denoising (Lebrun, Buades, Morel 2013), two passes:
//  1. For reference patches on a grid, the N most similar patches in a search
//     window form a group; each colour channel of each patch is estimated by
//     the Wiener filter built from the group's own mean and covariance,
//       P' = P - sigma^2 C^-1 (P - m),
//     and all estimates are aggregated (averaged where they overlap).
//  2. Groups are formed again on that basic estimate, whose covariance C_b now
//     stands for the clean picture, and each colour channel is estimated by
//       P' = P - sigma^2 (C_b + sigma^2 I)^-1 (P - m),
//     m the mean of the noisy patches, and aggregated again.
// Channels of groups whose variance is no more than kFlat times the noise's
// are flat areas: every sample of the group takes the group's mean over all
// its samples (one value, so no pattern of per-sample means is left behind).
// Groups grow with the setting beyond the picture's own noise level, so that
// heavier settings leave flat areas smoother. A pixel the two passes move by
// far more than the noise keeps its value (see KeepOutliers). Colours are handled in an orthonormal
// opponent space, where white noise keeps its level in every channel. The numbers are the KS_NLB_*
// macros of kestrova/kestrova.h.
//
// Reference rows are processed in bands; even bands first, then odd ones, so
// that bands running at once never aggregate into the same rows and the sums
// are the same whatever the number of threads.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "kestrova/src/filters.h"

namespace kestrova {
namespace {

constexpr int kK = KS_NLB_PATCH;        // patch side
constexpr int kPatch = kK * kK;         // samples per channel
constexpr int kSearch = KS_NLB_SEARCH;  // search window radius
constexpr int kStep = KS_NLB_STEP;      // reference grid step
constexpr float kFlat = KS_NLB_FLAT;    // flat-area threshold on the group variance, times sigma^2
// Least share of the noise variance an opponent channel is filtered for.
constexpr float kMinShare = 0.02f;

// Bands of the same phase are one band apart: what a band's groups write must
// not reach the rows the next band but one writes.
static_assert(kNlBayesReachUp + kNlBayesReachDown <= kBandRows,
              "bands running at once would aggregate into the same rows");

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

// Solves L L^T X = B in place for all kPatch columns of B (kPatch x kPatch,
// row-major) at once: whole rows move together, which the compiler
// vectorises, instead of one column after another.
void SolveRows(const float* l, float* b) {
  constexpr int n = kPatch;
  for (int i = 0; i < n; ++i) {
    float* __restrict bi = b + i * n;
    for (int k = 0; k < i; ++k) {
      const float lik = l[i * n + k];
      const float* __restrict bk = b + k * n;
      for (int j = 0; j < n; ++j)
        bi[j] -= lik * bk[j];
    }
    const float inv = 1.0f / l[i * n + i];
    for (int j = 0; j < n; ++j)
      bi[j] *= inv;
  }
  for (int i = n - 1; i >= 0; --i) {
    float* __restrict bi = b + i * n;
    for (int k = i + 1; k < n; ++k) {
      const float lki = l[k * n + i];
      const float* __restrict bk = b + k * n;
      for (int j = 0; j < n; ++j)
        bi[j] -= lki * bk[j];
    }
    const float inv = 1.0f / l[i * n + i];
    for (int j = 0; j < n; ++j)
      bi[j] *= inv;
  }
}

struct Params {
  float sigma;
  float beta;
  int group;       // patches per group
  int flat_group;  // patches averaged where a group is flat in every channel (>= group)
  float first2;    // min(sigma, n)^2, n the picture's noise: the first pass works to it
  float flat2;     // min(sigma, n) * sigma: flat areas are judged by it
  // The share of the noise variance in each opponent channel (mean 1): the
  // variances above are scaled by it channel by channel.
  float share[3];
  // The correlation between the noise of any two samples of a patch, per
  // opponent channel (kPatch x kPatch, row-major; the identity for white
  // noise): the noise covariance of a patch is the channel's variance times it.
  float correlation[3][kPatch * kPatch];
};

// Per-thread working memory.
struct Work {
  std::vector<std::pair<float, int>> candidates;
  std::vector<int> members;
  std::vector<float> vectors;  // one channel of the group, transposed (sample x member)
  std::vector<float> noisy;    // the same layout
  std::vector<float> cov;
  std::vector<float> centred;
  std::vector<float> solve;
  std::vector<float> correction;
  std::vector<float> row_distance = std::vector<float>(2 * kSearch + 1);
  std::vector<float> basic;
  std::vector<unsigned char> done;
};

// d[k] += (r - row[k])^2 for `n` positions.
KS_CLONES void AddSquaredDifferences(int n, float r, const float* __restrict row,
                                     float* __restrict d) {
  for (int k = 0; k < n; ++k) {
    const float t = r - row[k];
    d[k] += t * t;
  }
}

// The group of reference patch (x, y): its `size` nearest patches in the
// search window, by distance on `guide`, nearest first. Returns the mean
// squared difference per sample of the farthest of the first `group`.
float FindGroup(const Image3& guide, int x, int y, int group, int size, Work& w) {
  const int x0 = std::max(0, x - kSearch), x1 = std::min(guide.width - kK, x + kSearch);
  const int y0 = std::max(0, y - kSearch), y1 = std::min(guide.height - kK, y + kSearch);
  w.candidates.clear();
  // One row of candidates at a time, each reference sample against the whole
  // row, so that the inner loop runs over contiguous positions.
  const int span = x1 - x0 + 1;
  float* d = w.row_distance.data();
  for (int qy = y0; qy <= y1; ++qy) {
    std::fill_n(d, span, 0.0f);
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < kK; ++j) {
        const float* ref = guide.row(c, y + j) + x;
        const float* row = guide.row(c, qy + j) + x0;
        for (int i = 0; i < kK; ++i)
          AddSquaredDifferences(span, ref[i], row + i, d);
      }
    for (int k = 0; k < span; ++k)
      w.candidates.emplace_back(d[k], qy * guide.width + x0 + k);
  }
  const int n = std::min<int>(size, static_cast<int>(w.candidates.size()));
  // Ties are broken by position, so the choice never depends on the sort.
  std::nth_element(w.candidates.begin(), w.candidates.begin() + (n - 1), w.candidates.end());
  std::sort(w.candidates.begin(), w.candidates.begin() + n);
  w.members.resize(n);
  for (int i = 0; i < n; ++i)
    w.members[i] = w.candidates[i].second;
  return w.candidates[std::min(group, n) - 1].first / (3.0f * kPatch);
}

// One channel of the group's patches, transposed: sample k of member m at
// out[k * n + m], so that every loop over the members runs over contiguous
// memory.
void Gather(const Image3& img, const std::vector<int>& members, int channel,
            std::vector<float>& out) {
  const int n = static_cast<int>(members.size());
  out.resize(static_cast<std::size_t>(n) * kPatch);
  for (int m = 0; m < n; ++m) {
    const int qx = members[m] % img.width, qy = members[m] / img.width;
    for (int j = 0; j < kK; ++j) {
      const float* src = img.row(channel, qy + j) + qx;
      for (int i = 0; i < kK; ++i)
        out[static_cast<std::size_t>(j * kK + i) * n + m] = src[i];
    }
  }
}

// Mean over the members of each sample of a transposed group.
void SampleMeans(const float* t, int n, float* mean) {
  for (int k = 0; k < kPatch; ++k) {
    const float* row = t + static_cast<std::size_t>(k) * n;
    float sum = 0.0f;
    for (int m = 0; m < n; ++m)
      sum += row[m];
    mean[k] = sum / static_cast<float>(n);
  }
}

// Variance per sample of a transposed group of n members about its
// per-sample means.
float GroupVariance(const std::vector<float>& t, int n) {
  float mean[kPatch];
  SampleMeans(t.data(), n, mean);
  float variance = 0.0f;
  for (int k = 0; k < kPatch; ++k)
    for (int m = 0; m < n; ++m) {
      const float c = t[static_cast<std::size_t>(k) * n + m] - mean[k];
      variance += c * c;
    }
  return variance / static_cast<float>(n * kPatch);
}

// The variance up to which a group is flat, for noise of variance noise2:
// the noise's in the first pass, what the basic estimate leaves of it in the
// second. The picture's own noise decides what is flat, also when a heavier
// setting works to more: heavier settings smooth more where the picture has
// structure, without flattening it.
float FlatLimit(float noise2, bool second) {
  return std::max(second ? kFlat * noise2 - noise2 : kFlat * noise2, 0.0f);
}

// Wiener estimate of every member of the transposed group `patches` in place:
// P' = P - sigma^2 A^-1 (P - m), A = cov(source) (+ sigma^2 I when `add_noise`).
// Flat groups (variance within kFlat sigma^2) take the mean.
void Estimate(std::vector<float>& patches, const std::vector<float>& source, int n, float sigma2,
              const float* correlation, float flat2, bool add_noise, Work& w) {
  constexpr int dim = kPatch;
  float mean[dim];
  SampleMeans(source.data(), n, mean);
  std::vector<float>& centred = w.centred;
  centred.resize(static_cast<std::size_t>(dim) * n);
  float variance = 0.0f;
  for (int k = 0; k < dim; ++k)
    for (int m = 0; m < n; ++m) {
      const float c = source[static_cast<std::size_t>(k) * n + m] - mean[k];
      centred[static_cast<std::size_t>(k) * n + m] = c;
      variance += c * c;
    }
  variance /= static_cast<float>(n * dim);
  // Mean of the noisy patches themselves when the source is the basic estimate.
  float mean_patches[dim];
  SampleMeans(patches.data(), n, mean_patches);
  if (variance <= FlatLimit(flat2, add_noise)) {
    float flat = 0.0f;
    for (int k = 0; k < dim; ++k)
      flat += mean_patches[k];
    std::fill(patches.begin(), patches.begin() + static_cast<std::ptrdiff_t>(dim) * n,
              flat / static_cast<float>(dim));
    return;
  }
  // Covariance, one dot product over the members per pair of samples.
  const float inv = 1.0f / static_cast<float>(n - 1 > 0 ? n - 1 : 1);
  w.cov.resize(static_cast<std::size_t>(dim) * dim);
  for (int i = 0; i < dim; ++i)
    for (int j = i; j < dim; ++j) {
      const float* __restrict a = centred.data() + static_cast<std::size_t>(i) * n;
      const float* __restrict b = centred.data() + static_cast<std::size_t>(j) * n;
      float sum = 0.0f;
      for (int m = 0; m < n; ++m)
        sum += a[m] * b[m];
      w.cov[i * dim + j] = w.cov[j * dim + i] = sum * inv;
    }
  // Second pass: C_b + sigma^2 I. First pass: a small ridge keeps the
  // covariance of a group of near-identical patches (synthetic pictures,
  // flat gradients) from being singular.
  if (add_noise)
    for (int i = 0; i < dim * dim; ++i)
      w.cov[i] += sigma2 * correlation[i];
  const float ridge = add_noise ? 0.0f : 0.01f * sigma2 + 1e-3f;
  for (int i = 0; i < dim; ++i)
    w.cov[i * dim + i] += ridge;
  Cholesky(w.cov.data(), dim);
  // X = A^-1 N, N the noise covariance, solved for all columns at once; the
  // gain G = N A^-1 is its transpose (A and N are symmetric).
  float gain[dim * dim];
  for (int i = 0; i < dim * dim; ++i)
    gain[i] = sigma2 * correlation[i];
  SolveRows(w.cov.data(), gain);
  // P' = P - G (P - mean), member by member along each row of samples.
  std::vector<float>& r = w.solve;
  r.resize(static_cast<std::size_t>(dim) * n);
  for (int k = 0; k < dim; ++k)
    for (int m = 0; m < n; ++m)
      r[static_cast<std::size_t>(k) * n + m] =
          patches[static_cast<std::size_t>(k) * n + m] - mean_patches[k];
  std::vector<float>& correction = w.correction;
  correction.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < dim; ++i) {
    std::fill(correction.begin(), correction.end(), 0.0f);
    for (int k = 0; k < dim; ++k) {
      const float g = gain[k * dim + i];
      const float* __restrict rk = r.data() + static_cast<std::size_t>(k) * n;
      float* __restrict out = correction.data();
      for (int m = 0; m < n; ++m)
        out[m] += g * rk[m];
    }
    float* __restrict p = patches.data() + static_cast<std::size_t>(i) * n;
    for (int m = 0; m < n; ++m)
      p[m] -= correction[m];
  }
  // A member the arithmetic cannot resolve takes the group's mean.
  for (int m = 0; m < n; ++m) {
    bool finite = true;
    for (int k = 0; k < dim; ++k)
      finite &= std::isfinite(patches[static_cast<std::size_t>(k) * n + m]);
    if (!finite)
      for (int k = 0; k < dim; ++k)
        patches[static_cast<std::size_t>(k) * n + m] = mean_patches[k];
  }
}

// Adds one channel of the estimated patches (transposed, as gathered) into the
// accumulator, taking back a share of the noisy patch where the group was a
// poor match; the first channel also counts the estimates.
void Aggregate(const std::vector<int>& members, const std::vector<float>& est,
               const std::vector<float>& noisy, int channel, float keep, Image3& acc,
               std::vector<float>& count, bool add_count) {
  const int n = static_cast<int>(members.size());
  for (int m = 0; m < n; ++m) {
    const int qx = members[m] % acc.width, qy = members[m] / acc.width;
    for (int j = 0; j < kK; ++j) {
      float* dst = acc.row(channel, qy + j) + qx;
      for (int i = 0; i < kK; ++i) {
        const std::size_t k = static_cast<std::size_t>(j * kK + i) * n + m;
        dst[i] += est[k] + keep * (noisy[k] - est[k]);
      }
      if (add_count) {
        float* c = count.data() + static_cast<std::size_t>(qy + j) * acc.width + qx;
        for (int i = 0; i < kK; ++i)
          c[i] += 1.0f;
      }
    }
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

// Marks the members of a group that lie in the band's rows row0 ... row1 - 1
// as estimated.
void MarkDone(const std::vector<int>& members, int row0, int row1, int width,
              std::vector<unsigned char>& done) {
  for (int m : members) {
    const int my = m / width;
    if (my >= row0 && my < row1)
      done[static_cast<std::size_t>(my - row0) * width + m % width] = 1;
  }
}

// A group found with more members than the Wiener estimate takes: when its
// nearest `group` members are flat in every channel (on the noisy picture in
// the first pass, on the basic estimate in the second), every sample of all
// its members takes the mean of the noisy samples of all of them, and the
// group is aggregated; returns true. Otherwise nothing is written.
bool FlatWithMore(const Image3& noisy, const Image3& guide, bool second, float flat2,
                  const float share[3], int group, float keep, Image3& acc,
                  std::vector<float>& count, Work& w) {
  std::vector<int> nearest(w.members.begin(), w.members.begin() + group);
  for (int c = 0; c < 3; ++c) {
    Gather(second ? guide : noisy, nearest, c, w.basic);
    if (GroupVariance(w.basic, group) > FlatLimit(flat2 * share[c], second))
      return false;
  }
  const int n = static_cast<int>(w.members.size());
  for (int c = 0; c < 3; ++c) {
    Gather(noisy, w.members, c, w.noisy);
    float sum = 0.0f;
    for (float v : w.noisy)
      sum += v;
    w.vectors.assign(w.noisy.size(), sum / static_cast<float>(n * kPatch));
    Aggregate(w.members, w.vectors, w.noisy, c, keep, acc, count, c == 0);
  }
  return true;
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
  // The first pass's Wiener filter, P - s^2 C^-1 (P - m), turns a sample
  // against its group where s^2 exceeds the group's variance along some
  // direction; it works to the picture's own noise (flat2), and the setting
  // acts through the second pass, whose gains C_b (C_b + s^2 I)^-1 stay
  // between 0 and 1 and fall as s grows.
  const float sigma2 = second ? p.sigma * p.sigma : p.first2;
  const float confidence2 = p.sigma * p.sigma;
  // Bands of reference rows, in two phases (even bands, then odd ones) so that
  // the writes of bands running at once never meet (see the static_assert on
  // kNlBayesReachUp and kNlBayesReachDown).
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
          const float farthest = FindGroup(guide, x, y, p.group, p.flat_group, w);
          const float confidence =
              std::min(1.0f, KS_NLB_CONFIDENCE * confidence2 / std::max(farthest, 1e-6f));
          const float keep = p.beta * (1.0f - confidence);
          if (static_cast<int>(w.members.size()) > p.group &&
              FlatWithMore(noisy, guide, second, p.flat2, p.share, p.group, keep, acc, count, w)) {
            MarkDone(w.members, row0, row1, width, w.done);
            continue;
          }
          if (static_cast<int>(w.members.size()) > p.group)
            w.members.resize(static_cast<std::size_t>(p.group));
          const int n = static_cast<int>(w.members.size());
          MarkDone(w.members, row0, row1, width, w.done);
          if (!second) {
            for (int c = 0; c < 3; ++c) {
              Gather(noisy, w.members, c, w.noisy);
              w.vectors = w.noisy;
              Estimate(w.vectors, w.noisy, n, sigma2 * p.share[c], p.correlation[c],
                       p.flat2 * p.share[c], false, w);
              Aggregate(w.members, w.vectors, w.noisy, c, keep, acc, count, c == 0);
            }
          } else {
            for (int c = 0; c < 3; ++c) {
              Gather(noisy, w.members, c, w.noisy);
              Gather(guide, w.members, c, w.basic);
              w.vectors = w.noisy;
              Estimate(w.vectors, w.basic, n, sigma2 * p.share[c], p.correlation[c],
                       p.flat2 * p.share[c], true, w);
              Aggregate(w.members, w.vectors, w.noisy, c, keep, acc, count, c == 0);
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

// Patches averaged in a flat group: the group size, grown in proportion to
// the variance a setting heavier than the picture's own noise level assumes,
// so that heavier settings average flat areas over more samples.
int FlatGroupSize(int group, float sigma, float noise) {
  const float ratio = noise > 0.0f ? sigma / noise : 1.0f;
  const float grown = std::min(static_cast<float>(group) * std::max(1.0f, ratio * ratio),
                               static_cast<float>(KS_NLB_GROUP_MAX));
  return std::max(group, static_cast<int>(grown + 0.5f));
}

// KeepOutliers on the opponent planes: the transform is orthonormal, so the
// distance between two colours is the same in both spaces.
void KeepOutliersPlanes(const Image3& noisy, float sigma, Image3& estimate) {
  for (int y = 0; y < noisy.height; ++y) {
    RowsAround around{};
    for (int c = 0; c < 3; ++c) {
      around.up[c] = y > 0 ? noisy.row(c, y - 1) : nullptr;
      around.mid[c] = noisy.row(c, y);
      around.down[c] = y + 1 < noisy.height ? noisy.row(c, y + 1) : nullptr;
    }
    float* const filtered[3] = {estimate.row(0, y), estimate.row(1, y), estimate.row(2, y)};
    KeepOutliers(noisy.width, around, sigma, filtered);
  }
}

// The noise covariance between the samples of a patch, over the channel's
// variance, from the noise's correlation at each lag. Measured correlations
// need not make a valid covariance: they are drawn towards white noise's
// until the matrix is positive definite.
void PatchCorrelation(const float lags[OpponentNoise::kSide][OpponentNoise::kSide], float* matrix) {
  constexpr int kLag = OpponentNoise::kLag;
  static_assert(kK - 1 <= kLag, "the patch reaches beyond the lags measured");
  for (float weight = 1.0f;; weight *= 0.5f) {
    for (int i = 0; i < kPatch; ++i)
      for (int j = 0; j < kPatch; ++j) {
        const int dx = j % kK - i % kK, dy = j / kK - i / kK;
        const float white = i == j ? 1.0f : 0.0f;
        matrix[i * kPatch + j] = white + weight * (lags[kLag + dy][kLag + dx] - white);
      }
    if (weight < 1e-3f)
      return;
    // Positive definite when the Cholesky factorisation meets no pivot
    // below a small fraction of the diagonal.
    float l[kPatch * kPatch];
    std::copy(matrix, matrix + kPatch * kPatch, l);
    bool definite = true;
    for (int j = 0; j < kPatch && definite; ++j) {
      float d = l[j * kPatch + j];
      for (int k = 0; k < j; ++k)
        d -= l[j * kPatch + k] * l[j * kPatch + k];
      definite = d > 1e-3f;
      if (!definite)
        break;
      d = std::sqrt(d);
      l[j * kPatch + j] = d;
      for (int i = j + 1; i < kPatch; ++i) {
        float t = l[i * kPatch + j];
        for (int k = 0; k < j; ++k)
          t -= l[i * kPatch + k] * l[j * kPatch + k];
        l[i * kPatch + j] = t / d;
      }
    }
    if (definite)
      return;
  }
}

}  // namespace

void FilterNlBayes(unsigned char* bits, int width, int height, int channels, float sigma,
                   float noise, const OpponentNoise& opponent, float beta, int threads) {
  // Every full-size buffer is taken here, before the picture is touched.
  Image3 noisy, basic, final_estimate;
  noisy.Reset(width, height);
  basic.Reset(width, height);
  final_estimate.Reset(width, height);
  std::vector<float> count(static_cast<std::size_t>(width) * height, 0.0f);
  // Noise on luminance alone, or mostly on colour, is filtered where it is.
  float share[3];
  for (int c = 0; c < 3; ++c)
    share[c] = std::max(opponent.share[c], kMinShare);
  ToOpponent(bits, channels, noisy);
  const int group = sigma < KS_NLB_GROUP_SIGMA ? KS_NLB_GROUP_LOW : KS_NLB_GROUP_HIGH;
  const float own = noise > 0.0f ? std::min(sigma, noise) : sigma;
  Params p{sigma,
           beta,
           group,
           FlatGroupSize(group, sigma, noise),
           own * own,
           own * sigma,
           {share[0], share[1], share[2]},
           {}};
  for (int c = 0; c < 3; ++c)
    PatchCorrelation(opponent.correlation[c], p.correlation[c]);
  Pass(noisy, noisy, false, p, threads, basic, count);
  std::fill(count.begin(), count.end(), 0.0f);
  Pass(noisy, basic, true, p, threads, final_estimate, count);
  KeepOutliersPlanes(noisy, sigma, final_estimate);
  FromOpponent(final_estimate, bits, channels);
}

}  // namespace kestrova
