// End to end over the in-memory loopback carrier: a client stream with aliases and a
// server stream. Envelopes written from many threads at once (with registry swaps and
// concurrent reads) arrive complete, exactly once, with translated routings, unique
// message identifiers and per-thread stream identifiers; futures and continuous reads
// behave across cancellation and failed deliveries.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "serialization/report_categories.h"
#include "testkit/categories.h"
#include "testkit/loopback.h"
#include "tests/support/stream_fixture.h"

namespace orvell::msg_svc::testing {
namespace {

namespace category = serialization::category;

using testkit::LoopbackOptions;
using testkit::LoopbackPair;
using testkit::makeLoopbackPair;
using namespace std::chrono_literals;

class EndToEndTest : public StreamTest {
 public:
  void SetUp() override {
    pair = makeLoopbackPair(LoopbackOptions{2});
    client = SerializationStream::create(pair.client, SerializationContext(true, 0), registry, SessionType::Client,
                                         "client-alias", "server-alias", "alias-queue");
    client->setServerRealName("server-exchange", "real-queue");
    server = SerializationStream::create(pair.server, SerializationContext(false, 0), registry, SessionType::Server, "",
                                         "", "");
  }
  // Pending reads hold their streams: terminating the pair releases them and waits until
  // that is done, so nothing of a stream outlives the test.
  void TearDown() override {
    pair.terminate();
    const std::weak_ptr<SerializationStream> clientLeft = std::exchange(client, nullptr);
    const std::weak_ptr<SerializationStream> serverLeft = std::exchange(server, nullptr);
    EXPECT_TRUE(clientLeft.expired());
    EXPECT_TRUE(serverLeft.expired());
  }

  LoopbackPair pair;
  std::shared_ptr<SerializationStream> client;
  std::shared_ptr<SerializationStream> server;
};

std::string bodyOf(const MessagePtr& message) { return dynamic_cast<const TextMessage&>(*message).body(); }

TEST_F(EndToEndTest, EnvelopesFromSixteenThreadsArriveCompleteExactlyOnceAndTranslated) {
  constexpr int threads = 16;
  constexpr int perThread = 100;
  constexpr int total = threads * perThread;

  std::mutex lock;
  std::map<std::string, int> seen;
  std::vector<exchange::Routing> routings;
  server->readAllEnvelopes([&](EnvelopePtr&& envelope, bool canceled) {
    if (canceled) return;
    std::lock_guard<std::mutex> guard(lock);
    ++seen[bodyOf(envelope->getMessage())];
    routings.push_back(envelope->getRouting());
  });

  // Equivalent registries swapped under the writers and the reader.
  const auto other = testRegistry(serializers);
  std::atomic<bool> writing{true};
  std::thread swapper([&] {
    for (int i = 0; writing.load(); ++i) {
      client->setRegistry(i % 2 ? registry : other);
      server->setRegistry(i % 2 ? other : registry);
      std::this_thread::yield();
    }
  });

  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      for (int k = 0; k < perThread; ++k) {
        const std::string body = "t" + std::to_string(t) + "-" + std::to_string(k);
        client->writeEnvelope(
            exchange::Envelope(text(body), routing("app", "queue-" + std::to_string(t), "server", "real-queue", true)));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  writing = false;
  swapper.join();

  ASSERT_TRUE(pair.server->waitDelivered(total, 30s));
  ASSERT_TRUE(pair.server->waitIdle(5s));
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(total));
  for (const auto& [body, count] : seen) EXPECT_EQ(count, 1) << body;
  for (const auto& r : routings) {
    EXPECT_EQ(r.getSource().getExchangeName(), "client-alias");
    EXPECT_EQ(r.getDestination().getExchangeName(), "server-exchange");
    EXPECT_EQ(r.getDestination().getQueueName(), "real-queue");
    EXPECT_TRUE(r.isRequestReply());
  }
  EXPECT_EQ(pair.client->assemblerErrors(), 0u);
  EXPECT_TRUE(pair.client->reports().empty());
  EXPECT_TRUE(pair.server->reports().empty());

  // One identifier per write, never reused; one stream identifier per writer thread.
  const auto calls = serializers.text->calls();
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(total));
  std::set<unsigned long> ids;
  std::set<unsigned int> streamIds;
  for (const auto& call : calls) {
    EXPECT_NE(call.messageID, 0u);
    ids.insert(call.messageID);
    streamIds.insert(call.streamId);
  }
  EXPECT_EQ(ids.size(), calls.size());
  EXPECT_EQ(streamIds.size(), static_cast<std::size_t>(threads));
  EXPECT_EQ(*streamIds.begin(), 1001u);
  EXPECT_EQ(*streamIds.rbegin(), 1000u + threads);

