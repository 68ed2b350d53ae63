// What a transfer report costs the session's thread, and how often it reaches the main queue.

#include <Foundation/Foundation.h>
#include <benchmark/benchmark.h>
#include <dispatch/dispatch.h>

#include <cstdint>

#include "CountingAllocator.h"
#include "feedback/ActiveProgressView.h"
#include "sync/ProgressDelegate.h"

namespace {

// Repeats a report of 0.505 against a last reported 0.5, a step of 0.005. Both counters are totals
// over the whole run, not per report.
void DroppedReport(benchmark::State& state) {
  const auto uploader = ProgressDelegate::initWithCurrentVC(nullptr);
  lastReportedProgress.store(0.5F);
  float report = 0.505F;
  // Taken after the delegate is built, so that its own allocations stay out of the count.
  const std::uint64_t allocationsBefore = allocationCount();
  const std::uint64_t postsBefore = dispatch_main_queue_posted_total();
  for (auto _ : state) {
    // Keeps the compiler from treating the value as a known constant.
    benchmark::DoNotOptimize(report);
    uploader->updateProgressBarWithProgress(report);
  }
  state.counters["allocations"] = static_cast<double>(allocationCount() - allocationsBefore);
  state.counters["main_queue_posts"] =
      static_cast<double>(dispatch_main_queue_posted_total() - postsBefore);
}
BENCHMARK(DroppedReport);

// One million reports of a transfer that rises steadily from 0 to 1, as the session makes them.
void SteadyTransfer(benchmark::State& state) {
  constexpr std::int64_t kReports = 1'000'000;
  const auto uploader = ProgressDelegate::initWithCurrentVC(nullptr);
  setActiveProgressView(UIProgressView::initWithProgressViewStyle(UIProgressViewStyleDefault));
  std::uint64_t posts = 0;
  for (auto _ : state) {
    // Without this reset, a later pass would start from where the previous transfer ended.
    lastReportedProgress.store(0.0F);
    const std::uint64_t before = dispatch_main_queue_posted_total();
    for (std::int64_t sent = 1; sent <= kReports; ++sent) {
      uploader->URLSession_task(nullptr, nullptr, 1, sent, kReports);
    }
    // Each pass overwrites the figure, so the counter shows one transfer's posts. The drain then
    // keeps queued blocks from piling up across passes.
    posts = dispatch_main_queue_posted_total() - before;
    dispatch_main_queue_drain();
  }
  setActiveProgressView(nullptr);
  state.counters["main_queue_posts"] = static_cast<double>(posts);
  // The rate is reports times iterations over elapsed time, then inverted: a pass of 20 ms would
  // give 20 ns per report.
  state.counters["seconds_per_report"] = benchmark::Counter(
      kReports, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(SteadyTransfer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
