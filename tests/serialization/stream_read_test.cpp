// Read path and message deserialization on a recording carrier: wire messages written
// by a stream (or built by hand for defects) are delivered to a reading stream; results
// reach the handler once, failures are reported once with the wire message's identifier
// and never reach the handler, and the stream goes on reading.
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/system/system_error.hpp>

#include "serialization/report_categories.h"
#include "tests/support/log_capture.h"
#include "tests/support/stream_fixture.h"

namespace orvell::msg_svc::testing {
namespace {

namespace category = serialization::category;

namespace framing = zentari::carrier::framing;
using zentari::carrier::message::MultiMessage;

class StreamReadTest : public StreamTest {
 public:
  // The wire message a stream writes, as the carrier assembles it.
  std::unique_ptr<MultiMessage> wireOf(const std::function<void(SerializationStream&)>& write) {
    auto writerCarrier = std::make_shared<RecordingMessageStream>();
    const auto writer = SerializationStream::create(writerCarrier, SerializationContext(false, 0), registry,
                                                    SessionType::Client, "", "", "");
    write(*writer);
    auto wire = writerCarrier->takeAsMultiMessage();
    EXPECT_TRUE(wire);
    return wire;
  }
  std::unique_ptr<MultiMessage> envelopeWire(const std::string& body, const exchange::Routing& r) {
    return wireOf([&](SerializationStream& s) { s.writeEnvelope(exchange::Envelope(text(body), r)); });
  }
  std::unique_ptr<MultiMessage> messageWire(const std::string& body) {
    return wireOf([&](SerializationStream& s) { s.writeMessage(text(body)); });
  }

  struct Received {
    std::vector<EnvelopePtr> envelopes;
    std::vector<MessagePtr> messages;
    int canceled = 0;
    int calls = 0;
  };
  Received received;

