// IDProvider::getStreamID on the hot path (the calling thread already has its number),
// from 1 to 8 threads sharing one provider, beside a thread_local lookup as the limit.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "threadutil/id_provider.h"

namespace orvell_bench {
namespace {

using orvell::msg_svc::serialization::IDProvider;

IDProvider& sharedProvider() {
  static IDProvider provider;
  return provider;
}

void getStreamID(benchmark::State& state) {
  IDProvider& provider = sharedProvider();
  benchmark::DoNotOptimize(provider.getStreamID());  // this thread's number exists now
  auto before = thread_allocations();
  for (auto _ : state) {
    unsigned int id = provider.getStreamID();
    benchmark::DoNotOptimize(id);
  }
  report_allocations(state, before);
  state.SetItemsProcessed(state.iterations());
}

// What a per-thread number costs at best: a thread_local read behind its "known" check.
// The counter sits behind an opaque call so the compiler cannot fold the first-use path.
unsigned int nextNumber() {
  static unsigned int next = 1001;
  return __atomic_fetch_add(&next, 1, __ATOMIC_SEQ_CST);
}
__attribute__((noinline)) unsigned int threadLocalID() {
  thread_local unsigned int id = 0;
  if (id == 0) id = nextNumber();
  return id;
}

void threadLocalLookup(benchmark::State& state) {
  benchmark::DoNotOptimize(threadLocalID());
  auto before = thread_allocations();
  for (auto _ : state) {
    unsigned int id = threadLocalID();
    benchmark::DoNotOptimize(id);
  }
  report_allocations(state, before);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(getStreamID)->Name("idprovider/getStreamID")->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(threadLocalLookup)->Name("idprovider/thread_local")->ThreadRange(1, 8)->UseRealTime();

}  // namespace
}  // namespace orvell_bench
