/**
 * @file kestrova.h
 * libkestrova: noise reduction for 8-bit colour pictures, C interface.
 *
 * This header is the library's reference. It documents every exported
 * function (each parameter, its valid range, every code it can return and
 * when, and its thread safety), and it defines, once, every number that tunes
 * the filters: the library is compiled from the macros below, so they are the
 * values this version (KESTROVA_VERSION) uses. They are given for reference;
 * redefining them in a caller changes nothing in the library.
 *
 * @section layout Buffer layout (every entry point)
 * Packed rows, top row first, no padding between rows: row r starts at byte
 * r * width * channels. Pixels are blue, green, red (and, with 4 channels, a
 * fourth byte that is carried through unchanged). The filters rewrite the
 * buffer in place. On any failure the buffer is left exactly as it was.
 *
 * @section codes Return codes
 * KS_OK (0) on success, a negative KS_ERR_* code on failure; each function
 * lists the codes it can return. When a call has several faults, the code of
 * the first fault in the function's list is returned. No C++ exception ever
 * leaves the library.
 *
 * @section threads Thread safety
 * The library keeps no state between calls and no global state: every
 * function is re-entrant and may be called from several threads at once,
 * provided no buffer that one call writes is read or written by anything else
 * during that call (calls that only read a buffer, KS_estimateNoise, may share
 * it). A filter call may itself use several threads; its result does not
 * depend on how many (the same input and settings always give the same bytes).
 *
 * @section types Filter types
 * s is the noise standard deviation (0 to 255 scale) a filter works to, set
 * by the strength (see "Strength" below), and n the picture's own noise level:
 * the estimate of KS_estimateNoise for the Stat types, s for the others. p and
 * q are pixels, c_p the colour
 * (blue, green, red) of p, and K(x) = (1 + x / N)^-N with
 * N = 2^KS_KERNEL_SQUARINGS, a smooth and cheap approximation of exp(-x).
 *
 *   0 KS_TYPE_KNN            K nearest neighbours, an edge-preserving
 *                            weighted mean (a bilateral filter, Tomasi and
 *                            Manduchi 1998) over every q != p with
 *                            |q - p| <= KS_KNN_RADIUS, weighted by
 *                            K(|q - p|^2 / (2 KS_KNN_SPATIAL_SIGMA^2) +
 *                              |c_q - c_p|^2 / (KS_KNN_RANGE_FACTOR s)^2);
 *                            p itself counts with weight 1.
 *   1 KS_TYPE_NLM            Non-local means (Buades, Coll, Morel 2005): every
 *                            q != p in a (2 r + 1) x (2 r + 1) search window
 *                            centred on p, weighted by
 *                            K(max(d - 2 n^2, 0) / h^2), d the mean squared
 *                            difference per sample between the
 *                            (2 f + 1) x (2 f + 1) colour patches centred on p
 *                            and on q (2 n^2 is the distance noise puts between
 *                            two copies of one patch); p itself counts with
 *                            weight 1, that of a patch at that distance, so a
 *                            pixel no neighbour resembles keeps itself.
 *                            Patch radius f, search radius r and h = factor * s
 *                            follow s, after the published parameter study
 *                            (Buades, Coll, Morel 2011):
 *                              s <= KS_NLM_SIGMA_LOW:  f = KS_NLM_PATCH_LOW,
 *                                                      h = KS_NLM_H_LOW s
 *                              s <= KS_NLM_SIGMA_MID:  f = KS_NLM_PATCH_MID,
 *                                                      h = KS_NLM_H_MID s
 *                              above:                  f = KS_NLM_PATCH_HIGH,
 *                                                      h = KS_NLM_H_HIGH s
 *                            and r = KS_NLM_SEARCH throughout.
 *   2 KS_TYPE_QUICK_NLM      The weights of type 1 with the same patches over
 *                            a smaller window and a larger h:
 *                              s <= KS_NLM_SIGMA_LOW:  r = KS_QUICK_NLM_SEARCH_LOW,
 *                                                      h = KS_QUICK_NLM_H_LOW s
 *                              s <= KS_NLM_SIGMA_MID:  r = KS_QUICK_NLM_SEARCH,
 *                                                      h = KS_QUICK_NLM_H_MID s
 *                              above:                  r = KS_QUICK_NLM_SEARCH,
 *                                                      h = KS_QUICK_NLM_H_HIGH s
 *                            with the patch distances for each offset computed
 *                            at once for a whole band of rows by box sums
 *                            (Darbon et al. 2008).
 *   3 KS_TYPE_STAT_KNN       Type 0 working to the picture's own noise level;
 *                            where the noise depends on brightness (see "The
 *                            Stat types' noise"), each pair of pixels works
 *                            to it times the geometric mean of their
 *                            brightnesses' factors (each pixel's the factor
 *                            at the mean of the three channels over it and
 *                            the two pixels on either side of it in its row,
 *                            interpolated between the ranges' centres).
 *   4 KS_TYPE_STAT_NLM       Non-local Bayes (Lebrun, Buades, Morel 2013) at
 *                            the picture's own noise level. Colours are
 *                            filtered in an orthonormal opponent space
 *                            (luminance, red - blue, red - 2 green + blue),
 *                            each channel to its own share of the noise: the
 *                            noise variance of each (see "The Stat types'
 *                            noise" below) over the mean of the three (1 for
 *                            white noise; noise on luminance alone is
 *                            filtered in luminance alone), at least 0.02,
 *                            scales s^2 channel by channel. Noise correlated
 *                            over neighbouring pixels is filtered as such: s^2
 *                            stands for the noise covariance of a patch, the
 *                            channel's measured correlation between its
 *                            samples times s^2. Colour noise so correlated
 *                            forms blotches wider than a patch, which a
 *                            group's patches share: a colour channel whose
 *                            noise correlates by r on average between
 *                            neighbouring pixels is filtered to
 *                            1 + KS_NLB_BLOTCH r times its share of s^2.
 *                            Reference patches of KS_NLB_PATCH x KS_NLB_PATCH
 *                            pixels lie on a grid of step KS_NLB_STEP (plus
 *                            the last row and column); each forms a group of
 *                            the KS_NLB_GROUP_LOW (KS_NLB_GROUP_HIGH from
 *                            s = KS_NLB_GROUP_SIGMA on) patches most similar
 *                            to it (itself included; all of them where there
 *                            are fewer) whose top left pixels lie within
 *                            KS_NLB_SEARCH pixels of its own, horizontally
 *                            and vertically. Similar by the sum of squared
 *                            differences over the three channels, in which a
 *                            colour channel filtered to less of the noise
 *                            than luminance (its share as filtered, blotches
 *                            included) counts luminance's share over its own
 *                            times as much, up to KS_NLB_COLOUR_WEIGHT times;
 *                            the three channels' weights are then scaled so
 *                            that noise of those shares adds to the sum what
 *                            it adds unweighted. Each colour channel of every
 *                            patch of the group is estimated by the Wiener
 *                            filter built from the channel's mean and
 *                            covariance over the group, and the estimates are
 *                            averaged where they overlap. A reference patch
 *                            already estimated as a member of an earlier group
 *                            is skipped. The first pass's Wiener filter works
 *                            to m = min(s, n). A second pass forms the groups
 *                            and the covariances on the first pass's result
 *                            and works to s. A channel of a group whose
 *                            variance is at most KS_NLB_FLAT m s (first pass)
 *                            or (KS_NLB_FLAT - 1) m s (second pass, on the
 *                            first pass's result) is a flat area: all its
 *                            samples take the mean of all the group's noisy
 *                            samples. A group flat in every channel takes,
 *                            instead, its min(KS_NLB_GROUP_MAX,
 *                            group size * max(1, (s / n)^2)) most similar
 *                            patches, all estimated by that one mean, so that
 *                            settings heavier than the picture's noise average
 *                            flat areas over more samples. Where the noise
 *                            is correlated (its full level a times what its
 *                            finest scale shows, the Stat types' scale; see
 *                            "The Stat types' noise"), a group of the second
 *                            pass that is not flat takes, beyond its nearest
 *                            patches, every patch of the search window whose
 *                            mean squared difference per sample from the
 *                            reference patch, weighted as the group is
 *                            formed, is at most w s^2 on the first pass's
 *                            result, w = KS_NLB_WIDE times
 *                            (a - KS_NLB_WIDE_FROM) / (KS_NLB_WIDE_FULL -
 *                            KS_NLB_WIDE_FROM), between 0 and KS_NLB_WIDE:
 *                            blotches the first pass leaves, which the
 *                            nearest patches share, average out. Where the
 *                            noise depends on brightness (see "The Stat
 *                            types' noise"), every group works to its
 *                            brightness's level: s^2, m s and the flat-area
 *                            limits times the variance factor of the mean of
 *                            the reference patch's three channels,
 *                            interpolated between the ranges' centres.
 *   5 KS_TYPE_STAT_QUICK_NLM Type 2 working to the picture's own noise level;
 *                            where the noise depends on brightness, each
 *                            pixel's h^2 and n^2 are multiplied by the factor
 *                            at the mean of the three channels over its 3 x 3
 *                            neighbourhood (interpolated as type 3's).
 *   Types 1, 2, 4 and 5 then keep pixels that stand out of the noise (see
 *   "Outliers"), and types 4 and 5 correct for noise clipped at black and
 *   white (see "Clipped noise").
 *   The Stat types (3, 4, 5) estimate the noise, so that one setting suits
 *   pictures of any noise level and a clean picture is left nearly untouched.
 *   The Stat types' noise: KS_estimateNoise, which sees the noise at its
 *   finest scale, times how much more the noise holds at coarser scales.
 *   Each opponent channel's finest scale is read on KS_estimateNoise's blocks
 *   free of clipped samples; where fewer than 16 are and some were left out
 *   for clipping (strong noise), also on the others, at the samples whose
 *   3 x 3 neighbourhood holds no clipped sample in any channel, where at
 *   least half of a block's samples are such.
 *   Shares of the noise variance all within KS_NOISE_SHARE_BAND of 1
 *   (KS_NOISE_SHARE_BAND_CLIPPED where the clipped blocks were read) are all
 *   taken as 1.
 *   On the flattest areas (measured as KS_estimateNoiseLevels chooses them), the
 *   correlation of each opponent channel's noise between pixels up to 2 apart
 *   is measured, corrected for the plane each area's samples have removed;
 *   a correlation between neighbours below 0.2 is taken as texture's and
 *   none, above 0.4 as the noise's in full. The finest scale of noise so
 *   correlated shows a known part of its variance, which gives the full
 *   variance; where that part is below 0.3 (noise mostly at coarser scales,
 *   as colour noise in compressed pictures), the variance measured on the
 *   flat areas is blended in, alone below 0.1. So it is where the flat areas'
 *   variance has more than 2 times the standard deviation the fine scale
 *   accounts for (noise compression took off the finest scale, or correlated
 *   beyond 2 pixels), alone from 3 times on. The fine-scale readings count in
 *   proportion to KS_estimateNoise, the flat areas' variance as it is. The
 *   level so read is at most KS_NOISE_COARSE_MOST times KS_estimateNoise:
 *   beyond it, what the flattest areas hold is the texture of a picture with
 *   no flat area. White noise is read as KS_estimateNoise reads it.
 *   A picture compressed as JPEG after the noise was added has the noise
 *   removed by the quantiser from its flat 8 x 8 blocks, where the estimates
 *   read, and kept where it has texture. Such a picture is told by the DCT of
 *   the luminance (0.299 R + 0.587 G + 0.114 B) of the blocks of the grid
 *   from the top left pixel, read in pairs of horizontal neighbours on a
 *   grid of at most about 1024 pairs (every pair of smaller pictures), of
 *   which those with no sample 0 or 255 in either block count (48 pairs at
 *   least): at 10 or more, and 0.8 or more, of the frequencies other than
 *   (0, 0) whose coefficients c can be told (48 or more different values of
 *   |c| at least half a step from 0; blocks of one repeated pattern give one
 *   value), these lie on the multiples of a step (the largest of 2 ... 128
 *   with 0.6 of them within 1 of a multiple and cos(2 pi c / step)
 *   averaging 0.6 or more over them). The
 *   luminance's noise before compression is then read as white Gaussian
 *   noise quantised by those steps, at the frequencies (u, v) with u + v of
 *   KS_JPEG_MIN_FREQUENCY or more, on the left blocks of the
 *   KS_JPEG_FLAT_SHARE of the pairs whose right block is flattest there,
 *   and the same on the right blocks of those whose left block is flattest.
 *   Each frequency's level is read from the share of those blocks whose
 *   coefficient lies beyond a step's multiple; frequencies read above
 *   KS_JPEG_TEXTURE_LEVEL times the median over the frequencies hold
 *   texture, and are left out. Each block's most likely level at the other
 *   frequencies (of 0.2 ... 60) is found, and the median over the blocks is
 *   the side's level; the lower side's level (noise shows on both sides
 *   alike, texture in every other block column does not), times
 *   KS_JPEG_LEVEL, is the least level the Stat types work to.
 *   Where the noise's full level is at most KS_NOISE_BRIGHT_WHITE times its
 *   finest scale's and KS_estimateNoise reads more than KS_NOISE_BRIGHT_LEVEL,
 *   the finest scale also tells how the noise depends on
 *   brightness: over blocks of KS_NOISE_BRIGHT_BLOCK pixels (about
 *   KS_NOISE_BRIGHT_BLOCKS at most) in each of KS_NOISE_LEVELS equal ranges
 *   of the mean of the three channels, the KS_NOISE_BRIGHT_QUANTILE quantile
 *   of each unclipped channel's root mean square residual, squared, over the
 *   same quantile over all ranges is the range's variance factor (where the
 *   clipped blocks were read above, a block's channel is read at its samples
 *   whose 3 x 3 neighbourhood holds no clipped sample in that channel, where
 *   at least half of them are such; see
 *   KS_NOISE_BRIGHT_MIN_BLOCKS, KS_NOISE_BRIGHT_DEADBAND, KS_NOISE_BRIGHT_MAX).
 *   Where the full level is more than KS_NOISE_BRIGHT_WHITE times the finest
 *   scale's (correlated or compressed noise, which shows the same part of its
 *   variance at the finest scale at every brightness), the same factors are
 *   taken where they run one way with brightness, as a noise level function
 *   does (each range's no less than 1 - KS_NOISE_BRIGHT_SLACK times the one
 *   below it, or no more than 1 + KS_NOISE_BRIGHT_FALL_SLACK times it), raised to
 *   the power of the full level / KS_NOISE_BRIGHT_FULL_LEVEL - 1, up to 1;
 *   elsewhere every factor is 1.
 * Where the estimate is 0 (pictures smaller than 3 x 3, pictures with no block half clear of
 * clipped samples), they leave the picture unchanged.
 *
 * @section coarse The coarse scale
 * Noise correlated over neighbouring pixels (demosaiced, blurred, compressed)
 * holds much of its power at scales a small patch cannot tell from the
 * picture; halved, the picture shows it as fine noise. Where the Stat level
 * is more than KS_COARSE_FROM times KS_estimateNoise, types 3, 4 and 5 also
 * filter the picture halved (after Lebrun, Colom and Morel's multiscale
 * denoising, 2015): H, (w + 1) / 2 x (h + 1) / 2 pixels, is the picture
 * blurred by the binomial kernel (1 4 6 4 1) / 16 along rows and columns
 * (mirrored at the edges) at its even rows and columns, rounded. H is
 * filtered as a picture of its own by the same type and strength, to its own
 * Stat level, k levels lighter (s divided by KS_STAT_LEVEL_FACTOR^k), without
 * a coarse scale of its own: k = KS_COARSE_LIGHTER where the picture's Stat
 * level is at most KS_COARSE_LIGHTER_FROM, KS_COARSE_LIGHTER_STRONG from
 * KS_COARSE_LIGHTER_TO on, in proportion to the level between them (type 5:
 * KS_COARSE_LIGHTER at every level);
 * where its estimate is 0 nothing more is done. Once the picture is filtered
 * to F, D = filtered H - (F halved the same way, unrounded), rounded to the
 * nearest integer (halves away from 0) and limited to -128 ... 127, is
 * doubled back, (1 6 1) / 8 at even rows and columns, the mean of the two
 * neighbours between them (the first and last rows and columns repeated
 * beyond the edges), and F becomes F + a D, rounded and clamped, with
 * a = (level / KS_estimateNoise - KS_COARSE_FROM) / (KS_COARSE_FULL -
 * KS_COARSE_FROM), up to 1. Not on pictures under KS_COARSE_LEAST pixels wide
 * or high. This comes after the outliers and detail preservation of both
 * pictures.
 *
 * @section clipped Clipped noise
 * Noise that would take a sample below 0 or above 255 is stored as 0 or 255,
 * so near black and white the mean of the noisy samples, which a filter
 * estimates, lies inside the range from the true value: dark areas come out
 * too light, bright ones too dark. Types 4 and 5 take that back (after Foi,
 * "Clipped noisy images: heteroskedastic modeling and practical denoising",
 * 2009). With n the picture's own noise level and s_c its shares of the
 * opponent channels (see type 4), blue, green and red carry noise of
 * standard deviation n sqrt(s_0 / 3 + s_1 / 2 + s_2 / 6),
 * n sqrt(s_0 / 3 + 2 s_2 / 3) and n sqrt(s_0 / 3 + s_1 / 2 + s_2 / 6) (exact
 * where the opponent channels' noise is uncorrelated, as it is for white
 * noise, noise on luminance alone and the opponent kinds; noise independent
 * in blue, green and red at unequal levels is taken at levels drawn towards
 * their mean), times the square root of the variance factor at the mean of
 * the pixel's three filtered samples where the noise depends on brightness.
 * A filtered sample v of a channel with noise d is taken for the mean of
 * samples of a true value y clipped at 0 and 255,
 * f(y) = d G(y / d) - d G((y - 255) / d), with G(t) = t Phi(t) + phi(t)
 * (Phi and phi the standard normal distribution and density); v moves a
 * share a = (strength - L) / (A - L), between 0 and 1, of the way to the y
 * with f(y) = v (0 where v is at most f(0), 255 where it is at least
 * f(255)), rounded and clamped
 * (see "Strength" for L and A): none at Light, which leaves more of the
 * noise, for the correction would amplify it near black and white, all of
 * it from Average on. Type 3, which leaves more of the noise at every
 * level, keeps its means. This comes last, on the full-size picture only.
 *
 * @section reach How far a filter reads
 * Each output pixel depends only on the input pixels within this many pixels
 * of it, horizontally and vertically. Types 0, 1, 2, 3 and 5 see the picture
 * mirrored beyond its edges (columns -1, -2 ... are columns 0, 1 ..., and
 * likewise at the other edges, folded again as often as a small picture
 * needs); type 4 takes only patches that lie inside the picture.
 *   types 0, 3:     KS_KNN_RADIUS (type 3, where the noise depends on
 *                   brightness: KS_KNN_RADIUS + 2 along a row, through the
 *                   brightness its pixels' levels are read at)
 *   types 1, 2, 5:  f + r of the shape chosen for s
 *   type 4:         the whole picture (the noise estimate, and the groups of
 *                   the second pass, formed on the first pass's result)
 * Types 3 and 5 also depend on the whole picture through the noise estimate.
 * Where the Stat types filter the coarse scale (see "The coarse scale"), the
 * reach R above becomes 2 R + 4, R that of the shape chosen for the halved
 * picture.
 *
 * @section strength Strength
 * strength sets the filtering degree. The viewer's Intensity levels Light,
 * Quite Light, Average, Quite Heavy and Heavy pass L + k KS_LEVEL_STEP,
 * k = 0 ... KS_LEVEL_HEAVY, with L the Light strength of the type
 * (KS_LIGHT_KNN for types 0 and 3, KS_LIGHT_NLM for the others). With
 * A = L + KS_LEVEL_AVERAGE KS_LEVEL_STEP the Average strength:
 *   types 0, 1, 2:  s = KS_LIGHT_SIGMA *
 *                       KS_HEAVY_FACTOR^((strength - L) / (KS_LEVEL_HEAVY KS_LEVEL_STEP))
 *                   (KS_LIGHT_SIGMA at Light, KS_HEAVY_FACTOR times that at Heavy)
 *   types 3, 4, 5:  s = sigma_est * m * KS_STAT_LEVEL_FACTOR^((strength - A) / KS_LEVEL_STEP)
 *                   (sigma_est m at Average, each level KS_STAT_LEVEL_FACTOR
 *                   times the one below)
 * so every heavier setting smooths more, and the Stat types work to the
 * picture's own noise (times m) at Average. m is 1 unless the noise's variance
 * factors by brightness (see "The Stat types' noise") spread widely: each
 * range's factor counts for the blocks it was read on, and with S the factor
 * at the 1 - KS_NOISE_SPREAD_QUANTILE quantile of those blocks over the one
 * at the KS_NOISE_SPREAD_QUANTILE quantile (so that a range few blocks fall
 * in, such as clipped highlights, does not count),
 * m = 1 + a (KS_NOISE_SPREAD_MARGIN - 1),
 * a = ln(S / KS_NOISE_SPREAD_FROM) / ln(KS_NOISE_SPREAD_FULL /
 * KS_NOISE_SPREAD_FROM) between 0 and 1. Each pixel's level is then read
 * through its range's factor at a brightness read through the noise, and
 * working a little above a pixel's level costs less than working below it.
 * A strength of 0 or below leaves the picture unchanged; strengths above
 * KS_MAX_STRENGTH count as KS_MAX_STRENGTH.
 *
 * @section outliers Outliers
 * Types 1, 2, 4 and 5 keep isolated pixels that stand out of the noise they
 * work to (stars, glints). With r(a, b) the root mean square over the three
 * colour samples of a - b, a pixel p, filtered to u, stands out by
 *   z = max(r(p, u), min over its neighbours q of r(p, q)) / s,
 * q ranging over the up to eight pixels around p inside the picture, and
 * s^2 multiplied, for the Stat types where the noise depends on brightness,
 * by the factor at the mean of u's three channels (see "The Stat types'
 * noise"); p becomes u + a (p - u), a = clamp((z - KS_OUTLIER_LOW) /
 * (KS_OUTLIER_HIGH - KS_OUTLIER_LOW), 0, 1): a pixel far from every neighbour,
 * or one the filter would move by far more than the noise, keeps its value.
 * For type 4, where the noise the picture's opponent channels carry is
 * concentrated in fewer than their three directions (their shares of its
 * variance s_c, mean 1, give 9 / sum s_c^2 directions: 3 for white noise, 1
 * for noise on luminance alone), both bounds move towards KS_OUTLIER_LOW_ONE
 * and KS_OUTLIER_HIGH_ONE, in full at 1 direction, not at all from 2.7 on:
 * such noise reaches far from its mean more often, and would otherwise be
 * kept in about one pixel in a hundred.
 * This comes after the detail preservation below, and before the coarse scale
 * and the clipped-noise correction (see those sections).
 *
 * @section secondary Secondary (detail preservation)
 * With beta = secondary clamped to 0 ... 1 and c the filter's confidence at a
 * pixel, every colour sample becomes
 *   out = filtered + beta * (1 - c) * (original - filtered),
 * so where the filter finds few similar neighbours (edges, fine texture) a
 * share beta of the original pixel comes back. For types 0, 1, 2, 3 and 5,
 * c = min(1, w / KS_CONFIDENT_WEIGHT), w the sum of the weights of the pixel's
 * neighbours other than itself. For type 4, c is taken per group:
 * c = min(1, KS_NLB_CONFIDENCE s^2 / d), d the mean squared difference per
 * sample, weighted by channel as the group is formed (see type 4), between the
 * reference patch and the least similar patch of its group,
 * and each estimate of the group gets back its share of its own noisy patch
 * before the estimates are averaged.
 *
 * Output samples are rounded to the nearest integer and clamped to 0 ... 255.
 */