  SerializationStream::ReadEnvelopeAsyncHandler envelopeHandler() {
    return [this](EnvelopePtr&& envelope, bool canceled) {
      ++received.calls;
      if (canceled) {
        EXPECT_FALSE(envelope);
        ++received.canceled;
      } else {
        received.envelopes.push_back(std::move(envelope));
      }
    };
  }
  SerializationStream::ReadMessageAsyncHandler messageHandler() {
    return [this](MessagePtr&& message, bool canceled) {
      ++received.calls;
      if (canceled) {
        EXPECT_FALSE(message);
        ++received.canceled;
      } else {
        received.messages.push_back(std::move(message));
      }
    };
  }
};

std::string bodyOf(const MessagePtr& message) { return dynamic_cast<const TextMessage&>(*message).body(); }

TEST_F(StreamReadTest, EnvelopeAndMessageRoundTrip) {
  const auto reader = makeStream();
  const auto sent = routing("a", "q1", "b", "q2", true, {-5, 77});
  reader->readEnvelopeAsync(envelopeHandler());
  ASSERT_TRUE(carrier->deliver(envelopeWire("hello", sent)));
  ASSERT_EQ(received.envelopes.size(), 1u);
  const EnvelopePtr& envelope = received.envelopes[0];
  EXPECT_EQ(envelope->getRouting(), sent);
  EXPECT_EQ(bodyOf(envelope->getMessage()), "hello");
  EXPECT_EQ(envelope->getStreamId(), 0u);

  reader->readMessageAsync(messageHandler());
  ASSERT_TRUE(carrier->deliver(wireOf([](SerializationStream& s) {
    s.writeMessage(boost::make_shared<const MultiPartMessage>(std::vector<std::string>{"x", "y", "z"}));
  })));
  ASSERT_EQ(received.messages.size(), 1u);
  EXPECT_EQ(dynamic_cast<const MultiPartMessage&>(*received.messages[0]).parts(),
            (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(received.calls, 2);
  EXPECT_TRUE(reports().empty());
}

TEST_F(StreamReadTest, CanceledReadsCallTheHandlerOnceEmptyAndLogIt) {
  LogCapture log(8);
  const auto reader = makeStream();
  reader->readEnvelopeAsync(envelopeHandler());
  reader->readMessageAsync(messageHandler());
  auto envelopeFuture = reader->readEnvelope();
  auto messageFuture = reader->readMessage();
  EXPECT_EQ(carrier->cancelReads(), 4u);

  EXPECT_EQ(received.calls, 2);
  EXPECT_EQ(received.canceled, 2);
  EXPECT_FALSE(envelopeFuture.get());
  EXPECT_FALSE(messageFuture.get());
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "SerializationStream::privateReadEnvelope(Server): canceled",
                                "SerializationStream::privateReadMessage(Server): canceled",
                                "SerializationStream::privateReadEnvelope(Server): canceled",
                                "SerializationStream::privateReadMessage(Server): canceled",
                            }));
}

TEST_F(StreamReadTest, FuturesDeliverResultsAndBreakOnAFailedDelivery) {
  const auto reader = makeStream();
  auto envelopeFuture = reader->readEnvelope();
  carrier->deliver(envelopeWire("via future", routing("a", "q1", "b", "q2")));
  EXPECT_EQ(bodyOf(envelopeFuture.get()->getMessage()), "via future");

  auto messageFuture = reader->readMessage();
  carrier->deliver(messageWire("message future"));
  EXPECT_EQ(bodyOf(messageFuture.get()), "message future");

  auto broken = reader->readEnvelope();
  carrier->deliver(messageWire("no routing frame"));  // fails: reported, handler dropped
  try {
    broken.get();
    FAIL() << "a failed delivery must break the promise";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
  EXPECT_EQ(reports().size(), 1u);
}

// A wire message with a start frame, then the given frames; root and routing positions
// set by hand.
std::unique_ptr<MultiMessage> crafted(unsigned long id, const std::string& name,
                                      std::vector<std::unique_ptr<framing::Frame>> frames, unsigned long root,
                                      unsigned long routingIndex) {
  auto wire = std::make_unique<MultiMessage>(id, name);
  wire->frames.push_back(std::make_unique<framing::StartMessage>(1001, name, id, ""));
  for (auto& frame : frames) wire->frames.push_back(std::move(frame));
  wire->rootFrameIndex = root;
  wire->routingFrameIndex = routingIndex;
  wire->closed = true;
  return wire;
}

std::unique_ptr<framing::Frame> textFrame(const std::string& tag, const std::string& payload, unsigned long index,
                                          FrameType type = FrameType::JsonMsg) {
  return std::make_unique<framing::StringFrame>(type, 1001, tag, payload, 9, index);
}

std::vector<std::unique_ptr<framing::Frame>> framesOf(std::unique_ptr<framing::Frame> a,
                                                      std::unique_ptr<framing::Frame> b = nullptr) {
  std::vector<std::unique_ptr<framing::Frame>> frames;
  frames.push_back(std::move(a));
  if (b) frames.push_back(std::move(b));
  return frames;
}

const std::string noRootText(const std::string& name) {
  return "Unable to find root message frame within " + name +
         " message read from the wire. At least one frame in this message must be FrameType::ProtobufMsg or "
         "FrameType::JsonMsg. Verify this in the message (de)serializer.";
}

struct DeliveryFailure {
  const char* name;
  bool envelope;  // read as an envelope (else as a message)
  std::function<std::unique_ptr<zentari::carrier::message::Message>(StreamReadTest&)> wire;
  const char* category;
  std::string text;  // empty: not checked
  Severity severity = Severity::Error;
  std::function<void(StreamReadTest&, SerializationStream&)> arrange = {};
};

TEST_F(StreamReadTest, DeliveryFailuresAreReportedWithTheWireIdentifierAndNeverHandedOver) {
  const auto goodRouting = [](unsigned long index) {
    return textFrame("", serialization::RoutingSerializer::toJSON(routing("a", "q1", "b", "q2"), true), index,
                     FrameType::Routing);
  };
  const DeliveryFailure cases[] = {
      {"envelope without routing frame", true, [](StreamReadTest& t) { return t.messageWire("bare"); },
       category::missingRoutingFrame, "Unable to find routing frame within message read from the wire."},
      {"no root frame", false,
       [](StreamReadTest&) {
         return crafted(501, "X", framesOf(textFrame(TextMessageSerializer::textTag, "b", 1)), 0, 0);
       },
       category::missingRootFrame, noRootText("X")},
      {"no root frame, envelope, empty name", true,
       [goodRouting](StreamReadTest&) { return crafted(502, "", framesOf(goodRouting(1)), 0, 1); },
       category::missingRootFrame, noRootText("")},
      {"root index past the frames", false,
       [](StreamReadTest&) {
         return crafted(503, "X", framesOf(textFrame(TextMessageSerializer::textTag, "b", 1)), 2, 0);
       },
       category::readMessageStdException, ""},
      {"root index past the frames, envelope", true,
       [goodRouting](StreamReadTest&) { return crafted(504, "X", framesOf(goodRouting(1)), 2, 1); },
       category::readEnvelopeStdException, ""},
      {"root frame not tagged", false,
       [](StreamReadTest&) {
         auto wire = crafted(506, "X", framesOf(textFrame(TextMessageSerializer::textTag, "b", 1)), 1, 0);
         wire->frames[1] = std::make_unique<framing::EndMessage>(1001, 1, "");
         return wire;
       },
       category::readMessageStdException, std::bad_cast().what()},
      {"unknown tag", false,
       [](StreamReadTest&) { return crafted(507, "X", framesOf(textFrame("test::Nope", "b", 1)), 1, 0); },
       category::missingReadSerializer,
       "Unknown message type: test::Nope for registry: test-registryInstalled protocols: \n    p1, \n    p2, "},
      {"tag differing in case", false,
       [](StreamReadTest&) { return crafted(508, "X", framesOf(textFrame("testkit::textmessage", "b", 1)), 1, 0); },
       category::missingReadSerializer, ""},
      {"routing document not JSON", true,
       [](StreamReadTest&) {
         return crafted(509, "X",
                        framesOf(textFrame("", "not json", 1, FrameType::Routing),
                                 textFrame(TextMessageSerializer::textTag, "b", 2)),
                        2, 1);
       },
       category::readEnvelopeStdException, ""},
      {"routing serializer of another class", true,
       [](StreamReadTest& t) { return t.envelopeWire("x", routing("a", "q1", "b", "q2")); },
       category::missingRoutingSerializer, "No serializer registered for Routing message component", Severity::Critical,
       [](StreamReadTest& t, SerializationStream& s) {
         s.setRegistry(
             RegistryBuilder("r").add(std::make_shared<ForeignRoutingSerializer>()).add(t.serializers.text).build());
       }},
      {"no wire message", true, [](StreamReadTest&) { return nullptr; }, category::missingWireMessage,
       "No wire message in a read completion that was not canceled."},
      {"not a multi-frame message", false,
       [](StreamReadTest&) { return std::make_unique<zentari::carrier::message::Message>(510, "plain"); },
       category::unexpectedWireMessage, "Wire message read from the wire is not a multi-frame message."},
  };

  for (const DeliveryFailure& c : cases) {
    SCOPED_TRACE(c.name);
    carrier = std::make_shared<RecordingMessageStream>();
    received = {};
    const auto reader = makeStream();
    if (c.arrange) c.arrange(*this, *reader);
    auto wire = c.wire(*this);
    const unsigned long wireId = wire ? wire->messageID : 0;
    if (c.envelope) {
      reader->readEnvelopeAsync(envelopeHandler());
    } else {
      reader->readMessageAsync(messageHandler());
    }
    ASSERT_TRUE(carrier->deliver(std::move(wire)));

    EXPECT_EQ(received.calls, 0);
    const auto all = reports();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].category(), c.category);
    EXPECT_EQ(all[0].severity(), c.severity);
    EXPECT_EQ(all[0].messageID(), wireId);
    if (!c.text.empty()) {
      EXPECT_EQ(std::string(all[0].what()), c.text);
    }

    // The stream goes on reading.
    reader->setRegistry(registry);
    reader->readEnvelopeAsync(envelopeHandler());
    carrier->deliver(envelopeWire("after", routing("a", "q1", "b", "q2")));
    ASSERT_EQ(received.envelopes.size(), 1u);
    EXPECT_EQ(reports().size(), 1u);
  }
}

