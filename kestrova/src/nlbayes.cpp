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
// Channels of groups whose variance is no more than kNlbFlat times the noise's
// are flat areas: every sample of the group takes the group's mean over all
// its samples (one value, so no pattern of per-sample means is left behind).
// Groups grow with the setting beyond the picture's own noise level, so that
// heavier settings leave flat areas smoother. A pixel the two passes move by
// far more than the noise keeps its value (see KeepOutliers). Colours are handled in an orthonormal
// opponent space, where white noise keeps its level in every channel. The numbers are the kNlb*
// constants of tuning.h.
//
// Reference rows are processed in bands; of every two neighbouring bands the
// even one aggregates first, so that bands running at once never aggregate
// into the same rows and the sums are the same whatever the number of
// threads. The two passes run together down the picture, the second some
// bands behind the first, so that only a window of rows of each working
// picture is held (see MakeSteps); the final rows go back into the caller's bytes
// as soon as no group reads them any more.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <span>
#include <vector>

#include "kestrova/src/bands.h"
#include "kestrova/src/brightness.h"
#include "kestrova/src/clones.h"
#include "kestrova/src/colour.h"
#include "kestrova/src/detail.h"
#include "kestrova/src/filters.h"
#include "kestrova/src/planes.h"
#include "kestrova/src/selection.h"
#include "kestrova/src/stabilise.h"
#include "kestrova/src/tuning.h"

