// The numbers that tune the filters and the noise estimates, each defined
// once, with the reason for it; kestrova/doc/algorithms.md tells where each
// one acts. Each keeps the type it is computed in (float, double or int):
// changing one changes the output bytes.
#ifndef KESTROVA_SRC_TUNING_H
#define KESTROVA_SRC_TUNING_H

#include <cstddef>

namespace kestrova {

// --- Strength: the noise level a filter works to -------------------------------------------

// Types 0, 1, 2 at Light: the level of a lightly noisy photograph.
inline constexpr float kLightSigma = 10.0f;
// Types 0, 1, 2 at Heavy, times the Light level: a strong but still usable smoothing.
inline constexpr float kHeavyFactor = 3.0f;
// Types 3, 4, 5: each Intensity level works to this times the level below it.
inline constexpr float kStatLevelFactor = 1.2f;

// --- Weights shared by the filters ---------------------------------------------------------

// K(x) = (1 + x / N)^-N, N = 2^kKernelSquarings: close enough to exp(-x), cheap to vectorise.
inline constexpr int kKernelSquarings = 8;
// Neighbours' weight sum at which a filter is fully confident (no detail comes back).
inline constexpr float kConfidentWeight = 4.0f;
// A pixel moved by more than this many levels (RMS over its samples) starts to come back.
inline constexpr float kOutlierLow = 2.5f;
// A pixel moved by this many levels or more is kept: noise of that level seldom moves one so far.
inline constexpr float kOutlierHigh = 3.5f;
// kOutlierLow for noise in one opponent direction alone, which strays farther more often.
inline constexpr float kOutlierLowOne = 3.3f;
// kOutlierHigh for noise in one opponent direction alone.
inline constexpr float kOutlierHighOne = 4.0f;
// Directions of colour (9 / sum of squared shares) below which noise counts as concentrated:
// white noise's estimated shares are never exactly 1, and read from 2.7 directions up.
inline constexpr float kWhiteDirections = 2.7f;

// --- K nearest neighbours (types 0 and 3) --------------------------------------------------

// Neighbourhood radius, pixels: wide enough to average, narrow enough to be quick.
inline constexpr int kKnnRadius = 4;
// Spatial standard deviation of the weights, pixels: the disc's edge still weighs about a quarter.
inline constexpr float kKnnSpatialSigma = 2.5f;
// Colour scale of the weights, times s: colours this far apart weigh about 1/e.
inline constexpr float kKnnRangeFactor = 3.2f;

// --- Non-local means (type 1 plain, types 2 and 5 quick) -----------------------------------
// The shapes follow the published parameter study (Buades, Coll, Morel 2011).

// Noise levels up to this use the low-noise shape.
inline constexpr float kNlmSigmaLow = 30.0f;
// Noise levels up to this (above kNlmSigmaLow) use the middle shape; above, the high-noise one.
inline constexpr float kNlmSigmaMid = 55.0f;
// Patch radius at low noise: 3 x 3 patches keep fine detail.
inline constexpr int kNlmPatchLow = 1;
// Patch radius at middle noise: 5 x 5 patches, whose distances the noise decides less.
inline constexpr int kNlmPatchMid = 2;
// Patch radius at high noise: 7 x 7.
inline constexpr int kNlmPatchHigh = 3;
// Type 1: search radius at every level, a 19 x 19 window.
inline constexpr int kNlmSearch = 9;
// Type 1: h over s at low noise.
inline constexpr float kNlmHLow = 0.55f;
// Type 1: h over s at middle noise.
inline constexpr float kNlmHMid = 0.40f;
// Type 1: h over s at high noise.
inline constexpr float kNlmHHigh = 0.35f;
// Types 2 and 5: search radius at low noise, for speed.
inline constexpr int kQuickNlmSearchLow = 4;
// Types 2 and 5: search radius at middle and high noise.
inline constexpr int kQuickNlmSearch = 5;
// Types 2 and 5: h over s at low noise, larger than type 1's for the smaller window.
inline constexpr float kQuickNlmHLow = 0.70f;
// Types 2 and 5: h over s at middle noise.
inline constexpr float kQuickNlmHMid = 0.50f;
// Types 2 and 5: h over s at high noise.
inline constexpr float kQuickNlmHHigh = 0.45f;

// --- Non-local Bayes (type 4) --------------------------------------------------------------

// Patch side, pixels: 3 x 3 patches give a 9 x 9 covariance, cheap to invert.
inline constexpr int kNlbPatch = 3;
// Search radius: the group's patches lie within this many pixels of the reference's.
inline constexpr int kNlbSearch = 7;
// Step of the grid of reference patches: every pixel is in some reference patch.
inline constexpr int kNlbStep = 3;
// Patches per group below kNlbGroupSigma.
inline constexpr int kNlbGroupLow = 30;
// Patches per group from kNlbGroupSigma on: stronger noise needs more patches per estimate.
inline constexpr int kNlbGroupHigh = 40;
// The level from which groups hold kNlbGroupHigh patches.
inline constexpr float kNlbGroupSigma = 20.0f;
// Most patches a flat group averages, however heavy the setting.
inline constexpr int kNlbGroupMax = 90;
// A group is flat when its variance is at most this times the noise's: noise alone reads 1.
inline constexpr float kNlbFlat = 1.05f;
// A group's confidence is min(1, this * s^2 / d), d its farthest member's distance.
inline constexpr float kNlbConfidence = 3.0f;
// A colour channel whose noise correlates by r between neighbours is filtered to 1 + this * r
// times its share: such noise forms blotches that a group's patches share.
inline constexpr float kNlbBlotch = 4.0f;
// The most a colour channel's differences count in forming a group, times luminance's:
// colour that holds little of the noise shows the picture's structure nearly clean.
inline constexpr float kNlbColourWeight = 64.0f;
// Where the noise is correlated, a second-pass group also takes every candidate within this
// times its noise variance (per sample, on the basic estimate): the blotches average out.
inline constexpr float kNlbWide = 0.4f;
// The noise's full level over its finest scale's from which groups grow wide ...
inline constexpr float kNlbWideFrom = 1.2f;
// ... and at which they are wide in full.
inline constexpr float kNlbWideFull = 1.6f;
// Least share of the noise variance an opponent channel is filtered for: a reading of none is
// never exact, and such a channel is still smoothed a little.
inline constexpr float kNlbMinShare = 0.02f;

// --- The fine-scale noise estimate (KS_estimateNoise) --------------------------------------

// Side of the blocks read, pixels: enough samples for a stable median.
inline constexpr int kNoiseBlock = 16;
// About how many blocks are read at most, so the work is bounded on large pictures.
inline constexpr int kNoiseBlocks = 800;
// The quantile of the blocks' estimates taken: the quietest blocks, which texture hardly
// reaches.
inline constexpr double kNoiseQuantile = 0.02;
// For white Gaussian noise that quantile lies at this fraction of the true level (measured on
// synthetic noise); the estimate is divided by it.
inline constexpr double kNoiseQuantileBias = 0.815;
// Fewer unclipped blocks than this make too thin a sample: the clipped ones are read too.
inline constexpr std::size_t kNoiseMinBlocks = 16;
// Gaussian noise's standard deviation over its median absolute value.
inline constexpr double kMadToSigma = 1.4826;

// --- The noise by brightness (KS_estimateNoiseLevels) --------------------------------------

// Side of the blocks measured, pixels (each cut into a left and a right half).
inline constexpr int kNoiseLevelBlock = 12;
// About how many blocks are measured at most.
inline constexpr int kNoiseLevelBlocks = 4000;
// Of each range's halves, this fraction, the least textured, is measured.
inline constexpr double kNoiseLevelFlatFraction = 0.05;
// A range with fewer halves than this takes the nearest range's noise.
inline constexpr std::size_t kNoiseMinRangeHalves = 8;
// A channel with more than 1 / kNoiseClipShare of a half's samples at 0 or 255 is not measured
// there: clipping hides noise.
inline constexpr int kNoiseClipShare = 16;

// --- The Stat types' noise: correlation and full level -------------------------------------

// The finest scale is read for correlated noise only where it holds at least this part of the
// noise's variance: below, it cannot be told from texture.
inline constexpr float kNoiseMinGain = 0.1f;
// From this part on, the finest scale is trusted in full; below, the flat areas' variance is
// blended in.
inline constexpr float kNoiseFineGain = 0.3f;
// The most part of the noise's variance the finest scale is taken to show.
inline constexpr float kNoiseMaxGain = 1.5f;
// A correlation between neighbours up to this is texture's doing; from twice it, the noise's.
inline constexpr float kNoiseWeakCorrelation = 0.2f;
// The flat areas' texture rarely doubles their standard deviation: more than this many times
// what the fine scale accounts for means the fine scale misses noise ...
inline constexpr double kNoiseCoarseAgrees = 2.0;
// ... and from this many times on the flat areas' variance is taken alone.
inline constexpr double kNoiseCoarseTakesOver = 3.0;
// The full level is at most this times KS_estimateNoise: correlated noise reads up to about 4.5
// times, JPEG and camera noise up to 6.5, clean photographs textured everywhere 9 to 18.
inline constexpr float kNoiseCoarseMost = 6.0f;
// Opponent channels' shares all within this factor of 1 are white noise's, read through texture.
inline constexpr float kNoiseShareBand = 1.2f;
// The same where they were read on partly clipped blocks, which clipping reads unevenly.
inline constexpr float kNoiseShareBandClipped = 1.6f;

// --- The Stat types' noise by brightness ---------------------------------------------------

// Noise whose full level is at most this times its finest scale's is white: its finest scale
// shows its level at each brightness.
inline constexpr float kNoiseBrightWhite = 1.3f;
// White noise is read by brightness where KS_estimateNoise reads more than this; below, the
// finest scale is mostly a clean picture's texture (the factors count in full from twice it).
inline constexpr float kNoiseBrightLevel = 2.0f;
// Side of the blocks the finest scale is read on by brightness, pixels.
inline constexpr int kNoiseBrightBlock = 12;
// About how many of them at most.
inline constexpr int kNoiseBrightBlocks = 4000;
// The quantile of the blocks' RMS residuals compared, per range and over the picture.
inline constexpr double kNoiseBrightQuantile = 0.1;
// A range read on fewer block channels than this takes the nearest such range's factor.
inline constexpr std::size_t kNoiseBrightMinBlocks = 24;
// Factors within this factor of 1 count as 1, the others come this factor nearer to it:
// texture, which the quietest blocks hold some of, differs between brightnesses.
inline constexpr float kNoiseBrightDeadband = 1.1f;
// Factors are kept between 1 / this and this.
inline constexpr float kNoiseBrightMax = 4.0f;
// Correlated noise's factors count where they rise, each no more than this share below the one
// before, as a noise level function does ...
inline constexpr float kNoiseBrightSlack = 0.05f;
// ... or fall (a camera's noise after its gamma curve, wavering more), each no more than this
// share above it.
inline constexpr float kNoiseBrightFallSlack = 0.15f;
// Correlated noise's factors count by the full level over this, less 1 (in full from twice it).
inline constexpr float kNoiseBrightFullLevel = 4.0f;
// The factors' spread is taken between this quantile of the blocks and 1 less it, so that a
// range few blocks fall in (clipped highlights) does not count.
inline constexpr double kNoiseSpreadQuantile = 0.03;
// A spread above this makes the Stat types work above the picture's level: below a pixel's own
// level costs more than above it.
inline constexpr float kNoiseSpreadFrom = 1.25f;
// The margin counts in full from this spread on ...
inline constexpr float kNoiseSpreadFull = 1.6f;
// ... at this many times the picture's level.
inline constexpr float kNoiseSpreadMargin = 1.1f;

// --- Photon noise: its level function, and the transform that makes it white ---------------

// For white Gaussian noise, kNoiseBrightQuantile of the blocks' root mean square residuals lies
// at this fraction of the true level (measured on synthetic noise): a range's level is its
// quantile over it.
inline constexpr float kPhotonQuantileBias = 0.87f;
// Photon noise is white: the finest scale shows at least this part of its variance in both
// colour opponent channels (1 where the correlation read is none, as it is for white noise).
inline constexpr float kPhotonWhiteGain = 0.9f;
// ... and at least this share of it in luminance, which noise independent in each colour
// channel gives exactly 1 and noise mostly on colour far less (chroma-heavy noise 0.26 to 0.6).
inline constexpr float kPhotonLuminanceShare = 0.8f;
// The fitted gain counts in full where KS_estimateNoise reads this much or more (a part of it
// from kNoiseBrightLevel on): counted down, the transform takes less noise away in the bright
// areas than they hold (Kodak under gain 0.25, read noise 0.5, read at about 3: 0.75 dB).
inline constexpr float kPhotonFullLevel = 2.5f;
// The least floor (read noise, standard deviation) the level function is fitted with: no
// sensor reads below it, and a floor of 0 would make the transform's slope unbounded in black.
inline constexpr double kPhotonLeastFloor = 0.5;
// The fit is made this many times, each after the ranges read above the line counted less ...
inline constexpr int kPhotonFitPasses = 3;
// ... those whose variance is more than this times the line's: texture only adds to a reading.
inline constexpr double kPhotonTexture = 1.3;
// ... and count this share of what they counted.
inline constexpr double kPhotonTextureWeight = 0.1;
// The noise is stabilised where its fitted variance rises at least this many times from the
// darkest range the picture fills to the brightest: white noise's readings through texture
// waver well within it.
inline constexpr double kPhotonRise = 1.6;
// Photon noise is made white through the tangent of the transform at the mean of this many
// neighbours on either side of a sample in its row, the nearest: 2 a side read more of the
// picture's edges into the tangent, and measured -0.01 to +0.03 dB on Kodak, no fewer specks.
inline constexpr int kPhotonReach = 1;

// --- Noise added before JPEG compression ---------------------------------------------------

// At most about this many pairs of neighbouring 8 x 8 blocks are read, on a grid.
inline constexpr int kJpegMaxPairs = 1024;
// The largest quantisation step tried for a frequency.
inline constexpr int kJpegMaxStep = 128;
// Different coefficient values at a step's first multiple or beyond needed to tell the step
// (and unclipped pairs needed at all).
inline constexpr int kJpegMinOnStep = 48;
// Coefficients lie on a step's multiples where cos(2 pi c / step) averages this or more:
// continuous ones average near 0 ...
inline constexpr double kJpegMinPeriodicity = 0.6;
// ... and this share of them lies within kJpegNear of a multiple, which tells the step from
// those a little larger.
inline constexpr double kJpegMinNear = 0.6;
// Near a multiple: rounding the decoded samples to bytes moves a coefficient by about 0.2.
inline constexpr double kJpegNear = 1.0;
// Coefficients this close are one value: blocks of one pattern at another brightness differ
// only by the transform's rounding.
inline constexpr double kJpegSameValue = 1e-6;
// A picture is block-DCT quantised where at least this many frequencies have a step ...
inline constexpr int kJpegMinFoundSteps = 10;
// ... and at least this share of the frequencies that could be told.
inline constexpr double kJpegMinFoundShare = 0.8;
// The noise is read at frequencies (u, v) with u + v at least this: texture holds less of them.
inline constexpr int kJpegMinFrequency = 4;
// The share of the pairs, those whose other block is flattest, whose block is read.
inline constexpr double kJpegFlatShare = 0.15;
// Frequencies reading above this times the median over the frequencies are texture's.
inline constexpr double kJpegTextureLevel = 1.3;
// Noise levels tried, log-spaced from kJpegSigmaLow to kJpegSigmaHigh (luminance, 0 to 255).
inline constexpr int kJpegSigmaSteps = 64;
inline constexpr double kJpegSigmaLow = 0.2;
inline constexpr double kJpegSigmaHigh = 60.0;
// Multiples of a step beyond this count as this one in the likelihood.
inline constexpr int kJpegMaxMultiple = 24;
// The Stat level on a JPEG-compressed picture is at least this times the luminance noise read
// before compression: a margin over a reading taken on the flattest blocks.
inline constexpr float kJpegLevel = 1.1f;

// --- The coarse scale (the Stat types on correlated noise) ---------------------------------

// The picture is also filtered halved where the full level is more than this times the finest
// scale's: noise with power beyond a patch's scale.
inline constexpr float kCoarseFrom = 1.3f;
// The halved picture's result counts in full from this many times on.
inline constexpr float kCoarseFull = 2.0f;
// Levels lighter the halved picture is filtered at weak noise: its patches hold more texture,
// which its own estimate partly reads as noise.
inline constexpr float kCoarseLighter = 2.0f;
// Levels lighter at strong noise, where the noise outweighs that texture (not type 5).
inline constexpr float kCoarseLighterStrong = 0.5f;
// The Stat level up to which the halved picture is kCoarseLighter levels lighter ...
inline constexpr float kCoarseLighterFrom = 8.0f;
// ... and from which it is kCoarseLighterStrong levels lighter.
inline constexpr float kCoarseLighterTo = 16.0f;
// Not on pictures narrower or lower than this, pixels: the halved one is too small to read.
inline constexpr int kCoarseLeast = 16;

}  // namespace kestrova

#endif  // KESTROVA_SRC_TUNING_H
