/*
 * Checks a TBB-backed map against the ConcurrentMap interface. A table first runs single
 * operations, each on a fresh map with the same two entries, and compares the result text, the
 * contents afterwards and the size. Separate tests then cover what a table row cannot: empty or
 * throwing callbacks, which must leave neither a lock nor a half-made entry behind, and threads
 * that race on one key or mix per-key calls with whole-map calls.
 */
#include "threadutil/concurrent_tbb_hash_map.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using orvell::msg_svc::threadutil::ConcurrentMap;
using orvell::msg_svc::threadutil::ConcurrentTBBHashMap;
using Interface = ConcurrentMap<int, unsigned int>;
using Map = ConcurrentTBBHashMap<Interface>;
using Contents = std::map<int, unsigned int>;

// Copies into an ordered map so that comparisons do not depend on hash order. emplace would
// silently drop a repeated key, which is why the table test compares size() as well.
Contents contentsOf(Map& map) {
  Contents out;
  map.forEachCopy([&out](const Interface::entry_type& e) { out.emplace(e.first, e.second); });
  return out;
}

std::string show(const std::optional<unsigned int>& value) { return value ? std::to_string(*value) : "none"; }

// Results are kept as text so that operations with different return types fit in one table.
struct OperationCase {
  const char* name;
  // Runs one operation on a map holding {1: 10, 2: 20}; returns its result as text.
  std::function<std::string(Map&)> run;
  std::string result;
  Contents after;
};
// Named by its case: GoogleTest would otherwise print the raw bytes, padding included,
// which memcheck reports as reads of uninitialised memory.
void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }

class MapOperationTest : public ::testing::TestWithParam<OperationCase> {};

TEST_P(MapOperationTest, ResultAndContents) {
  const OperationCase& c = GetParam();
  Map map;
  // The seed entries are fatal checks, because each expected value in the table assumes {1: 10, 2:
  // 20}.
  ASSERT_TRUE(map.insert({1, 10}));
  ASSERT_TRUE(map.insert({2, 20}));
  EXPECT_EQ(c.run(map), c.result);
  EXPECT_EQ(contentsOf(map), c.after);
  EXPECT_EQ(map.size(), c.after.size());
}

// A global, because countingGenerator is passed as a plain function pointer and cannot capture.
// Rows that use it set it to 0 first, so they do not depend on the order of the cases.
int generatorCalls = 0;
unsigned int countingGenerator() {
  ++generatorCalls;
  return 55;
}

const OperationCase operationCases[] = {
    {"InsertNew",
     [](Map& m) {
       // The bool converts to an integer, so success reads "1" and a refused insert reads "0".
       return std::to_string(m.insert({3, 30}));
     },
     "1",
     {{1, 10}, {2, 20}, {3, 30}}},
    {"InsertExistingKeepsValue",
     [](Map& m) {
       return std::to_string(m.insert({1, 99}));
     },
     "0",
     {{1, 10}, {2, 20}}},
    {"FindHit", [](Map& m) { return show(m.find(2)); }, "20", {{1, 10}, {2, 20}}},
    {"FindMiss", [](Map& m) { return show(m.find(7)); }, "none", {{1, 10}, {2, 20}}},
    {"EraseHit", [](Map& m) { return show(m.erase(1)); }, "10", {{2, 20}}},
    {"EraseMiss", [](Map& m) { return show(m.erase(7)); }, "none", {{1, 10}, {2, 20}}},
    {"FindOrInsertHitSkipsGenerator",
     [](Map& m) {
       generatorCalls = 0;
       // Stored in its own statement so that the call is finished before the counter is read.
       // Within one string expression the order of the two would not be fixed.
       const unsigned int v = m.findOrInsert(1, &countingGenerator);
       return std::to_string(v) + "/" + std::to_string(generatorCalls);
     },
     "10/0",
     {{1, 10}, {2, 20}}},
    {"FindOrInsertMissStoresGenerated",
     [](Map& m) {
       generatorCalls = 0;
       // Key 5 is absent, so the generator runs once and its 55 is both returned and stored,
       // giving "55/1".
       const unsigned int v = m.findOrInsert(5, &countingGenerator);
       return std::to_string(v) + "/" + std::to_string(generatorCalls);
     },
     "55/1",
     {{1, 10}, {2, 20}, {5, 55}}},
    {"FindOrInsertEmptyGeneratorOnHit",
     [](Map& m) { return std::to_string(m.findOrInsert(2, Interface::Generator())); },
     "20",
     {{1, 10}, {2, 20}}},
    {"ForEachModifiesStoredEntries",
     [](Map& m) {
       // The visitor gets a reference to the stored entry, so 10 becomes 11 and 20 becomes 21 in
       // the map itself. There is no return value to show, hence the empty text.
       m.forEach([](Interface::value_type& e) { e.second += 1; });
       return std::string();
     },
     "",
     {{1, 11}, {2, 21}}},
    {"Clear",
     [](Map& m) {
       m.clear();
       return std::to_string(m.size());
     },
     "0",
     {}},
    {"Size", [](Map& m) { return std::to_string(m.size()); }, "2", {{1, 10}, {2, 20}}},
};