namespace kestrova {
namespace {

constexpr int kK = kNlbPatch;    // patch side
constexpr int kPatch = kK * kK;  // samples per channel
// Candidates in a search window.
constexpr int kCandidates = (2 * kNlbSearch + 1) * (2 * kNlbSearch + 1);

// Candidates of one row of the search window whose distances are taken at
// once, a whole number of vector registers; those beyond the window are
// dropped.
constexpr int kRowCandidates = 16;
static_assert(kRowCandidates >= 2 * kNlbSearch + 1, "a row of the search window is wider");
// Columns each row holds beyond the picture's, never written: a row of
// candidates at the picture's right edge reads them (zeros) and no other
// row, which another thread may be writing. A row's first candidate lies at
// most at column width - kK, and its reads reach kK + kRowCandidates - 2
// columns further.
constexpr int kRowPadding = kRowCandidates - 1;

// Bands of the same phase are one band apart: what a band's groups write must
// not reach the rows the next band but one writes.
static_assert(kNlBayesReachUp + kNlBayesReachDown <= kBandRows,
              "bands running at once would aggregate into the same rows");

// Float planes of a picture `height` rows high, of which a window of `slots`
// consecutive rows is held: row y lives in slot y mod slots, so the window
// slides down the picture without moving a row. Rows are addressed by their
// row in the picture; each is followed by kRowPadding zeros.
class Rows {
 public:
  int width = 0, height = 0;
  void Reset(int w, int h, int slots, int planes) {
    width = w;
    height = h;
    slots = std::clamp(slots, 1, std::max(h, 1));
    planes_.resize(static_cast<std::size_t>(planes));
    const std::size_t stride = static_cast<std::size_t>(w) + kRowPadding;
    for (auto& p : planes_)
      p.assign(stride * slots, 0.0f);
    // Where each row starts, looked up rather than worked out on every access.
    offset_.resize(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
      offset_[static_cast<std::size_t>(y)] = static_cast<std::size_t>(y % slots) * stride;
  }
  float* row(int plane, int y) {
    return planes_[plane].data() + offset_[static_cast<std::size_t>(y)];
  }
  const float* row(int plane, int y) const {
    return planes_[plane].data() + offset_[static_cast<std::size_t>(y)];
  }
  // Zeroes rows y0 ... y1 - 1 of every plane.
  void Clear(int y0, int y1) {
    for (std::size_t p = 0; p < planes_.size(); ++p)
      for (int y = y0; y < y1; ++y)
        std::fill_n(row(static_cast<int>(p), y), width, 0.0f);
  }

 private:
  std::vector<std::size_t> offset_;
  std::vector<std::vector<float>> planes_;
};

// The opponent colour planes (luminance, red - blue, red - 2 green + blue).
using Image3 = Rows;
// Sums of estimates of the three opponent channels, and in plane kCount how
// many estimates each sum holds; a row whose sums are all in is divided in
// place, its first three planes then holding the estimate.
using Sums = Rows;
constexpr int kCount = 3;

// Row y of the packed picture into row y of the opponent planes, through
// `photon` where it is not null.
void ToOpponent(const unsigned char* bits, int channels, int y, const PhotonTransform* photon,
                Image3& img) {
  const unsigned char* src = bits + static_cast<std::size_t>(y) * img.width * channels;
  float* o[3] = {img.row(0, y), img.row(1, y), img.row(2, y)};
  const auto opponent = [&](int x, const float* bgr) {
    for (int c = 0; c < 3; ++c)
      o[c][x] = OpponentSum(bgr[0], bgr[1], bgr[2], c) * kOpponentNorm[c];
  };
  if (photon != nullptr) {
    photon->Load(src, img.width, channels, opponent);
    return;
  }
  for (int x = 0; x < img.width; ++x) {
    const unsigned char* px = src + static_cast<std::size_t>(x) * channels;
    const float bgr[3] = {static_cast<float>(px[0]), static_cast<float>(px[1]),
                          static_cast<float>(px[2])};
    opponent(x, bgr);
  }
}

// Row y of the opponent planes back into row y of the packed picture,
// through `photon`'s way back where it is not null.
void FromOpponent(const Image3& img, int y, const PhotonTransform* photon, unsigned char* bits,
                  int channels) {
  unsigned char* dst = bits + static_cast<std::size_t>(y) * img.width * channels;
  const float* o[3] = {img.row(0, y), img.row(1, y), img.row(2, y)};
  const auto colour = [&](int x, float* bgr) {
    const float l = o[0][x] * kOpponentNorm[0], u = o[1][x] * kOpponentNorm[1],
                v = o[2][x] * kOpponentNorm[2];
    bgr[2] = l + u + v;
    bgr[1] = l - 2.0f * v;
    bgr[0] = l - u + v;
  };
  if (photon != nullptr) {
    photon->Store(img.width, channels, dst, colour);
    return;
  }
  for (int x = 0; x < img.width; ++x) {
    unsigned char* px = dst + static_cast<std::size_t>(x) * channels;
    float bgr[3];
    colour(x, bgr);
    for (int c = 0; c < 3; ++c)
      px[c] = ToByte(bgr[c]);
  }
}

// Cholesky factorisation of an n x n symmetric matrix in place (lower
// triangle); a tiny ridge keeps nearly singular groups solvable. Returns the
// smallest pivot met before that ridge: at most 0 where the matrix is not
// positive definite.
float Cholesky(float* a, int n) {
  float smallest = std::numeric_limits<float>::max();
  for (int j = 0; j < n; ++j) {
    float d = a[j * n + j];
    for (int k = 0; k < j; ++k)
      d -= a[j * n + k] * a[j * n + k];
    smallest = std::min(smallest, d);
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
  return smallest;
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
  // How much each channel's squared differences count in forming a group.
  float match[3];
  // The correlation between the noise of any two samples of a patch, per
  // opponent channel (kPatch x kPatch, row-major; the identity for white
  // noise): the noise covariance of a patch is the channel's variance times it.
  float correlation[3][kPatch * kPatch];
  // The noise variance at each range of brightness over the picture's
  // (OpponentNoise::brightness), where it depends on brightness; else null.
  const float* brightness;
  // Where the noise is correlated, a group of the second pass also takes
  // every candidate whose mean weighted squared difference per sample from
  // the reference patch, on the basic estimate, is at most `wide` times
  // the group's noise variance; 0 for none.
  float wide;
};

// The noise variance factor of the group whose reference patch has its top
// left pixel at (x, y) in `guide`: the picture's factors, interpolated
// between the centres of the ranges of brightness, at the patch's mean
// brightness (the luminance plane holds (b + g + r) / sqrt 3).
float BrightnessFactor(const Image3& guide, int x, int y, const float* factors) {
  float sum = 0.0f;
  for (int j = 0; j < kK; ++j) {
    const float* row = guide.row(0, y + j) + x;
    for (int i = 0; i < kK; ++i)
      sum += row[i];
  }
  return FactorAtBrightness(factors, sum * (kOpponentNorm[0] / kPatch));
}

// A member of a group: its patch's top left pixel, worked out from its
// position once, where every gathering and aggregation of its channels would
// otherwise divide that position by the width.
struct Member {
  int x, y;
};

// Per-thread working memory, all of it taken by Reserve before the picture is
// first written.
struct Work {
  // Candidates as one sortable key each: the distance's bits above the
  // position (see CandidateKey); sized once by Reserve.
  std::vector<std::uint64_t> candidates;
  std::vector<std::uint64_t> scratch;  // for SelectSmallest
  std::vector<Member> members;
  std::vector<float> vectors;  // one channel of the group, transposed (sample x member)
  std::vector<float> noisy;    // the same layout
  std::vector<float> cov;
  std::vector<float> centred;
  std::vector<float> solve;
  std::vector<float> basic;
  std::vector<unsigned char> done;

  // Room for groups of up to `most` members in a picture `width` wide.
  void Reserve(int width, int most) {
    most = std::min(most, kCandidates);
    const std::size_t samples = static_cast<std::size_t>(most) * kPatch;
    // A window's keys, and room for the last row's beyond the window.
    candidates.resize(kCandidates + kRowCandidates);
    scratch.resize(kCandidates);
    members.reserve(static_cast<std::size_t>(most));
    for (auto* v : {&vectors, &noisy, &centred, &solve, &basic})
      v->reserve(samples);
    cov.reserve(static_cast<std::size_t>(kPatch) * kPatch);
    done.reserve(static_cast<std::size_t>(kBandRows) * width);
  }
};

// A candidate's distance and position as one key that orders as the pair
// (distance, position) does: distances are never negative, and the bits of
// a non-negative float order as its value. One integer compare sorts the
// candidates much faster than a pair of float and int.
std::uint64_t CandidateKey(float distance, int position) {
  return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(distance)) << 32 |
         static_cast<std::uint32_t>(position);
}
float KeyDistance(std::uint64_t key) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(key >> 32));
}
int KeyPosition(std::uint64_t key) {
  return static_cast<int>(static_cast<std::uint32_t>(key));
}

// The keys (see CandidateKey) of kRowCandidates candidates in a row, at
// positions position, position + 1, ...: their distances are the sums over
// the reference's rows r and columns i of
// weight[c] (ref[r][i] - cand[r][i + k])^2, c the row's channel, the rows of
// every channel taken in turn (the same sums, in the same order, whatever the
// vector width).
KS_CLONES void RowKeys(const float* const* ref, const float* const* cand, const float* weight,
                       int position, std::uint64_t* __restrict keys) {
  float sum[kRowCandidates] = {};
  for (int r = 0; r < 3 * kK; ++r) {
    const float wr = weight[r / kK];
    for (int i = 0; i < kK; ++i) {
      const float v = ref[r][i];
      const float* __restrict row = cand[r] + i;
      for (int k = 0; k < kRowCandidates; ++k) {
        const float t = v - row[k];
        sum[k] += wr * (t * t);
      }
    }
  }
  for (int k = 0; k < kRowCandidates; ++k)
    keys[k] = CandidateKey(sum[k], position + k);
}

// The group of reference patch (x, y): its `size` nearest patches in the
// search window, by distance on `guide` with each channel's squared
// differences weighted by `weight`, nearest first, and after them, in the
// same order, every other candidate whose distance (the sum over the patch)
// is at most `wide` (none where it is 0). Returns the mean weighted squared
// difference per sample of the farthest of the first `group`.
float FindGroup(const Image3& guide, int x, int y, const float* weight, int group, int size,
                float wide, Work& w) {
  const int x0 = std::max(0, x - kNlbSearch), x1 = std::min(guide.width - kK, x + kNlbSearch);
  const int y0 = std::max(0, y - kNlbSearch), y1 = std::min(guide.height - kK, y + kNlbSearch);
  // One row of candidates at a time, each reference sample against the whole
  // row, so that the inner loop runs over contiguous positions. Each row's
  // keys go after the last row's; those beyond the window are overwritten
  // by the next row's, or left beyond the count.
  const int span = x1 - x0 + 1;
  std::uint64_t* keys = w.candidates.data();
  int count = 0;
  const float* ref[3 * kK];
  const float* cand[3 * kK];
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < kK; ++j)
      ref[c * kK + j] = guide.row(c, y + j) + x;
  for (int qy = y0; qy <= y1; ++qy) {
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < kK; ++j)
        cand[c * kK + j] = guide.row(c, qy + j) + x0;
    RowKeys(ref, cand, weight, qy * guide.width + x0, keys + count);
    count += span;
  }
  const int n = std::min(size, count);
  // Ties are broken by position, so the choice never depends on the sort.
  SelectSmallest(keys, count, n, w.scratch.data());
  std::sort(keys, keys + n);
  // The others, all farther than the first n, as near as `wide`: moved up
  // behind them and sorted, so that the whole group runs nearest first.
  int total = n;
  if (wide > 0.0f) {
    for (int i = n; i < count; ++i)
      if (KeyDistance(keys[i]) <= wide)
        std::swap(keys[total++], keys[i]);
    std::sort(keys + n, keys + total);
  }
  w.members.resize(total);
  for (int i = 0; i < total; ++i) {
    const int position = KeyPosition(keys[i]);
    w.members[i] = {position % guide.width, position / guide.width};
  }
  return KeyDistance(keys[std::min(group, n) - 1]) / (3.0f * kPatch);
}