#ifndef KESTROVA_KESTROVA_H
#define KESTROVA_KESTROVA_H

#include <stdint.h>

#if defined(KESTROVA_BUILDING)
#define KS_API __attribute__((visibility("default")))
#else
#define KS_API
#endif

/**
 * @name Version
 * The library's version. The build takes the shared library's VERSION and
 * SOVERSION (the major number) from these three macros.
 * @{
 */
#define KESTROVA_VERSION_MAJOR 0
#define KESTROVA_VERSION_MINOR 1
#define KESTROVA_VERSION_PATCH 0
/** The version as one integer: major * 1000000 + minor * 1000 + patch. */
#define KESTROVA_VERSION \
  (KESTROVA_VERSION_MAJOR * 1000000 + KESTROVA_VERSION_MINOR * 1000 + KESTROVA_VERSION_PATCH)
/** @} */

/**
 * @name Limits
 * @{
 */
/** Largest picture accepted, in pixels (width * height). */
#define KS_MAX_PIXELS (1 << 30)
/**
 * Largest thread count KS_filterEx accepts; 0 (one per usable processor)
 * also uses at most this many.
 */
#define KS_MAX_THREADS 256
/** @} */

/**
 * @name Strength
 * How strength maps to the noise level s a filter works to (see "Strength"
 * above).
 * @{
 */
