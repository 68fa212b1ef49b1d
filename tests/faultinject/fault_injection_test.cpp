// Fault injection into the write path, the read path and the JSON reader: the carrier
// failing at every frame of a write, serializers and registerRequest throwing every
// exception kind the write path names plus a foreign one, and the n-th allocation failing
// for every n until the operation gets through. After each fault: exactly one report to
// the carrier (or, for a foreign exception, that exception at the caller), the stream's
// message identifier back to 0, and the next write whole. Leaks show under
// AddressSanitizer when the binary exits.
//
// A binary of its own because it replaces the global operator new.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>

#include "json/parser.h"
#include "serialization/report_categories.h"
#include "tests/support/stream_fixture.h"

namespace {

// Counts down allocations while armed; the allocation that reaches zero fails once.
std::atomic<long> allocationsBeforeFailure{-1};
// Stays set after the counter is disarmed, until the next FailingAllocation clears it.
std::atomic<bool> allocationFailed{false};

// A counter below 0 means disarmed, and the loop is skipped. Otherwise each call takes one off the
// counter by compare-exchange, which reloads `left` when it fails, so calls from several threads
// never share a count. Armed with 2, the calls see 2, 1 and 0, and the third throws. It leaves -1
// behind, so the code that handles the failure can allocate again.
void* allocate(std::size_t size) {
  long left = allocationsBeforeFailure.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (allocationsBeforeFailure.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      if (left == 0) {
        allocationFailed = true;
        throw std::bad_alloc();
      }
      break;
    }
  }
  // malloc may return null for a size of 0, but operator new must not, so 0 is raised to 1.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

// The array and sized forms are replaced together with the plain ones, so memory that came from
// malloc goes back through free whichever form a caller uses.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace orvell::msg_svc::testing {
namespace {

namespace category = serialization::category;

using zentari::carrier::message::MessageStream;
using zentari::carrier::message::MultiMessage;
namespace framing = zentari::carrier::framing;

// Fails the n-th allocation made while it lives (n counted from 0).
class FailingAllocation {
 public:
  // The flag is cleared before the counter is armed, so fired() tells of this object's own
  // lifetime and not of an earlier round.
  explicit FailingAllocation(long n) {
    allocationFailed = false;
    allocationsBeforeFailure = n;
  }
  // Disarms on every way out of the scope, also during unwinding, so the checks that follow can
  // allocate freely.
  ~FailingAllocation() { allocationsBeforeFailure = -1; }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  bool fired() const { return allocationFailed; }
};

// Serializes TextMessages like TextMessageSerializer, keeps the stream's context to look
// at after the write, and runs a fault after its frame.
class ProbeSerializer : public SerializerBase, public MessageSerializerAPI {
 public:
  // Takes the tag and the type of the ordinary text serializer, so a registry holding the probe
  // resolves TextMessage to it.
  ProbeSerializer()
      : SerializerBase(TextMessageSerializer::textTag, typeid(TextMessage), SerializationContext(false, 0)) {}
  unsigned long serialize(const MessagePtr& message, unsigned int streamId, unsigned long frameIndex,
                          const std::shared_ptr<MessageStream>& stream, const std::shared_ptr<const Registry>&,
                          const SerializationContext& context) const override {
    // Only the address is kept, so expectRecovered sees the identifier as it stands after the
    // write, not as it was during it. The pointer is good only while the stream lives.
    seenContext = &context;
    std::unique_ptr<framing::Frame> frame = std::make_unique<framing::StringFrame>(
        FrameType::JsonMsg, streamId, TextMessageSerializer::textTag, dynamic_cast<const TextMessage&>(*message).body(),
        context.getMessageID(), frameIndex);
    stream->writeFrame(frame);
    // The frame has already been handed to the stream here, so a fault thrown now interrupts a
    // message that is partly written.
    if (fault) fault();
    return frameIndex + 1;
  }
  MessagePtr deserialize(unsigned long, const std::unique_ptr<MultiMessage>&, const std::shared_ptr<const Registry>&,
                         const SerializationContext&) const override {
    throw std::logic_error("ProbeSerializer reads nothing");
  }
  std::function<void()> fault;
  mutable const SerializationContext* seenContext = nullptr;
};

// One kind of exception and the report the write path makes of it (empty: it reaches the
// caller instead).
struct Thrown {
  const char* name;
  std::function<void()> raise;
  const char* envelopeCategory;
  const char* messageCategory;
};

// Derives from nothing, so a handler for std::exception doesn't match it.
struct ForeignFault {};

// The TransportException carries its own category, which the report has to keep, and the
// identifier 99, which the report has to replace with that of the write. std::bad_alloc shares the
// categories of std::runtime_error, as both are std::exceptions. The list is static, so references
// to its entries stay valid in hooks and loops.
const std::vector<Thrown>& thrownKinds() {
  static const std::vector<Thrown> kinds = {
      {"TransportException", [] { throw TransportException("injected", Severity::Error, "Injected::Transport", 99); },
       "Injected::Transport", "Injected::Transport"},
      {"boost::system::system_error",
       [] { throw boost::system::system_error(boost::system::errc::make_error_code(boost::system::errc::io_error)); },
       category::writeEnvelopeBoostException, category::writeMessageBoostException},
      {"std::runtime_error", [] { throw std::runtime_error("injected"); }, category::writeEnvelopeStdException,
       category::writeMessageStdException},
      {"std::bad_alloc", [] { throw std::bad_alloc(); }, category::writeEnvelopeStdException,
       category::writeMessageStdException},
      {"foreign type", [] { throw ForeignFault(); }, nullptr, nullptr},
  };
  return kinds;
}

class FaultInjectionTest : public StreamTest {
 public:
  FaultInjectionTest() {
    probe = std::make_shared<ProbeSerializer>();
    registry = RegistryBuilder("faults").add(std::make_shared<serialization::RoutingSerializer>()).add(probe).build();
  }