// One channel of the group's patches, transposed: sample k of member m at
// out[k * n + m], so that every loop over the members runs over contiguous
// memory.
void Gather(const Image3& img, std::span<const Member> members, int channel,
            std::vector<float>& out) {
  const int n = static_cast<int>(members.size());
  out.resize(static_cast<std::size_t>(n) * kPatch);
  for (int m = 0; m < n; ++m) {
    const int qx = members[m].x, qy = members[m].y;
    for (int j = 0; j < kK; ++j) {
      const float* src = img.row(channel, qy + j) + qx;
      for (int i = 0; i < kK; ++i)
        out[static_cast<std::size_t>(j * kK + i) * n + m] = src[i];
    }
  }
}

// Sum of term(m) over n members, kLanes partial sums side by side (one
// vector register) added up in a fixed order at the end: the same bits on
// every machine and every vector width.
constexpr int kLanes = 8;
template <typename Term>
inline float LaneSum(int n, Term term) {
  float lane[kLanes] = {};
  int m0 = 0;
  for (; m0 + kLanes <= n; m0 += kLanes)
    for (int l = 0; l < kLanes; ++l)
      lane[l] += term(m0 + l);
  for (int m = m0; m < n; ++m)
    lane[m - m0] += term(m);
  return ((lane[0] + lane[4]) + (lane[2] + lane[6])) + ((lane[1] + lane[5]) + (lane[3] + lane[7]));
}
// Sum of a[m] b[m] over n members.
inline float Dot(const float* __restrict a, const float* __restrict b, int n) {
  return LaneSum(n, [a, b](int m) { return a[m] * b[m]; });
}
// Sum of a[m] over n members.
inline float Sum(const float* __restrict a, int n) {
  return LaneSum(n, [a](int m) { return a[m]; });
}

// Mean over the members of each sample of a transposed group.
void SampleMeans(const float* t, int n, float* mean) {
  for (int k = 0; k < kPatch; ++k) {
    mean[k] = Sum(t + static_cast<std::size_t>(k) * n, n) / static_cast<float>(n);
  }
}

// Centres a transposed group of n members on its per-sample means `mean`
// into `centred`, and returns the variance per sample about them.
float Centre(const float* t, int n, const float* mean, std::vector<float>& centred) {
  centred.resize(static_cast<std::size_t>(kPatch) * n);
  float sum = 0.0f;
  for (int k = 0; k < kPatch; ++k) {
    const float* __restrict in = t + static_cast<std::size_t>(k) * n;
    float* __restrict c = centred.data() + static_cast<std::size_t>(k) * n;
    for (int m = 0; m < n; ++m)
      c[m] = in[m] - mean[k];
    sum += Dot(c, c, n);
  }
  return sum / static_cast<float>(n * kPatch);
}