/** Strength between neighbouring Intensity levels of the viewer. */
#define KS_LEVEL_STEP 0.06f
/** Strength of the Light level for types 0 and 3. */
#define KS_LIGHT_KNN 0.08f
/** Strength of the Light level for types 1, 2, 4 and 5. */
#define KS_LIGHT_NLM 0.28f
/** Levels above Light of the Average level. */
#define KS_LEVEL_AVERAGE 2
/** Levels above Light of the Heavy level, the heaviest of the viewer. */
#define KS_LEVEL_HEAVY 4
/** Types 0, 1, 2: the noise level worked to at Light. */
#define KS_LIGHT_SIGMA 10.0f
/** Types 0, 1, 2: the noise level worked to at Heavy, as a multiple of KS_LIGHT_SIGMA. */
#define KS_HEAVY_FACTOR 3.0f
/** Types 3, 4, 5: the factor on the noise level from one level to the next. */
#define KS_STAT_LEVEL_FACTOR 1.2f
/** Strengths above this count as this. */
#define KS_MAX_STRENGTH 2.0f
/** @} */

/**
 * @name Weights
 * @{
 */
/** The weight kernel K(x) = (1 + x / N)^-N, N = 2^KS_KERNEL_SQUARINGS. */
#define KS_KERNEL_SQUARINGS 8
/** Types 0, 1, 2, 3, 5: the neighbours' weight sum at which a filter counts as
 *  fully confident at a pixel (detail preservation). */