  // The warm-up must succeed, because expectRecovered dereferences seenContext. Its frames are
  // then dropped so that each test starts with an empty carrier.
  void SetUp() override {
    stream = makeStream();
    // A first write shows the serializer the stream's context.
    write(true, "warm-up");
    ASSERT_NE(probe->seenContext, nullptr);
    carrier->takeFrames();
  }

  void write(bool envelope, const std::string& body) {
    if (envelope) {
      stream->writeEnvelope(exchange::Envelope(text(body), routing("a", "q1", "b", "q2", true)));
    } else {
      stream->writeMessage(text(body));
    }
  }

  // The checks after a fault: the reports expected since `reportsBefore`, the identifier
  // reset, and a next write that goes out whole.
  void expectRecovered(std::size_t reportsBefore, std::size_t expectedReports) {
    // Counts are compared with a value taken before the fault, since the report list grows over
    // all rounds of a test.
    EXPECT_EQ(reports().size(), reportsBefore + expectedReports);
    EXPECT_EQ(probe->seenContext->getMessageID(), 0u);
    // Both kinds of fault are switched off before the next write, which would otherwise fail as
    // well.
    probe->fault = nullptr;
    carrier->failWriteAt(0);
    // Drops what the broken write left behind, so the four frames counted below (start, routing,
    // text, end) belong to the new write alone.
    carrier->takeFrames();
    write(true, "after");
    auto whole = carrier->takeAsMultiMessage();
    ASSERT_TRUE(whole) << "the next write did not go out whole";
    EXPECT_EQ(whole->frames.size(), 4u);
    // Checked a second time because the recovery write itself must not add a report.
    EXPECT_EQ(reports().size(), reportsBefore + expectedReports);
  }