// Variance per sample of a transposed group of n members about its
// per-sample means; `scratch` takes the centred group.
float GroupVariance(const std::vector<float>& t, int n, std::vector<float>& scratch) {
  float mean[kPatch];
  SampleMeans(t.data(), n, mean);
  return Centre(t.data(), n, mean, scratch);
}

// The variance up to which a group is flat, for noise of variance noise2:
// the noise's in the first pass, what the basic estimate leaves of it in the
// second. The picture's own noise decides what is flat, also when a heavier
// setting works to more: heavier settings smooth more where the picture has
// structure, without flattening it.
float FlatLimit(float noise2, bool second) {
  return std::max(second ? kNlbFlat * noise2 - noise2 : kNlbFlat * noise2, 0.0f);
}

// Covariance of the n members of a centred transposed group, into `cov`
// (dim x dim).
KS_CLONES void Covariance(const float* __restrict centred, int n, std::vector<float>& cov) {
  constexpr int dim = kPatch;
  const float inv = 1.0f / static_cast<float>(n - 1 > 0 ? n - 1 : 1);
  cov.resize(static_cast<std::size_t>(dim) * dim);
  for (int i = 0; i < dim; ++i)
    for (int j = i; j < dim; ++j) {
      const float sum = Dot(centred + static_cast<std::size_t>(i) * n,
                            centred + static_cast<std::size_t>(j) * n, n);
      cov[static_cast<std::size_t>(i * dim + j)] = cov[static_cast<std::size_t>(j * dim + i)] =
          sum * inv;
    }
}

// P -= G r member by member, P and r transposed groups of n members (r the
// members less their mean), G = `gain` transposed. Each member's correction
// is summed over the samples in order, kLanes members at a time in registers.
KS_CLONES void SubtractGain(const float* __restrict gain, const float* __restrict r, int n,
                            float* __restrict patches) {
  constexpr int dim = kPatch;
  for (int i = 0; i < dim; ++i) {
    float* p = patches + static_cast<std::size_t>(i) * n;
    int m0 = 0;
    for (; m0 + kLanes <= n; m0 += kLanes) {
      float out[kLanes] = {};
      for (int k = 0; k < dim; ++k) {
        const float g = gain[k * dim + i];
        const float* rk = r + static_cast<std::size_t>(k) * n + m0;
        for (int l = 0; l < kLanes; ++l)
          out[l] += g * rk[l];
      }
      for (int l = 0; l < kLanes; ++l)
        p[m0 + l] -= out[l];
    }
    for (int m = m0; m < n; ++m) {
      float out = 0.0f;
      for (int k = 0; k < dim; ++k)
        out += gain[k * dim + i] * r[static_cast<std::size_t>(k) * n + m];
      p[m] -= out;
    }
  }
}

