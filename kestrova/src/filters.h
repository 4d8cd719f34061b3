// The filter kernels behind the public entry points.
#ifndef KESTROVA_SRC_FILTERS_H
#define KESTROVA_SRC_FILTERS_H

#include <functional>
#include <vector>

#include "kestrova/kestrova.h"
#include "kestrova/src/reach.h"
#include "kestrova/src/region.h"
#include "kestrova/src/tuning.h"

namespace kestrova {

// Each filter type's numbers are the constants of tuning.h (one section per
// type); how far each filter reads beyond a pixel, the border its tiles
// carry, is declared in reach.h.
//
// The filters write rectangle `rect` of the picture into `target` from
// `source`, which holds every pixel their reach takes around it; where
// source and target are one buffer, the rectangle is the whole picture,
// filtered in place.

struct OpponentNoise;
class PhotonTransform;

// Types 1, 2 and 5 at one noise level.
struct NlmShape {
  int patch_radius;   // patch of (2f + 1)^2 pixels; 1, 2 or 3
  int search_radius;  // search window of (2r + 1)^2 pixels
  float h_factor;     // h = h_factor * sigma
  // The patches around every point of the window.
  int border() const { return NlmReach(patch_radius, search_radius); }
};

// Patch and window sizes for non-local means at noise level sigma, after the
// published parameter study for colour pictures (Buades, Coll, Morel 2011).
NlmShape NlmShapeFor(float sigma, bool quick);

// Each filter works on the picture's samples as they are, or, where `photon`
// is not null (photon noise, see stabilise.h), on them as that transform
// makes them, and writes its result back through it; `source` then holds
// kPhotonReach columns more on either side (see reach.h).

// Edge-preserving weighted mean over a disc of radius kKnnRadius, working
// to noise level sigma, on a packed picture in place. Where `brightness` is
// not null (OpponentNoise::brightness), each pair of pixels works to the
// geometric mean of their brightnesses' levels.
void FilterKnn(const ConstView& source, const View& target, const Rect& rect, float sigma,
               const float* brightness, float beta, int threads, const PhotonTransform* photon);

// Pixelwise non-local means working to noise level sigma, in place. `noise`
// is the picture's own noise level where it is known (the Stat types), else
// sigma; the patch distances are corrected for it. Where `brightness` is not
// null (OpponentNoise::brightness, noise that depends on brightness), each
// pixel works to its brightness's level.
void FilterNlm(const ConstView& source, const View& target, const Rect& rect, float sigma,
               float noise, const float* brightness, float beta, const NlmShape& shape, int threads,
               const PhotonTransform* photon);

// Two-pass non-local Bayes working to noise level sigma, on a picture whose
// own noise level is `noise`, read from `source`; each row is written back
// once no group reads it, after all memory is taken. Needs a picture of at
// least 3 x 3 pixels. A rectangle other than the whole picture may take more
// than one run (see reach.h, kNlBayesFirstMargin), each of which asks
// `source` for the pixels it reads and writes `target` again.
void FilterNlBayes(PictureSource& source, const View& target, const Rect& rect, float sigma,
                   float noise, const OpponentNoise& opponent, float beta, int threads,
                   const PhotonTransform* photon);
// The rows of reference patches the first run of FilterNlBayes groups for
// `rect` of a picture width x height (at least 3 x 3), both passes
// together, which its progress is counted in (WorkUnit::kReferenceRow).
int NlBayesReferenceRows(int width, int height, const Rect& rect);

// The noise of a picture by brightness: for each of kLevels equal ranges of
// the mean of the three channels, the noise variance of each channel (blue,
// green, red), measured at the noise's own scale (see KS_estimateNoiseLevels).
struct NoiseModel {
  static constexpr int kLevels = KS_NOISE_LEVELS;
  float variance[kLevels][3] = {};
  int blocks[kLevels] = {};  // halves each level was measured on (0: taken from a neighbour)
};
NoiseModel EstimateNoiseModel(const unsigned char* bits, int width, int height, int channels);

// The noise of a packed picture in the orthonormal opponent space (luminance
// (b + g + r) / sqrt 3, then (r - b) / sqrt 2 and (r - 2 g + b) / sqrt 6).
struct OpponentNoise {
  static constexpr int kLag = 2;
  static constexpr int kSide = 2 * kLag + 1;
  // Each channel's share of the noise variance (mean 1): 1, 1, 1 for white
  // noise, 3, 0, 0 for noise on luminance alone.
  float share[3] = {1.0f, 1.0f, 1.0f};
  // The noise's full standard deviation over what its finest scale shows
  // (EstimateNoise): 1 for white noise, more for noise correlated over
  // neighbouring pixels or taken off the finest scale by compression.
  float scale = 1.0f;
  // correlation[c][kLag + dy][kLag + dx]: the correlation of channel c's noise
  // at two pixels dx, dy apart (1 at the centre); none elsewhere for white
  // noise.
  float correlation[3][kSide][kSide] = {
      {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}};
  static_assert(kSide == 5, "one initial correlation per lag");
  // The noise variance in each of NoiseModel::kLevels equal ranges of
  // brightness (the mean of the three channels) over the picture's: 1 or
  // near it where the noise does not depend on brightness (ratios within
  // kNoiseBrightDeadband of 1 are taken as 1), all 1 where the finest
  // scale does not show the noise's level.
  float brightness[KS_NOISE_LEVELS] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  static_assert(KS_NOISE_LEVELS == 8, "one initial factor per range of brightness");
  // How many block channels each of them was read on (ranges read on too
  // few repeat the nearest well-read range's factor).
  int blocks[KS_NOISE_LEVELS] = {};
  // Photon noise: where the noise is white and its variance rises steeply
  // with each channel's value v from a small floor, photon_gain * v +
  // photon_floor (0 to 255 scale), which the Stat types make white as they
  // filter (see stabilise.h); photon_gain is 0 elsewhere.
  float photon_gain = 0.0f, photon_floor = 0.0f;
  bool Photon() const { return photon_gain > 0.0f; }
  // Whether any of them differs from 1.
  bool ByBrightness() const {
    for (float f : brightness)
      if (f != 1.0f)
        return true;
    return false;
  }
};
// The correlation of each opponent channel's noise and the variance of the
// picture's flattest areas, the part of EstimateOpponentNoise's reading that
// needs none of the others, so that another thread may read it meanwhile.
// Where the picture is too small to tell, `measured` is false, the
// correlation white noise's and the variances 0.
struct NoiseCorrelation {
  bool measured = false;
  float correlation[3][OpponentNoise::kSide][OpponentNoise::kSide];
  double variance[3] = {};
};
NoiseCorrelation ReadNoiseCorrelation(const unsigned char* bits, int width, int height,
                                      int channels);

// `fine_level` is EstimateNoise's reading of the same picture; `correlation`
// gives ReadNoiseCorrelation's, called once the finest scale is read (it may
// wait for another thread there). Where `read_ahead`, the variance by
// brightness is read before it, where it may count (where another thread
// reads the correlation, this one would otherwise wait); else after, only
// where it counts.
OpponentNoise EstimateOpponentNoise(const unsigned char* bits, int width, int height, int channels,
                                    float fine_level,
                                    const std::function<NoiseCorrelation()>& correlation,
                                    bool read_ahead);

// What a picture's 8 x 8 block DCT tells of noise that was added before JPEG
// compression.
struct JpegNoise {
  bool detected = false;  // the luminance's block DCT coefficients lie on steps
  // The luminance's noise before compression (0 to 255 scale), read where the
  // picture is flat; 0 where the picture was not found quantised.
  float sigma = 0.0f;
};
JpegNoise EstimateJpegNoise(const unsigned char* bits, int width, int height, int channels);

// A packed picture's colour samples at half its width and height (blue, green,
// red; (w + 1) / 2 x (h + 1) / 2 pixels), or a rectangle of them, for
// filtering on its own, and the step that gives the full-size picture, once
// filtered, the filtered half-size one's coarse scale. All memory is taken on
// construction; Apply takes none.
class CoarseScale {
 public:
  // The whole picture halved.
  CoarseScale(const unsigned char* bits, int width, int height, int channels, int threads);
  // Rectangle `area` of the halved picture, from `source`, which holds
  // HalvedFrom(area) of the picture.
  CoarseScale(const ConstView& source, const Rect& area, int threads);
  // The half-size pixels, 3 bytes a pixel, to be filtered in place.
  unsigned char* bits() { return coarse_.data(); }
  // The half-size picture's size, and the part of it held.
  int width() const { return coarse_width_; }
  int height() const { return coarse_height_; }
  View view() { return AreaView(coarse_.data(), coarse_width_, coarse_height_, 3, area_); }
  // `bits`, the picture given on construction now filtered, takes `share`
  // (0 to 1) of the difference between the half-size picture and its own
  // halving, doubled back. The half-size picture is used up. Throws nothing.
  void Apply(unsigned char* bits, float share);
  // Rectangle `rect` of the picture, CoarseAreaFor(rect) lying in the area
  // held, into `target`: the picture filtered (`filtered`, which holds
  // HalvedFrom(area)) and `share` of the difference doubled back. `target`
  // may be `filtered`'s buffer only for the whole picture.
  void Apply(const ConstView& filtered, const View& target, const Rect& rect, float share);

