// What each of the six filter types is, declared once: the filter that runs,
// whether it works to the picture's own noise, its Light strength and the
// steps around the filter it takes.
#ifndef KESTROVA_SRC_FILTER_TYPES_H
#define KESTROVA_SRC_FILTER_TYPES_H

#include "kestrova/kestrova.h"

namespace kestrova {

// The filter a type runs; how far each reads is declared in reach.h
// (kKnnBorder, NlmReach, kNlBayesReachUp/Down).
enum class Filter { kKnn, kNlm, kQuickNlm, kNlBayes };

struct FilterType {
  Filter filter;
  // Estimates the picture's noise and works to it (the Stat types), and
  // filters the picture halved where the noise is correlated.
  bool stat;
  // The strength of the type's Light level.
  float light;
  // Takes back the bias of noise clipped at black and white. Stat KNN leaves
  // too much of the noise for that correction, which would amplify it.
  bool unclips;
  // Filters its halved picture kCoarseLighter levels lighter at every noise
  // level: Stat quick NLM's levels would otherwise lie too close together on
  // correlated noise.
  bool coarse_always_lighter;
};

inline constexpr FilterType kFilterTypes[] = {
    /* KS_TYPE_KNN */ {Filter::kKnn, false, KS_LIGHT_KNN, false, false},
    /* KS_TYPE_NLM */ {Filter::kNlm, false, KS_LIGHT_NLM, false, false},
    /* KS_TYPE_QUICK_NLM */ {Filter::kQuickNlm, false, KS_LIGHT_NLM, false, false},
    /* KS_TYPE_STAT_KNN */ {Filter::kKnn, true, KS_LIGHT_KNN, false, false},
    /* KS_TYPE_STAT_NLM */ {Filter::kNlBayes, true, KS_LIGHT_NLM, true, false},
    /* KS_TYPE_STAT_QUICK_NLM */ {Filter::kQuickNlm, true, KS_LIGHT_NLM, true, true},
};
static_assert(sizeof kFilterTypes / sizeof kFilterTypes[0] == KS_TYPE_STAT_QUICK_NLM + 1,
              "one entry per filter type");

// The entry of a valid type (KS_TYPE_KNN ... KS_TYPE_STAT_QUICK_NLM).
inline const FilterType& FilterTypeOf(int type) {
  return kFilterTypes[type];
}

}  // namespace kestrova

#endif  // KESTROVA_SRC_FILTER_TYPES_H