// Wiener estimate of every member of the transposed group `patches` in place:
// P' = P - sigma^2 A^-1 (P - m), A = cov(source) (+ sigma^2 I when `add_noise`).
// Flat groups (variance within kNlbFlat sigma^2) take the mean.
void Estimate(std::vector<float>& patches, const std::vector<float>& source, int n, float sigma2,
              const float* correlation, float flat2, bool add_noise, Work& w) {
  constexpr int dim = kPatch;
  float mean[dim];
  SampleMeans(source.data(), n, mean);
  std::vector<float>& centred = w.centred;
  const float variance = Centre(source.data(), n, mean, centred);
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
  Covariance(centred.data(), n, w.cov);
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
  SubtractGain(gain, r.data(), n, patches.data());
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
void Aggregate(std::span<const Member> members, const std::vector<float>& est,
               const std::vector<float>& noisy, int channel, float keep, Sums& acc,
               bool add_count) {
  const int n = static_cast<int>(members.size());
  for (int m = 0; m < n; ++m) {
    const int qx = members[m].x, qy = members[m].y;
    for (int j = 0; j < kK; ++j) {
      float* dst = acc.row(channel, qy + j) + qx;
      for (int i = 0; i < kK; ++i) {
        const std::size_t k = static_cast<std::size_t>(j * kK + i) * n + m;
        dst[i] += est[k] + keep * (noisy[k] - est[k]);
      }
      if (add_count) {
        float* c = acc.row(kCount, qy + j) + qx;
        for (int i = 0; i < kK; ++i)
          c[i] += 1.0f;
      }
    }
  }
}

std::vector<int> GridPositions(int size) {
  std::vector<int> pos;
  for (int p = 0; p <= size - kK; p += kNlbStep)
    pos.push_back(p);
  if (pos.back() != size - kK)
    pos.push_back(size - kK);
  return pos;
}

// Marks the members of a group that lie in the band's rows row0 ... row1 - 1
// as estimated.
void MarkDone(std::span<const Member> members, int row0, int row1, int width,
              std::vector<unsigned char>& done) {
  for (const Member& m : members)
    if (m.y >= row0 && m.y < row1)
      done[static_cast<std::size_t>(m.y - row0) * width + m.x] = 1;
}

// A group found with more members than the Wiener estimate takes: when its
// nearest `group` members are flat in every channel (on the noisy picture in
// the first pass, on the basic estimate in the second), every sample of all
// its members takes the mean of the noisy samples of all of them, and the
// group is aggregated; returns true. Otherwise nothing is written.
bool FlatWithMore(const Image3& noisy, const Image3& guide, bool second, float flat2,
                  const float share[3], int group, std::span<const Member> members, float keep,
                  Sums& acc, Work& w) {
  for (int c = 0; c < 3; ++c) {
    Gather(second ? guide : noisy, members.first(static_cast<std::size_t>(group)), c, w.basic);
    if (GroupVariance(w.basic, group, w.centred) > FlatLimit(flat2 * share[c], second))
      return false;
  }
  const int n = static_cast<int>(members.size());
  for (int c = 0; c < 3; ++c) {
    Gather(noisy, members, c, w.noisy);
    float sum = 0.0f;
    for (float v : w.noisy)
      sum += v;
    w.vectors.assign(w.noisy.size(), sum / static_cast<float>(n * kPatch));
    Aggregate(members, w.vectors, w.noisy, c, keep, acc, c == 0);
  }
  return true;
}

// Patches averaged in a flat group: the group size, grown in proportion to
// the variance a setting heavier than the picture's own noise level assumes,
// so that heavier settings average flat areas over more samples.
int FlatGroupSize(int group, float sigma, float noise) {
  const float ratio = noise > 0.0f ? sigma / noise : 1.0f;
  const float grown = std::min(static_cast<float>(group) * std::max(1.0f, ratio * ratio),
                               static_cast<float>(kNlbGroupMax));
  return std::max(group, static_cast<int>(grown + 0.5f));
}

// The groups of one band of reference rows of one pass, aggregated into
// `acc`. `guide` forms the groups and its group statistics drive the
// estimate: the noisy picture in the first pass, the basic estimate in the
// second.
void RunBand(const Image3& noisy, const Image3& guide, bool second, const Params& p,
             const std::vector<int>& xs, const std::vector<int>& ys, int band, Sums& acc, Work& w) {
  const int width = noisy.width;
  // The first pass's Wiener filter, P - s^2 C^-1 (P - m), turns a sample
  // against its group where s^2 exceeds the group's variance along some
  // direction; it works to the picture's own noise (flat2), and the setting
  // acts through the second pass, whose gains C_b (C_b + s^2 I)^-1 stay
  // between 0 and 1 and fall as s grows.
  const float picture_sigma2 = second ? p.sigma * p.sigma : p.first2;
  const int row0 = band * kBandRows, row1 = row0 + kBandRows;
  // Reference patches already estimated as members of an earlier group of
  // this band are skipped (the "paste trick"); the marks are the band's own,
  // so the result does not depend on how bands are spread on threads.
  w.done.assign(static_cast<std::size_t>(kBandRows) * width, 0);
  for (int y : ys) {
    if (y < row0 || y >= row1)
      continue;
    for (int x : xs) {
      if (w.done[static_cast<std::size_t>(y - row0) * width + x])
        continue;
      // Where the noise depends on brightness, the group works to its own.
      const float factor = p.brightness ? BrightnessFactor(guide, x, y, p.brightness) : 1.0f;
      const float sigma2 = picture_sigma2 * factor, flat2 = p.flat2 * factor;
      const float confidence2 = p.sigma * p.sigma * factor;
      const bool wide = second && p.wide > 0.0f;
      const float limit = wide ? p.wide * sigma2 * (3.0f * kPatch) : 0.0f;
      const float farthest = FindGroup(guide, x, y, p.match, p.group, p.flat_group, limit, w);
      const float confidence =
          std::min(1.0f, kNlbConfidence * confidence2 / std::max(farthest, 1e-6f));
      const float keep = p.beta * (1.0f - confidence);
      // The members run nearest first: the flat-area test takes the first
      // flat_group of them, the Wiener estimate the first group, and a wide
      // group also those after them as near as the noise (their keys are
      // in the same order).
      const int count = static_cast<int>(w.members.size());
      int used = std::min(count, p.group);
      if (wide)
        while (used < count && KeyDistance(w.candidates[static_cast<std::size_t>(used)]) <= limit)
          ++used;
      const std::span<const Member> flat = std::span<const Member>(w.members).first(
          static_cast<std::size_t>(std::min(count, p.flat_group)));
      if (static_cast<int>(flat.size()) > p.group &&
          FlatWithMore(noisy, guide, second, flat2, p.share, p.group, flat, keep, acc, w)) {
        MarkDone(flat, row0, row1, width, w.done);
        continue;
      }
      w.members.resize(static_cast<std::size_t>(used));
      const int n = static_cast<int>(w.members.size());
      MarkDone(w.members, row0, row1, width, w.done);
      if (!second) {
        for (int c = 0; c < 3; ++c) {
          Gather(noisy, w.members, c, w.noisy);
          w.vectors = w.noisy;
          Estimate(w.vectors, w.noisy, n, sigma2 * p.share[c], p.correlation[c], flat2 * p.share[c],
                   false, w);
          Aggregate(w.members, w.vectors, w.noisy, c, keep, acc, c == 0);
        }
      } else {
        for (int c = 0; c < 3; ++c) {
          Gather(noisy, w.members, c, w.noisy);
          Gather(guide, w.members, c, w.basic);
          w.vectors = w.noisy;
          Estimate(w.vectors, w.basic, n, sigma2 * p.share[c], p.correlation[c], flat2 * p.share[c],
                   true, w);
          Aggregate(w.members, w.vectors, w.noisy, c, keep, acc, c == 0);
        }
      }
    }
  }
}

// The first row that band `band`'s groups read or write, and the row after
// the last (in a picture `height` rows high).
int BandTop(int band) {
  return std::max(0, band * kBandRows - kNlBayesReachUp);
}
int BandEnd(int band, int height) {
  return std::min(height, (band + 1) * kBandRows + kNlBayesReachDown);
}

// Rows 0 ... FinalRows - 1 are final in a pass whose bands 0 ... done - 1
// have run: no band after them reaches those rows.
int FinalRows(int done, int bands, int height) {
  return done >= bands ? height : std::clamp(done * kBandRows - kNlBayesReachUp, 0, height);
}

// One band of one pass, and the tasks of its step it waits for (indices in
// the step's list, -1 for none): the even bands beside an odd one.
struct Task {
  bool second;
  int band;
  int after[2] = {-1, -1};
};

// The order one pass's bands run in: the even bands as far as allowed, and
// each odd band once the even bands on both sides of it have run, so that
// where two bands reach the same rows the even one's sums always come first.
class BandOrder {
 public:
  explicit BandOrder(int bands) : bands_(bands) {}
  // Takes the even bands below `limit` that have not run.
  void TakeEvens(int limit, bool second, std::vector<Task>& out) {
    for (; next_even_ < std::min(limit, bands_); next_even_ += 2)
      out.push_back({second, next_even_, {-1, -1}});
  }
  // Takes the odd bands whose even neighbours have been taken.
  void TakeOdds(bool second, std::vector<Task>& out) {
    for (; next_odd_ < bands_; next_odd_ += 2) {
      const int neighbour = next_odd_ + 1 < bands_ ? next_odd_ + 1 : next_odd_ - 1;
      if (neighbour >= next_even_)
        return;
      out.push_back({second, next_odd_, {-1, -1}});
    }
  }
  // Bands 0 ... Done() - 1 have all been taken.
  int Done() const { return std::min({next_even_, next_odd_, bands_}); }

 private:
  int bands_;
  int next_even_ = 0, next_odd_ = 1;
};

// One step down the picture: the even bands of both passes, then their odd
// bands, each odd band as soon as the even bands beside it are done. Before
// it, noisy rows up to noisy_end are loaded and each pass's sums cleared up
// to sums_end; after it, the basic estimate is final up to basic_end and the
// result up to final_end.
struct Step {
  std::vector<Task> tasks;
  int noisy_end = 0;
  int sums_end[2] = {0, 0};
  int basic_end = 0;
  int final_end = 0;
};

// The steps of both passes over a picture `height` rows high with `bands`
// bands of reference rows, the first pass `stride` bands (even) a step. A
// band of the second pass runs once the basic estimate is final in every row
// it reads, so the second pass follows a little over a step behind.
std::vector<Step> MakeSteps(int height, int bands, int stride) {
  BandOrder first(bands), second(bands);
  std::vector<Step> steps;
  Step s;
  int second_limit = 0;
  for (int k = 0; second.Done() < bands; ++k) {
    s.tasks.clear();
    const int basic_rows = FinalRows(first.Done(), bands, height);
    while (second_limit < bands && BandEnd(second_limit, height) <= basic_rows)
      ++second_limit;
    first.TakeEvens(std::min(bands, (k + 1) * stride), false, s.tasks);
    second.TakeEvens(second_limit, true, s.tasks);
    const std::size_t evens = s.tasks.size();
    first.TakeOdds(false, s.tasks);
    second.TakeOdds(true, s.tasks);
    for (std::size_t i = evens; i < s.tasks.size(); ++i) {
      Task& odd = s.tasks[i];
      int* after = odd.after;
      for (std::size_t j = 0; j < evens; ++j)
        if (s.tasks[j].second == odd.second && std::abs(s.tasks[j].band - odd.band) == 1)
          *after++ = static_cast<int>(j);
    }
    for (const Task& t : s.tasks) {
      s.noisy_end = std::max(s.noisy_end, BandEnd(t.band, height));
      s.sums_end[t.second] = std::max(s.sums_end[t.second], BandEnd(t.band, height));
    }
    s.basic_end = FinalRows(first.Done(), bands, height);
    s.final_end = FinalRows(second.Done(), bands, height);
    // The last row's outlier test reads the noisy row below it.
    s.noisy_end = std::max(s.noisy_end, std::min(height, s.final_end + 1));
    steps.push_back(s);
  }
  return steps;
}

// Rows each working picture must hold for the steps to run: at every step,
// from the lowest row that step or a later one still uses to the highest
// that step uses (rows are loaded and cleared before a step). The first
// pass's sums become the basic estimate in place as their rows turn final,
// so their window reaches from the lowest basic row the second pass still
// reads to the highest row the first pass writes.
struct Windows {
  int noisy = 0, sums[2] = {0, 0};
};

Windows WindowsFor(const std::vector<Step>& steps, int height) {
  // Lowest row each step uses, per working picture, and its highest + 1.
  enum { kNoisy, kSums0, kSums1, kKinds };
  const std::size_t n = steps.size();
  std::vector<std::array<int, kKinds>> lo(n), hi(n);
  int basic_begin = 0, final_begin = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const Step& s = steps[k];
    lo[k] = {std::min(basic_begin, std::max(0, final_begin - 1)), basic_begin, final_begin};
    for (const Task& t : s.tasks) {
      // Both passes read the first's rows: the second as the basic estimate.
      for (int i : {kNoisy, kSums0, t.second ? kSums1 : kSums0})
        lo[k][i] = std::min(lo[k][i], BandTop(t.band));
    }
    hi[k] = {s.noisy_end, std::max(s.sums_end[0], basic_begin), s.sums_end[1]};
    basic_begin = s.basic_end;
    final_begin = s.final_end;
  }
  std::array<int, kKinds> slots{}, later_lo;
  later_lo.fill(height);
  for (std::size_t k = n; k-- > 0;)
    for (int i = 0; i < kKinds; ++i) {
      later_lo[i] = std::min(later_lo[i], lo[k][i]);
      slots[i] = std::max(slots[i], hi[k][i] - later_lo[i]);
    }
  return {slots[kNoisy], {slots[kSums0], slots[kSums1]}};
}