  std::shared_ptr<ProbeSerializer> probe;
  std::shared_ptr<SerializationStream> stream;
};

TEST_F(FaultInjectionTest, CarrierFailingAtEveryFrameOfAWrite) {
  for (bool envelope : {true, false}) {
    // An envelope has a routing frame that a bare message lacks.
    const unsigned frames = envelope ? 4 : 3;
    for (const Thrown& kind : thrownKinds()) {
      for (unsigned k = 1; k <= frames; ++k) {
        SCOPED_TRACE(std::string(envelope ? "envelope" : "message") + ", " + kind.name + ", frame " +
                     std::to_string(k));
        carrier->takeFrames();
        const std::size_t before = reports().size();
        const std::size_t offeredBefore = offered().size();
        // The failing call is given as an absolute number: after 8 calls, k = 2 makes call 10
        // fail, which is the second frame of the next write.
        carrier->failWriteAt(carrier->writeCalls() + k, kind.raise);
        if (kind.envelopeCategory == nullptr) {
          EXPECT_THROW(write(envelope, "faulty"), ForeignFault);
          expectRecovered(before, 0);
          continue;
        }
        write(envelope, "faulty");
        const auto sent = offered();
        // The failing frame counts as offered too. With k = 2 in an envelope, the start and
        // routing frames are offered and nothing after them.
        ASSERT_EQ(sent.size(), offeredBefore + k) << "a frame went out after the failing one";
        const auto& r = reports();
        ASSERT_EQ(r.size(), before + 1);
        EXPECT_EQ(r.back().category(), envelope ? kind.envelopeCategory : kind.messageCategory);
        // The first frame offered by this write gives its identifier. The report must carry that
        // one, although the stream's own identifier is back to 0 by the time expectRecovered
        // looks.
        EXPECT_EQ(r.back().messageID(), sent[offeredBefore].messageID);
        expectRecovered(before, 1);
      }
    }
  }
}

// Here the carrier works and the serializer throws after its frame. expectRecovered clears the
// fault, so each round sets it again.
TEST_F(FaultInjectionTest, SerializerThrowingEachKind) {
  for (bool envelope : {true, false}) {
    for (const Thrown& kind : thrownKinds()) {
      SCOPED_TRACE(std::string(envelope ? "envelope, " : "message, ") + kind.name);
      const std::size_t before = reports().size();
      probe->fault = kind.raise;
      if (kind.envelopeCategory == nullptr) {
        EXPECT_THROW(write(envelope, "faulty"), ForeignFault);
        expectRecovered(before, 0);
        continue;
      }
      write(envelope, "faulty");
      ASSERT_EQ(reports().size(), before + 1);
      EXPECT_EQ(reports().back().category(), envelope ? kind.envelopeCategory : kind.messageCategory);
      // The report has to be made before the identifier is reset, or it would carry 0.
      EXPECT_NE(reports().back().messageID(), 0u);
      expectRecovered(before, 1);
    }
  }
}

TEST_F(FaultInjectionTest, RegisterRequestThrowingEachKind) {
  for (const Thrown& kind : thrownKinds()) {
    SCOPED_TRACE(kind.name);
    const std::size_t before = reports().size();
    // Capturing by reference is fine because `kind` refers to an entry of the static list.
    exchangeApi->setRequestHook([&kind](const exchange::Routing&, unsigned long) { kind.raise(); });
    carrier->takeFrames();
    if (kind.envelopeCategory == nullptr) {
      EXPECT_THROW(write(true, "faulty"), ForeignFault);
    } else {
      write(true, "faulty");
      ASSERT_EQ(reports().size(), before + 1);
      EXPECT_EQ(reports().back().category(), kind.envelopeCategory);
    }
    EXPECT_EQ(carrier->frameCount(), 0u) << "frames went out before the request was registered";
    // Removed before expectRecovered, whose envelope write would otherwise run into the hook
    // again.
    exchangeApi->setRequestHook(nullptr);
    expectRecovered(before, kind.envelopeCategory == nullptr ? 0 : 1);
  }
}

// Each round lets one more allocation succeed before the failure, and the first round in which
// none fails ends the search. If a write makes three allocations, n = 0, 1 and 2 fail and n = 3
// goes through. The limit of 10000 turns a write that never gets through into a failed check
// instead of an endless loop.
TEST_F(FaultInjectionTest, AllocationFailingAtEachPointOfAWrite) {
  for (bool envelope : {true, false}) {
    bool completed = false;
    for (long n = 0; !completed && n < 10000; ++n) {
      SCOPED_TRACE(std::string(envelope ? "envelope" : "message") + ", allocation " + std::to_string(n));
      carrier->takeFrames();
      const std::size_t before = reports().size();
      // The inputs are built before the counter is armed, so only allocations of the write itself
      // can fail. The message is moved from, so each round needs a new one.
      const exchange::Envelope toWrite(text("faulty"), routing("a", "q1", "b", "q2", true));
      MessagePtr message = text("faulty");
      bool fired = false;
      bool thrown = false;
      try {
        FailingAllocation failing(n);
        try {
          if (envelope) {
            stream->writeEnvelope(toWrite);
          } else {
            stream->writeMessage(std::move(message));
          }
        } catch (...) {
          // Has to be read in this inner handler: unwinding destroys `failing` before the outer
          // handler runs.
          fired = failing.fired();
          throw;
        }
        fired = failing.fired();
      } catch (const std::bad_alloc&) {
        // Only a failure while building the diagnostic record, before the write proper,
        // reaches the caller.
        thrown = true;
      }
      if (!fired) {
        completed = true;
        EXPECT_TRUE(carrier->takeAsMultiMessage());
        EXPECT_EQ(reports().size(), before);
        continue;
      }
      // An exception at the caller goes with no frames and no report; a write that returns despite
      // the failure must have made exactly one report.
      if (thrown) {
        EXPECT_EQ(carrier->frameCount(), 0u);
        expectRecovered(before, 0);
      } else {
        ASSERT_EQ(reports().size(), before + 1);
        expectRecovered(before, 1);
      }
    }
    EXPECT_TRUE(completed);
  }
}

TEST_F(FaultInjectionTest, AllocationFailingAtEachPointOfAReadDelivery) {
  // The reader has a registry of its own, because the probe can't deserialize.
  auto reader = SerializationStream::create(carrier, SerializationContext(false, 0), testRegistry(serializers),
                                            SessionType::Server, "", "", "");
  bool completed = false;
  for (long n = 0; !completed && n < 10000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    carrier->takeFrames();
    write(true, "read me");
    std::unique_ptr<MultiMessage> wire = carrier->takeAsMultiMessage();
    ASSERT_TRUE(wire);
    // Noted now because `wire` is moved into the delivery below.
    const unsigned long wireId = wire->messageID;

    int results = 0;
    EnvelopePtr received;
    // Counts every call, canceled or not, but keeps the envelope only from one that isn't
    // canceled. The read is registered before the counter is armed, so registering it can't be
    // what fails.
    reader->readEnvelopeAsync([&](EnvelopePtr&& envelope, bool canceled) {
      ++results;
      if (!canceled) received = std::move(envelope);
    });
    const std::size_t before = reports().size();
    bool fired = false;
    {
      FailingAllocation failing(n);
      // No handler surrounds the delivery, so an exception escaping from it fails the test.
      carrier->deliver(std::move(wire));
      fired = failing.fired();
    }
    if (!fired) {
      completed = true;
      ASSERT_EQ(results, 1);
      ASSERT_TRUE(received);
      EXPECT_EQ(dynamic_cast<const TextMessage&>(*received->getMessage()).body(), "read me");
      continue;
    }
    const std::size_t newReports = reports().size() - before;
    EXPECT_EQ(results + static_cast<int>(newReports), 1) << "a delivery gives a result or a report, never both";
    if (newReports == 1) {
      EXPECT_EQ(reports().back().messageID(), wireId);
    }
    // A result given after a failed allocation must still be a real envelope, not a cancellation.
    if (results == 1) {
      EXPECT_TRUE(received);
    }
    // The read is used up even when the delivery ended in a report, so the next round starts with
    // no read waiting.
    EXPECT_EQ(carrier->pendingReadCount(), 0u);
  }
  EXPECT_TRUE(completed);
}

TEST(FaultInjection, AllocationFailingAtEachPointOfParseDocument) {
  struct Case {
    const char* text;
    bool typed;  // an allocation failure may also end a typed member as UnexpectedEnd
  };
  // The second document has its type name before the data at the top level and after it in `n`, so
  // both orders are covered.
  const Case cases[] = {
      {R"({"id":"0x1 0x2","a":[1,-2.5,true,null,{"b":"\u00e9"}],"s":"x\ny"})", false},
      {R"({"zqtype":"int32","zqdata":[1,-2,3],"n":{"zqdata":[4],"zqtype":"uint8"}})", true},
  };
  for (const Case& c : cases) {
    // An undisturbed parse supplies the result that a round without a failure has to equal.
    json::Object expected;
    json::parse_document(c.text, expected);
    bool completed = false;
    for (long n = 0; !completed && n < 10000; ++n) {
      SCOPED_TRACE(std::string(c.text) + ", allocation " + std::to_string(n));
      // Starts with a member that neither document has. A failed parse must leave it alone, and a
      // complete one must replace it, since `out` then equals `expected`.
      json::Object out{{"untouched", json::Value(true)}};
      const json::Object before = out;
      bool fired = false;
      bool threw = false;
      try {
        FailingAllocation failing(n);
        try {
          json::parse_document(c.text, out);
        } catch (...) {
          fired = failing.fired();
          throw;
        }
        fired = failing.fired();
      } catch (const std::bad_alloc&) {
        threw = true;
      } catch (const json::ParserException& e) {
        threw = true;
        EXPECT_TRUE(c.typed) << e.what();
        EXPECT_EQ(e.result, json::ParseResult::UnexpectedEnd);
      }
      if (!fired) {
        completed = true;
        EXPECT_FALSE(threw);
        EXPECT_EQ(out, expected);
        continue;
      }
      if (threw) {
        EXPECT_EQ(out, before) << "a failed read changed its output";
      } else {
        // Only the type-name handling swallows a failure; the document then reads with
        // its typed members as plain numbers.
        EXPECT_TRUE(c.typed);
      }
    }
    EXPECT_TRUE(completed);
  }
}

}  // namespace
}  // namespace orvell::msg_svc::testing
