// Write path on a recording carrier: wire layout, identifiers, request registration,
// alias translation, and every failure reported once (fast event + report), with the
// stream still usable afterwards.
#include <atomic>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>
#include <boost/system/system_error.hpp>

#include "serialization/report_categories.h"
#include "serialization/routing_serializer.h"
#include "tests/support/log_capture.h"
#include "tests/support/stream_fixture.h"

namespace orvell::msg_svc::testing {
namespace {

namespace category = serialization::category;

using serialization::RoutingSerializer;

class StreamWriteTest : public StreamTest {
 public:
  // After a completed write the context identifier is 0 again: a write that fails
  // before taking its own identifier reports the context's value.
  unsigned long contextIdSeenByNextFailure(SerializationStream& stream) {
    const std::size_t before = reports().size();
    stream.writeMessage(boost::make_shared<const UnregisteredMessage>());
    const auto all = reports();
    EXPECT_EQ(all.size(), before + 1);
    return all.empty() ? ~0ul : all.back().messageID();
  }

  unsigned long registeredId = 0;  // the identifier the last registerRequest received
};

struct LayoutCase {
  const char* name;
  bool envelope;
  bool multiPart;  // a MultiPartMessage with two parts instead of a TextMessage
  bool sendEndMsgName;
  std::vector<FrameType> types;
};

TEST_F(StreamWriteTest, WireLayoutPerKindOfWrite) {
  const LayoutCase cases[] = {
      {"message", false, false, false, {FrameType::Start, FrameType::JsonMsg, FrameType::End}},
      {"message, end frame named", false, false, true, {FrameType::Start, FrameType::JsonMsg, FrameType::End}},
      {"envelope", true, false, false, {FrameType::Start, FrameType::Routing, FrameType::JsonMsg, FrameType::End}},
      {"multi-part message",
       false,
       true,
       false,
       {FrameType::Start, FrameType::JsonMsg, FrameType::Binary, FrameType::Binary, FrameType::End}},
      {"multi-part envelope",
       true,
       true,
       true,
       {FrameType::Start, FrameType::Routing, FrameType::JsonMsg, FrameType::Binary, FrameType::Binary,
        FrameType::End}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    carrier = std::make_shared<RecordingMessageStream>();
    TestSerializers fresh;
    registry = testRegistry(fresh);
    const auto stream = makeStream(SessionType::Server, "", "", "", c.sendEndMsgName);
    MessagePtr message =
        c.multiPart ? MessagePtr(boost::make_shared<const MultiPartMessage>(std::vector<std::string>{"one", "two"}))
                    : text("hello");
    const std::string tag = c.multiPart ? MultiPartSerializer::multiTag : TextMessageSerializer::textTag;
    if (c.envelope) {
      stream->writeEnvelope(exchange::Envelope(message, routing("a", "q1", "b", "q2")));
    } else {
      stream->writeMessage(std::move(message));
      EXPECT_FALSE(message);
    }

    const auto frames = offered();
    ASSERT_EQ(frames.size(), c.types.size());
    const unsigned long id = frames[0].messageID;
    EXPECT_NE(id, 0u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(frames[i].type, c.types[i]);
      EXPECT_EQ(frames[i].frameIndex, i);  // the end frame's number is the count before it
      EXPECT_EQ(frames[i].streamId, 1001u);
      EXPECT_EQ(frames[i].messageID, id);
    }
    EXPECT_EQ(frames.front().tag, tag);
    EXPECT_EQ(frames.front().text, "");
    EXPECT_EQ(frames.back().tag, c.sendEndMsgName ? tag : "");

    const auto calls = c.multiPart ? fresh.multiPart->calls() : fresh.text->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].streamId, 1001u);
    EXPECT_EQ(calls[0].messageID, id);
    EXPECT_EQ(calls[0].frameIndex, c.envelope ? 2u : 1u);
    EXPECT_TRUE(reports().empty());
  }
}

TEST_F(StreamWriteTest, EachWriteGetsAFreshIdentifierAndLeavesZeroBehind) {
  const auto stream = makeStream();
  stream->writeMessage(text("one"));
  stream->writeEnvelope(exchange::Envelope(text("two"), routing("a", "q1", "b", "q2")));
  const auto frames = offered();
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_GT(frames[3].messageID, frames[0].messageID);
  EXPECT_EQ(contextIdSeenByNextFailure(*stream), 0u);
}

TEST_F(StreamWriteTest, EnvelopeStreamIdentifierIsUsedWhenGiven) {
  const auto stream = makeStream();
  stream->writeEnvelope(exchange::Envelope(text("seven"), routing("a", "q1", "b", "q2"), 7));
  for (const auto& frame : offered()) EXPECT_EQ(frame.streamId, 7u);
  EXPECT_EQ(serializers.text->calls().at(0).streamId, 7u);

  stream->writeEnvelope(exchange::Envelope(text("own"), routing("a", "q1", "b", "q2")));
  EXPECT_EQ(offered().back().streamId, 1001u);
}

TEST_F(StreamWriteTest, RoutingFrameCarriesTheRoutingDocument) {
  const auto stream = makeStream();
  const auto sent = routing("clients", "worker-7", "orders", "inbox");
  stream->writeEnvelope(exchange::Envelope(text("x"), sent));
  const auto frames = offered();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(RoutingSerializer::toRouting(frames[1].text), sent);
}

TEST_F(StreamWriteTest, AliasesTranslateOutgoingRoutingButRegisterTheOriginal) {
  const auto stream = makeStream(SessionType::Client, "client-alias", "server-alias", "alias-queue");
  stream->setServerRealName("E", "real-queue");
  const auto sent = routing("a", "q1", "b", "q2", true);
  stream->writeEnvelope(exchange::Envelope(text("x"), sent));

  const auto frames = offered();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(RoutingSerializer::toRouting(frames[1].text), routing("client-alias", "q1", "E", "q2", true));
  const auto requests = exchangeApi->registeredRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].first, sent);
}

