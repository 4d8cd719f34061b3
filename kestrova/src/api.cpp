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
#include "kestrova/src/bands.h"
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
// high whatever the picture's height (on 4000 x 3000 about 5.5 bytes a pixel
// with one thread, 8.5 with 2, 15 with 4 or more); for the Stat types on correlated noise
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

// What the Stat types read on a picture before they filter it: the noise
// level they work to at Average (see KS_estimateStatNoise), the finest
// scale's reading behind it, and the opponent channels' noise.
struct PictureNoise {
  float level = 0.0f, fine = 0.0f;
  kestrova::OpponentNoise opponent;
};

// The noise level the Stat types read (see KS_estimateStatNoise; they work
// to it at Average, times the margin where it spreads widely with
// brightness), and the opponent channels' noise behind it: noise
// correlated over neighbouring pixels shows only part of its level at the
// finest scale, and JPEG compression after the noise removes it from the flat
// areas the estimates read, while it stays where the picture has texture.
// Where `threads` allows, a second thread reads the noise's correlation and
// the JPEG steps, which need none of the other readings, meanwhile.
float StatNoise(const unsigned char* bits, int width, int height, int channels,
                kestrova::OpponentNoise* opponent, float* fine_level = nullptr, int threads = 1) {
  kestrova::NoiseCorrelation correlation;
  kestrova::JpegNoise jpeg;
  kestrova::SideTask side(threads > 1, [&] {
    correlation = kestrova::ReadNoiseCorrelation(bits, width, height, channels);
    jpeg = kestrova::EstimateJpegNoise(bits, width, height, channels);
  });
  // The estimates run on the calling thread: where it reports progress, it
  // reports (at the same fraction) between them.
  kestrova::Progress* progress = kestrova::Progress::Current();
  const float fine = kestrova::EstimateNoise(bits, width, height, channels);
  if (fine_level)
    *fine_level = fine;
  if (progress != nullptr && progress->Report())
    throw kestrova::Stopped{};
  *opponent = kestrova::EstimateOpponentNoise(
      bits, width, height, channels, fine,
      [&] {
        side.Wait();
        return correlation;
      },
      threads > 1);
  const float level = fine * opponent->scale;
  if (progress != nullptr && progress->Report())
    throw kestrova::Stopped{};
  side.Wait();
  // The quantiser takes the noise off the flat blocks unevenly: what the
  // finest scale reads by brightness is no photon noise's level function.
  if (jpeg.detected)
    opponent->photon_gain = 0.0f;
  return jpeg.detected ? std::max(level, kestrova::kJpegLevel * jpeg.sigma) : level;
}

// StatNoise's readings of the picture `whole` shows, on up to `threads`
// threads.
PictureNoise ReadPicture(const kestrova::ConstView& whole, int threads) {
  PictureNoise n;
  n.level = StatNoise(whole.bits, whole.width, whole.height, whole.channels, &n.opponent, &n.fine,
                      threads);
  return n;
}

// The strengths of a type's Light and Average levels.
float LightStrength(int type) {
  return kestrova::FilterTypeOf(type).light;
}
float AverageStrength(int type) {
  return LightStrength(type) + KS_LEVEL_AVERAGE * KS_LEVEL_STEP;
}

// The Stat types' steps from Average at `strength`: each level of the viewer
// (KS_LEVEL_STEP apart) multiplies the level worked to by a fixed factor.
float StatLevelSteps(float strength, int type) {
  strength = std::min(strength, KS_MAX_STRENGTH);
  return std::pow(kestrova::kStatLevelFactor, (strength - AverageStrength(type)) / KS_LEVEL_STEP);
}

