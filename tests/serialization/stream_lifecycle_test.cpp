// SerializationStream creation checks, accessors, registry replacement, the closed flag
// and the operations passed through to the carrier.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "serialization/report_categories.h"
#include "tests/support/stream_fixture.h"

namespace orvell::msg_svc::testing {
namespace {

namespace category = serialization::category;

// One set of arguments for create() with its expected outcome. The same rows serve fatal and
// non-fatal checks, but refusedFor is compared only when checks are fatal.
struct CreateCase {
  const char* name;
  bool withCarrier;
  bool withRegistry;
  SessionType type;
  const char* clientAlias;
  const char* serverAlias;
  const char* refusedFor;  // what the failed check names; nullptr: created
};

// The rule behind the rows: aliases come as a pair or not at all, and only a client may have them.
// A server with just "ca" breaks both halves, and the row expects the session type to be the one
// named.
const CreateCase createCases[] = {
    {"no carrier", false, true, SessionType::Client, "", "", "messageStream"},
    {"no registry", true, false, SessionType::Client, "", "", "registry"},
    {"server with aliases", true, true, SessionType::Server, "ca", "sa", "SessionType::Client"},
    {"server with client alias only", true, true, SessionType::Server, "ca", "", "SessionType::Client"},
    {"client with client alias only", true, true, SessionType::Client, "ca", "", "serverAlias"},
    {"client with server alias only", true, true, SessionType::Client, "", "sa", "serverAlias"},
    {"client without aliases", true, true, SessionType::Client, "", "", nullptr},
    {"client with both aliases", true, true, SessionType::Client, "ca", "sa", nullptr},
    {"server without aliases", true, true, SessionType::Server, "", "", nullptr},
};

class StreamCreateTest : public StreamTest {
 public:
  // The queue argument is "queue" in every row, so the rows without aliases also show that a queue
  // name alone is not refused.
  std::shared_ptr<SerializationStream> create(const CreateCase& c) {
    return SerializationStream::create(c.withCarrier ? carrier : nullptr, SerializationContext(false, 0),
                                       c.withRegistry ? registry : nullptr, c.type, c.clientAlias, c.serverAlias,
                                       "queue");
  }
};

// A failed check names what it checked, where, and the function that checked it.
TEST_F(StreamCreateTest, FailedChecksEndTheProcessNamingTheCheckAndWhereItFailed) {
  // In this style the child process starts the test binary anew and runs this test up to the death
  // statement, instead of going on from a fork of a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const CreateCase& c : createCases) {
    SCOPED_TRACE(c.name);
    if (c.refusedFor == nullptr) {
      const auto stream = create(c);
      ASSERT_TRUE(stream);
      EXPECT_EQ(stream->type(), c.type);
      EXPECT_EQ(stream->messageStream(), carrier);
      EXPECT_EQ(stream->registry(), registry);
      continue;
    }
    // create() runs in the child process, so its end does not stop the loop. The text is a regular
    // expression matched against the child's stderr, hence the escaped parenthesis.
    EXPECT_DEATH(create(c), std::string("Fatal check failed: .*") + c.refusedFor +
                                ".* at SerializationStream:[0-9]+ in .*SerializationStream::create\\(");
  }
}

TEST_F(StreamCreateTest, NonFatalChecksRefuseMissingCarrierOrRegistryAndAcceptInconsistentAliases) {
  // Has to exist before the first create(). With it, the first two of the nine rows throw and the
  // other seven give a stream, among them the four alias rows that end the process under fatal
  // checks.
  NonFatalChecks nonFatal;
  for (const CreateCase& c : createCases) {
    SCOPED_TRACE(c.name);
    if (!c.withCarrier || !c.withRegistry) {
      EXPECT_THROW(create(c), std::invalid_argument);
    } else {
      EXPECT_TRUE(create(c));
    }
  }
}

TEST_F(StreamCreateTest, MissingExchangeApiIsRefusedRatherThanDereferenced) {
  ScopedExchangeApi none{boost::shared_ptr<exchange::ExchangeApi>()};
  // std::runtime_error is no base of the std::invalid_argument thrown for a null carrier or
  // registry, so this check cannot be met by one of those refusals.
  EXPECT_THROW(makeStream(), std::runtime_error);
}

TEST_F(StreamTest, SetRegistryReplacesTheRegistryAndRefusesAnEmptyOne) {
  const auto stream = makeStream();
  const auto other = testRegistry(serializers, false);
  stream->setRegistry(other);
  EXPECT_EQ(stream->registry(), other);

  // The null is refused before anything is stored: the registry set above must still be in place
  // afterwards.
  EXPECT_THROW(stream->setRegistry(nullptr), std::invalid_argument);
  EXPECT_EQ(stream->registry(), other);
}

// registerRequest runs inside the write, after its snapshot: the replacement registry
// (which has no routing serializer) must not be seen by that write, only by the next.
TEST_F(StreamTest, RunningWriteKeepsItsRegistrySnapshot) {
  const auto stream = makeStream();
  const auto withoutRouting = testRegistry(serializers, false);
  // The hook captures local variables by reference, so it must not run once this test body has
  // ended; it is cleared below before the second write.
  exchangeApi->setRequestHook([&](const exchange::Routing&, unsigned long) { stream->setRegistry(withoutRouting); });

  // The last argument marks the envelope as a request, which is what makes the write call
  // registerRequest and so the hook.
  stream->writeEnvelope(exchange::Envelope(text("a"), routing("a", "q1", "b", "q2", true)));
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(stream->registry(), withoutRouting);
  // A plain message takes three writes, so four frames show that the routing was still written
  // although the registry had already been replaced.
  EXPECT_EQ(offered().size(), 4u);

  exchangeApi->setRequestHook({});
  // The missing serializer does not throw to the caller: writeEnvelope returns normally and the
  // failure is found in the carrier's reports. A closed stream, by contrast, throws from the write
  // itself.
  stream->writeEnvelope(exchange::Envelope(text("b"), routing("a", "q1", "b", "q2")));
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].category(), category::missingRoutingSerializer);
}

