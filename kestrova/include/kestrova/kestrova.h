/*
 * libkestrova: noise reduction for 8-bit colour pictures.
 *
 * Buffer layout (every entry point)
 *   Packed rows, top row first, no padding between rows: row r starts at byte
 *   r * width * channels. Pixels are blue, green, red (and, with 4 channels, a
 *   fourth byte that is carried through unchanged). The buffer is rewritten in
 *   place. On any failure the buffer is left exactly as it was.
 *
 * Return codes
 *   KS_OK (0) on success, a negative KS_ERR_* code on failure. No C++ exception
 *   ever leaves the library.
 *
 * Thread safety
 *   Every function is re-entrant and keeps no state between calls: calls on
 *   different buffers may run at once from several threads. A call may itself
 *   use several threads; the result does not depend on how many (the same
 *   input and settings always give the same bytes).
 *
 * Filter types
 *   0 KS_TYPE_KNN            K nearest neighbours: an edge-preserving weighted
 *                            mean over the 48 neighbours within 4 pixels; the
 *                            weight is K(|q - p|^2 / (2 * 2.5^2) + |c_q - c_p|^2 /
 *                            (3.2 s)^2), with c the colour (blue, green, red) and
 *                            K(x) = (1 + x/256)^-256, close to exp(-x): a
 *                            bilateral filter (Tomasi and Manduchi 1998).
 *   1 KS_TYPE_NLM            Non-local means (Buades, Coll, Morel 2005):
 *                            weight K(max(d - 2 s^2, 0) / h^2) from the mean
 *                            squared distance d between colour patches, over a
 *                            19 x 19 search window; 3 x 3 patches and h = 0.55 s
 *                            up to s = 30, 5 x 5 and 0.4 s up to 55, 7 x 7 and
 *                            0.35 s beyond (after the published parameter
 *                            study); the pixel itself counts with the largest
 *                            weight of its neighbours. K(x) = (1 + x/256)^-256.
 *   2 KS_TYPE_QUICK_NLM      The same weights over a 9 x 9 window (11 x 11
 *                            beyond s = 30) with h = 0.7 s (0.5 s, 0.45 s),
 *                            patch distances for each offset computed at once
 *                            for a whole band of rows by box sums (Darbon et
 *                            al. 2008).
 *   3 KS_TYPE_STAT_KNN       Type 0 working to the picture's own noise level.
 *   4 KS_TYPE_STAT_NLM       Non-local Bayes (Lebrun, Buades, Morel 2013) at
 *                            the picture's own noise level: groups of the 30
 *                            (40 from noise level 20 on) most similar 3 x 3
 *                            patches within a 15 x 15 window, each patch
 *                            estimated by the Wiener filter built from its
 *                            group's mean and covariance; a second pass forms
 *                            the groups and the covariances on the first
 *                            pass's result. Colours are filtered in an
 *                            orthonormal opponent space. Pictures smaller than
 *                            3 x 3 get type 1 at their noise level.
 *   5 KS_TYPE_STAT_QUICK_NLM Type 2 working to the picture's own noise level.
 *   The Stat types estimate the noise with KS_estimateNoise, so that one
 *   setting suits pictures of any noise level and a clean picture is left
 *   nearly untouched.
 *
 * Parameters
 *   strength (finite; the viewer passes 0.08 ... 0.32 for types 0 and 3 and
 *   0.28 ... 0.52 for the others, in steps of 0.06) sets the filtering degree.
 *   Let L be the Light value of the type (0.08 for types 0 and 3, 0.28 for the
 *   others), A = L + 0.12 its Average value, and s the noise standard deviation
 *   the filter works to (0 to 255 scale):
 *     types 0, 1, 2:  s = 10 * 3^((strength - L) / 0.24)
 *                     (Light 10, Quite Light 13.2, Average 17.3,
 *                      Quite Heavy 22.8, Heavy 30)
 *     types 3, 4, 5:  s = sigma_est * 1.2^((strength - A) / 0.06)
 *                     (0.69, 0.83, 1, 1.2, 1.44 times the estimate)
 *   so every heavier setting smooths more, and the Stat types work to the
 *   picture's own noise at Average. A strength of 0 or below leaves the picture
 *   unchanged; values above 2 count as 2.
 *
 *   secondary (finite; the viewer passes 0.1, 0.2, 0.3) is detail
 *   preservation: with c the filter's confidence at a pixel (the sum of the
 *   weights of its neighbours other than itself, divided by 4, at most 1),
 *     out = filtered + beta * (1 - c) * (original - filtered),
 *     beta = clamp(secondary, 0, 1),
 *   so where the filter finds few similar neighbours (edges, fine texture) a
 *   share beta of the original pixel comes back. For type 4, c is taken per
 *   group: c = min(1, 3 sigma^2 / d), d the mean squared difference per sample
 *   between the reference patch and the least similar patch of its group.
 */