// Rows y0 ... y1 - 1 of the aggregated estimates into `out`: each sum over
// its count, the noisy value where no group reached.
void Divide(const Sums& acc, const Image3& noisy, int y0, int y1, Image3& out) {
  for (int y = y0; y < y1; ++y) {
    const float* count = acc.row(kCount, y);
    for (int c = 0; c < 3; ++c) {
      const float* sum = acc.row(c, y);
      const float* src = noisy.row(c, y);
      float* dst = out.row(c, y);
      for (int x = 0; x < acc.width; ++x)
        dst[x] = count[x] > 0.0f ? sum[x] / count[x] : src[x];
    }
  }
}

// KeepOutliers on row y of the opponent planes: the transform is
// orthonormal, so the distance between two colours is the same in both
// spaces.
void KeepOutliersRow(const Image3& noisy, int y, float sigma, const float* brightness,
                     OutlierRamp ramp, Image3& estimate) {
  RowsAround around{};
  for (int c = 0; c < 3; ++c) {
    around.up[c] = y > 0 ? noisy.row(c, y - 1) : nullptr;
    around.mid[c] = noisy.row(c, y);
    around.down[c] = y + 1 < noisy.height ? noisy.row(c, y + 1) : nullptr;
  }
  float* const filtered[3] = {estimate.row(0, y), estimate.row(1, y), estimate.row(2, y)};
  // The luminance sample is (b + g + r) / sqrt 3.
  KeepOutliers(
      noisy.width, around, sigma, filtered, brightness,
      [](const float* p) { return p[0] * kOpponentNorm[0]; }, ramp);
}

