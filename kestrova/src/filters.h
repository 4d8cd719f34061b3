// The filter kernels behind the public entry points.
#ifndef KESTROVA_SRC_FILTERS_H
#define KESTROVA_SRC_FILTERS_H

#include "kestrova/src/planes.h"

namespace kestrova {

// How far each filter reads beyond a pixel, so that the planes carry a border
// wide enough for it.
struct NlmShape {
  int patch_radius;   // patch of (2f + 1)^2 pixels; 1, 2 or 3
  int search_radius;  // search window of (2r + 1)^2 pixels
  float h_factor;     // h = h_factor * sigma
};

// Patch and window sizes for non-local means at noise level sigma, after the
// published parameter study for colour pictures (Buades, Coll, Morel 2011).
NlmShape NlmShapeFor(float sigma, bool quick);

// Radius of the K nearest neighbours disc.
constexpr int kKnnRadius = 4;

// Edge-preserving weighted mean over a disc of radius 4, working to noise
// level sigma, on a packed picture in place.
void FilterKnn(unsigned char* bits, int width, int height, int channels, float sigma, float beta,
               int threads);

// Pixelwise non-local means working to noise level sigma, in place.
void FilterNlm(unsigned char* bits, int width, int height, int channels, float sigma, float beta,
               const NlmShape& shape, int threads);

// Two-pass non-local Bayes working to noise level sigma, in place. Needs a
// picture of at least 3 x 3 pixels.
void FilterNlBayes(unsigned char* bits, int width, int height, int channels, float sigma,
                   float beta, int threads);

// Noise standard deviation of a packed picture (see KS_estimateNoise).
float EstimateNoise(const unsigned char* bits, int width, int height, int channels);

}  // namespace kestrova

#endif  // KESTROVA_SRC_FILTERS_H