#define KS_CONFIDENT_WEIGHT 4.0f
/** Types 1, 2, 4, 5: a pixel the filter moves by more than this many s (root mean square
 *  over its three colour samples) starts to come back (see "Outliers"). */
#define KS_OUTLIER_LOW 2.5f
/** Types 1, 2, 4, 5: a pixel moved by this many s or more is kept as it was. */
#define KS_OUTLIER_HIGH 3.5f
/** Type 4, where the noise lies in one opponent colour channel alone (noise on luminance only):
 *  KS_OUTLIER_LOW and KS_OUTLIER_HIGH become these (see "Outliers"). */
#define KS_OUTLIER_LOW_ONE 3.3f
#define KS_OUTLIER_HIGH_ONE 4.0f
/** @} */

/**
 * @name K nearest neighbours (types 0 and 3)
 * @{
 */
/** Neighbourhood radius, pixels: every q != p with |q - p| <= this. */
#define KS_KNN_RADIUS 4
/** Standard deviation of the spatial part of the weights, pixels. */
#define KS_KNN_SPATIAL_SIGMA 2.5f
/** Colour scale of the weights, as a multiple of s. */
#define KS_KNN_RANGE_FACTOR 3.2f
/** @} */

/**
 * @name Non-local means (type 1 the plain form, types 2 and 5 the quick one)
 * Both forms share the noise bands and the patch radii.
 * @{
 */
/** Noise levels s up to this use the low-noise shape. */
#define KS_NLM_SIGMA_LOW 30.0f
/** Noise levels s up to this (and above KS_NLM_SIGMA_LOW) use the middle shape; above, the
 *  high-noise shape. */
#define KS_NLM_SIGMA_MID 55.0f
/** Patch radius f at low noise: patches of (2 f + 1) x (2 f + 1) pixels. */
#define KS_NLM_PATCH_LOW 1
/** Patch radius f at middle noise. */
#define KS_NLM_PATCH_MID 2
/** Patch radius f at high noise. */
#define KS_NLM_PATCH_HIGH 3
/** Type 1: search radius r at every noise level: a (2 r + 1) x (2 r + 1) window. */
#define KS_NLM_SEARCH 9
/** Type 1: h as a multiple of s at low noise. */
#define KS_NLM_H_LOW 0.55f
/** Type 1: h as a multiple of s at middle noise. */
#define KS_NLM_H_MID 0.40f
/** Type 1: h as a multiple of s at high noise. */
#define KS_NLM_H_HIGH 0.35f
/** Types 2 and 5: search radius r at low noise. */
#define KS_QUICK_NLM_SEARCH_LOW 4
/** Types 2 and 5: search radius r at middle and high noise. */
#define KS_QUICK_NLM_SEARCH 5
/** Types 2 and 5: h as a multiple of s at low noise. */
#define KS_QUICK_NLM_H_LOW 0.70f
/** Types 2 and 5: h as a multiple of s at middle noise. */
#define KS_QUICK_NLM_H_MID 0.50f
/** Types 2 and 5: h as a multiple of s at high noise. */
#define KS_QUICK_NLM_H_HIGH 0.45f
/** @} */

/**
 * @name Non-local Bayes (type 4)
 * @{
 */
/** Patch side, pixels. */
#define KS_NLB_PATCH 3
/** Search radius: a group's patches have their top left pixels within this many pixels
 *  (horizontally and vertically) of the reference patch's. */
#define KS_NLB_SEARCH 7
/** Step of the grid of reference patches, pixels. */
#define KS_NLB_STEP 3
/** Patches per group below KS_NLB_GROUP_SIGMA. */
#define KS_NLB_GROUP_LOW 30
/** Patches per group from KS_NLB_GROUP_SIGMA on. */
#define KS_NLB_GROUP_HIGH 40
/** The noise level from which groups have KS_NLB_GROUP_HIGH patches. */
#define KS_NLB_GROUP_SIGMA 20.0f
/** Most patches per group, however heavy the setting (see type 4). */
#define KS_NLB_GROUP_MAX 90
/** A group is flat when its variance is at most this times s^2 (see type 4). */
#define KS_NLB_FLAT 1.05f
/** Confidence of a group: min(1, this * s^2 / d) (see "Secondary"). */
#define KS_NLB_CONFIDENCE 3.0f
/** Colour noise correlated between neighbouring pixels, by r on average, is filtered to
 *  1 + this * r times its variance (see type 4). */
#define KS_NLB_BLOTCH 4.0f
/** The most a colour channel's differences count in forming a group, times luminance's (see
 *  type 4): where colour holds little of the noise (noise on luminance alone, colour sampled at
 *  half resolution by JPEG), it shows the picture's structure nearly clean. */
#define KS_NLB_COLOUR_WEIGHT 64.0f
/** Where the noise is correlated, a group of the second pass takes every candidate of the
 *  search window whose mean weighted squared difference per sample from the reference patch,
 *  on the basic estimate, is at most this times the group's s^2 (see type 4). */
#define KS_NLB_WIDE 0.4f
/** The full level of the Stat types' noise over what its finest scale shows (the noise's
 *  correlation over neighbouring pixels) from which groups grow wide (see type 4) ... */
#define KS_NLB_WIDE_FROM 1.2f
/** ... and at which they grow wide in full. */
#define KS_NLB_WIDE_FULL 1.6f
/** @} */

/**
 * @name Noise estimate (KS_estimateNoise, and the Stat types through it)
 * @{
 */
/** Side of the square blocks the estimate is taken over, pixels. */
#define KS_NOISE_BLOCK 16
/** About how many blocks are sampled, at most: larger pictures are sampled on a coarser
 *  grid of blocks. */
#define KS_NOISE_BLOCKS 800
/** The quantile of the blocks' estimates taken (the quietest blocks). */
#define KS_NOISE_QUANTILE 0.02
/** For pure white Gaussian noise, the KS_NOISE_QUANTILE quantile of the blocks' estimates
 *  lies at this fraction of the true standard deviation; the estimate is divided by it. */
