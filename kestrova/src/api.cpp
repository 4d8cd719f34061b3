// Public entry points: argument checks, the mapping from strength to the
// working noise level, and the guarantee that nothing is thrown across the
// C boundary and that a failed call leaves the buffer alone.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "kestrova/kestrova.h"
#include "kestrova/src/brightness.h"
#include "kestrova/src/cpu_count.h"
#include "kestrova/src/filter_types.h"
#include "kestrova/src/filters.h"
#include "kestrova/src/progress.h"
#include "kestrova/src/stabilise.h"
#include "kestrova/src/tuning.h"

namespace {

// Largest picture accepted. Working memory beyond the picture: bands and halo
// rows for types 0-3 and 5 (under 2 bytes a pixel on 12 megapixels), and for
// type 4 windows of rows of its float working pictures, some hundreds of rows
// high whatever the picture's height (about 14 bytes a pixel on 4000 x 3000
// with 2 threads or more, 5 with one); for the Stat types on correlated noise
// also the halved picture, 3/4 of a byte a pixel; for types 4 and 5 the
// maps that take back the clipping's bias (at most 588 KB). Photon noise is
// transformed as the filters read it, in tables of some 22 KB.
constexpr std::int64_t kMaxPixels = KS_MAX_PIXELS;

int32_t Validate(const unsigned char* bits, int32_t width, int32_t height, int32_t channels,
                 float strength, float secondary, int32_t type) {
  if (bits == nullptr)
    return KS_ERR_NULL_BUFFER;
  if (width < 1 || height < 1)
    return KS_ERR_BAD_SIZE;
  if (channels != 3 && channels != 4)
    return KS_ERR_BAD_CHANNELS;
  const std::int64_t pixels = std::int64_t{width} * height;
  if (pixels > kMaxPixels ||
      static_cast<std::uint64_t>(pixels) * channels >
          static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
    return KS_ERR_OVERFLOW;
  if (type < KS_TYPE_KNN || type > KS_TYPE_STAT_QUICK_NLM)
    return KS_ERR_BAD_TYPE;
  if (!std::isfinite(strength) || !std::isfinite(secondary))
    return KS_ERR_BAD_PARAMETER;
  return KS_OK;
}

// The noise level the Stat types read (see KS_estimateStatNoise; they work
// to it at Average, times the margin where it spreads widely with
// brightness), and the opponent channels' noise behind it: noise
// correlated over neighbouring pixels shows only part of its level at the
// finest scale, and JPEG compression after the noise removes it from the flat
// areas the estimates read, while it stays where the picture has texture.
float StatNoise(const unsigned char* bits, int width, int height, int channels,
                kestrova::OpponentNoise* opponent, float* fine_level = nullptr) {
  // The estimates run on the calling thread: where it reports progress, it
  // reports (at the same fraction) between them.
  kestrova::Progress* progress = kestrova::Progress::Current();
  const float fine = kestrova::EstimateNoise(bits, width, height, channels);
  if (fine_level)
    *fine_level = fine;
  if (progress != nullptr && progress->Report())
    throw kestrova::Stopped{};
  *opponent = kestrova::EstimateOpponentNoise(bits, width, height, channels, fine);
  const float level = fine * opponent->scale;
  if (progress != nullptr && progress->Report())
    throw kestrova::Stopped{};
  const kestrova::JpegNoise jpeg = kestrova::EstimateJpegNoise(bits, width, height, channels);
  // The quantiser takes the noise off the flat blocks unevenly: what the
  // finest scale reads by brightness is no photon noise's level function.
  if (jpeg.detected)
    opponent->photon_gain = 0.0f;
  return jpeg.detected ? std::max(level, kestrova::kJpegLevel * jpeg.sigma) : level;
}

// The strengths of a type's Light and Average levels.
float LightStrength(int type) {
  return kestrova::FilterTypeOf(type).light;
}
float AverageStrength(int type) {
  return LightStrength(type) + KS_LEVEL_AVERAGE * KS_LEVEL_STEP;
}

// The noise level (0 to 255 scale) a filter works to; see "Strength" in
// kestrova/doc/algorithms.md.
// `noise` receives the picture's own noise level for the Stat types, and the
// level worked to for the others, which know no other.
float WorkingSigma(const unsigned char* bits, int width, int height, int channels, float strength,
                   int type, float* noise, kestrova::OpponentNoise* opponent, float* fine) {
  *noise = 0.0f;
  *fine = 0.0f;
  if (!(strength > 0.0f))
    return 0.0f;
  strength = std::min(strength, KS_MAX_STRENGTH);
  // Levels of the viewer are KS_LEVEL_STEP apart; each level multiplies the
  // noise level worked to by a fixed factor, so every heavier level smooths
  // more.
  const float light = LightStrength(type), average = AverageStrength(type);
  if (!kestrova::FilterTypeOf(type).stat) {
    *noise =
        kestrova::kLightSigma *
        std::pow(kestrova::kHeavyFactor, (strength - light) / (KS_LEVEL_HEAVY * KS_LEVEL_STEP));
    return *noise;
  }
  *noise = StatNoise(bits, width, height, channels, opponent, fine);
  return *noise * kestrova::SpreadMargin(opponent->brightness, opponent->blocks, KS_NOISE_LEVELS) *
         std::pow(kestrova::kStatLevelFactor, (strength - average) / KS_LEVEL_STEP);
}

// The level the Stat types work to on photon noise made white, whose level
// is `level`: the same steps from Average as on the picture's own level.
float StabilisedSigma(float level, float strength, int type) {
  strength = std::min(strength, KS_MAX_STRENGTH);
  return level *
         std::pow(kestrova::kStatLevelFactor, (strength - AverageStrength(type)) / KS_LEVEL_STEP);
}

// How much of the clipping's bias the Stat types take back at `strength`:
// none at Light, all of it from Average on. The lighter settings leave more
// of the noise, which taking back the bias would amplify near black and
// white, where the true value moves faster than the clipped samples' mean.
float UnclipShare(float strength, int type) {
  const float light = LightStrength(type), average = AverageStrength(type);
  return std::clamp((strength - light) / (average - light), 0.0f, 1.0f);
}

// The share of the coarse scale's own filtering the Stat types take: none for
// white noise, whose coarse scale the full-size filter already clears (and
// where the halved picture's texture would read as noise), all of it for
// noise whose full level is kestrova::kCoarseFull times what its finest scale shows.
float CoarseShare(float noise, float fine) {
  if (!(fine > 0.0f))
    return 0.0f;
  return std::clamp(
      (noise / fine - kestrova::kCoarseFrom) / (kestrova::kCoarseFull - kestrova::kCoarseFrom),
      0.0f, 1.0f);
}

// How many levels lighter than the picture its halved copy is filtered, the
// picture's Stat level being `noise`: the halved picture packs more texture
// into each patch, which its own estimate partly reads as noise, but under
// strong noise that texture counts for little beside the noise (but see
// FilterType::coarse_always_lighter).
float CoarseLighter(float noise, int type) {
  if (kestrova::FilterTypeOf(type).coarse_always_lighter)
    return kestrova::kCoarseLighter;
  const float t = std::clamp((noise - kestrova::kCoarseLighterFrom) /
                                 (kestrova::kCoarseLighterTo - kestrova::kCoarseLighterFrom),
                             0.0f, 1.0f);
  return kestrova::kCoarseLighter + t * (kestrova::kCoarseLighterStrong - kestrova::kCoarseLighter);
}

// The part of the progress bar one step covers (0 ... 1).
struct Bar {
  double from = 0.0, to = 1.0;
};

// Where the calling thread reports progress, the next driver calls count
// `units` of `unit` to move the bar across `bar`.
void Stage(const Bar& bar, std::int64_t units, kestrova::WorkUnit unit) {
  if (kestrova::Progress* progress = kestrova::Progress::Current())
    progress->Stage(bar.from, bar.to, units, unit);
}
void EndStage() {
  if (kestrova::Progress* progress = kestrova::Progress::Current())
    progress->EndStage();
}

// The type's own filter on the picture, working to `sigma`, moving the
// progress bar across `bar`.
void RunFilter(unsigned char* bits, int width, int height, int channels, int type, float sigma,
               float noise, const kestrova::OpponentNoise& opponent, float beta, int workers,
               const Bar& bar, const kestrova::PhotonTransform* photon = nullptr) {
  // Where the noise depends on brightness, each pixel works to its own level.
  const float* brightness = opponent.ByBrightness() ? opponent.brightness : nullptr;
  kestrova::Filter filter = kestrova::FilterTypeOf(type).filter;
  // Non-local Bayes needs room for a patch; smaller pictures take plain NLM.
  if (filter == kestrova::Filter::kNlBayes && (width < 3 || height < 3))
    filter = kestrova::Filter::kNlm;
  // Non-local Bayes works in tasks over bands of reference rows, the others
  // hand back each row once.
  if (filter == kestrova::Filter::kNlBayes)
    Stage(bar, kestrova::NlBayesTaskCount(height), kestrova::WorkUnit::kTask);
  else
    Stage(bar, height, kestrova::WorkUnit::kRowWritten);
  switch (filter) {
    case kestrova::Filter::kKnn:
      kestrova::FilterKnn(bits, width, height, channels, sigma, brightness, beta, workers, photon);
      return;
    case kestrova::Filter::kNlBayes:
      kestrova::FilterNlBayes(bits, width, height, channels, sigma, noise, opponent, beta, workers,
                              photon);
      return;
    case kestrova::Filter::kNlm:
    case kestrova::Filter::kQuickNlm:
      kestrova::FilterNlm(bits, width, height, channels, sigma, noise, brightness, beta,
                          kestrova::NlmShapeFor(sigma, filter == kestrova::Filter::kQuickNlm),
                          workers, photon);
      return;
  }
}

// The parts of a Run's bar its steps take, by their rough cost beside the
// filter's: the halved picture's filter a quarter, halving, applying the
// coarse scale and taking back the clipping a few hundredths each.
struct Steps {
  static constexpr double kCoarse = 0.25, kHelper = 0.02;
  Steps(const Bar& bar, bool halves, bool unclips) {
    const double helper = halves ? kHelper : 0.0;
    const double parts[] = {helper, halves ? kCoarse : 0.0, 1.0, helper, unclips ? kHelper : 0.0};
    Bar* const bars[] = {&halving, &coarse, &filter, &apply, &unclip};
    double total = 0.0;
    for (double part : parts)
      total += part;
    double at = 0.0;
    for (int i = 0; i < 5; ++i) {
      *bars[i] = {bar.from + (bar.to - bar.from) * at / total,
                  bar.from + (bar.to - bar.from) * (at + parts[i]) / total};
      at += parts[i];
    }
  }
  Bar halving, coarse, filter, apply, unclip;
};

bool Run(unsigned char* bits, int32_t width, int32_t height, int32_t channels, float strength,
         float secondary, int32_t type, int32_t threads, float parent, const Bar& bar);

// The picture halved, filtered on its own for the coarse scale, or null where
// the picture takes no coarse scale or the halved one has no noise to remove.
std::unique_ptr<kestrova::CoarseScale> FilteredCoarseScale(unsigned char* bits, int width,
                                                           int height, int channels, float strength,
                                                           float secondary, int type, int threads,
                                                           int workers, float share, float noise,
                                                           const Bar& halving, const Bar& filter) {
  if (!(share > 0.0f))
    return nullptr;
  Stage(halving, (height + 1) / 2, kestrova::WorkUnit::kBandRow);
  auto coarse = std::make_unique<kestrova::CoarseScale>(bits, width, height, channels, workers);
  EndStage();
  // A coarse share above 0 means a Stat level above 0, which marks the pass.
  if (!Run(coarse->bits(), coarse->width(), coarse->height(), 3, strength, secondary, type, threads,
           noise, filter))
    return nullptr;  // its own estimate found nothing to remove there
  return coarse;
}

// Photon noise, whose level rises steeply with brightness, is filtered as
// white noise of the transform's own level (see kestrova/src/stabilise.h),
// transformed as the filter reads the picture and taken back as it writes
// it; the transform takes back the clipping's bias as the samples go back.
// White noise needs no coarse scale.
void RunStabilised(unsigned char* bits, int32_t width, int32_t height, int32_t channels,
                   float strength, float secondary, int32_t type, int32_t threads,
                   const kestrova::OpponentNoise& opponent, const Bar& bar) {
  const kestrova::FilterType& traits = kestrova::FilterTypeOf(type);
  const kestrova::PhotonTransform photon(opponent.photon_gain, opponent.photon_floor,
                                         traits.unclips ? UnclipShare(strength, type) : 0.0f);
  const float level = photon.level();
  RunFilter(bits, width, height, channels, type, StabilisedSigma(level, strength, type), level,
            kestrova::OpponentNoise{}, std::clamp(secondary, 0.0f, 1.0f),
            kestrova::ResolveThreads(threads), bar, &photon);
  EndStage();
}

// Filters the picture. The Stat types also filter the picture halved, for
// its coarse scale; that pass is given the picture's Stat level as `parent`
// (0 for the picture itself), and works CoarseLighter(parent, type) levels
// lighter. The progress bar moves across `bar`.
bool Run(unsigned char* bits, int32_t width, int32_t height, int32_t channels, float strength,
         float secondary, int32_t type, int32_t threads, float parent, const Bar& bar) {
  const kestrova::FilterType& traits = kestrova::FilterTypeOf(type);
  const bool halved = parent > 0.0f;
  float noise = 0.0f, fine = 0.0f;
  kestrova::OpponentNoise opponent;
  float sigma =
      WorkingSigma(bits, width, height, channels, strength, type, &noise, &opponent, &fine);
  if (!halved && opponent.Photon() && sigma > 0.0f) {
    RunStabilised(bits, width, height, channels, strength, secondary, type, threads, opponent, bar);
    return true;
  }
  if (halved)
    sigma *= std::pow(kestrova::kStatLevelFactor, -CoarseLighter(parent, type));
  if (!(sigma > 0.0f))
    return false;  // nothing to remove
  const float share =
      !halved && traits.stat && width >= kestrova::kCoarseLeast && height >= kestrova::kCoarseLeast
          ? CoarseShare(noise, fine)
          : 0.0f;
  const int workers = kestrova::ResolveThreads(threads);
  // The Stat types know the noise the picture carried, and so what its
  // clipping at black and white does to the means they estimate. The maps
  // are made before the picture is written, and applied last.
  const float unclip_share = traits.unclips && !halved ? UnclipShare(strength, type) : 0.0f;
  std::unique_ptr<kestrova::ClippingMaps> unclip;
  if (unclip_share > 0.0f)
    unclip = std::make_unique<kestrova::ClippingMaps>(noise, opponent, unclip_share, workers);
  const Steps steps(bar, share > 0.0f, unclip != nullptr);
  const std::unique_ptr<kestrova::CoarseScale> coarse =
      FilteredCoarseScale(bits, width, height, channels, strength, secondary, type, threads,
                          workers, share, noise, steps.halving, steps.coarse);
  RunFilter(bits, width, height, channels, type, sigma, noise, opponent,
            std::clamp(secondary, 0.0f, 1.0f), workers, steps.filter);
  EndStage();
  if (coarse) {
    Stage(steps.apply, (height + 1) / 2 + height, kestrova::WorkUnit::kBandRow);
    coarse->Apply(bits, share);
    EndStage();
  }
  if (unclip) {
    Stage(steps.unclip, height, kestrova::WorkUnit::kBandRow);
    unclip->Apply(bits, width, height, channels, workers);
    EndStage();
  }
  return true;
}

// Photon noise's variance at the centre of a range of brightness.
float PhotonVariance(const kestrova::OpponentNoise& opponent, int range) {
  const float centre = (static_cast<float>(range) + 0.5f) * 256.0f / KS_NOISE_LEVELS;
  return opponent.photon_gain * centre + opponent.photon_floor;
}

// The estimates' shared checks and guard: `out` must not be null, the
// picture must be valid; `fill` writes the result, and nothing is thrown
// across the C boundary.
template <typename Fill>
int32_t Estimate(const unsigned char* bits, int32_t width, int32_t height, int32_t channels,
                 const float* out, Fill fill) {
  if (out == nullptr)
    return KS_ERR_NULL_BUFFER;
  const int32_t check = Validate(bits, width, height, channels, 0.0f, 0.0f, 0);
  if (check != KS_OK)
    return check;
  try {
    const kestrova::ProgressScope silent(nullptr);
    fill();
    return KS_OK;
  } catch (const std::bad_alloc&) {
    return KS_ERR_NO_MEMORY;
  } catch (...) {
    return KS_ERR_INTERNAL;
  }
}

}  // namespace

extern "C" {

KS_API int32_t KS_filterEx(unsigned char* bits, int32_t width, int32_t height, int32_t channels,
                           float strength, float secondary, int32_t type, int32_t threads) {
  const int32_t check = Validate(bits, width, height, channels, strength, secondary, type);
  if (check != KS_OK)
    return check;
  if (threads < 0 || threads > KS_MAX_THREADS)
    return KS_ERR_BAD_PARAMETER;
  try {
    // Called from a progress callback, the call reports to nobody.
    const kestrova::ProgressScope silent(nullptr);
    // The filters take all their memory before they write the first byte.
    Run(bits, width, height, channels, strength, secondary, type, threads, 0.0f, Bar{});
    return KS_OK;
  } catch (const std::bad_alloc&) {
    return KS_ERR_NO_MEMORY;
  } catch (...) {
    return KS_ERR_INTERNAL;
  }
}

KS_API int32_t KS_filterProgress(unsigned char* bits, int32_t width, int32_t height,
                                 int32_t channels, float strength, float secondary, int32_t type,
                                 int32_t threads, KS_progress callback, void* user) {
  if (callback == nullptr)
    return KS_filterEx(bits, width, height, channels, strength, secondary, type, threads);
  const int32_t check = Validate(bits, width, height, channels, strength, secondary, type);
  if (check != KS_OK)
    return check;
  if (threads < 0 || threads > KS_MAX_THREADS)
    return KS_ERR_BAD_PARAMETER;
  try {
    // A stop once rows are written back leaves them written: a copy to put
    // back would cost more than the reporting itself, and the callers that
    // must go back keep one of their own.
    kestrova::Progress progress(callback, user);
    const kestrova::ProgressScope scope(&progress);
    try {
      if (progress.Report())
        return KS_ERR_STOPPED;
      Run(bits, width, height, channels, strength, secondary, type, threads, 0.0f, Bar{});
      progress.Finish();
      return KS_OK;
    } catch (const kestrova::Stopped&) {
      return KS_ERR_STOPPED;
    }
  } catch (const std::bad_alloc&) {
    return KS_ERR_NO_MEMORY;
  } catch (...) {
    return KS_ERR_INTERNAL;
  }
}

KS_API int32_t KS_filterChannels(unsigned char* bits, int32_t width, int32_t height,
                                 int32_t channels, float strength, float secondary, int32_t type) {
  return KS_filterEx(bits, width, height, channels, strength, secondary, type, 0);
}

KS_API int32_t KS_GLOBALfilter(unsigned char* bits, int32_t width, int32_t height, float strength,
                               float secondary, int32_t type) {
  return KS_filterEx(bits, width, height, 3, strength, secondary, type, 0);
}

KS_API int32_t KS_estimateNoise(const unsigned char* bits, int32_t width, int32_t height,
                                int32_t channels, float* sigma) {
  return Estimate(bits, width, height, channels, sigma,
                  [&] { *sigma = kestrova::EstimateNoise(bits, width, height, channels); });
}

KS_API int32_t KS_estimateStatNoise(const unsigned char* bits, int32_t width, int32_t height,
                                    int32_t channels, float* sigma) {
  return Estimate(bits, width, height, channels, sigma, [&] {
    kestrova::OpponentNoise opponent;
    *sigma = StatNoise(bits, width, height, channels, &opponent);
  });
}

KS_API int32_t KS_estimateStatNoiseLevels(const unsigned char* bits, int32_t width, int32_t height,
                                          int32_t channels, float* levels) {
  return Estimate(bits, width, height, channels, levels, [&] {
    kestrova::OpponentNoise opponent;
    const float sigma = StatNoise(bits, width, height, channels, &opponent);
    for (int range = 0; range < KS_NOISE_LEVELS; ++range)
      for (int c = 0; c < 3; ++c)
        levels[range * 3 + c] =
            opponent.Photon() ? std::sqrt(opponent.share[c] * PhotonVariance(opponent, range))
                              : sigma * std::sqrt(opponent.share[c] * opponent.brightness[range]);
  });
}

KS_API int32_t KS_estimateNoiseLevels(const unsigned char* bits, int32_t width, int32_t height,
                                      int32_t channels, float* levels) {
  return Estimate(bits, width, height, channels, levels, [&] {
    const kestrova::NoiseModel model = kestrova::EstimateNoiseModel(bits, width, height, channels);
    for (int range = 0; range < KS_NOISE_LEVELS; ++range)
      for (int c = 0; c < 3; ++c)
        levels[range * 3 + c] = std::sqrt(std::max(0.0f, model.variance[range][c]));
  });
}

KS_API int32_t KS_GLOBALversion(void) {
  return KESTROVA_VERSION;
}

KS_API const char* KS_errorString(int32_t code) {
  switch (code) {
    case KS_OK:
      return "Success";
    case KS_ERR_NULL_BUFFER:
      return "Null buffer";
    case KS_ERR_BAD_SIZE:
      return "Width or height below 1";
    case KS_ERR_OVERFLOW:
      return "Picture too large";
    case KS_ERR_BAD_TYPE:
      return "Unknown filter type";
    case KS_ERR_BAD_PARAMETER:
      return "Invalid parameter";
    case KS_ERR_NO_MEMORY:
      return "Out of memory";
    case KS_ERR_BAD_CHANNELS:
      return "Unsupported channel count";
    case KS_ERR_INTERNAL:
      return "Internal error";
    case KS_ERR_STOPPED:
      return "Stopped by the caller";
    default:
      return "Unknown error code";
  }
}

}  // extern "C"
