// Photon noise made white for the Stat types: the generalised Anscombe
// transform before the white-noise filter, and its exact unbiased inverse
// after it.
#ifndef KESTROVA_SRC_STABILISE_H
#define KESTROVA_SRC_STABILISE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrova {

// Poisson-Gaussian noise of variance gain * v + floor at value v (0 to 255
// scale) becomes noise of one standard deviation at every value through the
// generalised Anscombe transform (Murtagh, Starck and Bijaoui 1995)
// D(v) = 2 sqrt(v / gain + 3/8 + floor / gain^2); the picture is stored as
// D(v) - D(0) scaled to span 0 ... 255 and rounded, and the filtered
// picture goes back through the closed-form approximation of the exact
// unbiased inverse (Makitalo and Foi 2011 and 2013), which takes back the
// bias the transform's curvature gives the filtered means. All memory is
// taken on construction: Forward, Inverse and Restore take none.
class PhotonTransform {
 public:
  // For pictures of up to `pixels` pixels.
  PhotonTransform(float gain, float floor, std::size_t pixels);
  // Transforms the colour samples of a packed picture in place (a fourth
  // byte is kept), keeping what Restore needs to give them back exactly.
  void Forward(unsigned char* bits, std::size_t pixels, int channels);
  // The filtered transformed picture back to the picture's scale.
  void Inverse(unsigned char* bits, std::size_t pixels, int channels) const;
  // The picture as it was before Forward, where it is still as Forward left
  // it (elsewhere, as Inverse would make it).
  void Restore(unsigned char* bits, std::size_t pixels, int channels) const;
  // The transformed value of v, and back (for tests).
  unsigned char Transformed(int v) const { return forward_[v]; }
  unsigned char Back(int t) const { return inverse_[t]; }

 private:
  unsigned char forward_[256] = {}, inverse_[256] = {};
  // The smallest value the transform takes to each transformed value, and
  // whether there is one: the transform takes at most two values to one.
  unsigned char first_[256] = {};
  bool taken_[256] = {};
  // A bit per colour sample: whether it was the second of two values the
  // transform took to one.
  std::vector<std::uint8_t> second_;
};

}  // namespace kestrova

#endif  // KESTROVA_SRC_STABILISE_H
