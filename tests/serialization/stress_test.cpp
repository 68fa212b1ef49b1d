// Load under contention, bounded in count and time. Two writing streams share their
// registries: stream A (a client with aliases) with 16 writer threads and stream B with 4.
// Meanwhile one thread swaps the registries (one of three lacks the text serializer, so
// some writes are reported), renames the server, and toggles flush(true)/flush(false).
// Each writing stream's peer reads continuously on three completion threads.
//
// What must hold, checked on the frames as the carrier saw them and on the deliveries:
// - every wire message is complete (start frame 0, consecutive frame numbers, an end
//   frame carrying the count) and no two interleave;
// - every message identifier is unique and not 0, across both streams;
// - every write is delivered, reported to the carrier, or refused with the closed-stream
//   exception thrown to the caller - exactly one of the three;
// - nothing is delivered twice.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "serialization/report_categories.h"
#include "testkit/forwarding_stream.h"
#include "testkit/loopback.h"
#include "tests/support/stream_fixture.h"

namespace orvell::msg_svc::testing {
namespace {

namespace category = serialization::category;

using testkit::LoopbackMessageStream;
using testkit::LoopbackOptions;
using testkit::LoopbackPair;
using testkit::makeLoopbackPair;
using zentari::carrier::framing::Frame;
using zentari::carrier::message::MessageStream;
using namespace std::chrono_literals;

// A carrier end that notes every frame offered to it, in order, before passing it on.
class TappedStream : public testkit::ForwardingMessageStream {
 public:
  struct Seen {
    FrameType type;
    unsigned int streamId;
    unsigned long messageID;
    unsigned long frameIndex;
  };

  explicit TappedStream(std::shared_ptr<LoopbackMessageStream> end) : ForwardingMessageStream(std::move(end)) {}

  void writeFrame(std::unique_ptr<Frame>& frame) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (frame) seen_.push_back({frame->type(), frame->streamId(), frame->messageID, frame->frameIndex()});
    ForwardingMessageStream::writeFrame(frame);
  }

  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<Seen> seen_;
};

// The message identifiers of a frame sequence, after checking that it is made of whole,
// non-interleaved wire messages.
std::vector<unsigned long> wholeMessages(const std::vector<TappedStream::Seen>& frames) {
  std::vector<unsigned long> ids;
  bool inside = false;
  unsigned long next = 0;
  TappedStream::Seen start{};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    SCOPED_TRACE("frame " + std::to_string(i));
    if (!inside) {
      EXPECT_EQ(f.type, FrameType::Start);
      EXPECT_EQ(f.frameIndex, 0u);
      EXPECT_NE(f.messageID, 0u);
      start = f;
      inside = true;
      next = 1;
      ids.push_back(f.messageID);
      continue;
    }
    EXPECT_EQ(f.streamId, start.streamId) << "frames of two writes interleave";
    EXPECT_EQ(f.messageID, start.messageID) << "frames of two writes interleave";
    EXPECT_EQ(f.frameIndex, next);
    EXPECT_NE(f.type, FrameType::Start) << "a write started inside another";
    if (f.type == FrameType::End) inside = false;
    ++next;
  }
  EXPECT_FALSE(inside) << "the last wire message has no end frame";
  return ids;
}

std::string bodyOf(const EnvelopePtr& envelope) {
  return dynamic_cast<const TextMessage&>(*envelope->getMessage()).body();
}

class StressTest : public StreamTest {
 public:
  struct Side {
    LoopbackPair pair;
    std::shared_ptr<TappedStream> tap;
    std::shared_ptr<SerializationStream> writer;
    std::shared_ptr<SerializationStream> reader;
    std::mutex lock;
    std::map<std::string, int> delivered;
    std::vector<exchange::Routing> routings;
    std::atomic<int> refused{0};
    std::atomic<int> unexpected{0};
  };

  void open(Side& side, bool withAliases) {
    side.pair = makeLoopbackPair(LoopbackOptions{3});
    side.tap = std::make_shared<TappedStream>(side.pair.client);
    side.writer = withAliases
                      ? SerializationStream::create(side.tap, SerializationContext(true, 0), registry,
                                                    SessionType::Client, "client-alias", "server-alias", "alias-queue")
                      : SerializationStream::create(side.tap, SerializationContext(false, 0), registry,
                                                    SessionType::Server, "", "", "");
    // Writes may start before the churn thread renames the server for the first time.
    if (withAliases) side.writer->setServerRealName("real-first", "real-queue");
    side.reader = SerializationStream::create(side.pair.server, SerializationContext(false, 0), registry,
                                              SessionType::Server, "", "", "");
    side.reader->readAllEnvelopes([&side](EnvelopePtr&& envelope, bool canceled) {
      if (canceled) return;
      std::lock_guard<std::mutex> guard(side.lock);
      ++side.delivered[bodyOf(envelope)];
      side.routings.push_back(envelope->getRouting());
    });
  }

