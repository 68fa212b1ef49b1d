// Heap allocations counted by the bench binary's own global operator new. Counts are per
// thread, so benchmarks running on several threads do not share a contended counter.
// Only operator new is seen: malloc called directly (and TBB's scalable allocator) is not.
#pragma once

#include <cstdint>

#include <benchmark/benchmark.h>

namespace orvell_bench {

// Number of operator new calls made so far on the calling thread.
std::uint64_t thread_allocations() noexcept;

// Adds "allocs/op" to the state: the calling thread's operator new calls since `before`,
// averaged over the iterations (benchmark sums the counters of all threads first).
inline void report_allocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(thread_allocations() - before), benchmark::Counter::kAvgIterations);
}

}  // namespace orvell_bench