TEST_F(StreamTest, FlushStoresTheClosedFlagBeforeFlushingAndPassesTheResult) {
  const auto stream = makeStream();
  carrier->setFlushResult(false);
  // The carrier's flush fails here, yet the stream must count as closed afterwards: the flag does
  // not depend on the result, which is only handed back.
  EXPECT_FALSE(stream->flush(true));
  EXPECT_EQ(carrier->flushCalls(), 1u);

  MessagePtr message = text("closed");
  // Caught by hand because the fields of the exception are compared. FAIL() returns from the test,
  // so a write that went through would not reach the later checks.
  try {
    stream->writeMessage(std::move(message));
    FAIL() << "a closed stream must refuse the write";
  } catch (const TransportException& e) {
    EXPECT_STREQ(e.what(), "Unable to write message to closed stream.");
    EXPECT_EQ(e.category(), category::closedStream);
    EXPECT_EQ(e.severity(), Severity::Error);
    EXPECT_EQ(e.messageID(), 0u);
  }
  try {
    stream->writeEnvelope(exchange::Envelope(text("closed"), routing("a", "q1", "b", "q2")));
    FAIL() << "a closed stream must refuse the write";
  } catch (const TransportException& e) {
    EXPECT_STREQ(e.what(), "Unable to write envelope to closed stream.");
    EXPECT_EQ(e.category(), category::closedStream);
  }
  // The refusal comes before the carrier is touched: no frame is written and nothing is reported,
  // so the caller learns of it through the exception alone.
  EXPECT_EQ(carrier->writeCalls(), 0u);
  EXPECT_TRUE(reports().empty());

  carrier->setFlushResult(true);
  // Closing is not final: flush(false) clears the flag. The refused writes added nothing to the
  // count, so the 3 below are the frames of this one message.
  EXPECT_TRUE(stream->flush(false));
  stream->writeMessage(text("open again"));
  EXPECT_EQ(carrier->writeCalls(), 3u);
}

TEST_F(StreamTest, TerminateAndErrorCountPassThroughAndLeaveWritingOpen) {
  const auto stream = makeStream();
  carrier->setTerminateResult(false);
  EXPECT_FALSE(stream->terminate());
  EXPECT_EQ(carrier->terminateCalls(), 1u);

  // terminate() does not set the closed flag that flush(true) sets, so the stream still hands all
  // three frames of this message to the carrier.
  stream->writeMessage(text("after terminate"));
  EXPECT_EQ(carrier->writeCalls(), 3u);

  // Reported straight to the carrier, past the stream: a count of 2 from the stream shows that it
  // asks the carrier and keeps no tally of its own.
  carrier->reportError(TransportException("x", Severity::Error, "c", 1));
  carrier->reportError(TransportException("y", Severity::Error, "c", 2));
  EXPECT_EQ(stream->errorCount(), carrier->errorCount());
  EXPECT_EQ(stream->errorCount(), 2u);
}

TEST_F(StreamTest, DestroyingTheStreamLeavesTheCarrierOpen) {
  auto stream = makeStream();
  stream->writeMessage(text("one"));
  stream.reset();
  // The one reference left is the fixture's, so the stream gave up its share and the write left no
  // other holder behind. The carrier can still be flushed, and no terminate() was called on it.
  EXPECT_EQ(carrier.use_count(), 1);
  EXPECT_TRUE(carrier->flush());
  EXPECT_EQ(carrier->terminateCalls(), 0u);
}

}  // namespace
}  // namespace orvell::msg_svc::testing