// First pass bands a step. One thread takes two, the fewest the order of
// bands allows. More threads take kSharedStrideBands: the more bands a step,
// the fewer steps, and the less time threads spend waiting for the last
// band of a step; the windows of rows grow by about a band's height per band
// a step (on 4000 x 3000, one thread holds about 5 bytes a pixel, more 14).
constexpr int kSharedStrideBands = 8;
int StrideBands(int workers) {
  return workers == 1 ? 2 : kSharedStrideBands;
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
    if (Cholesky(l, kPatch) > 1e-3f)
      return;
  }
}

// Colour noise correlated over neighbouring pixels (demosaicing, colour
// sampled at half resolution) forms blotches wider than a patch, which the
// patches of a group, all drawn from around one spot, share: the group's mean
// keeps them. The colour channels of such noise are filtered to a higher
// variance, 1 + kNlbBlotch r times theirs, r the noise's mean correlation
// between neighbouring pixels; luminance and white noise are left as they are.
float ColourBlotchFactor(int channel, const OpponentNoise& opponent) {
  if (channel == 0)
    return 1.0f;
  constexpr int k = OpponentNoise::kLag;
  const auto& r = opponent.correlation[channel];
  const float neighbours = (r[k][k - 1] + r[k][k + 1] + r[k - 1][k] + r[k + 1][k]) / 4.0f;
  return 1.0f + kNlbBlotch * std::max(0.0f, neighbours);
}

// The parameters of a picture's run: the group sizes for sigma, the
// channels' shares of the noise as filtered, how each counts in forming a
// group, the patch's noise correlation per channel, and how wide the second
// pass's groups grow.
Params ParamsFor(float sigma, float noise, const OpponentNoise& opponent, float beta) {
  const int group = sigma < kNlbGroupSigma ? kNlbGroupLow : kNlbGroupHigh;
  // Noise correlated over neighbouring pixels is read at a full level
  // above what its finest scale shows; its groups of the second pass grow
  // wide (see kNlbWide).
  const float wide =
      kNlbWide *
      std::clamp((opponent.scale - kNlbWideFrom) / (kNlbWideFull - kNlbWideFrom), 0.0f, 1.0f);
  // Noise on luminance alone, or mostly on colour, is filtered where it is.
  float share[3];
  for (int c = 0; c < 3; ++c)
    share[c] = std::max(opponent.share[c], kNlbMinShare) * ColourBlotchFactor(c, opponent);
  const float own = noise > 0.0f ? std::min(sigma, noise) : sigma;
  Params p{sigma,
           beta,
           group,
           FlatGroupSize(group, sigma, noise),
           own * own,
           own * sigma,
           {share[0], share[1], share[2]},
           {},
           {},
           opponent.ByBrightness() ? opponent.brightness : nullptr,
           wide};
  ColourMatchWeights(share, p.match);
  for (int c = 0; c < 3; ++c)
    PatchCorrelation(opponent.correlation[c], p.correlation[c]);
  return p;
}