// GoogleTest needs these names to be unique and made of letters and digits, so each row's name
// must keep to that.
INSTANTIATE_TEST_SUITE_P(Operations, MapOperationTest, ::testing::ValuesIn(operationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConcurrentTBBHashMap, EmptyMapHasSizeZeroAndEmptyVisitorsDoNothing) {
  Map map;
  EXPECT_EQ(map.size(), 0u);
  // With no entries the visitor is never called, so an empty one does not throw.
  EXPECT_NO_THROW(map.forEach(Interface::Visitor()));
  EXPECT_NO_THROW(map.forEachCopy(Interface::CopyVisitor()));
}

TEST(ConcurrentTBBHashMap, EmptyVisitorThrowsOnFirstEntryAndReleasesTheLock) {
  Map map;
  // One entry is enough to make both visits call their empty function object, which throws
  // boost::bad_function_call.
  map.insert({1, 10});
  EXPECT_THROW(map.forEach(Interface::Visitor()), boost::bad_function_call);
  EXPECT_THROW(map.forEachCopy(Interface::CopyVisitor()), boost::bad_function_call);
  // A lock left held by the failed visit would block this exclusive operation.
  EXPECT_EQ(map.size(), 1u);
}

TEST(ConcurrentTBBHashMap, FailedGeneratorLeavesNoPlaceholderAndPropagates) {
  Map map;
  // The key is missing, so the empty generator does get called. On a hit it would not be, as the
  // FindOrInsertEmptyGeneratorOnHit row shows.
  EXPECT_THROW(map.findOrInsert(4, Interface::Generator()), boost::bad_function_call);
  EXPECT_FALSE(map.find(4).has_value());
  // Second kind of failure: the generator runs and throws. Its own exception must reach the
  // caller, and the key must be absent again afterwards.
  EXPECT_THROW(map.findOrInsert(4, []() -> unsigned int { throw std::runtime_error("gen"); }), std::runtime_error);
  EXPECT_FALSE(map.find(4).has_value());
  EXPECT_EQ(map.size(), 0u);
  // The entry lock was released: the key can still be generated later.
  EXPECT_EQ(map.findOrInsert(4, [] { return 44u; }), 44u);
}

TEST(ConcurrentTBBHashMap, ConcurrentFindOrInsertOfOneKeyGeneratesOnce) {
  constexpr int threads = 16;
  Map map;
  std::atomic<int> calls{0};
  std::vector<unsigned int> seen(threads, 0);
  // Holds the workers until all 16 have arrived, so that they reach the missing key at nearly the
  // same time.
  std::latch start(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each worker writes its own element of a vector that is never resized, so seen needs no
      // lock.
      seen[i] = map.findOrInsert(9, [&] {
        calls.fetch_add(1);
        std::this_thread::yield();  // widen the window in which others hit the entry lock
        return 900u;
      });
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(calls.load(), 1);
  for (unsigned int v : seen) EXPECT_EQ(v, 900u);  // never the placeholder 0
}

TEST(ConcurrentTBBHashMap, WholeMapOperationsRunBesidePerKeyWriters) {
  Map map;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Key ranges never overlap. Thread 1, for example, inserts 10000 to 11999 and generates
        // 15000 to 16999, while thread 2 starts at 20000. No writer can erase another's entry.
        const int key = t * 10000 + i;
        map.insert({key, static_cast<unsigned int>(i)});
        map.findOrInsert(key + 5000, [i] { return static_cast<unsigned int>(i); });
        map.erase(key);
      }
    });
  }
  // Bounded, with pauses: a tight loop of exclusive locks would starve the writers.
  std::thread whole([&] {
    for (int i = 0; i < 100; ++i) {
      // The size is ignored because it changes while the writers run. The exact count is checked
      // after the joins.
      map.size();
      map.forEachCopy([](const Interface::entry_type&) {});
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (auto& w : writers) w.join();
  whole.join();
  // Each writer erases its inserted keys and keeps its 2000 generated ones, so 4 writers leave
  // 8000 entries.
  EXPECT_EQ(map.size(), 4u * 2000u);
  map.clear();
  EXPECT_EQ(map.size(), 0u);
}

TEST(ConcurrentTBBHashMap, WorksThroughTheInterface) {
  // Holds the map by its interface type, so these calls go through ConcurrentMap and not the
  // concrete class.
  std::unique_ptr<Interface> map = std::make_unique<Map>();
  EXPECT_EQ(map->findOrInsert(1, [] { return 7u; }), 7u);
  EXPECT_EQ(map->find(1), std::optional<unsigned int>(7u));
}

}  // namespace
