// How the three filter settings become the filter library's arguments.
#ifndef DOCUMENT_FILTER_CALL_H
#define DOCUMENT_FILTER_CALL_H

#include <atomic>
#include <functional>

// Intensity levels of the Intensity menu. The filter types are the library's
// KS_TYPE_ codes.
inline constexpr float kIntensityNone = -100.0f;
inline constexpr float kIntensityLight = -4.0f;
inline constexpr float kIntensityQuiteLight = -2.0f;
inline constexpr float kIntensityAverage = 0.0f;
inline constexpr float kIntensityQuiteHeavy = 2.0f;
inline constexpr float kIntensityHeavy = 4.0f;
// At or below this level no filter runs.
inline constexpr float kNoFilterThreshold = -10.0f;
// Secondary levels of the Secondary menu.
inline constexpr float kSecondaryLow = -4.0f;
inline constexpr float kSecondaryMedium = 0.0f;
inline constexpr float kSecondaryHigh = 4.0f;

struct FilterArguments {
  float strength;
  float secondary;
};

// True when a filter call is made for this intensity level.
bool FilterRuns(float intensity);

// strength = intensity x 0.03 + 0.2 (types 0, 3) or + 0.4 (types 1, 2, 4, 5);
// secondary = secondary level x 0.025 + 0.2; all in 32-bit float arithmetic.
FilterArguments MapFilterSettings(float intensity, float secondary, int filterType);

// Calls the filter library on a packed buffer of 3 or 4 bytes per pixel.
// Returns the library's result code (0 on success).
int CallFilter(unsigned char* bits, int width, int height, int channels,
               const FilterArguments& args, int filterType);

// Filters the rectangle (x, y, regionWidth x regionHeight) of a whole packed
// picture exactly as CallFilter on the whole picture would give it there,
// into `out` (packed rows of regionWidth pixels), leaving `bits` as it is:
// the library's KS_filterRegion, with the progress, stop and threads of the
// calling thread's CFilterCallScope. An entry put in place of the library
// filters a copy of the rectangle on its own instead. Returns the library's
// result code.
int CallFilterRegion(const unsigned char* bits, int width, int height, int channels, int x, int y,
                     int regionWidth, int regionHeight, unsigned char* out,
                     const FilterArguments& args, int filterType);

// The noise level the Stat types read on a packed buffer of 3 or 4 bytes
// per pixel (the library's KS_estimateStatNoise); its result code.
int EstimateStatNoise(const unsigned char* bits, int width, int height, int channels, float* sigma);

// While it lives, CallFilter on the thread that made it runs the library on
// `threads` threads (0: one per usable processor) and hands its progress to
// `progress` (fraction done, 0 ... 1, and the picture's pixels), on that
// thread; the bytes do not depend on either. Null reports nothing. Once
// `*stop` (null: never) turns true, the call stops early with the library's
// KS_ERR_STOPPED; `stop` may be set from any thread.
using FilterProgress = std::function<void(double fraction, long long pixels)>;
class CFilterCallScope {
 public:
  CFilterCallScope(int threads, const FilterProgress* progress,
                   const std::atomic<bool>* stop = nullptr);
  ~CFilterCallScope();
  CFilterCallScope(const CFilterCallScope&) = delete;
  CFilterCallScope& operator=(const CFilterCallScope&) = delete;

 private:
  int m_previousThreads;
  const FilterProgress* m_pPreviousProgress;
  const std::atomic<bool>* m_pPreviousStop;
};

// What an entry put in place of the library (SetFilterEntry) calls where the
// library would call its progress callback: hands `fraction` of the
// picture's `pixels` to the calling thread's CFilterCallScope; true when that
// scope asks the call to stop.
bool ReportFilterProgress(double fraction, long long pixels);

// True for the library's result when its working memory could not be had.
bool FilterRanOutOfMemory(int result);
// True for the library's result when a CFilterCallScope's stop ended the call.
bool FilterWasStopped(int result);

// What CallFilter calls in place of the library (tests: the library's
// failures on pictures too large for the memory left, without taking that
// memory). Null puts the library back. Returns the entry replaced.
using FilterEntry = std::function<int(unsigned char* bits, int width, int height, int channels,
                                      const FilterArguments& args, int filterType)>;
FilterEntry SetFilterEntry(FilterEntry entry);

#endif  // DOCUMENT_FILTER_CALL_H
