#include "kestrova/src/colour.h"

#include <algorithm>

#include "kestrova/src/tuning.h"

namespace kestrova {

// A colour channel that carries less noise than luminance shows the
// picture's structure more clearly: a candidate whose colour differs is
// another patch whatever its noisy luminance says. Luminance never counts
// more than colour: where colour carries most of the noise, luminance's
// texture already decides the groups, and counting it more measured worse.
// Scaling the weights so that the noise adds to the sum what it adds
// unweighted keeps the group's farthest distance comparable with the noise
// (the group's confidence).
void ColourMatchWeights(const float share[3], float weight[3]) {
  weight[0] = 1.0f;
  for (int c = 1; c < 3; ++c)
    weight[c] = share[c] > 0.0f ? std::clamp(share[0] / share[c], 1.0f, kNlbColourWeight)
                                : kNlbColourWeight;
  float unweighted = 0.0f, weighted = 0.0f;
  for (int c = 0; c < 3; ++c) {
    unweighted += share[c];
    weighted += weight[c] * share[c];
  }
  if (unweighted > 0.0f)
    for (int c = 0; c < 3; ++c)
      weight[c] *= unweighted / weighted;
}

}  // namespace kestrova