#define KS_NOISE_QUANTILE_BIAS 0.815
/** The ranges of brightness KS_estimateNoiseLevels reads the noise in. */
#define KS_NOISE_LEVELS 8
/** Side of the blocks KS_estimateNoiseLevels measures, pixels. */
#define KS_NOISE_LEVEL_BLOCK 12
/** About how many blocks KS_estimateNoiseLevels measures, at most. */
#define KS_NOISE_LEVEL_BLOCKS 4000
/** Of the blocks of each brightness, this fraction, the least textured, is measured. */
#define KS_NOISE_LEVEL_FLAT_FRACTION 0.05
/** The Stat types' noise level is at most this many times KS_estimateNoise (see "The Stat
 *  types' noise"): correlated noise reads up to about 4.5 times, JPEG-compressed and camera
 *  noise up to about 6.5 (where the JPEG reading takes over from it), the flattest areas of
 *  clean photographs textured everywhere 9 to 18 times. */
#define KS_NOISE_COARSE_MOST 6.0f
/** The Stat types filter each brightness at its own level where the noise's finest scale holds
 *  its level (its full standard deviation no more than this many times what the finest scale
 *  shows: white noise, not blurred or compressed away). */
#define KS_NOISE_BRIGHT_WHITE 1.3f
/** ... and where KS_estimateNoise reads more than this: below it, the finest scale is mostly
 *  the texture of a clean picture. The factors are raised to the power
 *  KS_estimateNoise / KS_NOISE_BRIGHT_LEVEL - 1, up to 1. */
#define KS_NOISE_BRIGHT_LEVEL 2.0f
/** The finest scale's level by brightness is read on blocks of this side, pixels, */
#define KS_NOISE_BRIGHT_BLOCK 12
/** about this many of them at most, */
#define KS_NOISE_BRIGHT_BLOCKS 4000
/** as this quantile, per range of brightness, of the blocks' root mean square residuals
 *  over the same quantile over the whole picture, */
#define KS_NOISE_BRIGHT_QUANTILE 0.1
/** in ranges holding at least this many unclipped block channels (the others take the
 *  nearest such range's); */
#define KS_NOISE_BRIGHT_MIN_BLOCKS 24
/** variance ratios within this factor of 1 count as 1, and the others are brought this
 *  factor nearer to it (texture, which the quietest blocks hold some of, differs between
 *  brightnesses), */
#define KS_NOISE_BRIGHT_DEADBAND 1.1f
/** and kept between 1 / KS_NOISE_BRIGHT_MAX and KS_NOISE_BRIGHT_MAX. */
#define KS_NOISE_BRIGHT_MAX 4.0f
/** Where the noise is correlated, the factors count where they run one way with brightness:
 *  rising, each range's no more than this share below the one below it, */
#define KS_NOISE_BRIGHT_SLACK 0.05f
/** or falling (a camera's noise after its gamma curve), each no more than this share above
 *  it, ... */
#define KS_NOISE_BRIGHT_FALL_SLACK 0.15f
/** ... raised to the power of the noise's full level (KS_estimateNoise times what the coarser
 *  scales add) / this - 1, up to 1. */
#define KS_NOISE_BRIGHT_FULL_LEVEL 4.0f
/** The noise's variance factors by brightness are compared between these quantiles over the
 *  blocks they were read on; */
#define KS_NOISE_SPREAD_QUANTILE 0.03
/** where the higher is more than this many times the lower, the Stat types work above the
 *  picture's level (see "Strength"), */
#define KS_NOISE_SPREAD_FROM 1.25f
/** in full from this spread on, */
#define KS_NOISE_SPREAD_FULL 1.6f
/** at this many times it. */
#define KS_NOISE_SPREAD_MARGIN 1.1f
/** The opponent channels' shares of the noise variance are all taken as 1 where every one lies
 *  within this factor of 1 (white noise, read through texture), */
#define KS_NOISE_SHARE_BAND 1.2f
/** or within this one where they were read on partly clipped blocks (see "The Stat types'
 *  noise"). */
#define KS_NOISE_SHARE_BAND_CLIPPED 1.6f
/** A JPEG-compressed picture's noise is read from the 8 x 8 DCT frequencies (u, v) with
 *  u + v at least this (see "The Stat types' noise"). */
#define KS_JPEG_MIN_FREQUENCY 4
/** The share of the pairs of neighbouring 8 x 8 blocks, those whose right block is flattest,
 *  whose left block a JPEG-compressed picture's noise is read from (and the same with the
 *  sides swapped). */
#define KS_JPEG_FLAT_SHARE 0.15
/** Frequencies at which a JPEG-compressed picture's noise reads above this times the median
 *  over the frequencies are taken as texture's and left out. */
#define KS_JPEG_TEXTURE_LEVEL 1.3
/** The Stat types' level on a JPEG-compressed picture is at least this times its luminance
 *  noise before compression. */
#define KS_JPEG_LEVEL 1.1f
/** The Stat types also filter the picture halved (see "The coarse scale") where the noise's
 *  full level is more than this many times what its finest scale shows (KS_estimateNoise):
 *  correlated or compressed noise, */
#define KS_COARSE_FROM 1.3f
/** the coarse scale's result counting in full from this many times on; */
#define KS_COARSE_FULL 2.0f
/** the halved picture filtered this many levels lighter than the picture (its patches hold
 *  more texture, which its own estimate partly reads as noise) where the picture's Stat level
 *  is at most KS_COARSE_LIGHTER_FROM, */
#define KS_COARSE_LIGHTER 2.0f
/** and, but for type 5, this many levels lighter where it is KS_COARSE_LIGHTER_TO or more
 *  (the noise then outweighs the texture a halved patch gains), in proportion between them; */
#define KS_COARSE_LIGHTER_STRONG 0.5f
/** The Stat level (0 to 255 scale) up to which the halved picture is KS_COARSE_LIGHTER levels
 *  lighter, */
#define KS_COARSE_LIGHTER_FROM 8.0f
/** and from which it is KS_COARSE_LIGHTER_STRONG levels lighter. */
#define KS_COARSE_LIGHTER_TO 16.0f
/** not on pictures narrower or lower than this, pixels. */
#define KS_COARSE_LEAST 16
/** @} */

