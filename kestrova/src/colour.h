// The orthonormal opponent colour space the Stat types read and filter the
// noise in, and how much each of its channels counts in forming a group.
#ifndef KESTROVA_SRC_COLOUR_H
#define KESTROVA_SRC_COLOUR_H

namespace kestrova {

// The orthonormal opponent colour space: channel c of a pixel (blue, green,
// red) is OpponentSum(b, g, r, c) * kOpponentNorm[c], that is luminance
// (b + g + r) / sqrt 3, then (r - b) / sqrt 2 and (r - 2 g + b) / sqrt 6. White
// noise keeps its level in every channel.
constexpr float kOpponentNorm[3] = {0.57735026919f, 0.70710678119f, 0.40824829046f};
template <typename T>
constexpr T OpponentSum(T b, T g, T r, int c) {
  return c == 0 ? r + g + b : c == 1 ? r - b : r - 2 * g + b;
}

// How much each opponent channel's squared differences count in forming a
// Stat NLM group, for the noise's share of each channel `share` (see
// kNlbColourWeight in tuning.h).
void ColourMatchWeights(const float share[3], float weight[3]);

}  // namespace kestrova

#endif  // KESTROVA_SRC_COLOUR_H