#ifndef KESTROVA_KESTROVA_H
#define KESTROVA_KESTROVA_H

#include <stdint.h>

#if defined(KESTROVA_BUILDING)
#define KS_API __attribute__((visibility("default")))
#else
#define KS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KS_OK = 0,
  KS_ERR_NULL_BUFFER = -1,   /* bits is null */
  KS_ERR_BAD_SIZE = -2,      /* width or height below 1 */
  KS_ERR_OVERFLOW = -3,      /* width * height * channels does not fit in memory sizes */
  KS_ERR_BAD_TYPE = -4,      /* type outside 0 ... 5 */
  KS_ERR_BAD_PARAMETER = -5, /* strength or secondary not finite */
  KS_ERR_NO_MEMORY = -6,     /* working memory could not be allocated */
  KS_ERR_BAD_CHANNELS = -7,  /* channels other than 3 or 4 */
  KS_ERR_INTERNAL = -8       /* an unexpected failure inside the library */
};

enum {
  KS_TYPE_KNN = 0,
  KS_TYPE_NLM = 1,
  KS_TYPE_QUICK_NLM = 2,
  KS_TYPE_STAT_KNN = 3,
  KS_TYPE_STAT_NLM = 4,
  KS_TYPE_STAT_QUICK_NLM = 5
};

/* Filters a packed 3-byte-per-pixel (blue, green, red) picture in place.
 * bits: width * height * 3 bytes. width, height >= 1. type: 0 ... 5.
 * Uses every core. Returns KS_OK or a KS_ERR_* code. */
KS_API int32_t KS_GLOBALfilter(unsigned char* bits, int32_t width, int32_t height, float strength,
                               float secondary, int32_t type);

/* As KS_GLOBALfilter with an explicit byte count per pixel: channels 3 or 4.
 * With 4, the first three bytes of each pixel are filtered and the fourth is
 * kept as it is. */
KS_API int32_t KS_filterChannels(unsigned char* bits, int32_t width, int32_t height,
                                 int32_t channels, float strength, float secondary, int32_t type);

/* As KS_filterChannels with a thread count: 0 means one per core, otherwise
 * 1 ... 256. The output does not depend on it. */
KS_API int32_t KS_filterEx(unsigned char* bits, int32_t width, int32_t height, int32_t channels,
                           float strength, float secondary, int32_t type, int32_t threads);

/* Estimates the standard deviation (0 to 255 scale) of white noise in a packed
 * picture of 3 or 4 bytes per pixel (the fourth byte is ignored): the median
 * absolute deviation of a Laplacian-type high-pass residual, taken over the
 * least textured blocks of the picture and corrected for that selection.
 * Writes the estimate to *sigma and returns KS_OK, or returns an error code and
 * leaves *sigma alone. Pictures smaller than 3 x 3 give 0. */
KS_API int32_t KS_estimateNoise(const unsigned char* bits, int32_t width, int32_t height,
                                int32_t channels, float* sigma);

/* A short English text for a return code; never null. */
KS_API const char* KS_errorString(int32_t code);

#ifdef __cplusplus
}
#endif

#endif /* KESTROVA_KESTROVA_H */