TEST_F(StreamWriteTest, RequestReplyIsRegisteredOnceBeforeTheStartFrame) {
  const auto stream = makeStream();
  std::size_t framesBeforeRegistration = ~0u;
  exchangeApi->setRequestHook(
      [&](const exchange::Routing&, unsigned long) { framesBeforeRegistration = carrier->writeCalls(); });

  stream->writeEnvelope(exchange::Envelope(text("request"), routing("a", "q1", "b", "q2", true)));
  auto requests = exchangeApi->registeredRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(framesBeforeRegistration, 0u);
  EXPECT_EQ(requests[0].second, offered().at(0).messageID);

  stream->writeEnvelope(exchange::Envelope(text("no reply"), routing("a", "q1", "b", "q2", false)));
  {
    ScopedExchangeApi none{boost::shared_ptr<exchange::ExchangeApi>()};
    stream->writeEnvelope(exchange::Envelope(text("no api"), routing("a", "q1", "b", "q2", true)));
  }
  EXPECT_EQ(exchangeApi->registeredRequests().size(), 1u);
  EXPECT_EQ(offered().size(), 12u);
  EXPECT_TRUE(reports().empty());
}

// Failures of the write body: each is reported exactly once, with one fast event, the
// identifier the context held, and the stream keeps working.
struct FailureCase {
  const char* name;
  bool envelope;
  std::function<void(StreamWriteTest&, SerializationStream&)> arrange;
  std::function<MessagePtr()> message;
  const char* category;
  Severity severity;
  std::string text;  // empty: not checked
  const char* fastKind;
  std::size_t framesSent;  // offered to the carrier
  bool idOfStartFrame;     // report carries the start frame's identifier (else 0)
};