 private:
  struct Scratch {  // one per thread
    std::vector<int> column;
    std::vector<float> row;
  };
  struct Doubling {
    ConstView filtered;
    View target;
    Rect rect;
    float share;
  };
  void Halve(const ConstView& source);
  unsigned char* CoarseRow(int i);
  void ReduceRow(const ConstView& source, int i, Scratch& s) const;
  void DoubleRow(const Doubling& doubling, int y, Scratch& s);
  int width_, height_, channels_, threads_, coarse_width_, coarse_height_;
  Rect area_;  // of the half-size picture
  Rect from_;  // of the picture: HalvedFrom(area_)
  std::vector<unsigned char> coarse_;
  std::vector<Scratch> scratch_;
};

// Noise clipped at 0 and 255 (see "Clipped noise" in
// kestrova/doc/algorithms.md): the true
// value whose clipped noisy samples, of noise of standard deviation s, have
// mean v (0 to 255); v where s is 0.
float UnclipMean(float v, float s);
// The standard deviation of each colour channel (blue, green, red) of noise
// of level `noise` whose variance the opponent channels share as `share`.
void ChannelNoise(float noise, const float share[3], float sigma[3]);
// Every colour sample of a filtered picture taken for the mean of clipped
// samples of the noise the picture carried, `noise` shared out as
// `opponent` tells, and moved `share` (0 to 1) of the way to the true value
// that mean stands for: the byte each sample becomes, per channel and, where
// the noise depends on brightness, per sum of the pixel's three samples. All
// memory is taken on construction (on up to `threads` threads), before the
// picture is written; Apply takes none.
class ClippingMaps {
 public:
  ClippingMaps(float noise, const OpponentNoise& opponent, float share, int threads);
  // Rewrites every colour sample of rectangle `rect` of the picture in
  // `target`; a fourth byte is kept. Throws nothing but what ForEachBand
  // passes on.
  void Apply(const View& target, const Rect& rect, int threads) const;
  // The same on a whole packed picture.
  void Apply(unsigned char* bits, int width, int height, int channels, int threads) const {
    Apply(WholeView(bits, width, height, channels), Rect{0, 0, width, height}, threads);
  }

 private:
  int sums_ = 0;                    // maps per channel: 1, or one per sum of three samples
  std::vector<unsigned char> map_;  // [sum][channel][value]; empty where nothing moves
};

// Noise standard deviation of a packed picture (see KS_estimateNoise).
float EstimateNoise(const unsigned char* bits, int width, int height, int channels);

}  // namespace kestrova

#endif  // KESTROVA_SRC_FILTERS_H