TEST_F(StreamReadTest, HandlerFailuresAreReportedAndDoNotReachTheCarrier) {
  struct Case {
    const char* name;
    bool envelope;
    std::function<void()> thrower;
    const char* category;
  };
  const Case cases[] = {
      {"envelope, runtime_error", true, [] { throw std::runtime_error("handler broke"); },
       category::readEnvelopeStdException},
      {"envelope, system_error", true,
       [] { throw boost::system::system_error(boost::system::errc::make_error_code(boost::system::errc::io_error)); },
       category::readEnvelopeBoostException},
      {"message, runtime_error", false, [] { throw std::runtime_error("handler broke"); },
       category::readMessageStdException},
      {"message, system_error", false,
       [] { throw boost::system::system_error(boost::system::errc::make_error_code(boost::system::errc::io_error)); },
       category::readMessageBoostException},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    carrier = std::make_shared<RecordingMessageStream>();
    const auto reader = makeStream();
    auto wire = c.envelope ? envelopeWire("x", routing("a", "q1", "b", "q2")) : messageWire("x");
    const unsigned long wireId = wire->messageID;
    if (c.envelope) {
      reader->readEnvelopeAsync([&](EnvelopePtr&&, bool) { c.thrower(); });
    } else {
      reader->readMessageAsync([&](MessagePtr&&, bool) { c.thrower(); });
    }
    EXPECT_NO_THROW(carrier->deliver(std::move(wire)));
    const auto all = reports();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].category(), c.category);
    EXPECT_EQ(all[0].messageID(), wireId);
  }
}