// The noise level (0 to 255 scale) a filter works to; see "Strength" in
// kestrova/doc/algorithms.md. For the Stat types, `read` gives the picture's
// own noise (it is read only where the strength leaves something to do).
// `noise` receives the picture's own noise level for the Stat types, and the
// level worked to for the others, which know no other.
template <typename Read>
float WorkingSigma(float strength, int type, const Read& read, float* noise,
                   PictureNoise* reading) {
  *noise = 0.0f;
  if (!(strength > 0.0f))
    return 0.0f;
  strength = std::min(strength, KS_MAX_STRENGTH);
  // Levels of the viewer are KS_LEVEL_STEP apart; each level multiplies the
  // noise level worked to by a fixed factor, so every heavier level smooths
  // more.
  const float light = LightStrength(type);
  if (!kestrova::FilterTypeOf(type).stat) {
    *noise =
        kestrova::kLightSigma *
        std::pow(kestrova::kHeavyFactor, (strength - light) / (KS_LEVEL_HEAVY * KS_LEVEL_STEP));
    return *noise;
  }
  *reading = read();
  const kestrova::OpponentNoise& opponent = reading->opponent;
  *noise = reading->level;
  return *noise * kestrova::SpreadMargin(opponent.brightness, opponent.blocks, KS_NOISE_LEVELS) *
         StatLevelSteps(strength, type);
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

// The share of the coarse scale a Stat type takes on a picture width x
// height whose noise reads `reading`: 0 where it filters no coarse scale.
float PictureCoarseShare(int width, int height, const PictureNoise& reading) {
  return width >= kestrova::kCoarseLeast && height >= kestrova::kCoarseLeast
             ? CoarseShare(reading.level, reading.fine)
             : 0.0f;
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

// The pixels `rect` of a picture width x height and `reach` around it, and
// where `photon` is not null the kPhotonReach columns more its tangents read.
kestrova::Rect Reaching(const kestrova::Rect& rect, int reach, int width, int height,
                        const kestrova::PhotonTransform* photon) {
  const int columns = reach + (photon != nullptr ? kestrova::kPhotonReach : 0);
  return rect.Grown(columns, reach, columns, reach).Within(width, height);
}

// The type's own filter on `rect` of the picture, from `source` into
// `target`, working to `sigma`, moving the progress bar across `bar`; through
// `photon` where it is not null.
void RunFilter(kestrova::PictureSource& source, const kestrova::View& target,
               const kestrova::Rect& rect, int type, float sigma, float noise,
               const kestrova::OpponentNoise& opponent, float beta, int workers, const Bar& bar,
               const kestrova::PhotonTransform* photon = nullptr) {
  const int width = source.width(), height = source.height();
  // Where the noise depends on brightness, each pixel works to its own level.
  const float* brightness = opponent.ByBrightness() ? opponent.brightness : nullptr;
  kestrova::Filter filter = kestrova::FilterTypeOf(type).filter;
  // Non-local Bayes needs room for a patch; smaller pictures take plain NLM.
  if (filter == kestrova::Filter::kNlBayes && (width < 3 || height < 3))
    filter = kestrova::Filter::kNlm;
  // Non-local Bayes counts the rows of reference patches it groups, the
  // others hand back each row once.
  if (filter == kestrova::Filter::kNlBayes)
    Stage(bar, kestrova::NlBayesReferenceRows(width, height, rect),
          kestrova::WorkUnit::kReferenceRow);
  else
    Stage(bar, rect.height, kestrova::WorkUnit::kRowWritten);
  switch (filter) {
    case kestrova::Filter::kKnn: {
      const int reach = kestrova::KnnColumnReach(brightness != nullptr);
      kestrova::FilterKnn(source.Holding(Reaching(rect, reach, width, height, photon)), target,
                          rect, sigma, brightness, beta, workers, photon);
      return;
    }
    case kestrova::Filter::kNlBayes:
      kestrova::FilterNlBayes(source, target, rect, sigma, noise, opponent, beta, workers, photon);
      return;
    case kestrova::Filter::kNlm:
    case kestrova::Filter::kQuickNlm: {
      const kestrova::NlmShape shape =
          kestrova::NlmShapeFor(sigma, filter == kestrova::Filter::kQuickNlm);
      kestrova::FilterNlm(source.Holding(Reaching(rect, shape.border(), width, height, photon)),
                          target, rect, sigma, noise, brightness, beta, shape, workers, photon);
      return;
    }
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

// What a call filters with. In place, the whole picture is filtered in the
// buffer it is read from; else a rectangle of it goes into another buffer.
struct Settings {
  float strength, secondary;
  int type, threads;
  bool in_place;
};

// The readings of a picture's noise as a KS_noise holds them, in floats:
// the picture's, and after them its halved picture's where the Stat types
// filter its coarse scale. The photon noise's fit goes with them, so that a
// region is made white through the same transform as the whole picture.
constexpr int kOpponentFloats =
    3 + 1 + 3 * kestrova::OpponentNoise::kSide * kestrova::OpponentNoise::kSide +
    2 * KS_NOISE_LEVELS + 2;
constexpr int kReadingFloats = 2 + kOpponentFloats;
static_assert(2 * kReadingFloats <= static_cast<int>(sizeof(KS_noise::readings) / sizeof(float)),
              "a KS_noise holds the readings of a picture and of its halved picture");

void StoreReading(const PictureNoise& n, float* at) {
  const kestrova::OpponentNoise& o = n.opponent;
  *at++ = n.level;
  *at++ = n.fine;
  at = std::copy(std::begin(o.share), std::end(o.share), at);
  *at++ = o.scale;
  at = std::copy(&o.correlation[0][0][0], &o.correlation[0][0][0] + 3 * o.kSide * o.kSide, at);
  at = std::copy(std::begin(o.brightness), std::end(o.brightness), at);
  for (int blocks : o.blocks)
    *at++ = static_cast<float>(blocks);  // counts far below 2^24, exact
  *at++ = o.photon_gain;
  *at++ = o.photon_floor;
}

PictureNoise LoadReading(const float* at) {
  PictureNoise n;
  kestrova::OpponentNoise& o = n.opponent;
  n.level = *at++;
  n.fine = *at++;
  std::copy(at, at + 3, o.share);
  at += 3;
  o.scale = *at++;
  std::copy(at, at + 3 * o.kSide * o.kSide, &o.correlation[0][0][0]);
  at += 3 * o.kSide * o.kSide;
  std::copy(at, at + KS_NOISE_LEVELS, o.brightness);
  at += KS_NOISE_LEVELS;
  for (int& blocks : o.blocks)
    blocks = static_cast<int>(*at++);
  o.photon_gain = *at++;
  o.photon_floor = *at++;
  return n;
}

bool Run(kestrova::PictureSource& source, const kestrova::View& target, const kestrova::Rect& rect,
         const Settings& settings, const float* reading, float parent, const Bar& bar);

// The halved picture of a region's source, made a rectangle at a time as a
// filter asks for it.
class HalvedSource : public kestrova::PictureSource {
 public:
  HalvedSource(kestrova::PictureSource& picture, int threads)
      : picture_(picture), threads_(threads) {}
  int width() const override { return (picture_.width() + 1) / 2; }
  int height() const override { return (picture_.height() + 1) / 2; }
  kestrova::ConstView Holding(const kestrova::Rect& area) override {
    const kestrova::ConstView from =
        picture_.Holding(kestrova::HalvedFrom(area, picture_.width(), picture_.height()));
    held_ = std::make_unique<kestrova::CoarseScale>(from, area, threads_);
    return held_->view();
  }

 private:
  kestrova::PictureSource& picture_;
  int threads_;
  std::unique_ptr<kestrova::CoarseScale> held_;
};

// The picture halved around what `rect` takes its coarse scale from,
// filtered on its own for the coarse scale, or null where the picture takes
// no coarse scale or the halved one has no noise to remove. In place (the
// whole picture), the halved picture is made whole and filtered in place;
// else its source is made as the filter asks for it.
std::unique_ptr<kestrova::CoarseScale> FilteredCoarseScale(kestrova::PictureSource& source,
                                                           const kestrova::Rect& rect,
                                                           const Settings& settings, int workers,
                                                           float share, float noise,
                                                           const float* reading, const Bar& halving,
                                                           const Bar& filter) {
  if (!(share > 0.0f))
    return nullptr;
  const int width = source.width(), height = source.height();
  const kestrova::Rect area = kestrova::CoarseAreaFor(rect, (width + 1) / 2, (height + 1) / 2);
  Stage(halving, area.height, kestrova::WorkUnit::kBandRow);
  auto coarse = std::make_unique<kestrova::CoarseScale>(
      source.Holding(kestrova::HalvedFrom(area, width, height)), area, workers);
  EndStage();
  kestrova::HeldPicture whole(coarse->view());
  HalvedSource made(source, workers);
  kestrova::PictureSource& halved =
      settings.in_place ? static_cast<kestrova::PictureSource&>(whole) : made;
  // A coarse share above 0 means a Stat level above 0, which marks the pass.
  if (!Run(halved, coarse->view(), area, settings, reading, noise, filter))
    return nullptr;  // its own estimate found nothing to remove there
  return coarse;
}

// Photon noise, whose level rises steeply with brightness, is filtered as
// white noise of the transform's own level (see kestrova/src/stabilise.h),
// transformed as the filter reads the picture and taken back as it writes
// it; the transform takes back the clipping's bias as the samples go back.
// White noise needs no coarse scale.
void RunStabilised(kestrova::PictureSource& source, const kestrova::View& target,
                   const kestrova::Rect& rect, const Settings& settings,
                   const kestrova::OpponentNoise& opponent, int workers, const Bar& bar) {
  const int type = settings.type;
  const kestrova::FilterType& traits = kestrova::FilterTypeOf(type);
  const kestrova::PhotonTransform photon(
      opponent.photon_gain, opponent.photon_floor,
      traits.unclips ? UnclipShare(settings.strength, type) : 0.0f);
  const float level = photon.level();
  // The same steps from Average as on the picture's own level.
  RunFilter(source, target, rect, type, level * StatLevelSteps(settings.strength, type), level,
            kestrova::OpponentNoise{}, std::clamp(settings.secondary, 0.0f, 1.0f), workers, bar,
            &photon);
  EndStage();
}

// Filters rectangle `rect` of the picture `source` reads into `target`
// (which may be the source's own buffer for the whole picture, filtered in
// place); returns false, leaving `target` alone, where there is nothing to
// remove. The Stat types also filter the picture halved, for its coarse
// scale; that pass is given the picture's Stat level as `parent` (0 for the
// picture itself), and works CoarseLighter(parent, type) levels lighter.
// `reading` is where the handed-in readings of this picture's noise are
// stored (see StoreReading), null where the picture is read here. The
// progress bar moves across `bar`.
bool Run(kestrova::PictureSource& source, const kestrova::View& target, const kestrova::Rect& rect,
         const Settings& settings, const float* reading, float parent, const Bar& bar) {
  const int type = settings.type, width = source.width(), height = source.height();
  const kestrova::FilterType& traits = kestrova::FilterTypeOf(type);
  const bool halved = parent > 0.0f;
  const bool in_place = settings.in_place;
  // A second thread reads the noise's correlation where there are two.
  const int workers = kestrova::ResolveThreads(settings.threads);
  float noise = 0.0f;
  PictureNoise own;
  float sigma = WorkingSigma(
      settings.strength, type,
      [&] {
        return reading ? LoadReading(reading)
                       : ReadPicture(source.Holding(kestrova::Rect{0, 0, width, height}), workers);
      },
      &noise, &own);
  if (!halved && own.opponent.Photon() && sigma > 0.0f) {
    RunStabilised(source, target, rect, settings, own.opponent, workers, bar);
    return true;
  }
  if (halved)
    sigma *= std::pow(kestrova::kStatLevelFactor, -CoarseLighter(parent, type));
  if (!(sigma > 0.0f))
    return false;  // nothing to remove
  const float share = !halved && traits.stat ? PictureCoarseShare(width, height, own) : 0.0f;
  // The Stat types know the noise the picture carried, and so what its
  // clipping at black and white does to the means they estimate. The maps
  // are made before the picture is written, and applied last.
  const float unclip_share =
      traits.unclips && !halved ? UnclipShare(settings.strength, type) : 0.0f;
  std::unique_ptr<kestrova::ClippingMaps> unclip;
  if (unclip_share > 0.0f)
    unclip = std::make_unique<kestrova::ClippingMaps>(noise, own.opponent, unclip_share, workers);
  const Steps steps(bar, share > 0.0f, unclip != nullptr);
  const std::unique_ptr<kestrova::CoarseScale> coarse = FilteredCoarseScale(
      source, rect, settings, workers, share, noise, reading ? reading + kReadingFloats : nullptr,
      steps.halving, steps.coarse);
  const float beta = std::clamp(settings.secondary, 0.0f, 1.0f);
  if (coarse && !in_place) {
    // The coarse scale reads the filtered picture around the rectangle.
    const kestrova::Rect around = kestrova::HalvedFrom(
        kestrova::CoarseAreaFor(rect, coarse->width(), coarse->height()), width, height);
    std::vector<unsigned char> filtered(static_cast<std::size_t>(around.width) * around.height * 3);
    const kestrova::View view = kestrova::AreaView(filtered.data(), width, height, 3, around);
    RunFilter(source, view, around, type, sigma, noise, own.opponent, beta, workers, steps.filter);
    EndStage();
    Stage(steps.apply, coarse->view().area.height + rect.height, kestrova::WorkUnit::kBandRow);
    coarse->Apply(view, target, rect, share);
    EndStage();
  } else {
    RunFilter(source, target, rect, type, sigma, noise, own.opponent, beta, workers, steps.filter);
    EndStage();
    if (coarse) {
      Stage(steps.apply, coarse->view().area.height + rect.height, kestrova::WorkUnit::kBandRow);
      coarse->Apply(target.bits, share);
      EndStage();
    }
  }
  if (unclip) {
    Stage(steps.unclip, rect.height, kestrova::WorkUnit::kBandRow);
    unclip->Apply(target, rect, workers);
    EndStage();
  }
  return true;
}

// The whole picture filtered in place.
void FilterWhole(unsigned char* bits, int width, int height, int channels,
                 const Settings& settings) {
  const kestrova::View whole = kestrova::WholeView(bits, width, height, channels);
  kestrova::HeldPicture source(whole);
  Run(source, whole, whole.area, settings, nullptr, 0.0f, Bar{});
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

// Runs `work` reporting progress to `callback` (none where it is null, and
// then the calls into the library from a callback report to nobody),
// turning a stop and what else is thrown into the return codes.
template <typename Work>
int32_t Reporting(KS_progress callback, void* user, const Work& work) {
  try {
    kestrova::Progress progress(callback, user);
    const kestrova::ProgressScope scope(callback != nullptr ? &progress : nullptr);
    try {
      if (callback != nullptr && progress.Report())
        return KS_ERR_STOPPED;
      work();
      if (callback != nullptr)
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

// What the Stat types read on the whole picture before they filter it (see
// KS_readNoise), into `out` once all is read.
void ReadNoise(const unsigned char* bits, int width, int height, int channels, int type,
               int threads, KS_noise* out) {
  KS_noise n{};
  n.version = KS_NOISE_VERSION;
  n.width = width;
  n.height = height;
  if (kestrova::FilterTypeOf(type).stat) {
    const int workers = kestrova::ResolveThreads(threads);
    const PictureNoise picture =
        ReadPicture(kestrova::WholeView(bits, width, height, channels), workers);
    StoreReading(picture, n.readings);
    n.stat = 1;
    n.level = picture.level;
    if (PictureCoarseShare(width, height, picture) > 0.0f) {
      kestrova::CoarseScale halved(bits, width, height, channels, workers);
      const kestrova::ConstView view =
          kestrova::WholeView(halved.bits(), halved.width(), halved.height(), 3);
      StoreReading(ReadPicture(view, workers), n.readings + kReadingFloats);
      n.coarse = 1;
    }
  }
  *out = n;
}

// Whether buffers of `a` and `b` bytes at a and b share a byte.
bool Overlap(const void* a, std::size_t a_bytes, const void* b, std::size_t b_bytes) {
  const auto a0 = reinterpret_cast<std::uintptr_t>(a), b0 = reinterpret_cast<std::uintptr_t>(b);
  return a0 < b0 + b_bytes && b0 < a0 + a_bytes;
}

// KS_filterRegion's checks beyond the picture's and the settings', in its
// order of precedence.
int32_t ValidateRegion(const unsigned char* bits, int32_t width, int32_t height, int32_t channels,
                       const kestrova::Rect& rect, const unsigned char* out, int32_t type,
                       const KS_noise* noise) {
  if (rect.x < 0 || rect.y < 0 || rect.x > width - rect.width || rect.y > height - rect.height)
    return KS_ERR_BAD_PARAMETER;
  const std::size_t pixel = static_cast<std::size_t>(channels);
  if (Overlap(bits, static_cast<std::size_t>(width) * height * pixel, out,
              static_cast<std::size_t>(rect.width) * rect.height * pixel))
    return KS_ERR_BAD_PARAMETER;
  if (noise != nullptr &&
      (noise->version != KS_NOISE_VERSION || noise->width != width || noise->height != height ||
       (kestrova::FilterTypeOf(type).stat && noise->stat != 1)))
    return KS_ERR_BAD_PARAMETER;
  return KS_OK;
}

}  // namespace

extern "C" {

KS_API int32_t KS_filterEx(unsigned char* bits, int32_t width, int32_t height, int32_t channels,
                           float strength, float secondary, int32_t type, int32_t threads) {
  return KS_filterProgress(bits, width, height, channels, strength, secondary, type, threads,
                           nullptr, nullptr);
}

KS_API int32_t KS_filterProgress(unsigned char* bits, int32_t width, int32_t height,
                                 int32_t channels, float strength, float secondary, int32_t type,
                                 int32_t threads, KS_progress callback, void* user) {
  const int32_t check = Validate(bits, width, height, channels, strength, secondary, type);
  if (check != KS_OK)
    return check;
  if (threads < 0 || threads > KS_MAX_THREADS)
    return KS_ERR_BAD_PARAMETER;
  // The filters take all their memory before they write the first byte. A
  // stop once rows are written back leaves them written: a copy to put back
  // would cost more than the reporting itself, and the callers that must go
  // back keep one of their own.
  return Reporting(callback, user, [&] {
    FilterWhole(bits, width, height, channels, {strength, secondary, type, threads, true});
  });
}

KS_API int32_t KS_readNoise(const unsigned char* bits, int32_t width, int32_t height,
                            int32_t channels, int32_t type, int32_t threads, KS_noise* noise) {
  if (noise == nullptr)
    return KS_ERR_NULL_BUFFER;
  const int32_t check = Validate(bits, width, height, channels, 0.0f, 0.0f, type);
  if (check != KS_OK)
    return check;
  if (threads < 0 || threads > KS_MAX_THREADS)
    return KS_ERR_BAD_PARAMETER;
  return Reporting(nullptr, nullptr,
                   [&] { ReadNoise(bits, width, height, channels, type, threads, noise); });
}

KS_API int32_t KS_filterRegion(const unsigned char* bits, int32_t width, int32_t height,
                               int32_t channels, int32_t x, int32_t y, int32_t region_width,
                               int32_t region_height, unsigned char* out, float strength,
                               float secondary, int32_t type, const KS_noise* noise,
                               int32_t threads, KS_progress callback, void* user) {
  if (bits == nullptr || out == nullptr)
    return KS_ERR_NULL_BUFFER;
  if (region_width < 1 || region_height < 1)
    return KS_ERR_BAD_SIZE;
  int32_t check = Validate(bits, width, height, channels, strength, secondary, type);
  if (check != KS_OK)
    return check;
  if (threads < 0 || threads > KS_MAX_THREADS)
    return KS_ERR_BAD_PARAMETER;
  const kestrova::Rect rect{x, y, region_width, region_height};
  check = ValidateRegion(bits, width, height, channels, rect, out, type, noise);
  if (check != KS_OK)
    return check;
  return Reporting(callback, user, [&] {
    const bool stat = kestrova::FilterTypeOf(type).stat;
    KS_noise read;
    if (noise == nullptr && stat) {
      ReadNoise(bits, width, height, channels, type, threads, &read);
      noise = &read;
    }
    // The rectangle as given: a fourth byte is carried through, and where
    // there is nothing to remove it stays so.
    const kestrova::ConstView whole = kestrova::WholeView(bits, width, height, channels);
    const std::size_t row_bytes = static_cast<std::size_t>(rect.width) * channels;
    for (int row = 0; row < rect.height; ++row)
      std::copy_n(whole.at(rect.x, rect.y + row), row_bytes, out + row * row_bytes);
    kestrova::HeldPicture source(whole);
    Run(source, kestrova::AreaView(out, width, height, channels, rect), rect,
        {strength, secondary, type, threads, false}, stat ? noise->readings : nullptr, 0.0f, Bar{});
  });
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
