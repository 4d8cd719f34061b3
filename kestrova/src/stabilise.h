// Photon noise made white for the Stat types: the generalised Anscombe
// transform before the white-noise filter, and its exact unbiased inverse
// after it.
#ifndef KESTROVA_SRC_STABILISE_H
#define KESTROVA_SRC_STABILISE_H

#include <cstddef>

namespace kestrova {

// Poisson-Gaussian noise of variance gain * v + floor at value v (0 to 255
// scale) becomes noise of one standard deviation at every value through the
// generalised Anscombe transform (Murtagh, Starck and Bijaoui 1995)
// D(v) = 2 sqrt(v / gain + 3/8 + floor / gain^2); the picture is stored as
// D(v) - D(0) scaled to span 0 ... 255 and rounded, and the filtered
// picture goes back through the closed-form approximation of the exact
// unbiased inverse (Makitalo and Foi 2011 and 2013), which takes back the
// bias the transform's curvature gives the filtered means.
class PhotonTransform {
 public:
  PhotonTransform(float gain, float floor);
  // The colour samples of a packed picture of `pixels` pixels, transformed,
  // into `out` (3 bytes a pixel).
  void Forward(const unsigned char* bits, std::size_t pixels, int channels,
               unsigned char* out) const;
  // The filtered transformed picture `in` (3 bytes a pixel) back to the
  // picture's scale, into the colour samples of `bits` (a fourth byte is kept).
  void Inverse(const unsigned char* in, std::size_t pixels, int channels,
               unsigned char* bits) const;
  // The transformed value of v, and back.
  unsigned char Transformed(int v) const { return forward_[v]; }
  unsigned char Back(int t) const { return inverse_[t]; }

 private:
  unsigned char forward_[256] = {}, inverse_[256] = {};
};

}  // namespace kestrova

#endif  // KESTROVA_SRC_STABILISE_H