TEST_F(StreamReadTest, IncomingRoutingsAreTranslatedFromTheAliases) {
  struct Case {
    const char* name;
    bool aliases;
    const char* dstQueue;
    exchange::Routing expected;
  };
  const Case cases[] = {
      {"no aliases: unchanged", false, "rq", routing("a", "q1", "b", "rq", true)},
      {"real queue becomes the alias queue", true, "rq", routing("sa", "q1", "local-ex", "aq", true)},
      {"other queue stays", true, "other", routing("sa", "q1", "local-ex", "other", true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    carrier = std::make_shared<RecordingMessageStream>();
    received = {};
    const auto reader = c.aliases ? makeStream(SessionType::Client, "ca", "sa", "aq") : makeStream();
    reader->setServerRealName("E", "rq");
    reader->readEnvelopeAsync(envelopeHandler());
    carrier->deliver(envelopeWire("x", routing("a", "q1", "b", c.dstQueue, true)));
    ASSERT_EQ(received.envelopes.size(), 1u);
    EXPECT_EQ(received.envelopes[0]->getRouting(), c.expected);
  }
}

TEST_F(StreamReadTest, ContinuousReadDeliversToTheSameHandlerAcrossFailures) {
  const auto reader = makeStream();
  reader->readAllEnvelopes(envelopeHandler());
  carrier->deliver(envelopeWire("one", routing("a", "q1", "b", "q2")));
  carrier->deliver(messageWire("no routing frame"));
  carrier->deliver(envelopeWire("two", routing("a", "q1", "b", "q2")));
  carrier->cancelReads();

  ASSERT_EQ(received.envelopes.size(), 2u);
  EXPECT_EQ(bodyOf(received.envelopes[0]->getMessage()), "one");
  EXPECT_EQ(bodyOf(received.envelopes[1]->getMessage()), "two");
  EXPECT_EQ(received.canceled, 1);
  EXPECT_EQ(reports().size(), 1u);
}

TEST_F(StreamReadTest, PendingReadsKeepTheStreamAliveAndUnownedStreamsCannotRead) {
  auto reader = makeStream();
  const std::weak_ptr<SerializationStream> watch = reader;
  reader->readEnvelopeAsync(envelopeHandler());
  reader.reset();
  EXPECT_FALSE(watch.expired());
  carrier->cancelReads();
  EXPECT_TRUE(watch.expired());

  SerializationStream unowned(carrier, SerializationContext(false, 0), registry, SessionType::Server, "", "", "");
  EXPECT_THROW(unowned.readEnvelopeAsync(envelopeHandler()), std::bad_weak_ptr);
  EXPECT_THROW(unowned.readAllEnvelopes(envelopeHandler()), std::bad_weak_ptr);
  EXPECT_THROW(unowned.readMessageAsync(messageHandler()), std::bad_weak_ptr);
  EXPECT_THROW(unowned.readEnvelope(), std::bad_weak_ptr);
  EXPECT_EQ(carrier->pendingReadCount(), 0u);
}

TEST_F(StreamReadTest, RecordsOfReadsAndDeserialization) {
  const auto reader = makeStream();
  {
    LogCapture log(8);
    reader->readEnvelopeAsync(envelopeHandler());
    carrier->deliver(envelopeWire("env", routing("a", "q1", "b", "q2")));
    reader->readMessageAsync(messageHandler());
    carrier->deliver(messageWire("msg"));
    // The wires are written by a client stream under the same capture.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "SerializationStream::writeEnvelope(Client): TextMessage{env} to "
                                  "Routing{id=31/42, src=a/q1, dst=b/q2, rr=0}",
                                  "SerializationStream::privateReadEnvelope(Server): TextMessage{env}",
                                  "SerializationStream::writeMessage(Client): TextMessage{msg}",
                                  "SerializationStream::privateReadMessage(Server): TextMessage{msg}",
                              }));
  }
  {
    LogCapture log(32 | 64 | 512);
    reader->readMessageAsync(messageHandler());
    carrier->deliver(messageWire("traced"));
    reader->readMessageAsync(messageHandler());
    carrier->deliver(crafted(77, "X", {}, 0, 0));
    const std::string function =
        "boost::shared_ptr<const orvell::msg_svc::exchange::Message> "
        "orvell::msg_svc::serialization::SerializationStream::privateDeserializeMessage(const "
        "std::shared_ptr<const orvell::zentari::common::serialization::Registry>&, const "
        "std::unique_ptr<orvell::zentari::carrier::message::MultiMessage>&)";
    const auto records = log.records();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].severity, 32);
    EXPECT_EQ(records[0].message, function);
    EXPECT_EQ(records[1].severity, 64);
    EXPECT_EQ(records[1].message, function);
    EXPECT_EQ(records[2].severity, 32);
    EXPECT_EQ(records[3].severity, 512);
    EXPECT_EQ(records[3].message, noRootText("X"));
    EXPECT_EQ(records[4].severity, 64);
    EXPECT_EQ(records[4].message, function + " [throw]");
  }
}

}  // namespace
}  // namespace orvell::msg_svc::testing