TEST_F(StreamWriteTest, FailuresAreReportedOnceAndTheStreamGoesOn) {
  const std::string unknownType = std::string("Unknown message type: ") + typeid(UnregisteredMessage).name() +
                                  " for registry: test-registry\nInstalled protocols: \n    p1, \n    p2, ";
  const auto throwAfterFrame = [](std::function<void()> thrower) {
    return [thrower](StreamWriteTest& t, SerializationStream&) {
      t.serializers.text->setHook([thrower](const SerializeCall&) { thrower(); });
    };
  };
  const auto withRegistry = [](std::function<std::shared_ptr<const Registry>(StreamWriteTest&)> make) {
    return [make](StreamWriteTest& t, SerializationStream& s) { s.setRegistry(make(t)); };
  };
  const auto nothing = [](StreamWriteTest&, SerializationStream&) {};
  const auto hello = [] { return text("hello"); };

  const FailureCase cases[] = {
      {"unregistered type", false, nothing, [] { return MessagePtr(boost::make_shared<const UnregisteredMessage>()); },
       category::missingWriteSerializer, Severity::Error, unknownType, "TransportException", 0, false},
      {"subclass of a registered type", false, nothing,
       [] { return MessagePtr(boost::make_shared<const DerivedTextMessage>("d")); }, category::missingWriteSerializer,
       Severity::Error,
       std::string("Unknown message type: ") + typeid(DerivedTextMessage).name() +
           " for registry: test-registry\nInstalled protocols: \n    p1, \n    p2, ",
       "TransportException", 0, false},
      {"entry of the wrong kind", false, withRegistry([](StreamWriteTest&) {
         return RegistryBuilder("test-registry")
             .protocol("p1")
             .protocol("p2")
             .add(std::make_shared<NotAMessageSerializer>("x", typeid(UnregisteredMessage)))
             .build();
       }),
       [] { return MessagePtr(boost::make_shared<const UnregisteredMessage>()); }, category::missingWriteSerializer,
       Severity::Error, unknownType, "TransportException", 0, false},
      {"empty protocol list", false,
       withRegistry([](StreamWriteTest& t) { return RegistryBuilder("solo").add(t.serializers.text).build(); }),
       [] { return MessagePtr(boost::make_shared<const UnregisteredMessage>()); }, category::missingWriteSerializer,
       Severity::Error,
       std::string("Unknown message type: ") + typeid(UnregisteredMessage).name() +
           " for registry: solo\nInstalled protocols: ",
       "TransportException", 0, false},
      {"empty message pointer", false, nothing, [] { return MessagePtr(); }, category::writeMessageStdException,
       Severity::Error, std::bad_typeid().what(), "std::exception", 0, false},
      {"serializer throws TransportException", false,
       throwAfterFrame([] { throw TransportException("own", Severity::Critical, "Own::Category", 5); }), hello,
       "Own::Category", Severity::Critical, "own", "TransportException", 2, true},
      {"serializer throws system_error", false, throwAfterFrame([] {
         throw boost::system::system_error(boost::system::errc::make_error_code(boost::system::errc::io_error));
       }),
       hello, category::writeMessageBoostException, Severity::Error, "", "system_error", 2, true},
      {"serializer throws runtime_error", false, throwAfterFrame([] { throw std::runtime_error("boom"); }), hello,
       category::writeMessageStdException, Severity::Error, "boom", "std::exception", 2, true},
      {"carrier throws on the end frame", false,
       [](StreamWriteTest& t, SerializationStream&) { t.carrier->failWriteAt(3); }, hello,
       "RecordingMessageStream::InjectedFailure", Severity::Error, "", "TransportException", 3, true},
      {"envelope serializer throws runtime_error", true, throwAfterFrame([] { throw std::runtime_error("boom"); }),
       hello, category::writeEnvelopeStdException, Severity::Error, "boom", "std::exception", 3, true},
      {"envelope serializer throws system_error", true, throwAfterFrame([] {
         throw boost::system::system_error(boost::system::errc::make_error_code(boost::system::errc::io_error));
       }),
       hello, category::writeEnvelopeBoostException, Severity::Error, "", "system_error", 3, true},
      {"no routing serializer", true,
       withRegistry([](StreamWriteTest& t) { return testRegistry(t.serializers, false); }), hello,
       category::missingRoutingSerializer, Severity::Critical, "No serializer registered for Routing message component",
       "TransportException", 1, true},
      {"routing serializer of another class", true, withRegistry([](StreamWriteTest& t) {
         return RegistryBuilder("r").add(std::make_shared<ForeignRoutingSerializer>()).add(t.serializers.text).build();
       }),
       hello, category::missingRoutingSerializer, Severity::Critical,
       "No serializer registered for Routing message component", "TransportException", 1, true},
      {"registerRequest throws", true,
       [](StreamWriteTest& t, SerializationStream&) {
         t.exchangeApi->setRequestHook([&t](const exchange::Routing&, unsigned long id) {
           t.registeredId = id;
           throw std::runtime_error("exchange down");
         });
       },
       hello, category::writeEnvelopeStdException, Severity::Error, "exchange down", "std::exception", 0, false},
  };

  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    carrier = std::make_shared<RecordingMessageStream>();
    serializers.text->setHook({});
    exchangeApi->setRequestHook({});
    const auto stream = makeStream();
    registeredId = 0;
    exchangeApi->setRequestHook([this](const exchange::Routing&, unsigned long id) { registeredId = id; });
    c.arrange(*this, *stream);
    const std::uint64_t eventsBefore = fastEventCount();

    if (c.envelope) {
      stream->writeEnvelope(exchange::Envelope(c.message(), routing("a", "q1", "b", "q2", true)));
    } else {
      MessagePtr message = c.message();
      const MessagePtr copy = message;
      stream->writeMessage(std::move(message));
      if (c.framesSent == 0) {
        EXPECT_EQ(message, copy);  // untouched when nothing was sent
      }
    }

    const auto all = reports();
    ASSERT_EQ(all.size(), 1u);
    const TransportException& report = all[0];
    EXPECT_EQ(report.category(), c.category);
    EXPECT_EQ(report.severity(), c.severity);
    if (!c.text.empty()) {
      EXPECT_EQ(std::string(report.what()), c.text);
    }

    const auto frames = offered();
    ASSERT_EQ(frames.size(), c.framesSent);
    for (const auto& frame : frames) {
      const bool endTaken = frame.type == FrameType::End && frame.outcome == OfferedFrame::Outcome::Taken;
      EXPECT_FALSE(endTaken) << "a failed write must not complete its wire message";
    }
    if (c.idOfStartFrame) {
      EXPECT_EQ(report.messageID(), frames.at(0).messageID);
    } else if (c.envelope) {
      EXPECT_NE(registeredId, 0u);
      EXPECT_EQ(report.messageID(), registeredId);
    } else {
      EXPECT_EQ(report.messageID(), 0u);
    }

    EXPECT_EQ(fastEventCount(), eventsBefore + 1);
    const FastEvent event = lastFastEvent();
    EXPECT_EQ(event.className, "SerializationStream");
    EXPECT_EQ(event.function, c.envelope ? "writeEnvelope" : "writeMessage");
    EXPECT_EQ(event.kind, c.fastKind);
    EXPECT_EQ(event.text, report.what());

    // The stream goes on: the identifier is back to 0 and a good write completes.
    serializers.text->setHook({});
    exchangeApi->setRequestHook({});
    carrier->failWriteAt(0);
    stream->setRegistry(registry);
    EXPECT_EQ(contextIdSeenByNextFailure(*stream), 0u);
    const std::size_t sentBefore = offered().size();
    stream->writeMessage(text("after"));
    EXPECT_EQ(offered().size(), sentBefore + 3);
    EXPECT_EQ(offered().back().type, FrameType::End);
  }
}

