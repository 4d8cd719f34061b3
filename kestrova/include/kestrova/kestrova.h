/**
 * @file kestrova.h
 * libkestrova: noise reduction for 8-bit colour pictures, C interface.
 *
 * This header is the library's reference: its limits, return codes, filter
 * types and version, and for every exported function each parameter, its
 * valid range, every code it can return and when, and its thread safety.
 * What the filters and the estimates compute, and the numbers that tune them,
 * are described in kestrova/doc/algorithms.md beside the library.
 *
 * @section layout Buffer layout (every entry point)
 * Packed rows, top row first, no padding between rows: row r starts at byte
 * r * width * channels. Pixels are blue, green, red (and, with 4 channels, a
 * fourth byte that is carried through unchanged). The filters rewrite the
 * buffer in place, but KS_filterRegion, which writes a rectangle of the
 * picture into a buffer of its own. On any failure the picture is left
 * exactly as it was.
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
 *   0 KS_TYPE_KNN            K nearest neighbours: an edge-preserving
 *                            weighted mean over a small disc (a bilateral
 *                            filter).
 *   1 KS_TYPE_NLM            Non-local means: a weighted mean over a search
 *                            window, weighted by the similarity of the
 *                            patches around the pixels.
 *   2 KS_TYPE_QUICK_NLM      Type 1 over a smaller window, faster.
 *   3 KS_TYPE_STAT_KNN       Type 0 working to the picture's own noise.
 *   4 KS_TYPE_STAT_NLM       Non-local Bayes, two passes of Wiener filters
 *                            over groups of similar patches, working to the
 *                            picture's own noise, channel by channel.
 *   5 KS_TYPE_STAT_QUICK_NLM Type 2 working to the picture's own noise.
 * The Stat types (3, 4, 5) estimate the picture's noise (KS_estimateStatNoise),
 * so that one setting suits pictures of any noise level and a clean picture is
 * left nearly untouched; they leave pictures smaller than 3 x 3 unchanged.
 * Types 1, 2, 4 and 5 keep isolated pixels that stand out of the noise (stars,
 * glints). Each output pixel depends on the input pixels near it (types 0 to
 * 3 and 5, the picture seen mirrored beyond its edges) and, for the Stat types,
 * on the whole picture through the noise estimate.
 *
 * @section strength Strength
 * strength sets the filtering degree: the viewer's Intensity levels Light,
 * Quite Light, Average, Quite Heavy and Heavy pass L + k KS_LEVEL_STEP,
 * k = 0 ... KS_LEVEL_HEAVY, with L the type's Light strength (KS_LIGHT_KNN for
 * types 0 and 3, KS_LIGHT_NLM for the others). Every heavier strength smooths
 * more. Types 0, 1 and 2 work to a fixed noise level for each strength; the
 * Stat types work to the picture's own noise level at Average
 * (L + KS_LEVEL_AVERAGE KS_LEVEL_STEP), a fixed factor more or less for each
 * level above or below it.
 *
 * @section secondary Secondary (detail preservation)
 * secondary, clamped to 0 ... 1, is the share of the original pixel that comes
 * back where the filter finds few similar neighbours (edges, fine texture):
 * 0 keeps the filtered picture as it is.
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
 * @name Strength levels
 * The strengths of the viewer's Intensity levels (see "Strength" above): the
 * calling convention the filters are tuned to, not a limit.
 * @{
 */
/** Strength between neighbouring Intensity levels of the viewer. */
#define KS_LEVEL_STEP 0.06f
/** Strength of the Light level for types 0 and 3. */
#define KS_LIGHT_KNN 0.08f
/** Strength of the Light level for types 1, 2, 4 and 5. */
#define KS_LIGHT_NLM 0.28f
/** Levels above Light of the Average level, where the Stat types work to the
 *  picture's own noise level. */
#define KS_LEVEL_AVERAGE 2
/** Levels above Light of the Heavy level, the heaviest of the viewer. */
#define KS_LEVEL_HEAVY 4
/** Strengths above this count as this. */
#define KS_MAX_STRENGTH 2.0f
/** @} */

