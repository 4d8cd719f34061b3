// A filter pass on a thread of its own. It filters a copy of the source
// picture that it owns, so that the document, and the picture shown, stay as
// they were until the window's thread takes the result; it can be stopped at
// any moment. A run is a sequence of steps, each handing its result over as it
// ends: a step that filters part of the picture (what is on screen) can come
// before the one that filters the whole.
#ifndef DOCUMENT_FILTER_RUN_H
#define DOCUMENT_FILTER_RUN_H

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "document/filter_call.h"
#include "document/pixel_buffer.h"

// The three settings a filter command runs with.
struct FilterSettings {
  float intensity = kIntensityAverage;
  float secondary = kSecondaryMedium;
  int filterType = 0;
  friend bool operator==(const FilterSettings&, const FilterSettings&) = default;
};

// What a run filters: its own copy of the source picture, rows packed, in a
// buffer of the padded size (the working image's).
struct FilterPicture {
  PixelBuffer bits;
  int width = 0;
  int height = 0;
  int channels = 0;
};

// A rectangle of the picture, in pixels.
struct FilterRegion {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// What a step hands over: `region` filtered (packed rows of region.width
// pixels in `bits`), or why not.
struct FilterStepResult {
  int result = 0;  // the library's code: 0 filtered
  bool out_of_memory = false;
  FilterRegion region;
  PixelBuffer bits;
  // The whole picture, in a buffer the document can take as its working
  // image: the run's result.
  bool whole = false;
};

// One step of a run: reads `picture` (the last step may take its buffer) and
// filters with `settings`, calling the library through CallFilter so that
// the run's progress and stop reach it.
struct FilterStep {
  // Its share of the run's time, for the progress shown.
  double weight = 1;
  // Shows a part of the result early: its failure does not end the run.
  bool early = false;
  std::function<FilterStepResult(FilterPicture& picture, const FilterSettings& settings)> run;
};

// The step that filters the whole picture in the run's own copy, which it
// hands over: the last step of every run.
FilterStep WholePictureStep();

// The step that filters `region` of the run's picture first, exactly as the
// whole picture's step will give it there, and hands over its own buffer of
// the rectangle, leaving the picture as it is for the steps after it.
// Its share of the run's time follows the rectangle's share of the
// width x height picture.
FilterStep RegionStep(FilterRegion region, int width, int height);

class CFilterRun {
 public:
  // Starts the steps on a thread of their own, with `threads` library
  // threads (0: one per usable processor). `notify` is called on that thread
  // each time a step has ended (the last one, or one that failed, ends the
  // run); whoever owns the run then takes its results on its own thread.
  CFilterRun(FilterPicture picture, FilterSettings settings, std::vector<FilterStep> steps,
             std::function<void()> notify, int threads = 0);
  // Stops the run.
  ~CFilterRun();
  CFilterRun(const CFilterRun&) = delete;
  CFilterRun& operator=(const CFilterRun&) = delete;

  // Asks the steps to stop and waits for the thread to end (the library
  // stops within a row or so); what they gave and was not taken is dropped,
  // and `notify` is not called again.
  void Stop();
  const FilterSettings& Settings() const { return m_settings; }
  // How much of the run is done, 0 ... 1.
  double Fraction() const;
  // The results of the steps that ended since the last call, in order.
  std::vector<FilterStepResult> TakeResults();
  // True once the last step has ended or one has failed: no more results
  // come.
  bool Ended() const;

 private:
  void Run(int threads);
  void Publish(FilterStepResult result, bool last);

  FilterPicture m_picture;  // the run's thread's alone while it runs
  const FilterSettings m_settings;
  const std::vector<FilterStep> m_steps;
  const std::function<void()> m_notify;
  double m_dTotalWeight = 0;
  std::atomic<double> m_fraction{0};
  std::atomic<bool> m_bStop{false};
  mutable std::mutex m_mutex;
  std::vector<FilterStepResult> m_results;
  bool m_bEnded = false;
  std::thread m_thread;
};

#endif  // DOCUMENT_FILTER_RUN_H
