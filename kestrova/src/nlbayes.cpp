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
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <span>
#include <stdexcept>
#include <vector>

#include "kestrova/src/bands.h"
#include "kestrova/src/brightness.h"
#include "kestrova/src/clones.h"
#include "kestrova/src/colour.h"
#include "kestrova/src/detail.h"
#include "kestrova/src/filters.h"
#include "kestrova/src/planes.h"
#include "kestrova/src/progress.h"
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
// Columns each row holds beyond those it holds of the picture, zeros
// written with the row: a row of candidates at the right end of the held
// columns reads them and no other row, which another thread may be
// writing. A row's first candidate lies at most kK columns before that end,
// and its reads reach kK + kRowCandidates - 2 columns further.
constexpr int kRowPadding = kRowCandidates - 1;

// Bands of the same phase are one band apart: what a band's groups write must
// not reach the rows the next band but one writes.
static_assert(kNlBayesReachUp + kNlBayesReachDown <= kBandRows,
              "bands running at once would aggregate into the same rows");

// Float planes of a picture `width` x `height`, of which columns x0 ...
// x0 + span - 1 and a window of `slots` consecutive rows are held: row y
// lives in slot y mod slots, so the window slides down the picture without
// moving a row. Pixels are addressed by their place in the picture; each row
// is followed by kRowPadding zeros.
class Rows {
 public:
  int width = 0, height = 0;
  int x0 = 0, span = 0;
  void Reset(int w, int h, int first_column, int columns, int slots, int planes) {
    width = w;
    height = h;
    x0 = first_column;
    span = columns;
    slots = std::clamp(slots, 1, std::max(h, 1));
    slots_ = slots;
    planes_.resize(static_cast<std::size_t>(planes));
    const std::size_t stride = static_cast<std::size_t>(span) + kRowPadding;
    // Nothing is written here: every row is loaded or cleared, its padding
    // with it, before it is read, by the jobs, so that the threads share the
    // first touch of the memory rather than the calling thread doing it
    // alone.
    for (auto& p : planes_)
      p = std::make_unique_for_overwrite<float[]>(stride * slots);
    // Where each row starts, looked up rather than worked out on every access.
    offset_.resize(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
      offset_[static_cast<std::size_t>(y)] = static_cast<std::size_t>(y % slots) * stride;
  }
  // Pixel (x, y) of plane `plane`.
  float* at(int plane, int x, int y) {
    return planes_[plane].get() + offset_[static_cast<std::size_t>(y)] + (x - x0);
  }
  const float* at(int plane, int x, int y) const {
    return planes_[plane].get() + offset_[static_cast<std::size_t>(y)] + (x - x0);
  }
  // Rows held: row y shares its slot with rows y +- slots().
  int slots() const { return slots_; }
  // Zeroes rows y0 ... y1 - 1 of every plane, and their padding.
  void Clear(int y0, int y1) {
    for (std::size_t p = 0; p < planes_.size(); ++p)
      for (int y = y0; y < y1; ++y)
        std::fill_n(at(static_cast<int>(p), x0, y), span + kRowPadding, 0.0f);
  }
  // Zeroes the padding of row y of every plane (a row about to be written).
  void ClearPadding(int y) {
    for (std::size_t p = 0; p < planes_.size(); ++p)
      std::fill_n(at(static_cast<int>(p), x0, y) + span, kRowPadding, 0.0f);
  }

 private:
  int slots_ = 1;
  std::vector<std::size_t> offset_;
  std::vector<std::unique_ptr<float[]>> planes_;
};

// The opponent colour planes (luminance, red - blue, red - 2 green + blue).
using Image3 = Rows;
// Sums of estimates of the three opponent channels, and in plane kCount how
// many estimates each sum holds; a row whose sums are all in is divided in
// place, its first three planes then holding the estimate.
using Sums = Rows;
constexpr int kCount = 3;

// Row y of the packed picture into row y of the opponent planes, as far as
// they hold it, through `photon` where it is not null.
void ToOpponent(const ConstView& source, int y, const PhotonTransform* photon, Image3& img) {
  const int channels = source.channels;
  const unsigned char* src = source.at(img.x0, y);
  float* o[3] = {img.at(0, img.x0, y), img.at(1, img.x0, y), img.at(2, img.x0, y)};
  const auto opponent = [&](int x, const float* bgr) {
    for (int c = 0; c < 3; ++c)
      o[c][x] = OpponentSum(bgr[0], bgr[1], bgr[2], c) * kOpponentNorm[c];
  };
  if (photon != nullptr) {
    photon->Load(src, img.x0, img.span, source.width, channels, opponent);
    return;
  }
  for (int x = 0; x < img.span; ++x) {
    const unsigned char* px = src + static_cast<std::size_t>(x) * channels;
    const float bgr[3] = {static_cast<float>(px[0]), static_cast<float>(px[1]),
                          static_cast<float>(px[2])};
    opponent(x, bgr);
  }
}

// Columns x0 ... x0 + n - 1 of row y of the opponent planes back into the
// packed picture, through `photon`'s way back where it is not null, its
// tangents read from `source`, the picture as it was.
void FromOpponent(const Image3& img, int x0, int n, int y, const PhotonTransform* photon,
                  const ConstView& source, const View& target) {
  const int channels = target.channels;
  unsigned char* dst = target.at(x0, y);
  const float* o[3] = {img.at(0, x0, y), img.at(1, x0, y), img.at(2, x0, y)};
  const auto colour = [&](int x, float* bgr) {
    const float l = o[0][x] * kOpponentNorm[0], u = o[1][x] * kOpponentNorm[1],
                v = o[2][x] * kOpponentNorm[2];
    bgr[2] = l + u + v;
    bgr[1] = l - 2.0f * v;
    bgr[0] = l - u + v;
  };
  if (photon != nullptr) {
    photon->Store(source.at(x0, y), dst, x0, n, source.width, channels, colour);
    return;
  }
  for (int x = 0; x < n; ++x) {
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
    const float* row = guide.at(0, x, y + j);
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
      ref[c * kK + j] = guide.at(c, x, y + j);
  for (int qy = y0; qy <= y1; ++qy) {
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < kK; ++j)
        cand[c * kK + j] = guide.at(c, x0, qy + j);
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
      const float* src = img.at(channel, qx, qy + j);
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
      float* dst = acc.at(channel, qx, qy + j);
      for (int i = 0; i < kK; ++i) {
        const std::size_t k = static_cast<std::size_t>(j * kK + i) * n + m;
        dst[i] += est[k] + keep * (noisy[k] - est[k]);
      }
      if (add_count) {
        float* c = acc.at(kCount, qx, qy + j);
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

// What a band's marks say of a reference patch: free, estimated already as
// a member of an earlier group (skipped), or perhaps so, by a group whose
// own fate a region does not know, for the reference patches beyond its
// left or right end (or both) that it does not take.
enum Mark : unsigned char { kFree = 0, kMarked = 1, kPerhapsLeft = 2, kPerhapsRight = 4 };

// The reference patches of one pass that a run takes, and the pixels whose
// sums must be those of the whole picture's run (see NlBayesRegion).
struct PassScope {
  // Reference patches whose top left pixel lies in columns x0 ... x1 and rows
  // first_row ... last_row.
  int x0 = 0, x1 = -1, first_row = 0, last_row = -1;
  // Whether reference patches beyond x0 and x1 exist, which may have marked
  // those near them.
  bool open_left = false, open_right = false;
  Rect needed;
};

// Marks the members of a group that lie in the band's rows row0 ... row1 - 1
// (`done` holds the columns the planes `img` hold): as estimated, or as
// perhaps estimated (`mark` the perhaps marks) where they are not already
// estimated.
void MarkMembers(std::span<const Member> members, int row0, int row1, const Image3& img,
                 unsigned char mark, std::vector<unsigned char>& done) {
  for (const Member& m : members)
    if (m.y >= row0 && m.y < row1) {
      unsigned char& d = done[static_cast<std::size_t>(m.y - row0) * img.span + (m.x - img.x0)];
      if (mark == kMarked)
        d = kMarked;
      else if (d != kMarked)
        d |= mark;
    }
}

// Marks as perhaps estimated the columns of the band that the groups of
// reference patches beyond the scope may have reached.
void MarkBeyondScope(const std::vector<int>& xs, const PassScope& scope, const Image3& img,
                     std::vector<unsigned char>& done) {
  const int rows = static_cast<int>(done.size()) / std::max(img.span, 1);
  auto perhaps = [&](int from, int to, unsigned char mark) {  // columns from ... to - 1
    from = std::max(from, img.x0);
    to = std::min(to, img.x0 + img.span);
    for (int y = 0; y < rows; ++y)
      for (int x = from; x < to; ++x)
        done[static_cast<std::size_t>(y) * img.span + (x - img.x0)] |= mark;
  };
  const auto left = std::lower_bound(xs.begin(), xs.end(), scope.x0);
  if (scope.open_left && left != xs.begin())
    perhaps(img.x0, *(left - 1) + kNlbSearch + 1, kPerhapsLeft);
  const auto right = std::upper_bound(xs.begin(), xs.end(), scope.x1);
  if (scope.open_right && right != xs.end())
    perhaps(*right - kNlbSearch, img.x0 + img.span, kPerhapsRight);
}

// Whether the patch of any member covers a pixel of `rect`.
bool Touches(std::span<const Member> members, const Rect& rect) {
  for (const Member& m : members)
    if (m.x + kK > rect.x && m.x < rect.right() && m.y + kK > rect.y && m.y < rect.bottom())
      return true;
  return false;
}

// A group found with more members than the Wiener estimate takes: whether
// its nearest `group` members are flat in every channel (on the noisy
// picture in the first pass, on the basic estimate in the second).
bool FlatWithMore(const Image3& noisy, const Image3& guide, bool second, float flat2,
                  const float share[3], int group, std::span<const Member> members, Work& w) {
  for (int c = 0; c < 3; ++c) {
    Gather(second ? guide : noisy, members.first(static_cast<std::size_t>(group)), c, w.basic);
    if (GroupVariance(w.basic, group, w.centred) > FlatLimit(flat2 * share[c], second))
      return false;
  }
  return true;
}

// Such a group aggregated: every sample of all its members takes the mean of
// the noisy samples of all of them.
void AggregateFlat(const Image3& noisy, std::span<const Member> members, float keep, Sums& acc,
                   Work& w) {
  const int n = static_cast<int>(members.size());
  for (int c = 0; c < 3; ++c) {
    Gather(noisy, members, c, w.noisy);
    float sum = 0.0f;
    for (float v : w.noisy)
      sum += v;
    w.vectors.assign(w.noisy.size(), sum / static_cast<float>(n * kPatch));
    Aggregate(members, w.vectors, w.noisy, c, keep, acc, c == 0);
  }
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

// Counts a row of reference patches as grouped, before its groups run;
// reports where it runs on the calling thread, and ends the band once the
// callback has asked to stop. A row takes a few milliseconds on a wide
// picture, a band of them up to a tenth of a second.
void CountReferenceRow(Progress* progress) {
  if (progress == nullptr)
    return;
  progress->Add(WorkUnit::kReferenceRow, 1);
  if (progress->Report())
    throw Stopped{};
}

// The groups of one band of reference rows of one pass, aggregated into
// `acc`, of the reference patches `scope` takes. `guide` forms the groups and
// its group statistics drive the estimate: the noisy picture in the first
// pass, the basic estimate in the second. Groups that reach no pixel the
// scope needs are formed only for the patches they mark. Returns 0, or at
// once, where a group the scope cannot tell the fate of would reach a pixel
// it needs, the perhaps marks that left it unsettled, which tell the ends
// of the scope that are too near (and 0, at once, where another band has
// found one: `unsettled`). Each row of reference patches it groups counts
// on `progress` (may be null).
unsigned RunBand(const Image3& noisy, const Image3& guide, bool second, const Params& p,
                 const std::vector<int>& xs, const std::vector<int>& ys, int band,
                 const PassScope& scope, const std::atomic<unsigned>& unsettled, Sums& acc, Work& w,
                 Progress* progress) {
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
  w.done.assign(static_cast<std::size_t>(kBandRows) * noisy.span, kFree);
  MarkBeyondScope(xs, scope, noisy, w.done);
  for (int y : ys) {
    if (y < row0 || y >= row1 || y < scope.first_row || y > scope.last_row)
      continue;
    // Another band of the run found a patch unsettled: the run starts again.
    if (unsettled.load(std::memory_order_relaxed) != 0)
      return 0;
    CountReferenceRow(progress);
    for (int x : xs) {
      if (x < scope.x0 || x > scope.x1)
        continue;
      const unsigned char mark =
          w.done[static_cast<std::size_t>(y - row0) * noisy.span + (x - noisy.x0)];
      if (mark == kMarked)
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
      const bool flat_more = static_cast<int>(flat.size()) > p.group &&
                             FlatWithMore(noisy, guide, second, flat2, p.share, p.group, flat, w);
      const std::span<const Member> members =
          flat_more ? flat
                    : std::span<const Member>(w.members).first(static_cast<std::size_t>(used));
      if (mark != kFree) {
        if (Touches(members, scope.needed))
          return mark;
        MarkMembers(members, row0, row1, noisy, mark, w.done);
        continue;
      }
      MarkMembers(members, row0, row1, noisy, kMarked, w.done);
      if (!Touches(members, scope.needed))
        continue;
      if (flat_more) {
        AggregateFlat(noisy, flat, keep, acc, w);
        continue;
      }
      w.members.resize(static_cast<std::size_t>(used));
      const int n = static_cast<int>(w.members.size());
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
  return 0;
}

// The first row that band `band`'s groups read or write, and the row after
// the last (in a picture `height` rows high).
int BandTop(int band) {
  return std::max(0, band * kBandRows - kNlBayesReachUp);
}
int BandEnd(int band, int height) {
  return std::min(height, (band + 1) * kBandRows + kNlBayesReachDown);
}

// The bands of reference rows a run takes, first ... end - 1 (all of them
// for the whole picture), and the rows top ... bottom - 1 their groups read
// and write.
struct RunBands {
  int first = 0, end = 0;
  int top = 0, bottom = 0;
};

// Rows top ... FinalRows - 1 are final in a pass whose bands up to done - 1
// have run: no band after them reaches those rows.
int FinalRows(int done, const RunBands& bands) {
  return done >= bands.end
             ? bands.bottom
             : std::clamp(done * kBandRows - kNlBayesReachUp, bands.top, bands.bottom);
}

// One band of one pass.
struct Task {
  bool second;
  int band;
};

// The order one pass's bands run in: the even bands as far as allowed, and
// each odd band once the even bands on both sides of it have run, so that
// where two bands reach the same rows the even one's sums always come first.
// Bands first ... end - 1 of the picture's, even and odd as in the whole
// picture: a band beside them that the run leaves out is not waited for.
class BandOrder {
 public:
  BandOrder(int first, int end)
      : end_(end), next_even_(first + first % 2), next_odd_(first + 1 - first % 2) {}
  // Takes the even bands below `limit` that have not run.
  void TakeEvens(int limit, bool second, std::vector<Task>& out) {
    for (; next_even_ < std::min(limit, end_); next_even_ += 2)
      out.push_back({second, next_even_});
  }
  // Takes the odd bands whose even neighbours have been taken.
  void TakeOdds(bool second, std::vector<Task>& out) {
    for (; next_odd_ < end_; next_odd_ += 2) {
      const int neighbour = next_odd_ + 1 < end_ ? next_odd_ + 1 : next_odd_ - 1;
      if (neighbour >= next_even_)
        return;
      out.push_back({second, next_odd_});
    }
  }
  // Bands up to Done() - 1 have all been taken.
  int Done() const { return std::min({next_even_, next_odd_, end_}); }

 private:
  int end_;
  int next_even_, next_odd_;
};

// One step down the picture: the even bands of both passes, then their odd
// bands, each odd band after the even bands beside it. Before it, noisy
// rows up to noisy_end are loaded and each pass's sums cleared up to
// sums_end; after it, the basic estimate is final up to basic_end and the
// result up to final_end.
struct Step {
  std::vector<Task> tasks;
  int noisy_end = 0;
  int sums_end[2] = {0, 0};
  int basic_end = 0;
  int final_end = 0;
};

// The steps of both passes over `bands` of a picture `height` rows high,
// the first pass `stride` bands (even) a step. A band of the second pass runs
// once the basic estimate is final in every row it reads, so the second pass
// follows a little over a step behind.
std::vector<Step> MakeSteps(const RunBands& bands, int height, int stride) {
  BandOrder first(bands.first, bands.end), second(bands.first, bands.end);
  std::vector<Step> steps;
  Step s;
  s.noisy_end = s.sums_end[0] = s.sums_end[1] = bands.top;
  int second_limit = bands.first;
  for (int k = 0; second.Done() < bands.end; ++k) {
    s.tasks.clear();
    const int basic_rows = FinalRows(first.Done(), bands);
    while (second_limit < bands.end && BandEnd(second_limit, height) <= basic_rows)
      ++second_limit;
    first.TakeEvens(std::min(bands.end, bands.first + (k + 1) * stride), false, s.tasks);
    second.TakeEvens(second_limit, true, s.tasks);
    first.TakeOdds(false, s.tasks);
    second.TakeOdds(true, s.tasks);
    for (const Task& t : s.tasks) {
      s.noisy_end = std::max(s.noisy_end, BandEnd(t.band, height));
      s.sums_end[t.second] = std::max(s.sums_end[t.second], BandEnd(t.band, height));
    }
    s.basic_end = FinalRows(first.Done(), bands);
    s.final_end = FinalRows(second.Done(), bands);
    // The last row's outlier test reads the noisy row below it.
    s.noisy_end = std::max(s.noisy_end, std::min(bands.bottom, s.final_end + 1));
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

Windows WindowsFor(const std::vector<Step>& steps, const RunBands& bands) {
  // Lowest row each step uses, per working picture, and its highest + 1.
  enum { kNoisy, kSums0, kSums1, kKinds };
  const std::size_t n = steps.size();
  std::vector<std::array<int, kKinds>> lo(n), hi(n);
  int basic_begin = bands.top, final_begin = bands.top;
  for (std::size_t k = 0; k < n; ++k) {
    const Step& s = steps[k];
    lo[k] = {std::min(basic_begin, std::max(bands.top, final_begin - 1)), basic_begin, final_begin};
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
  later_lo.fill(bands.bottom);
  for (std::size_t k = n; k-- > 0;)
    for (int i = 0; i < kKinds; ++i) {
      later_lo[i] = std::min(later_lo[i], lo[k][i]);
      slots[i] = std::max(slots[i], hi[k][i] - later_lo[i]);
    }
  return {slots[kNoisy], {slots[kSums0], slots[kSums1]}};
}

// Columns x0 ... x0 + n - 1 of row y of the aggregated estimates into
// `out`: each sum over its count, the noisy value where no group reached.
void Divide(const Sums& acc, const Image3& noisy, int x0, int n, int y, Image3& out) {
  const float* count = acc.at(kCount, x0, y);
  for (int c = 0; c < 3; ++c) {
    const float* sum = acc.at(c, x0, y);
    const float* src = noisy.at(c, x0, y);
    float* dst = out.at(c, x0, y);
    for (int x = 0; x < n; ++x)
      dst[x] = count[x] > 0.0f ? sum[x] / count[x] : src[x];
  }
}

// KeepOutliers on columns x0 ... x0 + n - 1 of row y of the opponent planes:
// the transform is orthonormal, so the distance between two colours is the
// same in both spaces.
void KeepOutliersRow(const Image3& noisy, int x0, int n, int y, float sigma,
                     const float* brightness, OutlierRamp ramp, Image3& estimate) {
  RowsAround around{};
  for (int c = 0; c < 3; ++c) {
    around.up[c] = y > 0 ? noisy.at(c, x0, y - 1) : nullptr;
    around.mid[c] = noisy.at(c, x0, y);
    around.down[c] = y + 1 < noisy.height ? noisy.at(c, x0, y + 1) : nullptr;
  }
  around.before = x0 > 0;
  around.after = x0 + n < noisy.width;
  float* const filtered[3] = {estimate.at(0, x0, y), estimate.at(1, x0, y), estimate.at(2, x0, y)};
  // The luminance sample is (b + g + r) / sqrt 3.
  KeepOutliers(
      n, around, sigma, filtered, brightness,
      [](const float* p) { return p[0] * kOpponentNorm[0]; }, ramp);
}

// First pass bands a step. One thread takes two, the fewest the order of
// bands allows, so that the second pass reads the basic estimate soon after
// the first wrote it, while it is still in the caches. More threads take
// two each, up to kMostStrideBands, so that there are bands enough for all
// to run at once; the windows of rows grow by about a band's height per
// band a step (on 4000 x 3000, one thread holds about 5.5 bytes a pixel,
// two 8.5, four or more 15).
constexpr int kMostStrideBands = 8;
int StrideBands(int workers) {
  return std::min(2 * workers, kMostStrideBands);
}

// Who last wrote each slot of a working picture's window of rows, and which
// jobs read it since, so that a job waits for the earlier jobs whose rows it
// reads or overwrites, rows that share its slot included.
class SlotUse {
 public:
  explicit SlotUse(int slots)
      : writer_(static_cast<std::size_t>(std::max(slots, 1)), -1), readers_(writer_.size()) {}
  // Job `job` reads rows y0 ... y1 - 1: it waits for their writers.
  void Read(int y0, int y1, int job, std::vector<int>& after) {
    for (int y = y0; y < y1; ++y) {
      const std::size_t slot = Slot(y);
      if (writer_[slot] >= 0)
        after.push_back(writer_[slot]);
      readers_[slot].push_back(job);
    }
  }
  // Job `job` writes rows y0 ... y1 - 1 (it may read them too): it waits
  // for the slots' writer and for every other job that read them since.
  void Write(int y0, int y1, int job, std::vector<int>& after) {
    for (int y = y0; y < y1; ++y) {
      const std::size_t slot = Slot(y);
      if (writer_[slot] >= 0)
        after.push_back(writer_[slot]);
      for (int reader : readers_[slot])
        if (reader != job)
          after.push_back(reader);
      readers_[slot].clear();
      writer_[slot] = job;
    }
  }

 private:
  std::size_t Slot(int y) const { return static_cast<std::size_t>(y) % writer_.size(); }
  std::vector<int> writer_;
  std::vector<std::vector<int>> readers_;
};

// One job of a run: a band of one pass, or rows y0 ... y1 - 1 of one of the
// row steps around the bands, with the earlier jobs it waits for.
struct Job {
  enum Kind { kLoad, kClear, kBand, kBasic, kWriteBack };
  Kind kind;
  bool second;  // the band's pass, or the pass whose sums are cleared
  int band;
  int y0, y1;
  std::vector<int> after;
};

// The steps as one list of jobs, in the order one thread runs them: each
// step's loads and clears, its bands, then the rows it makes final. Each
// job waits for the earlier ones whose rows it reads or overwrites, so that
// several threads run the list with the same results as one, and a thread
// that finds nothing left of a step goes on with the next step's jobs whose
// rows are free while the others finish it, rather than all waiting for
// the step's last band. The windows hold `windows` rows of each working
// picture; the steps run over `bands` of a picture `height` rows high.
std::vector<Job> MakeJobs(const std::vector<Step>& steps, const Windows& windows,
                          const RunBands& bands, int height) {
  std::vector<Job> jobs;
  SlotUse noisy(windows.noisy), sums[2] = {SlotUse(windows.sums[0]), SlotUse(windows.sums[1])},
                                picture(height);
  // Adds a job, and the jobs it waits for from the rows it reads and writes.
  auto add = [&](Job job, auto use) {
    const int index = static_cast<int>(jobs.size());
    use(index, job.after);
    std::sort(job.after.begin(), job.after.end());
    job.after.erase(std::unique(job.after.begin(), job.after.end()), job.after.end());
    jobs.push_back(std::move(job));
  };
  // Jobs of `kind` for rows done ... end - 1, a band's height each; done
  // moves on to end.
  auto rows = [&](int& done, int end, Job::Kind kind, bool second) {
    for (int y0 = done; y0 < end; y0 += kBandRows) {
      const int y1 = std::min(end, y0 + kBandRows);
      add({kind, second, 0, y0, y1, {}}, [&](int i, std::vector<int>& after) {
        switch (kind) {
          case Job::kLoad:
            picture.Read(y0, y1, i, after);
            noisy.Write(y0, y1, i, after);
            break;
          case Job::kClear:
            sums[second].Write(y0, y1, i, after);
            break;
          case Job::kBasic:
            noisy.Read(y0, y1, i, after);
            sums[0].Write(y0, y1, i, after);
            break;
          case Job::kWriteBack:
            // The outlier test reads the noisy rows above and below.
            noisy.Read(std::max(bands.top, y0 - 1), std::min(bands.bottom, y1 + 1), i, after);
            sums[1].Write(y0, y1, i, after);
            picture.Write(y0, y1, i, after);
            break;
          case Job::kBand:
            break;
        }
      });
    }
    done = std::max(done, end);
  };
  int loaded = bands.top, cleared[2] = {bands.top, bands.top}, basic_done = bands.top,
      final_done = bands.top;
  for (const Step& s : steps) {
    // A row is loaded once, before any of its bytes is written back.
    rows(loaded, s.noisy_end, Job::kLoad, false);
    for (int pass = 0; pass < 2; ++pass)
      rows(cleared[pass], s.sums_end[pass], Job::kClear, pass == 1);
    for (const Task& t : s.tasks) {
      const int top = BandTop(t.band), end = BandEnd(t.band, height);
      add({Job::kBand, t.second, t.band, top, end, {}}, [&](int i, std::vector<int>& after) {
        noisy.Read(top, end, i, after);
        // The second pass forms its groups on the basic estimate.
        if (t.second)
          sums[0].Read(top, end, i, after);
        sums[t.second].Write(top, end, i, after);
      });
    }
    rows(basic_done, s.basic_end, Job::kBasic, false);
    rows(final_done, s.final_end, Job::kWriteBack, false);
  }
  return jobs;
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

// What one run takes: the reference patches of each pass, its bands, and
// the columns and rows its working pictures hold.
struct RunPlan {
  PassScope scope[2];
  RunBands bands;
  Rect window;
};

// The whole picture: every reference patch, every pixel needed.
RunPlan WholePlan(int width, int height, const std::vector<int>& xs, const std::vector<int>& ys) {
  RunPlan plan;
  for (PassScope& s : plan.scope)
    s = {0, xs.back(), 0, ys.back(), false, false, Rect{0, 0, width, height}};
  plan.bands = {0, BandCount(ys.back() + 1), 0, height};
  plan.window = Rect{0, 0, width, height};
  return plan;
}

// How many columns beyond the reference patches a region needs it follows
// the chain of skipped patches from, on either side.
struct Margins {
  int left, right;
};

// Rectangle `rect` of a picture width x height, following the chain of
// skipped reference patches from `margins` beyond those it needs (see
// FilterNlBayes). Each pass takes the reference patches whose groups may
// reach the pixels it needs, and those within the margin of them, for the
// patches they mark; from the first row of their bands, whose marks come
// first, to the last row of a needed one, after which no mark matters. The
// second pass needs `rect`; the first, every pixel the second's groups read.
RunPlan RegionPlan(int width, int height, const std::vector<int>& xs, const std::vector<int>& ys,
                   const Rect& rect, const Margins& margins) {
  constexpr int up = kNlBayesReachUp, down = kNlBayesReachDown;
  const auto take = [&](const Rect& needed) {
    // The reference patches whose groups may reach `needed`.
    const Rect refs = needed.Grown(down, down, up, up);
    PassScope s;
    s.x0 = std::max(0, refs.x - margins.left);
    s.x1 = std::min(xs.back(), refs.right() - 1 + margins.right);
    s.first_row = std::max(0, refs.y) / kBandRows * kBandRows;
    s.last_row = std::min(ys.back(), refs.bottom() - 1);
    s.open_left = s.x0 > 0;
    s.open_right = s.x1 < xs.back();
    s.needed = needed;
    return s;
  };
  // The pixels the groups of a scope's reference patches read and write.
  const auto reads = [&](const PassScope& s) {
    return Rect{s.x0, s.first_row, s.x1 - s.x0 + 1, s.last_row - s.first_row + 1}
        .Grown(up, up, down, down)
        .Within(width, height);
  };
  RunPlan plan;
  plan.scope[1] = take(rect);
  plan.scope[0] = take(reads(plan.scope[1]));
  const PassScope& first = plan.scope[0];
  plan.bands.first = first.first_row / kBandRows;
  plan.bands.end = first.last_row / kBandRows + 1;
  plan.bands.top = BandTop(plan.bands.first);
  plan.bands.bottom = BandEnd(plan.bands.end - 1, height);
  const Rect reach = reads(first);
  plan.window = Rect{reach.x, plan.bands.top, reach.width, plan.bands.bottom - plan.bands.top};
  return plan;
}

// One run of FilterNlBayes over the picture, or over the columns and bands
// of a region's plan, writing `rect` of the picture into `target` from
// `source`, which holds the plan's window (in place for the whole picture).
// Every buffer (the windows of the working pictures, each thread's working
// memory, the task pool's flags) is taken on construction, before the
// target is first written; Run then walks the steps down the picture.
class NlBayesRun {
 public:
  NlBayesRun(const ConstView& source, const View& target, const Rect& rect, const Params& p,
             const OpponentNoise& opponent, int workers, const std::vector<int>& xs,
             const std::vector<int>& ys, const RunPlan& plan, const PhotonTransform* photon)
      : source_(source),
        target_(target),
        rect_(rect),
        photon_(photon),
        p_(p),
        workers_(workers),
        xs_(xs),
        ys_(ys),
        plan_(plan),
        works_(static_cast<std::size_t>(workers)),
        ramp_(OutlierRampFor(opponent.share)) {
    const int width = source.width, height = source.height;
    const std::vector<Step> steps = MakeSteps(plan.bands, height, StrideBands(workers));
    const Windows windows = WindowsFor(steps, plan.bands);
    const Rect& w = plan.window;
    noisy_.Reset(width, height, w.x, w.width, windows.noisy, 3);
    for (int pass = 0; pass < 2; ++pass)
      sums_[pass].Reset(width, height, w.x, w.width, windows.sums[pass], 4);
    jobs_ =
        MakeJobs(steps, {noisy_.slots(), {sums_[0].slots(), sums_[1].slots()}}, plan.bands, height);
    pool_ = std::make_unique<TaskPool>(static_cast<int>(jobs_.size()));
    for (Work& work : works_)
      work.Reserve(w.width, p.wide > 0.0f ? kCandidates : p.flat_group);
  }

  // 0, or where a group whose fate the plan cannot tell would reach a pixel
  // it needs (never for the whole picture), the perhaps marks that left it
  // unsettled: the rows written so far are right, the others not written.
  unsigned Run() {
    pool_->ForEachReady(
        static_cast<int>(jobs_.size()), workers_, after_,
        [this](int worker, int i) { RunJob(worker, jobs_[static_cast<std::size_t>(i)]); });
    return unsettled_.load(std::memory_order_relaxed);
  }

 private:
  // A job starts once the jobs it waits for have finished; once one has
  // failed (or the callback asked to stop), none starts, and once a band
  // has found a patch unsettled, none does anything, so that no row is
  // written back from sums some band did not finish.
  void RunJob(int worker, const Job& job) {
    if (unsettled_.load(std::memory_order_relaxed) != 0)
      return;
    switch (job.kind) {
      case Job::kLoad:
        for (int y = job.y0; y < job.y1; ++y) {
          noisy_.ClearPadding(y);
          ToOpponent(source_, y, photon_, noisy_);
        }
        return;
      case Job::kClear:
        sums_[job.second].Clear(job.y0, job.y1);
        return;
      case Job::kBand:
        // The basic estimate takes the place of the first pass's sums, row
        // by row.
        unsettled_.fetch_or(
            RunBand(noisy_, job.second ? sums_[0] : noisy_, job.second, p_, xs_, ys_, job.band,
                    plan_.scope[job.second], unsettled_, sums_[job.second],
                    works_[static_cast<std::size_t>(worker)], progress_),
            std::memory_order_relaxed);
        return;
      case Job::kBasic:
        for (int y = job.y0; y < job.y1; ++y)
          Divide(sums_[0], noisy_, noisy_.x0, noisy_.span, y, sums_[0]);
        return;
      case Job::kWriteBack:
        for (int y = job.y0; y < job.y1; ++y)
          WriteBack(y);
        return;
    }
  }

  void WriteBack(int y) {
    if (y < rect_.y || y >= rect_.bottom())
      return;
    Divide(sums_[1], noisy_, rect_.x, rect_.width, y, sums_[1]);
    KeepOutliersRow(noisy_, rect_.x, rect_.width, y, p_.sigma, p_.brightness, ramp_, sums_[1]);
    FromOpponent(sums_[1], rect_.x, rect_.width, y, photon_, source_, target_);
  }

  ConstView source_;
  View target_;
  Rect rect_;
  const PhotonTransform* photon_;
  const Params& p_;
  int workers_;
  const std::vector<int>& xs_;
  const std::vector<int>& ys_;
  const RunPlan& plan_;
  std::vector<Work> works_;
  OutlierRamp ramp_;
  Image3 noisy_;
  Sums sums_[2];
  std::vector<Job> jobs_;
  std::unique_ptr<TaskPool> pool_;
  Progress* const progress_ = Progress::Current();
  std::atomic<unsigned> unsettled_{0};
  const TaskPool::After after_ = [this](int i) {
    return std::span<const int>(jobs_[static_cast<std::size_t>(i)].after);
  };
};

// The plan of the first run of `rect`.
RunPlan FirstPlan(int width, int height, const std::vector<int>& xs, const std::vector<int>& ys,
                  const Rect& rect, const Margins& margins) {
  return rect == Rect{0, 0, width, height} ? WholePlan(width, height, xs, ys)
                                           : RegionPlan(width, height, xs, ys, rect, margins);
}

}  // namespace

// A region follows the chain of skipped reference patches from a margin
// beyond the patches it needs on either side, and starts again with twice
// the margin on the side where a patch it needs is still unsettled from:
// once none is, its groups are those of the whole picture, whose bytes it
// gives. Once the margins take the band's whole width, no patch is
// unsettled. (The chains mostly run from left to right, as the patches are
// taken, so that side's margin grows most.)
void FilterNlBayes(PictureSource& source, const View& target, const Rect& rect, float sigma,
                   float noise, const OpponentNoise& opponent, float beta, int threads,
                   const PhotonTransform* photon) {
  const Params p = ParamsFor(sigma, noise, opponent, beta);
  const int width = source.width(), height = source.height();
  const std::vector<int> xs = GridPositions(width), ys = GridPositions(height);
  Margins margins{kNlBayesFirstMargin, kNlBayesFirstMargin};
  for (;;) {
    const RunPlan plan = FirstPlan(width, height, xs, ys, rect, margins);
    // The transform's tangents read kPhotonReach columns beyond the window.
    const ConstView view = source.Holding(
        photon != nullptr
            ? plan.window.Grown(kPhotonReach, 0, kPhotonReach, 0).Within(width, height)
            : plan.window);
    NlBayesRun run(view, target, rect, p, opponent, std::max(1, threads), xs, ys, plan, photon);
    const unsigned sides = run.Run();
    if (sides == 0)
      return;
    if (((sides & kPerhapsLeft) && margins.left > width) ||
        ((sides & kPerhapsRight) && margins.right > width))
      throw std::logic_error("a reference patch unsettled across the whole width");
    if (sides & kPerhapsLeft)
      margins.left *= 2;
    if (sides & kPerhapsRight)
      margins.right *= 2;
  }
}

// Each pass groups the rows of reference patches of its scope in the first
// run (the later runs of a region take the same rows).
int NlBayesReferenceRows(int width, int height, const Rect& rect) {
  const std::vector<int> xs = GridPositions(width), ys = GridPositions(height);
  const RunPlan plan =
      FirstPlan(width, height, xs, ys, rect, {kNlBayesFirstMargin, kNlBayesFirstMargin});
  std::ptrdiff_t rows = 0;
  for (const PassScope& s : plan.scope)
    rows += std::count_if(ys.begin(), ys.end(),
                          [&](int y) { return y >= s.first_row && y <= s.last_row; });
  return static_cast<int>(rows);
}

}  // namespace kestrova