/**
 * @name Noise by brightness
 * @{
 */
/** The ranges of brightness KS_estimateNoiseLevels and KS_estimateStatNoiseLevels
 *  read the noise in: their results hold 3 * KS_NOISE_LEVELS values. */
#define KS_NOISE_LEVELS 8
/** @} */

#ifdef __cplusplus
extern "C" {
#endif

/** Return codes. */
enum {
  /** Success. */
  KS_OK = 0,
  /** A pointer argument is null: bits (every function), sigma (KS_estimateNoise), noise
   *  (KS_readNoise) or out (KS_filterRegion). */
  KS_ERR_NULL_BUFFER = -1,
  /** width or height is below 1 (or a region's, KS_filterRegion). */
  KS_ERR_BAD_SIZE = -2,
  /** width * height is above KS_MAX_PIXELS, or width * height * channels bytes do not fit
   *  in the address space (ptrdiff_t). */
  KS_ERR_OVERFLOW = -3,
  /** type is outside KS_TYPE_KNN ... KS_TYPE_STAT_QUICK_NLM (0 ... 5). */
  KS_ERR_BAD_TYPE = -4,
  /** strength or secondary is not finite (NaN or infinite), the thread count of
   *  KS_filterEx is outside 0 ... KS_MAX_THREADS, or KS_filterRegion's rectangle, output
   *  buffer or noise readings do not fit the picture. */
  KS_ERR_BAD_PARAMETER = -5,
  /** Working memory could not be allocated; the buffer is untouched. */
  KS_ERR_NO_MEMORY = -6,
  /** channels is neither 3 nor 4. */
  KS_ERR_BAD_CHANNELS = -7,
  /** An unexpected failure inside the library (an exception other than running out of
   *  memory); the buffer is untouched. */
  KS_ERR_INTERNAL = -8,
  /** The progress callback of KS_filterProgress or KS_filterRegion asked to stop; the
   *  buffer may be partly filtered (see KS_filterProgress). */
  KS_ERR_STOPPED = -9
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
 * Memory: besides the picture, on a 4000 x 3000 picture with 2 threads the
 * call takes about 0.6 bytes a pixel for type 0, 2.0 for type 1, 1.4 for
 * type 2, 0.9 for type 3 and 1.6 for type 5 (1.4 and 2.2 where they also
 * filter the coarse scale); each further thread holds rows of its own,
 * another 0.1 a pixel for types 0 and 3 and 0.5 for types 1, 2 and 5 at that
 * width. Type 4 holds windows of rows of its working pictures, some hundreds
 * of rows high whatever the picture's height, at up to 44 bytes a pixel of
 * the window: about 5.5 bytes a pixel of a 4000 x 3000 picture with one
 * thread, 8.5 with 2, 12 with 3 and 15 with 4 or more. Where the Stat types
 * filter the coarse scale, they also hold the halved picture (3/4 of a byte
 * a pixel) while the picture is filtered. All of it is taken before the
 * first byte of bits is written.
 *
 * Thread safety: re-entrant. Calls on different buffers may run at once;
 * nothing else may read or write bits during the call.
 */
KS_API int32_t KS_filterEx(unsigned char* bits, int32_t width, int32_t height, int32_t channels,
                           float strength, float secondary, int32_t type, int32_t threads);

/**
 * The progress callback of KS_filterProgress.
 *
 * @param fraction the share of the call's work done, 0 ... 1: it never
 *   falls from one call to the next, and the last call of a call that is
 *   not stopped passes exactly 1.
 * @param user the pointer given to KS_filterProgress, passed through.
 * @return 0 to go on; any other value stops the filter (see
 *   KS_filterProgress).
 */
typedef int32_t (*KS_progress)(float fraction, void* user);

/**
 * KS_filterEx reporting its progress and able to be stopped: the same
 * parameters, the same output bytes, and callback(fraction, user) called
 * as the work goes on.
 *
 * The callback is called on the calling thread only, never on the
 * library's worker threads, and never after the call has returned: first
 * once before any work (with 0 or a little more), then, checked after each
 * row the calling thread filters (for type 4, each row of reference patches
 * it groups) and every 20 ms while it waits for the worker threads, each
 * time the work has moved on by half a percent or 50 ms have passed, and
 * last with exactly 1 once the picture is filtered (on 4000 x 3000 pixels,
 * 2 threads, about 175 to 190 calls for every type). The fraction counts
 * every pass of the work (for the Stat types also the halved picture's filter and the steps that
 * apply it), each weighted by its rough cost, so that it rises about evenly with time; the noise
 * estimates of the Stat types, bounded whatever the picture's size, come before the fraction starts
 * to rise. The callback must not call back into the library on the same buffer.
 *
 * Where the callback returns non-zero, no further row or task starts, the
 * library's worker threads are joined, and the call returns KS_ERR_STOPPED.
 * A stop at the first call, before any work, leaves the buffer as it was
 * given; a later one may leave it partly filtered (the rows written so far
 * filtered, or all of them where the stop is asked at the last call): a
 * caller that must go back keeps a copy of its own.
 *
 * @param callback the callback; null for none, which makes the call
 *   KS_filterEx(bits, width, height, channels, strength, secondary, type,
 *   threads).
 * @param user passed to every call of callback, not used otherwise.
 * The other parameters are those of KS_filterEx.
 *
 * @return the codes of KS_filterEx, in the same order of precedence, and
 *   KS_ERR_STOPPED (before KS_OK) where the callback asked to stop. On any
 *   other code but KS_OK the buffer is as it was.
 *
 * Memory: that of KS_filterEx.
 *
 * Thread safety: as KS_filterEx; the callback runs on the calling thread.
 */
KS_API int32_t KS_filterProgress(unsigned char* bits, int32_t width, int32_t height,
                                 int32_t channels, float strength, float secondary, int32_t type,
                                 int32_t threads, KS_progress callback, void* user);

/** The layout of KS_noise this header describes (KS_noise::version). */
enum { KS_NOISE_VERSION = 1 };

/**
 * What the Stat types (3, 4, 5) read on the whole picture before they
 * filter it, read once by KS_readNoise and handed to KS_filterRegion, so
 * that every region of the picture is filtered to the same noise as the
 * whole. A plain struct of 1024 bytes the caller holds: it may be copied as
 * it is, and holds no pointer. The fields after `coarse` are the library's
 * readings, for it alone: a caller reads the fields above them and changes
 * none.
 */
typedef struct KS_noise {
  /** KS_NOISE_VERSION of the library that read it. */
  int32_t version;
  /** The size of the picture it was read on. */
  int32_t width, height;
  /** 1 where read for a Stat type, 0 for the other types, which read
   *  nothing and take none. */
  int32_t stat;
  /** The Stat level, as KS_estimateStatNoise reads it (0 where stat is 0). */
  float level;
  /** 1 where the Stat types also filter the picture's coarse scale (see
   *  "The coarse scale" in kestrova/doc/algorithms.md): then the readings
   *  hold the halved picture's too. */
  int32_t coarse;
  /** Room kept for later versions; 0. */
  int32_t reserved[2];
  /** The noise readings of the picture and of its halved picture, among
   *  them the fit of photon noise that decides whether, and through which
   *  transform, the Stat types make the noise white as they filter. */
  float readings[248];
} KS_noise;

/**
 * Reads, once, what a type derives from the whole picture before it filters
 * it, for KS_filterRegion: for the Stat types the noise estimates of the
 * picture (those of KS_estimateStatNoise and KS_estimateStatNoiseLevels and
 * the noise's correlation) and, where they filter its coarse scale, those of
 * the picture halved; for the others nothing. What is read does not depend
 * on strength or secondary, nor on which Stat type it is read for.
 *
 * @param bits the whole picture (see "Buffer layout"), only read. Must not
 *   be null.
 * @param width, height, channels as for KS_filterEx.
 * @param type the filter type, 0 ... 5.
 * @param threads as for KS_filterEx: with more than one, a second thread
 *   reads the noise's correlation while the calling thread reads the rest,
 *   and the threads halve the picture where the coarse scale is read. The
 *   readings do not depend on it.
 * @param noise receives the readings; written only on KS_OK. Must not be
 *   null.
 *
 * @return in this order of precedence:
 *   - KS_ERR_NULL_BUFFER: noise is null, or bits is null;
 *   - KS_ERR_BAD_SIZE, KS_ERR_BAD_CHANNELS, KS_ERR_OVERFLOW, KS_ERR_BAD_TYPE:
 *     as for KS_filterEx;
 *   - KS_ERR_BAD_PARAMETER: threads outside 0 ... KS_MAX_THREADS;
 *   - KS_ERR_NO_MEMORY: working memory could not be allocated;
 *   - KS_ERR_INTERNAL: any other failure inside the library;
 *   - KS_OK: *noise holds the readings.
 *
 * Memory: the estimates' bounded samples and, where the coarse scale is
 * read, the halved picture (3/4 of a byte a pixel) while it is read.
 *
 * Thread safety: re-entrant. Any number of calls may read one buffer at
 * once; nothing may write bits or *noise during the call.
 */
KS_API int32_t KS_readNoise(const unsigned char* bits, int32_t width, int32_t height,
                            int32_t channels, int32_t type, int32_t threads, KS_noise* noise);

/**
 * Filters the rectangle of columns x ... x + region_width - 1 and rows
 * y ... y + region_height - 1 of a picture exactly as KS_filterEx filters
 * the whole picture there: the same bytes as that rectangle of KS_filterEx's
 * result, for every type, strength, secondary and channel count, and a cost
 * about that of filtering the rectangle and what the type reads around it
 * (see "How far a filter reads" in kestrova/doc/algorithms.md; type 4, whose
 * chain of skipped reference patches may run far along its bands, starts
 * again from farther out where it does, which costs more). The picture
 * is only read; the rectangle goes into a buffer of its own, so that a viewer
 * can filter the part it shows first and the rest after, from one original.
 *
 * @param bits the whole picture, unfiltered (see "Buffer layout"), only read.
 *   Must not be null.
 * @param width, height, channels as for KS_filterEx.
 * @param x, y, region_width, region_height the rectangle, inside the
 *   picture, at least 1 x 1 (the whole picture at most).
 * @param out receives the filtered rectangle: region_width * region_height *
 *   channels bytes, packed rows of the rectangle, top row first, no padding;
 *   with 4 channels the fourth byte of each pixel is the picture's. Must not
 *   be null nor share a byte with bits.
 * @param strength, secondary, type, threads as for KS_filterEx.
 * @param noise for the Stat types, KS_readNoise's readings of this picture
 *   (read once for all its regions); null to read them here from bits, the
 *   whole picture, as KS_readNoise does (each call then costs that reading).
 *   The other types take no readings: null, or any readings of a picture of
 *   this size.
 * @param callback, user as for KS_filterProgress (null for no callback): the
 *   fraction counts the rectangle's work, and readings read here come before
 *   it starts to rise.
 *
 * @return in this order of precedence:
 *   - KS_ERR_NULL_BUFFER: bits or out is null;
 *   - KS_ERR_BAD_SIZE: region_width or region_height below 1, or width or
 *     height below 1;
 *   - KS_ERR_BAD_CHANNELS, KS_ERR_OVERFLOW, KS_ERR_BAD_TYPE: as for
 *     KS_filterEx;
 *   - KS_ERR_BAD_PARAMETER: strength or secondary not finite, threads
 *     outside 0 ... KS_MAX_THREADS, the rectangle not inside the picture,
 *     out sharing a byte with bits, or noise (where given) of another
 *     version, read on a picture of another size, or, for a Stat type, read
 *     for a type that is not one;
 *   - KS_ERR_NO_MEMORY: working memory could not be allocated;
 *   - KS_ERR_INTERNAL: any other failure inside the library;
 *   - KS_ERR_STOPPED: the callback asked to stop;
 *   - KS_OK: out holds the filtered rectangle (the picture's own bytes where
 *     the strength, or for the Stat types the noise, gives nothing to
 *     remove).
 *   With any of the codes down to KS_ERR_BAD_PARAMETER nothing is written;
 *   with the later ones but KS_OK, out holds no useful bytes.
 *
 * Memory: besides out, that of KS_filterEx for a picture the size of the
 * rectangle and what the type reads around it (for type 4, some hundred
 * columns on either side and up to about 100 rows above and below; more
 * columns, up to the picture's width, where the chain of skipped patches
 * runs long), and where the
 * Stat types filter the coarse scale the filtered rectangle and the halved
 * pictures around it, a few bytes a pixel of the rectangle. With noise null,
 * also that of KS_readNoise.
 *
 * Thread safety: re-entrant. Any number of calls may read one picture at
 * once, each into its own out; nothing may write bits or out during the
 * call. The callback runs on the calling thread.
 */
KS_API int32_t KS_filterRegion(const unsigned char* bits, int32_t width, int32_t height,
                               int32_t channels, int32_t x, int32_t y, int32_t region_width,
                               int32_t region_height, unsigned char* out, float strength,
                               float secondary, int32_t type, const KS_noise* noise,
                               int32_t threads, KS_progress callback, void* user);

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
 * packed picture, as its finest scale shows it: the median residual of a
 * 3 x 3 Laplacian-type mask over blocks of the picture, of the quietest
 * blocks (see "The fine-scale noise estimate" in kestrova/doc/algorithms.md).
 * Blocks with clipped samples (0 or 255) are left out while enough others
 * remain. The work is bounded whatever the picture's size, and runs on the
 * calling thread.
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
 * scale, sees only the white part). For each of KS_NOISE_LEVELS equal ranges
 * of brightness (the mean of the three channels: 0 to 31, 32 to 63 ... for 8
 * ranges), the noise standard deviation (0 to 255 scale) of blue, green and
 * red, in levels[3 * range + channel]. A range with too few blocks to measure
 * takes the nearest measured range's levels; all are 0 for pictures narrower
 * than 4 or lower than 2 pixels and where every channel is clipped
 * everywhere. The noise is read on the flattest halves of small blocks (see
 * "The noise by brightness" in kestrova/doc/algorithms.md); texture that no
 * block of a range is free of is read as noise. The sample read is bounded
 * whatever the picture's size.
 *
 * @param levels receives 3 * KS_NOISE_LEVELS values. Must not be null; left
 *   alone on failure.
 * The other parameters, the return codes and the thread safety are those of
 * KS_estimateNoise, levels in place of sigma.
 */
KS_API int32_t KS_estimateNoiseLevels(const unsigned char* bits, int32_t width, int32_t height,
                                      int32_t channels, float* levels);

/**
 * The noise level the Stat types (3, 4, 5) read; at Average they work to it
 * (a little above it where the noise's level spreads widely with
 * brightness; on photon noise, which they make white as they filter it, to
 * the level it has once white, see KS_estimateStatNoiseLevels). It is
 * KS_estimateNoise, which sees the finest scale, times how much more the
 * noise holds at coarser scales, as the correlation of its opponent channels
 * between neighbouring pixels and the variance of the flattest areas tell. The same as
 * KS_estimateNoise for white noise; the full level for noise correlated over
 * neighbouring pixels (blurred, demosaiced or compressed), of which
 * KS_estimateNoise sees only a part. On a picture compressed as JPEG after
 * the noise was added, at least the level its block DCT's steps and
 * coefficients give for the noise left where the picture has texture (see
 * "The Stat types' noise" in kestrova/doc/algorithms.md); the sample read is
 * bounded whatever the picture's size.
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
 * range's variance factor (see "The Stat types' noise" in
 * kestrova/doc/algorithms.md). White noise of sigma
 * reads sigma everywhere; noise on luminance alone reads sqrt 3 sigma on
 * luminance and nearly 0 on the others. Photon noise (a raw sensor's,
 * Poisson-Gaussian, its variance a v + b rising steeply with the value v from a
 * small floor b), which the Stat types make white as they filter it, reads
 * the square root of the channel's share of the fitted a v + b at the centre v
 * of each range.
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
