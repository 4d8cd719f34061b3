// How far each filter reads: the pixels outside a rectangle that its output
// in the rectangle depends on, step by step, declared once for the whole
// picture's bands and tiles and for filtering a region alike (see "How far a
// filter reads" in kestrova/doc/algorithms.md). A region filtered with less
// than this would differ from the same rectangle of the whole picture.
#ifndef KESTROVA_SRC_REACH_H
#define KESTROVA_SRC_REACH_H

#include <algorithm>

#include "kestrova/src/region.h"
#include "kestrova/src/tuning.h"

namespace kestrova {

// Types 0 and 3: the disc of neighbours, in rows and columns.
constexpr int kKnnBorder = kKnnRadius;
// Type 3 where the noise depends on brightness: each pixel's level is read
// at the mean of it and the two pixels on either side of it in its row, so a
// partner at the disc's edge reads that much further along the row.
constexpr int kKnnScaleReach = 2;
constexpr int KnnColumnReach(bool by_brightness) {
  return kKnnBorder + (by_brightness ? kKnnScaleReach : 0);
}

// Types 1, 2 and 5: the patches of radius f around every point of the search
// window of radius r. The outlier test and the brightness a pixel's level is
// read at look 1 pixel around it, well inside that.
constexpr int NlmReach(int patch_radius, int search_radius) {
  return patch_radius + search_radius;
}

// Type 4: the group of the reference patch whose top left pixel is (x, y)
// takes patches whose top left pixels lie within kNlbSearch of it, so it
// reads and writes columns x - kNlBayesReachUp ... x + kNlBayesReachDown, and
// rows likewise. Its second pass forms its groups on the first pass's
// result, which reaches as far again.
constexpr int kNlBayesReachUp = kNlbSearch;
constexpr int kNlBayesReachDown = kNlbSearch + kNlbPatch - 1;
// Whether a reference patch forms a group at all depends on the groups
// before it in its band of rows (a patch already estimated as a member of one
// is skipped): a chain that may run along the band's whole width, where
// each group takes its neighbour and the next is free again. A region
// follows it from this many columns beyond the patches it needs on either
// side, a margin doubled until every patch it needs is settled (see
// FilterNlBayes): on photographs the chains mostly settle within it, on
// strong noise over smooth areas they may run some hundreds of columns.
constexpr int kNlBayesFirstMargin = 32 * kNlbStep;

// The coarse scale (see "The coarse scale" in kestrova/doc/algorithms.md).
// Output row y takes the difference doubled back from halved rows y / 2 - 1
// ... y / 2 + 1 (the mean of two between them, (1 6 1) / 8 on them), and
// columns alike: the halved picture's rectangle that `rect` of the picture
// takes its coarse scale from, in a halved picture coarse_width x
// coarse_height.
inline Rect CoarseAreaFor(const Rect& rect, int coarse_width, int coarse_height) {
  const int i0 = std::max(0, rect.y / 2 - 1);
  const int i1 = std::min(coarse_height - 1, (rect.bottom() - 1) / 2 + 1);
  const int j0 = std::max(0, rect.x / 2 - 1);
  const int j1 = std::min(coarse_width - 1, (rect.right() - 1) / 2 + 1);
  return {j0, i0, j1 - j0 + 1, i1 - i0 + 1};
}
// Halved pixel (j, i) is the binomial kernel's mean of rows 2 i - 2 ...
// 2 i + 2 and the same columns of the picture (mirrored at its edges, which
// folds them back inside this range): the rectangle of a picture width x
// height that halved rectangle `coarse` is made from.
inline Rect HalvedFrom(const Rect& coarse, int width, int height) {
  return Rect{2 * coarse.x - 2, 2 * coarse.y - 2, 2 * coarse.width + 3, 2 * coarse.height + 3}
      .Within(width, height);
}

}  // namespace kestrova

#endif  // KESTROVA_SRC_REACH_H
