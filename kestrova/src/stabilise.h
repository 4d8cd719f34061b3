// Photon noise made white for the Stat types: each colour sample is
// transformed as a filter reads it from the picture, and the filtered sample
// taken back as the filter writes it, so that no transformed copy of the
// picture is held.
#ifndef KESTROVA_SRC_STABILISE_H
#define KESTROVA_SRC_STABILISE_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "kestrova/src/planes.h"
#include "kestrova/src/tuning.h"

namespace kestrova {

// Poisson-Gaussian noise of variance gain * v + floor at value v (0 to 255
// scale) becomes noise of one standard deviation at every value through the
// generalised Anscombe transform (Murtagh, Starck and Bijaoui 1995)
//   D(v) = 2 sqrt(v / gain + 3/8 + floor / gain^2).
// Taken at each sample's own noisy value, D's slope, steeper below, would
// stretch what the noise took off a sample more than what it added: a
// darkened sample would stand out of its neighbours further than a brightened
// one, and stay a dark speck. Each sample p is instead taken through the
// tangent of D at m, the mean of its kPhotonReach neighbours on either side
// in its row (never p itself), that is the noise at its neighbourhood's
// brightness:
//   T(p) = D(m) + D'(m) (p - m),
// whose noise is p's own times D'(m), of one standard deviation and as
// symmetric as p's. T is affine in p: the filtered sample goes back through
// the same tangent, m read again from the row's original samples as the row
// is written back, and to second order in the noise a mean of transformed
// samples so goes back to the mean of the samples where the neighbours are
// flat (no inverse for the transform's curvature is needed). Transformed
// samples are scaled so that D(0) ... D(255) spans 0 ... 255, so that the
// white-noise filters' numbers keep their sense, and are not rounded.
//
// Written back, a sample may also take back a share of the clipping's bias
// (see "Clipped noise" in kestrova/doc/algorithms.md) for the noise at its
// own value.
class PhotonTransform {
 public:
  // `unclip`: the share (0 to 1) of the clipping's bias taken back.
  PhotonTransform(float gain, float floor, float unclip);

  // The transformed noise's standard deviation.
  float level() const { return level_; }

  // The colour samples of a row of `width` pixels of `channels` bytes,
  // transformed: out(x, t) for every pixel x, t[3] its blue, green and red.
  template <typename Out>
  void Load(const unsigned char* row, int width, int channels, Out out) const {
    Load(row, 0, width, width, channels, out);
  }
  // The same for pixels first ... first + count - 1 of a picture's row of
  // `width` pixels, `row` pointing at pixel `first`, out(i, t) for pixel
  // first + i: each tangent is read at the picture's own neighbours, which
  // must be readable from `row` (within kPhotonReach of those pixels, inside
  // the picture).
  template <typename Out>
  void Load(const unsigned char* row, int first, int count, int width, int channels,
            Out out) const {
    for (int i = 0; i < count; ++i) {
      const int x = first + i;
      const unsigned char* px = row + static_cast<std::ptrdiff_t>(i) * channels;
      int sum[3] = {};
      NeighbourSums(x, width, sum,
                    [&](int n) { return row + static_cast<std::ptrdiff_t>(n - first) * channels; });
      float t[3];
      for (int c = 0; c < 3; ++c) {
        const auto s = static_cast<std::size_t>(sum[c]);
        t[c] = offset_[s] + slope_[s] * px[c];
      }
      out(i, static_cast<const float*>(t));
    }
  }

  // The filtered transformed samples of the same row, in(x, t) giving pixel
  // x's, back into it: each pixel's tangents are read from the row's
  // original samples, those on its left kept as they are written. A fourth
  // byte is kept.
  template <typename In>
  void Store(int width, int channels, unsigned char* row, In in) const {
    Store(row, row, 0, width, width, channels, in);
  }
  // The same for pixels first ... first + count - 1 of a picture's row of
  // `width` pixels, in(i, t) giving pixel first + i's, written from `row`
  // on; the tangents are read from `original` (pointing at pixel `first` of
  // the row as it was, readable as Load's `row` is), which may be `row`
  // itself: the pixels this call has written are read as they were.
  template <typename In>
  void Store(const unsigned char* original, unsigned char* row, int first, int count, int width,
             int channels, In in) const {
    // The original colour samples of the kPhotonReach pixels on the left,
    // pixel x's at slot x % kPhotonReach.
    unsigned char kept[kPhotonReach][3] = {};
    for (int i = 0; i < count; ++i) {
      const int x = first + i;
      unsigned char* px = row + static_cast<std::ptrdiff_t>(i) * channels;
      const unsigned char* was = original + static_cast<std::ptrdiff_t>(i) * channels;
      int sum[3] = {};
      NeighbourSums(x, width, sum, [&](int n) -> const unsigned char* {
        return n < x && n >= first ? kept[n % kPhotonReach]
                                   : original + static_cast<std::ptrdiff_t>(n - first) * channels;
      });
      float t[3];
      in(i, t);
      std::copy(was, was + 3, kept[x % kPhotonReach]);
      for (int c = 0; c < 3; ++c)
        px[c] = ToByte(Back(sum[c], t[c]));
    }
  }

 private:
  // The neighbour d pixels from x (d within kPhotonReach, not 0) in a row of
  // `width`: beyond the row's end, the one d pixels on the other side, and
  // where that lies beyond the other end too, the farthest pixel that way,
  // or x itself in a row of one. Never more than kPhotonReach from x.
  static int Neighbour(int x, int d, int width) {
    const int n = x + d;
    if (n >= 0 && n < width)
      return n;
    const int other = x - d;
    if (other >= 0 && other < width)
      return other;
    return std::clamp(other, 0, width - 1);
  }
  // Adds to sum[c] channel c of pixel x's 2 kPhotonReach neighbours (see
  // Neighbour) in a row of `width`, at(n) giving pixel n's colour samples.
  template <typename At>
  static void NeighbourSums(int x, int width, int sum[3], const At& at) {
    for (int d = -kPhotonReach; d <= kPhotonReach; ++d)
      if (d != 0) {
        const unsigned char* q = at(Neighbour(x, d, width));
        for (int c = 0; c < 3; ++c)
          sum[c] += q[c];
      }
  }
  // The sample whose neighbours add up to `sum` and whose filtered
  // transformed value is t.
  float Back(int sum, float t) const {
    const std::size_t s = static_cast<std::size_t>(sum);
    const float v = std::clamp((t - offset_[s]) * inverse_[s], 0.0f, 255.0f);
    const float at = v * kUnclipSteps;
    const auto i = std::min(static_cast<std::size_t>(at), unclip_.size() - 2);
    const float f = at - static_cast<float>(i);
    return unclip_[i] + f * (unclip_[i + 1] - unclip_[i]);
  }

  // The clipping's correction is tabulated on this many steps a level.
  static constexpr int kUnclipSteps = 16;

  float level_ = 0.0f;
  // By the sum of a sample's 2 kPhotonReach neighbours: T(p) = offset +
  // slope p, and one over the slope.
  std::vector<float> offset_, slope_, inverse_;
  // The sample written back for each value from 0 to 255, on kUnclipSteps
  // steps a level.
  std::vector<float> unclip_;
};

}  // namespace kestrova

#endif  // KESTROVA_SRC_STABILISE_H