TEST_F(StreamWriteTest, ExceptionsOfForeignTypesReachTheCallerAfterCleanup) {
  const auto stream = makeStream();
  serializers.text->setHook([](const SerializeCall&) { throw 42; });
  EXPECT_THROW(stream->writeMessage(text("x")), int);
  EXPECT_TRUE(reports().empty());

  serializers.text->setHook({});
  EXPECT_EQ(contextIdSeenByNextFailure(*stream), 0u);
  stream->writeMessage(text("after"));  // the write lock was released
  EXPECT_EQ(offered().back().type, FrameType::End);
}

// A write issued from inside a write on the same thread (the lock is recursive) must
// give the outer write its identifier back when it ends.
TEST_F(StreamWriteTest, InnerWriteRestoresTheOuterIdentifier) {
  const auto stream = makeStream();
  bool inner = false;
  serializers.text->setHook([&](const SerializeCall&) {
    if (inner) return;
    inner = true;
    stream->writeMessage(boost::make_shared<const MultiPartMessage>(std::vector<std::string>{"nested"}));
  });
  exchangeApi->setRequestHook(
      [&](const exchange::Routing&, unsigned long) { stream->writeMessage(text("from registerRequest")); });

  stream->writeMessage(text("outer"));
  auto frames = offered();
  // outer start, outer text frame, inner start, header, part, inner end, outer end
  ASSERT_EQ(frames.size(), 7u);
  const unsigned long outerId = frames[0].messageID;
  EXPECT_NE(frames[2].messageID, outerId);
  EXPECT_EQ(frames[6].type, FrameType::End);
  EXPECT_EQ(frames[6].messageID, outerId);

  carrier = std::make_shared<RecordingMessageStream>();
  const auto second = makeStream();
  serializers.text->setHook({});
  exchangeApi->setRequestHook(
      [&](const exchange::Routing&, unsigned long) { second->writeMessage(text("from registerRequest")); });
  second->writeEnvelope(exchange::Envelope(text("outer"), routing("a", "q1", "b", "q2", true)));
  frames = offered();
  // inner message (3 frames) first, then the envelope's four
  ASSERT_EQ(frames.size(), 7u);
  const unsigned long envelopeId = frames[3].messageID;
  for (std::size_t i = 3; i < 7; ++i) EXPECT_EQ(frames[i].messageID, envelopeId);
  EXPECT_EQ(exchangeApi->registeredRequests().back().second, envelopeId);

  exchangeApi->setRequestHook({});
  EXPECT_EQ(contextIdSeenByNextFailure(*second), 0u);
  EXPECT_TRUE(reports().size() == 1u);
}

