/*
 * Runs picture filters on a worker thread and passes the results back to the run's owner. The
 * factory functions build steps as closures; the constructor adds up their weights and starts Run,
 * which executes them in order on the run's picture. Publish queues a result under the mutex and
 * then notifies, and the owner collects with TakeResults. Progress and the stop request cross
 * threads as atomics, while the results and the ended flag share the mutex.
 */
#include "document/filter_run.h"

#include <algorithm>
#include <new>
#include <utility>

#include "kestrova/kestrova.h"

FilterStep WholePictureStep() {
  FilterStep step;
  step.run = [](FilterPicture& picture, const FilterSettings& settings) {
    FilterStepResult out;
    out.whole = true;
    out.region = {0, 0, picture.width, picture.height};
    // Filters in place and leaves the run's picture without pixels, so no step that reads them can
    // follow.
    out.bits = std::move(picture.bits);
    out.result =
        CallFilter(out.bits.get(), picture.width, picture.height, picture.channels,
                   MapFilterSettings(settings.intensity, settings.secondary, settings.filterType),
                   settings.filterType);
    out.out_of_memory = FilterRanOutOfMemory(out.result);
    return out;
  };
  return step;
}

FilterStep RegionStep(FilterRegion region, int width, int height) {
  // A rectangle's filter reads some way around it: its time against its
  // share of the whole picture's.
  constexpr double kRegionCost = 1.5;
  FilterStep step;
  // The casts and the floor of 1 avoid integer overflow and division by zero. A 100 x 100 region
  // of a 400 x 300 picture weighs 10000 / 120000 * 1.5 = 0.125; beside a whole-picture step of
  // weight 1 it takes 0.125 / 1.125, about 11% of the progress.
  step.weight = static_cast<double>(region.width) * region.height /
                (static_cast<double>(std::max(width, 1)) * std::max(height, 1)) * kRegionCost;
  step.early = true;
  step.run = [region](FilterPicture& picture, const FilterSettings& settings) {
    FilterStepResult out;
    out.region = region;
    out.bits = AllocatePixels(static_cast<std::size_t>(region.width) * region.height *
                              static_cast<std::size_t>(picture.channels));
    if (out.bits == nullptr) {
      out.result = KS_ERR_NO_MEMORY;
      out.out_of_memory = true;
      return out;
    }
    out.result = CallFilterRegion(
        picture.bits.get(), picture.width, picture.height, picture.channels, region.x, region.y,
        region.width, region.height, out.bits.get(),
        MapFilterSettings(settings.intensity, settings.secondary, settings.filterType),
        settings.filterType);
    out.out_of_memory = FilterRanOutOfMemory(out.result);
    return out;
  };
  return step;
}

CFilterRun::CFilterRun(FilterPicture picture, FilterSettings settings,
                       std::vector<FilterStep> steps, std::function<void()> notify, int threads)
    : m_picture(std::move(picture)),
      m_settings(settings),
      m_steps(std::move(steps)),
      m_notify(std::move(notify)) {
  for (const FilterStep& step : m_steps)
    m_dTotalWeight += step.weight;
  // Started last, since Run reads the total weight and the other members without a lock.
  m_thread = std::thread([this, threads] { Run(threads); });
}

CFilterRun::~CFilterRun() {
  Stop();
}

void CFilterRun::Stop() {
  m_bStop.store(true);
  // Joining before the clear matters: a step that passed its stop check may still publish, and
  // that result has to be dropped too.
  if (m_thread.joinable())
    m_thread.join();
  std::lock_guard lock(m_mutex);
  m_results.clear();
  m_bEnded = true;
}

double CFilterRun::Fraction() const {
  return m_fraction.load(std::memory_order_relaxed);
}

std::vector<FilterStepResult> CFilterRun::TakeResults() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_results, {});
}

bool CFilterRun::Ended() const {
  std::lock_guard lock(m_mutex);
  return m_bEnded;
}

void CFilterRun::Run(int threads) {
  double done = 0;
  for (std::size_t i = 0; i < m_steps.size(); ++i) {
    const FilterStep& step = m_steps[i];
    const double share = m_dTotalWeight > 0 ? step.weight / m_dTotalWeight : 0;
    const FilterProgress progress = [&](double fraction, long long) {
      m_fraction.store(std::clamp(done + share * fraction, 0.0, 1.0), std::memory_order_relaxed);
    };
    FilterStepResult result;
    {
      const CFilterCallScope scope(threads, &progress, &m_bStop);
      try {
        result = step.run(m_picture, m_settings);
      } catch (const std::bad_alloc&) {
        // Starts from a fresh result, so a step that threw hands over no pixels.
        result = FilterStepResult{};
        result.result = -1;
        result.out_of_memory = true;
      } catch (...) {
        result = FilterStepResult{};
        result.result = -1;
      }
    }
    if (m_bStop.load())
      return;  // nobody waits for what a stopped run gave
    done += share;
    m_fraction.store(std::min(done, 1.0), std::memory_order_relaxed);
    const bool last = i + 1 == m_steps.size();
    const bool failed = result.result != 0;
    // A step that only shows a part early is let go where it fails: the
    // whole picture's step still runs and says what went wrong, if anything.
    if (failed && step.early && !last)
      continue;
    // An early step that fails in last place is published as well, so the owner still learns that
    // the run ended.
    Publish(std::move(result), failed || last);
    if (failed)
      return;
  }
}

void CFilterRun::Publish(FilterStepResult result, bool last) {
  {
    std::lock_guard lock(m_mutex);
    m_results.push_back(std::move(result));
    if (last) {
      m_bEnded = true;
      m_fraction.store(1.0, std::memory_order_relaxed);
    }
  }
  // Called with the mutex released, so the callback may itself call TakeResults or Ended without
  // deadlock.
  if (m_notify)
    m_notify();
}