// One call of FilterNlBayes. Every buffer (the windows of the working
// pictures, each thread's working memory, the task pool's flags) is taken on
// construction, before the picture is first written; Run then walks the
// steps down the picture.
class NlBayesRun {
 public:
  NlBayesRun(unsigned char* bits, int width, int height, int channels, const Params& p,
             const OpponentNoise& opponent, int workers, const PhotonTransform* photon)
      : bits_(bits),
        channels_(channels),
        photon_(photon),
        p_(p),
        workers_(workers),
        xs_(GridPositions(width)),
        ys_(GridPositions(height)),
        steps_(MakeSteps(height, BandCount(ys_.back() + 1), StrideBands(workers))),
        works_(static_cast<std::size_t>(workers)),
        ramp_(OutlierRampFor(opponent.share)),
        pool_(MostTasks(steps_)) {
    const Windows windows = WindowsFor(steps_, height);
    noisy_.Reset(width, height, windows.noisy, 3);
    for (int pass = 0; pass < 2; ++pass)
      sums_[pass].Reset(width, height, windows.sums[pass], 4);
    for (Work& w : works_)
      w.Reserve(width, p.wide > 0.0f ? kCandidates : p.flat_group);
  }

  void Run() {
    for (const Step& s : steps_) {
      // A row is loaded once, before any of its bytes is written back.
      ForRows(loaded_, s.noisy_end, load_);
      for (int pass = 0; pass < 2; ++pass)
        ForRows(cleared_[pass], s.sums_end[pass], clear_[pass]);
      tasks_ = &s.tasks;
      pool_.ForEachTask(static_cast<int>(s.tasks.size()), workers_, run_task_);
      ForRows(basic_done_, s.basic_end, make_basic_);
      ForRows(final_done_, s.final_end, write_back_);
    }
  }

 private:
  static int MostTasks(const std::vector<Step>& steps) {
    std::size_t most = 0;
    for (const Step& s : steps)
      most = std::max(most, s.tasks.size());
    return static_cast<int>(most);
  }

  // Task i of the current step. Tasks are handed out in the order of the
  // step's list, so an odd band only ever waits for even bands already
  // running.
  void RunTask(int worker, int i, const TaskWait& wait) {
    const Task& t = (*tasks_)[static_cast<std::size_t>(i)];
    for (int a : t.after)
      if (a >= 0)
        wait.For(a);
    // The basic estimate takes the place of the first pass's sums, row by row.
    const Image3& guide = t.second ? sums_[0] : noisy_;
    RunBand(noisy_, guide, t.second, p_, xs_, ys_, t.band, sums_[t.second],
            works_[static_cast<std::size_t>(worker)]);
  }

  // work(y) for rows done ... end - 1, shared out in bands; done moves on
  // to end. The functions are made once, so that this takes no memory.
  void ForRows(int& done, int end, const std::function<void(int)>& work) {
    if (end > done) {
      row0_ = done;
      row_work_ = &work;
      ForEachBand(end - done, workers_, each_row_);
    }
    done = std::max(done, end);
  }

  void WriteBack(int y) {
    Divide(sums_[1], noisy_, y, y + 1, sums_[1]);
    KeepOutliersRow(noisy_, y, p_.sigma, p_.brightness, ramp_, sums_[1]);
    FromOpponent(sums_[1], y, photon_, bits_, channels_);
  }

  unsigned char* bits_;
  int channels_;
  const PhotonTransform* photon_;
  const Params& p_;
  int workers_;
  std::vector<int> xs_, ys_;
  std::vector<Step> steps_;
  Image3 noisy_;
  Sums sums_[2];
  std::vector<Work> works_;
  OutlierRamp ramp_;
  TaskPool pool_;
  const std::vector<Task>* tasks_ = nullptr;
  int loaded_ = 0, cleared_[2] = {0, 0}, basic_done_ = 0, final_done_ = 0;
  // The range and work ForRows hands to the bands.
  int row0_ = 0;
  const std::function<void(int)>* row_work_ = nullptr;
  const std::function<void(int, int, int)> each_row_ = [this](int, int a, int b) {
    for (int y = row0_ + a; y < row0_ + b; ++y)
      (*row_work_)(y);
  };
  const std::function<void(int, int, const TaskWait&)> run_task_ =
      [this](int worker, int i, const TaskWait& wait) { RunTask(worker, i, wait); };
  const std::function<void(int)> load_ = [this](int y) {
    ToOpponent(bits_, channels_, y, photon_, noisy_);
  };
  const std::function<void(int)> clear_[2] = {[this](int y) { sums_[0].Clear(y, y + 1); },
                                              [this](int y) { sums_[1].Clear(y, y + 1); }};
  const std::function<void(int)> make_basic_ = [this](int y) {
    Divide(sums_[0], noisy_, y, y + 1, sums_[0]);
  };
  const std::function<void(int)> write_back_ = [this](int y) { WriteBack(y); };
};

}  // namespace

void FilterNlBayes(unsigned char* bits, int width, int height, int channels, float sigma,
                   float noise, const OpponentNoise& opponent, float beta, int threads,
                   const PhotonTransform* photon) {
  const Params p = ParamsFor(sigma, noise, opponent, beta);
  NlBayesRun run(bits, width, height, channels, p, opponent, std::max(1, threads), photon);
  run.Run();
}

// Both passes run one task a band of reference rows.
int NlBayesTaskCount(int height) {
  return 2 * BandCount(GridPositions(height).back() + 1);
}

}  // namespace kestrova
