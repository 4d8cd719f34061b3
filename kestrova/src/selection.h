// Choosing from many values: a median, and the n smallest keys.
#ifndef KESTROVA_SRC_SELECTION_H
#define KESTROVA_SRC_SELECTION_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrova {

// The median of `values` (the upper one of an even count), which are
// reordered. Not to be called on an empty vector.
template <typename T>
T Median(std::vector<T>& values) {
  const std::size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
  return values[mid];
}

// Moves the n smallest of `count` keys to keys[0 ... n - 1], in no
// particular order (0 < n <= count), the others after them; `scratch` holds
// room for `count` keys. Fastest where the keys are distinct.
void SelectSmallest(std::uint64_t* keys, int count, int n, std::uint64_t* scratch);

}  // namespace kestrova

#endif  // KESTROVA_SRC_SELECTION_H
