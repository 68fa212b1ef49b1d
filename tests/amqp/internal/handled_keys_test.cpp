// The handled-keys window kept on disk, without a broker: the store's bounds (count and
// age) across reopening, a recording process killed outright, and the delivery queue that
// starts from the store and records a key only once the delivery is released (its handler
// returned and what it wrote is out).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/detail/delivery_queue.h"
#include "amqp/detail/handled_key_store.h"
#include "interfaces/carrier/message.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using detail::DeliveryQueue;
using detail::HandledKeyStore;
using Clock = std::chrono::system_clock;

class HandledKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvell-handled-keys-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path() const { return dir_.string(); }

  fs::path dir_;
};

TEST_F(HandledKeysTest, KeepsTheNewestKeysWithinCountAndAgeAcrossReopening) {
  Clock::time_point now = Clock::now();
  const auto clock = [&] { return now; };
  {
    HandledKeyStore store(path(), 3, 60s, clock);
    for (const char* key : {"a", "b", "c", "d"}) {
      store.record(key);
      now += 10s;
    }
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"b", "c", "d"})) << "the oldest beyond the count goes";
  }
  {
    HandledKeyStore store(path(), 3, 60s, clock);
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"b", "c", "d"})) << "read back in order";
  }
  {
    HandledKeyStore store(path(), 2, 60s, clock);
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"c", "d"})) << "a smaller window trims on opening";
  }
  now += 35s;  // "c" was recorded 55 s ago, "d" 45 s ago
  {
    HandledKeyStore store(path(), 2, 50s, clock);
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"d"})) << "too old on opening";
    now += 10s;
    store.record("e");
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"e"})) << "too old at a record";
    EXPECT_EQ(store.size(), 1u);
  }
}

TEST_F(HandledKeysTest, AStoreThatCannotBeOpenedIsAnErrorNamingItsPath) {
  fs::create_directories(dir_);
  const fs::path file = dir_ / "not-a-folder";
  std::ofstream(file) << "x";
  try {
    HandledKeyStore store(file.string(), 8, 60s);
    FAIL() << "opened";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
  }
}

// What a process recorded before it was killed outright is there for the next one.
TEST_F(HandledKeysTest, KeysRecordedBeforeTheProcessIsKilledSurviveIt) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    HandledKeyStore store(path(), 100000, 3600s);
    for (std::uint32_t n = 0; n < 100000; ++n) {
      store.record("key-" + std::to_string(n));
      if (::write(pipeFds[1], &n, sizeof n) != sizeof n) ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::uint32_t last = 0;
  std::uint32_t n = 0;
  for (int i = 0; i < 300 && ::read(pipeFds[0], &n, sizeof n) == sizeof n; ++i) last = n;
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipeFds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ran to its end before the kill";

  HandledKeyStore store(path(), 100000, 3600s);
  const std::vector<std::string> keys = store.keys();
  ASSERT_GE(keys.size(), static_cast<std::size_t>(last) + 1);
  for (std::uint32_t k = 0; k <= last; ++k) EXPECT_EQ(keys[k], "key-" + std::to_string(k));
  store.record("after");  // the killed writer left the store writable
  EXPECT_EQ(store.keys().back(), "after");
}

// A delivery queue with one completion thread and a handler that counts what it gets.
struct Reader {
  explicit Reader(const std::string& path)
      : queue(
            8, 0us,
            [this](std::uint64_t tag, std::uint64_t) {
              std::lock_guard<std::mutex> guard(lock);
              acked.insert(tag);
            },
            std::make_unique<HandledKeyStore>(path, 8, 3600s)) {
    queue.countServer();
    thread = std::thread([this] { queue.serve(); });
    queue.readAll([this](std::unique_ptr<zentari::carrier::message::Message>&& message, bool canceled) {
      if (!canceled && message) ++handled;
    });
  }
  ~Reader() {
    queue.stop();
    thread.join();
  }
  void push(const std::string& key, std::uint64_t tag) {
    queue.push(std::make_unique<zentari::carrier::message::MultiMessage>(tag, "t"), key, tag, 1);
  }
  bool ackedAll(std::size_t count) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> guard(lock);
        if (acked.size() >= count) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::mutex lock;
  std::set<std::uint64_t> acked;
  std::atomic<int> handled{0};
  DeliveryQueue queue;
  std::thread thread;
};

TEST_F(HandledKeysTest, AQueueOnTheSameStoreDropsRedeliveriesOfWhatWasReleasedBefore) {
  {
    Reader first(path());
    first.push("k1", 1);
    first.push("k2", 2);
    first.push("", 3);  // no message id: never a redelivery, never recorded
    first.push("k4", 4);
    ASSERT_TRUE(first.ackedAll(4));
    EXPECT_EQ(first.handled, 4);
    // The connection thread releases the first three (their writes are out), not k4.
    first.queue.recordReleased({{1, 1}, {1, 2}, {1, 3}});
  }
  EXPECT_EQ(HandledKeyStore(path(), 8, 3600s).keys(), (std::vector<std::string>{"k1", "k2"}))
      << "a returned handler alone records nothing (k4): its writes may not be out";
  Reader second(path());
  second.push("k1", 11);  // redeliveries of released messages: acknowledged, not handed on
  second.push("k2", 12);
  second.push("", 13);
  second.push("k4", 14);  // handled before, but its writes were not known to be out
  ASSERT_TRUE(second.ackedAll(4));
  EXPECT_EQ(second.handled, 2);
  EXPECT_EQ(second.queue.duplicates(), 2u);
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing
