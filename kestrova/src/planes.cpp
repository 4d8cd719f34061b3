/*
 * Folds out-of-range indices back into a line and sizes the planes once, for the largest height
 * plus borders.
 */
#include "kestrova/src/planes.h"

namespace kestrova {

int Mirror(int i, int n) {
  const int period = 2 * n;
  i %= period;
  // % keeps the sign: for n = 3, -2 becomes 4 here, then folds to 1.
  if (i < 0)
    i += period;
  return i < n ? i : period - 1 - i;
}

Planes::Planes(int width, int max_height, int border)
    : width_(width), height_(max_height), border_(border), stride_(width + 2 * border) {
  const std::size_t size = static_cast<std::size_t>(stride_) * (max_height + 2 * border);
  for (auto& plane : data_)
    plane.resize(size);
}

}  // namespace kestrova
