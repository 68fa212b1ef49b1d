// The read memory of a stream that is handed a body far over its maxMessageBytes: the
// body is published around the carrier (a raw publisher knows no limit), and the
// receiving process's peak resident memory, measured from just before its stream is
// made, stays within a small multiple of the limit instead of growing by the body. Its
// own binary, so that the sanitizer builds can run it with allocator settings that give
// freed memory back for reuse (AddressSanitizer's quarantine would keep every drained
// frame resident and measure the sanitizer instead of the carrier).
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/amqp_categories.h"
#include "amqp/amqp_message_stream.h"
#include "tests/amqp/broker_fixture.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

namespace message = zentari::carrier::message;
using zentari::carrier::stream::TransportException;
using namespace std::chrono_literals;

// A field of /proc/self/status in KiB (VmRSS now, VmHWM the peak since the last reset).
long statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Makes the peak resident memory start again from the current one.
bool resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

class ReadMemoryTest : public BrokerTest {};

TEST_F(ReadMemoryTest, ABodyManyTimesTheLimitLeavesTheReadersPeakMemoryNearTheLimit) {
  constexpr std::size_t limit = 1u << 20;
  constexpr std::size_t body = 14u << 20;  // under the broker's own maximum of 16 MiB
  constexpr long allowedKiB = 4 * (limit >> 10);

  // Both messages wait in the queue before the reader exists: the big one, then one that
  // shows the stream went on past it.
  {
    const auto writer = AmqpMessageStream::create(names.clientSide(url));
    publishRaw(url, names.serverQueue, std::string(body, 'x'));
    writeRouted(*writer, 7, names.serverExchange, names.serverQueue, "after the big one");
    ASSERT_TRUE(writer->flush());
    writer->terminate();
  }

  std::mutex lock;
  std::vector<TransportException> reports;
  AmqpOptions options = names.serverSide(url);
  options.maxMessageBytes = limit;
  options.onReport = [&](const TransportException& error) {
    std::lock_guard<std::mutex> guard(lock);
    reports.push_back(error);
  };
  ASSERT_TRUE(resetPeak()) << "cannot reset the peak resident memory (/proc/self/clear_refs)";
  const long before = statusKiB("VmRSS");
  ASSERT_GT(before, 0);
  auto reader = AmqpMessageStream::create(options);
  std::atomic<int> delivered{0};
  std::atomic<unsigned long> lastId{0};
  reader->readAllMessages([&](std::unique_ptr<message::Message>&& wire, bool canceled) {
    if (canceled) return;
    lastId = wire->messageID;
    ++delivered;
  });
  ASSERT_TRUE(eventually([&] { return delivered == 1; }, 20s));
  const long grownKiB = statusKiB("VmHWM") - before;

  EXPECT_LT(grownKiB, allowedKiB) << "peak resident memory grew by " << grownKiB << " KiB for a body of "
                                  << (body >> 10) << " KiB against a limit of " << (limit >> 10) << " KiB";
  EXPECT_EQ(lastId.load(), 7u);
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].category(), category::undecodable);
  EXPECT_NE(std::string(reports[0].what()).find(std::to_string(body) + " bytes"), std::string::npos)
      << reports[0].what();
  reader->terminate();
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing
