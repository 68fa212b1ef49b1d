// The identifier text form: both directions, on a small identifier, the longest text
// (negative numbers, sixteen digits each) and zero; toID beside its floor, a bare
// std::from_chars of the two numbers of the same text.
#include <charconv>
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

// The least any reader of the text does: the two numbers through std::from_chars, past
// their "0x" and the one space the writer puts between them, with no other checks. Not
// inlined, as toID, a function of the shared library, is not either.
[[gnu::noinline]] IDType fromCharsFloor(const std::string& text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  auto number = [&p, end] {
    if (end - p >= 2 && p[0] == '0' && p[1] == 'x') p += 2;
    unsigned long bits = 0;
    p = std::from_chars(p, end, bits, 16).ptr;
    return static_cast<long>(bits);
  };
  const long first = number();
  if (p != end) ++p;
  const long second = number();
  return IDType(first, second);
}

void idFloor(benchmark::State& state) {
  const std::string text = ser::toJSON(sample(static_cast<int>(state.range(0))));
  if (!(fromCharsFloor(text) == ser::toID(text))) {
    state.SkipWithError("the floor reads another identifier than toID");
    return;
  }
  auto before = thread_allocations();
  for (auto _ : state) {
    IDType id = fromCharsFloor(text);
    benchmark::DoNotOptimize(id);
  }
  report_allocations(state, before);
}

// Arguments: 0 = "0x1f 0x2a", 1 = two 16-digit negatives, 2 = "0 0".
BENCHMARK(idToJSON)->Name("id/toJSON")->DenseRange(0, 2);
BENCHMARK(idToID)->Name("id/toID")->DenseRange(0, 2);
BENCHMARK(idFloor)->Name("id/from_chars")->DenseRange(0, 2);

}  // namespace
}  // namespace orvell_bench