#ifdef __cplusplus
extern "C" {
#endif

/** Return codes. */
enum {
  /** Success. */
  KS_OK = 0,
  /** A pointer argument is null: bits (every function) or sigma (KS_estimateNoise). */
  KS_ERR_NULL_BUFFER = -1,
  /** width or height is below 1. */
  KS_ERR_BAD_SIZE = -2,
  /** width * height is above KS_MAX_PIXELS, or width * height * channels bytes do not fit
   *  in the address space (ptrdiff_t). */
  KS_ERR_OVERFLOW = -3,
  /** type is outside KS_TYPE_KNN ... KS_TYPE_STAT_QUICK_NLM (0 ... 5). */
  KS_ERR_BAD_TYPE = -4,
  /** strength or secondary is not finite (NaN or infinite), or the thread count of
   *  KS_filterEx is outside 0 ... KS_MAX_THREADS. */
  KS_ERR_BAD_PARAMETER = -5,
  /** Working memory could not be allocated; the buffer is untouched. */
  KS_ERR_NO_MEMORY = -6,
  /** channels is neither 3 nor 4. */
  KS_ERR_BAD_CHANNELS = -7,
  /** An unexpected failure inside the library (an exception other than running out of
   *  memory); the buffer is untouched. */
  KS_ERR_INTERNAL = -8
};

/** Filter types (see "Filter types" above). */
enum {
  KS_TYPE_KNN = 0,
  KS_TYPE_NLM = 1,
  KS_TYPE_QUICK_NLM = 2,
  KS_TYPE_STAT_KNN = 3,
  KS_TYPE_STAT_NLM = 4,
  KS_TYPE_STAT_QUICK_NLM = 5
};

/**
 * Filters a packed picture of 3 or 4 bytes per pixel in place, on up to the
 * given number of threads.
 *
 * @param bits the picture (see "Buffer layout"): width * height * channels
 *   bytes, read and rewritten in place. Must not be null.
 * @param width pixels per row, at least 1.
 * @param height rows, at least 1; width * height at most KS_MAX_PIXELS.
 * @param channels bytes per pixel: 3 (blue, green, red) or 4 (blue, green,
 *   red and a fourth byte, kept as it is).
 * @param strength the filtering degree (see "Strength"); any finite value. At
 *   0 or below the picture is left unchanged; above KS_MAX_STRENGTH it counts
 *   as KS_MAX_STRENGTH.
 * @param secondary detail preservation (see "Secondary"); any finite value,
 *   clamped to 0 ... 1.
 * @param type the filter type, KS_TYPE_KNN ... KS_TYPE_STAT_QUICK_NLM (0 ... 5).
 * @param threads 0 for one thread per processor the calling thread may run
 *   on (its affinity mask, fewer where its control group's CPU quota allows
 *   less; at most KS_MAX_THREADS), or 1 ... KS_MAX_THREADS. The output
 *   does not depend on it. Fewer threads run when the picture has fewer
 *   bands of rows to share out, or when the system cannot start as many.
 *
 * @return in this order of precedence:
 *   - KS_ERR_NULL_BUFFER: bits is null;
 *   - KS_ERR_BAD_SIZE: width or height below 1;
 *   - KS_ERR_BAD_CHANNELS: channels neither 3 nor 4;
 *   - KS_ERR_OVERFLOW: width * height above KS_MAX_PIXELS, or the byte count
 *     beyond the address space;
 *   - KS_ERR_BAD_TYPE: type outside 0 ... 5;
 *   - KS_ERR_BAD_PARAMETER: strength or secondary not finite, or threads
 *     outside 0 ... KS_MAX_THREADS;
 *   - KS_ERR_NO_MEMORY: working memory could not be allocated;
 *   - KS_ERR_INTERNAL: any other failure inside the library;
 *   - KS_OK: the picture is filtered (or left unchanged where the strength,
 *     or for the Stat types the noise estimate, gives nothing to remove).
 *   On any code but KS_OK the buffer is as it was.
 *
 * Memory: besides the picture, the call takes under 2 bytes a pixel for
 * types 0 to 3 and 5 on a 4000 x 3000 picture (2.1 for type 5 where it also
 * filters the coarse scale). Type 4 holds windows of rows
 * of its working pictures, some hundreds of rows high whatever the picture's
 * height, at up to 44 bytes a pixel of the window: about 14 bytes a pixel of
 * a 4000 x 3000 picture with 2 threads or more, 5 with one. Where the Stat
 * types filter the coarse scale, they also hold the halved picture (3/4 of a
 * byte a pixel) while the picture is filtered. All of it is taken before the
 * first byte of bits is written.
 *
 * Thread safety: re-entrant. Calls on different buffers may run at once;
 * nothing else may read or write bits during the call.
 */
KS_API int32_t KS_filterEx(unsigned char* bits, int32_t width, int32_t height, int32_t channels,
                           float strength, float secondary, int32_t type, int32_t threads);

/**
 * KS_filterEx with one thread per usable processor: KS_filterEx(bits,
 * width, height, channels, strength, secondary, type, 0).
 *
 * @return the codes of KS_filterEx, except that the thread count cannot make
 *   it return KS_ERR_BAD_PARAMETER.
 *
 * Thread safety: as KS_filterEx.
 */
KS_API int32_t KS_filterChannels(unsigned char* bits, int32_t width, int32_t height,
                                 int32_t channels, float strength, float secondary, int32_t type);

/**
 * KS_filterEx on a picture of 3 bytes per pixel (blue, green, red), with one
 * thread per usable processor: KS_filterEx(bits, width, height, 3, strength, secondary,
 * type, 0). bits holds width * height * 3 bytes.
 *
 * @return the codes of KS_filterEx, except KS_ERR_BAD_CHANNELS, and
 *   KS_ERR_BAD_PARAMETER only for a strength or secondary that is not finite.
 *
 * Thread safety: as KS_filterEx.
 */
KS_API int32_t KS_GLOBALfilter(unsigned char* bits, int32_t width, int32_t height, float strength,
                               float secondary, int32_t type);

/**
 * Estimates the standard deviation (0 to 255 scale) of white noise in a
 * packed picture: the residual of Immerkaer's 3 x 3 Laplacian-type mask
 * (Immerkaer 1996; it cancels flat areas and linear ramps and has unit gain
 * for white noise), whose median absolute value over each block of
 * KS_NOISE_BLOCK x KS_NOISE_BLOCK pixels (fewer where the picture is smaller),
 * scaled to a standard deviation as for Gaussian noise, estimates the block's
 * noise. Blocks with a clipped sample (0 or 255) in a
 * channel give no estimate for that channel, unless fewer than 16 estimates
 * are left (strong noise on a bright or dark picture): then such a block's
 * channel is read at the samples whose 3 x 3 neighbourhood holds no clipped
 * sample, where at least half of the block's samples are such. Of at most about KS_NOISE_BLOCKS
 * blocks (a coarser grid on large pictures), the KS_NOISE_QUANTILE quantile of the
 * estimates of all three channels is taken (the least textured blocks) and
 * divided by KS_NOISE_QUANTILE_BIAS to correct for that selection. The work is
 * bounded whatever the picture's size, and runs on the calling thread.
 *
 * @param bits the picture (see "Buffer layout"), only read. Must not be null.
 * @param width pixels per row, at least 1.
 * @param height rows, at least 1; width * height at most KS_MAX_PIXELS.
 * @param channels bytes per pixel, 3 or 4 (the fourth byte is ignored).
 * @param sigma receives the estimate, 0 or more: 0 for pictures smaller than
 *   3 x 3 and for pictures where no block has half its samples clear of
 *   clipping in any channel. Must not be null; left alone on failure.
 *
 * @return in this order of precedence:
 *   - KS_ERR_NULL_BUFFER: sigma is null, or bits is null;
 *   - KS_ERR_BAD_SIZE: width or height below 1;
 *   - KS_ERR_BAD_CHANNELS: channels neither 3 nor 4;
 *   - KS_ERR_OVERFLOW: width * height above KS_MAX_PIXELS, or the byte count
 *     beyond the address space;
 *   - KS_ERR_NO_MEMORY: working memory could not be allocated;
 *   - KS_ERR_INTERNAL: any other failure inside the library;
 *   - KS_OK: *sigma holds the estimate.
 *
 * Thread safety: re-entrant. Any number of calls may read one buffer at once;
 * nothing may write bits or *sigma during the call.
 */
KS_API int32_t KS_estimateNoise(const unsigned char* bits, int32_t width, int32_t height,
                                int32_t channels, float* sigma);

/**
 * The noise of a packed picture by brightness and channel, at the noise's own
 * scale: white, spatially correlated or JPEG-compressed noise is measured at
 * its full standard deviation (where KS_estimateNoise, which reads the finest
 * scale, sees only the white part). For each of KS_NOISE_LEVELS equal ranges of brightness (the
 * mean of the three channels: 0 to 31, 32 to 63 ... for 8 ranges), the noise standard deviation (0
 * to 255 scale) of blue, green and red, in levels[3 * range + channel]. A range with too few blocks
 * to measure takes the nearest measured range's levels; all are 0 for pictures narrower than 4 or
 * lower than 2 pixels and where every channel is clipped everywhere.
 *
 * The picture is cut into blocks of KS_NOISE_LEVEL_BLOCK pixels square
 * (smaller where the picture is), at most about KS_NOISE_LEVEL_BLOCKS of them
 * on a grid. Each block is halved into a left and a right half, and in each
 * half each channel has a least-squares plane removed; the rest is noise plus
 * the half's texture, at every scale up to the half's. A half is judged flat
 * by the variance of the other half of its block (the noise of the two halves
 * is all but independent, texture is not), so choosing flat blocks does not
 * bias what is measured. In each range of brightness, the median variance,
 * per channel, of the KS_NOISE_LEVEL_FLAT_FRACTION of its halves judged
 * flattest is that brightness's noise. A channel with more than a sixteenth of
 * a half's samples at 0 or 255 is not measured there: clipping hides noise.
 * Texture that no half of a range is free of is read as noise.
 *
 * @param levels receives 3 * KS_NOISE_LEVELS values. Must not be null; left
 *   alone on failure.
 * The other parameters, the return codes and the thread safety are those of
 * KS_estimateNoise, levels in place of sigma.
 */
KS_API int32_t KS_estimateNoiseLevels(const unsigned char* bits, int32_t width, int32_t height,
                                      int32_t channels, float* levels);

/**
 * The noise level the Stat types (3, 4, 5) read (see "The Stat types'
 * noise"); at Average they work to it times the margin m of "Strength",
 * which is 1 unless the noise's level spreads widely with brightness. It is
 * KS_estimateNoise, which sees the finest scale, times how much more the
 * noise holds at coarser scales, as the correlation of its opponent channels
 * between neighbouring pixels and the variance of the flattest areas tell. The same as
 * KS_estimateNoise for white noise; the full level for noise correlated over
 * neighbouring pixels (blurred, demosaiced or compressed), of which
 * KS_estimateNoise sees only a part. On a picture compressed as JPEG after
 * the noise was added, at least the level its block DCT's steps and
 * coefficients give for the noise left where the picture has texture (see
 * "The Stat types' noise"); the sample read is bounded whatever the
 * picture's size.
 *
 * The parameters, the return codes and the thread safety are those of
 * KS_estimateNoise.
 */
KS_API int32_t KS_estimateStatNoise(const unsigned char* bits, int32_t width, int32_t height,
                                    int32_t channels, float* sigma);

/**
 * The noise the Stat types read, by brightness and opponent channel: for each
 * of KS_NOISE_LEVELS equal ranges of brightness (the mean of the three
 * channels, as for KS_estimateNoiseLevels), the noise standard deviation (0 to
 * 255 scale) of luminance (b + g + r) / sqrt 3, red - blue (r - b) / sqrt 2
 * and (r - 2 g + b) / sqrt 6, in levels[3 * range + channel]: KS_estimateStatNoise
 * times the square root of the channel's share of the noise variance and of the
 * range's variance factor (see "The Stat types' noise"). White noise of sigma
 * reads sigma everywhere; noise on luminance alone reads sqrt 3 sigma on
 * luminance and nearly 0 on the others.
 *
 * @param levels receives 3 * KS_NOISE_LEVELS values. Must not be null; left
 *   alone on failure.
 * The other parameters, the return codes and the thread safety are those of
 * KS_estimateNoise, levels in place of sigma.
 */
KS_API int32_t KS_estimateStatNoiseLevels(const unsigned char* bits, int32_t width, int32_t height,
                                          int32_t channels, float* levels);

/**
 * A short English text for a return code, e.g. for a message.
 *
 * @param code any value; codes other than KS_OK and the KS_ERR_* codes give
 *   "Unknown error code".
 * @return a static, null-terminated string; never null. The caller must not
 *   free or change it.
 *
 * Thread safety: may be called from any thread at any time.
 */
KS_API const char* KS_errorString(int32_t code);

/**
 * The version of the library that is running, in the form of
 * KESTROVA_VERSION (which gives the version of the header a program was
 * compiled with). A program may compare the two to find that it runs on
 * another version than it was built for.
 *
 * @return the combined version; cannot fail.
 *
 * Thread safety: may be called from any thread at any time.
 */
KS_API int32_t KS_GLOBALversion(void);

#ifdef __cplusplus
}
#endif

#endif /* KESTROVA_KESTROVA_H */
