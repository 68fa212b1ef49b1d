// The identifier text form: both directions, on a small identifier, the longest text
// (negative numbers, sixteen digits each) and zero.
#include <string>

#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "serialization/id_text.h"

namespace orvell_bench {
namespace {

using orvell::msg_svc::exchange::IDType;
namespace ser = orvell::msg_svc::serialization;

IDType sample(int which) {
  switch (which) {
    case 0: return IDType(0x1f, 0x2a);
    case 1: return IDType(-1, -0x7fffffffffffffffL - 1);
    default: return IDType(0, 0);
  }
}

void idToJSON(benchmark::State& state) {
  const IDType id = sample(static_cast<int>(state.range(0)));
  auto before = thread_allocations();
  for (auto _ : state) {
    std::string text = ser::toJSON(id);
    benchmark::DoNotOptimize(text);
  }
  report_allocations(state, before);
}

void idToID(benchmark::State& state) {
  const std::string text = ser::toJSON(sample(static_cast<int>(state.range(0))));
  auto before = thread_allocations();
  for (auto _ : state) {
    IDType id = ser::toID(text);
    benchmark::DoNotOptimize(id);
  }
  report_allocations(state, before);
}

// Arguments: 0 = "0x1f 0x2a", 1 = two 16-digit negatives, 2 = "0 0".
BENCHMARK(idToJSON)->Name("id/toJSON")->DenseRange(0, 2);
BENCHMARK(idToID)->Name("id/toID")->DenseRange(0, 2);

}  // namespace
}  // namespace orvell_bench