  void write(Side& side, const std::string& name, int thread, int count) {
    for (int k = 0; k < count; ++k) {
      const std::string body = name + std::to_string(thread) + "-" + std::to_string(k);
      try {
        side.writer->writeEnvelope(exchange::Envelope(
            text(body), routing("app", "q" + std::to_string(thread), "server", "real-queue", k % 2 == 0)));
      } catch (const TransportException& e) {
        (e.category() == category::closedStream ? side.refused : side.unexpected)++;
      } catch (...) {
        side.unexpected++;
      }
    }
  }

  // Pending continuous reads hold their streams: terminating the pairs releases them and
  // waits until that is done, so nothing of a stream outlives the test.
  void TearDown() override {
    for (Side* side : {&a, &b}) {
      side->pair.terminate();
      const std::weak_ptr<SerializationStream> writerLeft = std::exchange(side->writer, nullptr);
      const std::weak_ptr<SerializationStream> readerLeft = std::exchange(side->reader, nullptr);
      EXPECT_TRUE(writerLeft.expired());
      EXPECT_TRUE(readerLeft.expired());
    }
  }

  Side a;
  Side b;
};

TEST_F(StressTest, ConcurrentWritesReadsAndReconfigurationLoseAndDuplicateNothing) {
  constexpr int writersA = 16;
  constexpr int writersB = 4;
  constexpr int perWriter = 120;

  open(a, true);
  open(b, false);
  const std::vector<std::shared_ptr<const Registry>> registries = {
      registry, testRegistry(serializers),
      RegistryBuilder("no-text")
          .add(std::make_shared<serialization::RoutingSerializer>())
          .add(serializers.multiPart)
          .build()};

  std::atomic<bool> writing{true};
  std::thread churn([&] {
    for (int i = 0; writing.load(); ++i) {
      const auto& next = registries[i % registries.size()];
      a.writer->setRegistry(next);
      b.writer->setRegistry(next);
      a.reader->setRegistry(registries[i % 2]);
      a.writer->setServerRealName("real-" + std::to_string(i % 5), "real-queue");
      a.writer->flush(i % 4 == 0);
      b.writer->flush(i % 5 == 0);
      std::this_thread::sleep_for(50us);
    }
    a.writer->flush(false);
    b.writer->flush(false);
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < writersA; ++t) writers.emplace_back([&, t] { write(a, "a", t, perWriter); });
  for (int t = 0; t < writersB; ++t) writers.emplace_back([&, t] { write(b, "b", t, perWriter); });
  for (auto& w : writers) w.join();
  writing = false;
  churn.join();

  std::set<unsigned long> ids;
  std::size_t messages = 0;
  for (Side* side : {&a, &b}) {
    SCOPED_TRACE(side == &a ? "stream A" : "stream B");
    const int attempted = (side == &a ? writersA : writersB) * perWriter;
    const auto reports = side->pair.client->reports();
    for (const auto& r : reports) EXPECT_EQ(r.category(), category::missingWriteSerializer);
    const int expectedDeliveries = attempted - side->refused.load() - static_cast<int>(reports.size());
    ASSERT_TRUE(side->pair.server->waitDelivered(expectedDeliveries, 60s));
    ASSERT_TRUE(side->pair.server->waitIdle(10s));

    EXPECT_EQ(side->unexpected.load(), 0);
    std::lock_guard<std::mutex> guard(side->lock);
    EXPECT_EQ(side->delivered.size(), static_cast<std::size_t>(expectedDeliveries));
    for (const auto& [body, count] : side->delivered) EXPECT_EQ(count, 1) << body << " delivered twice";
    EXPECT_TRUE(side->pair.server->reports().empty());
    EXPECT_EQ(side->pair.client->assemblerErrors(), 0u);

    const auto messageIds = wholeMessages(side->tap->seen());
    EXPECT_EQ(messageIds.size(), static_cast<std::size_t>(expectedDeliveries));
    ids.insert(messageIds.begin(), messageIds.end());
    messages += messageIds.size();
    if (side == &a) {
      for (const auto& r : side->routings) {
        EXPECT_EQ(r.getSource().getExchangeName(), "client-alias");
        EXPECT_EQ(r.getDestination().getExchangeName().rfind("real-", 0), 0u);
      }
    }
  }
  EXPECT_EQ(ids.size(), messages) << "a message identifier was used twice";
}

}  // namespace
}  // namespace orvell::msg_svc::testing
