#include "threadutil/id_provider.h"

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using orvell::msg_svc::serialization::IDProvider;

TEST(IDProvider, FirstThreadGets1001AndKeepsIt) {
  IDProvider provider;
  EXPECT_EQ(provider.getStreamID(), 1001u);
  EXPECT_EQ(provider.getStreamID(), 1001u);
  unsigned int other = 0;
  std::thread([&] { other = provider.getStreamID(); }).join();
  EXPECT_EQ(other, 1002u);
  EXPECT_EQ(provider.getStreamID(), 1001u);
}

TEST(IDProvider, ConcurrentFirstCallsGetDistinctContiguousIdsAndKeepThem) {
  constexpr unsigned int threads = 32;
  IDProvider provider;
  std::vector<unsigned int> first(threads), second(threads);
  std::latch start(threads);
  std::latch called(threads);
  std::latch release(1);
  std::vector<std::thread> workers;
  for (unsigned int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      start.arrive_and_wait();
      first[i] = provider.getStreamID();
      second[i] = provider.getStreamID();
      called.count_down();
      // Stay alive: an ended thread's identifier may be reused by a new thread, which
      // would then inherit its stream identifier.
      release.wait();
    });
  }
  called.wait();
  // The counter advanced once per thread: the next new thread gets the next number.
  const unsigned int next = provider.getStreamID();
  release.count_down();
  for (auto& w : workers) w.join();

  EXPECT_EQ(first, second);
  std::vector<unsigned int> sorted = first;
  std::sort(sorted.begin(), sorted.end());
  for (unsigned int i = 0; i < threads; ++i) {
    EXPECT_EQ(sorted[i], 1001u + i);
  }
  EXPECT_EQ(next, 1001u + threads);
}

TEST(IDProvider, ProvidersNumberThreadsIndependently) {
  IDProvider a;
  IDProvider b;
  EXPECT_EQ(a.getStreamID(), 1001u);
  EXPECT_EQ(b.getStreamID(), 1001u);
}

}  // namespace