// 16 writers on one stream, with registry swaps and reads delivered on the same stream
// meanwhile: every wire message is one contiguous bracket with its own identifier, and
// each writer thread keeps one stream identifier.
TEST_F(StreamWriteTest, ConcurrentWritersNeverInterleave) {
  constexpr int writers = 16;
  constexpr int perWriter = 50;
  const auto stream = makeStream();
  const auto other = testRegistry(serializers);

  // Wires for the reads, built before the writers start.
  std::vector<std::unique_ptr<zentari::carrier::message::MultiMessage>> wires;
  {
    auto source = std::make_shared<RecordingMessageStream>();
    const auto writer =
        SerializationStream::create(source, SerializationContext(false, 0), registry, SessionType::Client, "", "", "");
    for (int i = 0; i < 200; ++i) {
      writer->writeEnvelope(exchange::Envelope(text("read " + std::to_string(i)), routing("a", "q1", "b", "q2")));
      wires.push_back(source->takeAsMultiMessage());
    }
  }
  std::atomic<int> envelopesRead{0};
  std::thread background([&] {
    for (int i = 0; i < 200; ++i) {
      stream->setRegistry(i % 2 ? registry : other);
      stream->readEnvelopeAsync([&](EnvelopePtr&& envelope, bool canceled) {
        if (!canceled && envelope) ++envelopesRead;
      });
      carrier->deliver(std::move(wires[static_cast<std::size_t>(i)]));
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < writers; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < perWriter; ++k) {
        if (k % 2) {
          stream->writeMessage(text(std::to_string(t)));
        } else {
          stream->writeEnvelope(exchange::Envelope(text(std::to_string(t)), routing("a", "q1", "b", "q2")));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  background.join();

  EXPECT_EQ(envelopesRead.load(), 200);
  EXPECT_TRUE(reports().empty());
  const auto frames = offered();
  std::set<unsigned long> ids;
  std::map<std::string, std::set<unsigned int>> streamIdsByWriter;
  std::size_t messages = 0;
  for (std::size_t i = 0; i < frames.size();) {
    ASSERT_EQ(frames[i].type, FrameType::Start) << "frame " << i;
    const unsigned long id = frames[i].messageID;
    const unsigned int streamId = frames[i].streamId;
    EXPECT_TRUE(ids.insert(id).second) << "identifier used twice: " << id;
    std::size_t j = i + 1;
    for (; j < frames.size() && frames[j].type != FrameType::End; ++j) {
      ASSERT_NE(frames[j].type, FrameType::Start) << "interleaved at frame " << j;
      EXPECT_EQ(frames[j].messageID, id);
      EXPECT_EQ(frames[j].streamId, streamId);
      if (frames[j].type == FrameType::JsonMsg) streamIdsByWriter[frames[j].text].insert(streamId);
    }
    ASSERT_LT(j, frames.size());
    EXPECT_EQ(frames[j].messageID, id);
    EXPECT_EQ(frames[j].frameIndex, j - i);
    ++messages;
    i = j + 1;
  }
  EXPECT_EQ(messages, static_cast<std::size_t>(writers * perWriter));
  ASSERT_EQ(streamIdsByWriter.size(), static_cast<std::size_t>(writers));
  std::set<unsigned int> distinct;
  for (const auto& [writer, streamIds] : streamIdsByWriter) {
    EXPECT_EQ(streamIds.size(), 1u) << "writer " << writer;
    distinct.insert(*streamIds.begin());
  }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(writers));
}

TEST_F(StreamWriteTest, OneRecordPerWriteAndNoneForARefusedEnvelope) {
  LogCapture log(8);
  const auto stream = makeStream();
  stream->writeMessage(text("m"));
  stream->writeEnvelope(exchange::Envelope(text("e"), routing("a", "q1", "b", "q2", true)));
  stream->flush(true);
  EXPECT_THROW(stream->writeEnvelope(exchange::Envelope(text("refused"), routing("a", "q1", "b", "q2"))),
               TransportException);
  EXPECT_THROW(stream->writeMessage(text("refused")), TransportException);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "SerializationStream::writeMessage(Server): TextMessage{m}",
                                "SerializationStream::writeEnvelope(Server): TextMessage{e} to "
                                "Routing{id=31/42, src=a/q1, dst=b/q2, rr=1}",
                                "SerializationStream::writeMessage(Server): TextMessage{refused}",
                            }));
  for (const auto& record : log.records()) {
    EXPECT_EQ(record.severity, 8);
    EXPECT_EQ(record.loggerName, "orvell::msg_svc::transport::layers::serialization::SerializationStream");
  }
}

}  // namespace
}  // namespace orvell::msg_svc::testing
