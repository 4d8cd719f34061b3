// The small kernels the filters and estimates share: the weight kernel and the
// fine-scale residual mask.
#ifndef KESTROVA_SRC_KERNELS_H
#define KESTROVA_SRC_KERNELS_H

#include <cstddef>

#include "kestrova/src/tuning.h"

namespace kestrova {

// 1 / N for the kernel below: a power of two, so that multiplying by it is
// exact and may be folded into the factors of its argument.
inline constexpr float kKernelInvN = 1.0f / static_cast<float>(1 << kKernelSquarings);

// The weight kernel shared by the filters: a smooth, decreasing approximation
// of exp(-x) for x >= 0, (1 + x/N)^-N with N = 2^kKernelSquarings, cheap to
// vectorise.
inline float KernelExp(float x) {
  float y = 1.0f + x * kKernelInvN;
  for (int i = 0; i < kKernelSquarings; ++i)
    y *= y;
  return 1.0f / y;
}

// The residual of the 3 x 3 mask [1 -2 1; -2 4 -2; 1 -2 1] at the sample `m`
// points to, in a picture of rows `stride` bytes apart and pixels `step`
// bytes apart; six times the unit-gain residual the noise estimates read.
inline int Laplacian(const unsigned char* m, std::size_t stride, int step) {
  const unsigned char* u = m - stride;
  const unsigned char* d = m + stride;
  return u[-step] + u[step] + d[-step] + d[step] - 2 * (u[0] + m[-step] + m[step] + d[0]) +
         4 * m[0];
}

}  // namespace kestrova

#endif  // KESTROVA_SRC_KERNELS_H
