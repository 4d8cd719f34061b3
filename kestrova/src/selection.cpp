#include "kestrova/src/selection.h"

#include <algorithm>
#include <cstdint>

namespace kestrova {

// A quickselect whose partition writes every key to both ends of the scratch
// and moves on the end its comparison picks, without a branch: the distances
// of a search window compare at random, where a branch would be mispredicted
// every other time. The median of three distinct keys sends at least two
// keys low and one high, so every partition shrinks the range; repeated keys
// that send none high are sorted.
void SelectSmallest(std::uint64_t* keys, int count, int n, std::uint64_t* scratch) {
  constexpr int kSmall = 16;
  int lo = 0, hi = count;
  while (lo < n && n < hi) {
    if (hi - lo <= kSmall) {
      std::sort(keys + lo, keys + hi);
      return;
    }
    const std::uint64_t a = keys[lo], b = keys[lo + (hi - lo) / 2], c = keys[hi - 1];
    const std::uint64_t pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
    int low = lo, high = hi - 1;
    for (int i = lo; i < hi; ++i) {
      const std::uint64_t v = keys[i];
      const bool below = v <= pivot;
      scratch[low] = v;
      scratch[high] = v;
      low += below;
      high -= !below;
    }
    std::copy(scratch + lo, scratch + hi, keys + lo);
    // Only repeated keys leave none above the median of three.
    if (low == hi) {
      std::sort(keys + lo, keys + hi);
      return;
    }
    if (low <= n)
      lo = low;
    else
      hi = low;
  }
}

}  // namespace kestrova