  // Every request was registered with the identifier its frames carried.
  std::set<unsigned long> registered;
  for (const auto& [r, id] : exchangeApi->registeredRequests()) registered.insert(id);
  EXPECT_EQ(registered, ids);
}

TEST_F(EndToEndTest, RepliesComeBackTranslatedToTheClientAliases) {
  server->readAllEnvelopes([&](EnvelopePtr&& request, bool canceled) {
    if (canceled) return;
    const auto& r = request->getRouting();
    // The reply goes back to where the request came from.
    server->writeEnvelope(exchange::Envelope(text("re:" + bodyOf(request->getMessage())),
                                             exchange::Routing(r.getId(), r.getDestination(), r.getSource(), false)));
  });
  auto reply = client->readEnvelope();
  client->writeEnvelope(exchange::Envelope(text("ping"), routing("app", "inbox", "server", "real-queue", true)));

  ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
  const EnvelopePtr envelope = reply.get();
  ASSERT_TRUE(envelope);
  EXPECT_EQ(bodyOf(envelope->getMessage()), "re:ping");
  // Source: the server's alias; destination: the local exchange and the client's queue.
  EXPECT_EQ(envelope->getRouting(), routing("server-alias", "real-queue", "local-ex", "inbox", false));
}

TEST_F(EndToEndTest, FuturesOverTheCarrierCompleteCancelOrBreak) {
  auto message = server->readMessage();
  client->writeMessage(text("plain"));
  ASSERT_EQ(message.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(bodyOf(message.get()), "plain");

  // A bare message read as an envelope fails: reported, and the promise breaks.
  auto broken = server->readEnvelope();
  client->writeMessage(text("no routing"));
  ASSERT_EQ(broken.wait_for(10s), std::future_status::ready);
  EXPECT_THROW(broken.get(), std::future_error);
  ASSERT_EQ(pair.server->reports().size(), 1u);
  EXPECT_EQ(pair.server->reports()[0].category(), category::missingRoutingFrame);

  auto canceled = server->readEnvelope();
  auto canceledMessage = server->readMessage();
  pair.server->terminate();
  ASSERT_EQ(canceled.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(canceled.get());
  ASSERT_EQ(canceledMessage.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(canceledMessage.get());
}

TEST_F(EndToEndTest, ContinuousReadGoesOnAcrossFailedDeliveries) {
  std::mutex lock;
  std::vector<std::string> bodies;
  server->readAllEnvelopes([&](EnvelopePtr&& envelope, bool canceled) {
    if (canceled) return;
    std::lock_guard<std::mutex> guard(lock);
    bodies.push_back(bodyOf(envelope->getMessage()));
  });
  client->writeEnvelope(exchange::Envelope(text("one"), routing("app", "q", "server", "real-queue")));
  client->writeMessage(text("fails as an envelope"));
  client->writeEnvelope(exchange::Envelope(text("two"), routing("app", "q", "server", "real-queue")));

  ASSERT_TRUE(pair.server->waitDelivered(3, 10s));
  ASSERT_TRUE(pair.server->waitIdle(5s));
  std::lock_guard<std::mutex> guard(lock);
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(pair.server->reports().size(), 1u);
}

// A message whose serializer writes its payload as a Binary frame: no carrier takes that
// as a root frame, so no reader could ever read it.
class BlobMessage : public exchange::Message {};

class BinaryFrameSerializer : public SerializerBase, public MessageSerializerAPI {
 public:
  BinaryFrameSerializer() : SerializerBase("test::Blob", typeid(BlobMessage), SerializationContext(false, 0)) {}
  unsigned long serialize(const MessagePtr&, unsigned int streamId, unsigned long frameIndex,
                          const std::shared_ptr<zentari::carrier::message::MessageStream>& stream,
                          const std::shared_ptr<const Registry>&, const SerializationContext& context) const override {
    std::unique_ptr<zentari::carrier::framing::Frame> frame = std::make_unique<zentari::carrier::framing::StringFrame>(
        FrameType::Binary, streamId, tag(), "blob", context.getMessageID(), frameIndex);
    stream->writeFrame(frame);
    return frameIndex + 1;
  }
  MessagePtr deserialize(unsigned long, const std::unique_ptr<zentari::carrier::message::MultiMessage>&,
                         const std::shared_ptr<const Registry>&, const SerializationContext&) const override {
    ADD_FAILURE() << "a message without a root frame reached a reader";
    return nullptr;
  }
};

TEST_F(EndToEndTest, AMessageWithoutARootFrameFailsOnTheWritersSideAndTheNextOneArrives) {
  client->setRegistry(testRegistryBuilder(serializers).add(std::make_shared<BinaryFrameSerializer>()).build());
  auto first = server->readMessage();
  client->writeMessage(boost::make_shared<const BlobMessage>());
  client->writeMessage(text("next"));

  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(bodyOf(first.get()), "next");
  ASSERT_TRUE(pair.server->waitIdle(5s));
  EXPECT_EQ(pair.server->messagesDelivered(), 1u);
  const auto refused = pair.client->reports();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].category(), testkit::category::loopbackNoRootFrame);
  EXPECT_TRUE(pair.server->reports().empty()) << "the reader saw nothing of it";
}

// A serializer that throws after its frames leaves its message without an end frame; the
// carrier keeps at most that one unfinished message, which the next start frame drops,
// so the good messages after any number of failed ones arrive whole and in order.
TEST_F(EndToEndTest, MessagesAfterWritesThatFailedPartWayArriveWhole) {
  struct Case {
    const char* what;
    std::string writes;  // per write: 'f' the serializer throws after its frames, 'w' whole
  };
  const Case cases[] = {
      {"a failed write before good ones", "fww"},
      {"failed and good writes alternating", "fwfwfw"},
      {"many failed writes, then a good one", std::string(200, 'f') + "w"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      if (c.writes[i] == 'w') expected.push_back("m" + std::to_string(i));
    }
    // One-shot reads complete oldest first: the futures come in write order.
    std::vector<std::future<MessagePtr>> reads;
    for (std::size_t i = 0; i < expected.size(); ++i) reads.push_back(server->readMessage());
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      const bool fails = c.writes[i] == 'f';
      serializers.text->setHook([fails](const SerializeCall&) {
        if (fails) throw std::runtime_error("serializer failed part-way");
      });
      client->writeMessage(text("m" + std::to_string(i)));
    }
    serializers.text->setHook({});
    std::vector<std::string> arrived;
    for (auto& read : reads) {
      ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
      arrived.push_back(bodyOf(read.get()));
    }
    EXPECT_EQ(arrived, expected);
  }
}

}  // namespace
}  // namespace orvell::msg_svc::testing
