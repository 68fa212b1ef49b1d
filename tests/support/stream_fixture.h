// Fixture of the SerializationStream tests: a recording carrier stream, the test
// serializers and their registry, a fresh exchange API object observed by the test
// (restored afterwards), and helpers to build streams, messages and envelopes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "interfaces/diag/fatal.h"
#include "interfaces/exchange/envelope.h"
#include "interfaces/exchange/exchange_api.h"
#include "serialization/serialization_stream.h"
#include "testkit/recording_stream.h"
#include "tests/support/test_messages.h"

namespace orvell::msg_svc::testing {

using serialization::SerializationStream;
using testkit::OfferedFrame;
using testkit::RecordingMessageStream;
using testkit::RecordingOptions;
using zentari::carrier::framing::FrameType;
using zentari::carrier::stream::Severity;
using zentari::carrier::stream::TransportException;
using zentari::common::session::SessionType;
using EnvelopePtr = boost::shared_ptr<const exchange::Envelope>;

// Installs an exchange API object for the scope and puts the previous one back.
class ScopedExchangeApi {
 public:
  // previous_ is declared before api_, so the installed object is remembered before the body
  // replaces it. The parameter is moved from by then, which is why the body passes the member
  // api_.
  explicit ScopedExchangeApi(boost::shared_ptr<exchange::ExchangeApi> api)
      : previous_(exchange::ExchangeApi::instance()), api_(std::move(api)) {
    exchange::ExchangeApi::setInstance(api_);
  }
  // Scopes must end in the reverse order of their construction. An outer scope ending first would
  // put its predecessor back while the inner one is still in use.
  ~ScopedExchangeApi() { exchange::ExchangeApi::setInstance(previous_); }
  ScopedExchangeApi(const ScopedExchangeApi&) = delete;
  ScopedExchangeApi& operator=(const ScopedExchangeApi&) = delete;
  exchange::ExchangeApi* operator->() const { return api_.get(); }

 private:
  boost::shared_ptr<exchange::ExchangeApi> previous_;
  boost::shared_ptr<exchange::ExchangeApi> api_;
};

// Makes failed fatal checks non-fatal for the scope.
class NonFatalChecks {
 public:
  NonFatalChecks() { orvell::core::diag::setAssertionsFatal(false); }
  // Sets true whatever the setting was before, so the end of an inner scope also ends the effect
  // of an outer one.
  ~NonFatalChecks() { orvell::core::diag::setAssertionsFatal(true); }
  NonFatalChecks(const NonFatalChecks&) = delete;
  NonFatalChecks& operator=(const NonFatalChecks&) = delete;
};

inline MessagePtr text(const std::string& body) { return boost::make_shared<const TextMessage>(body); }

inline exchange::Routing routing(const std::string& srcExchange, const std::string& srcQueue,
                                 const std::string& dstExchange, const std::string& dstQueue, bool requestReply = false,
                                 exchange::IDType id = {31, 42}) {
  return exchange::Routing(id, exchange::Address(srcExchange, srcQueue), exchange::Address(dstExchange, dstQueue),
                           requestReply);
}

// The fast event ring's newest entry, read back as texts.
struct FastEvent {
  std::string className, function, kind, text;
  std::uint64_t counter;  // the ring's write counter when read
};

// Reads the newest entry without removing it. When nothing has been logged yet, the texts are
// empty and the counter is 0.
inline FastEvent lastFastEvent() {
  const auto logger = zentari::common::logging::FastLogger::instance();
  // Loaded once, so that the slot read below and the counter returned belong to the same write.
  const std::uint64_t counter = logger->counter.load();
  if (counter == 0) return {{}, {}, {}, {}, 0};
  // The counter is the number of writes so far, so the newest entry sits one behind it: after the
  // first write it is 1 and the slot is 0. The modulo wraps the position once the ring is full.
  // The zero case has returned above, because 0 - 1 would wrap around.
  const auto& entry = logger->ring[(counter - 1) % zentari::common::logging::FastLog::ringSize];
  // The first three words hold addresses of C strings, copied here into strings of their own. The
  // fourth word is no such address and goes through savedText instead.
  auto textAt = [&](int word) { return std::string(reinterpret_cast<const char*>(entry.words[word].load())); };
  return {textAt(0), textAt(1), textAt(2), logger->savedText(entry.words[3].load()), counter};
}

inline std::uint64_t fastEventCount() { return zentari::common::logging::FastLogger::instance()->counter.load(); }

class StreamTest : public ::testing::Test {
 public:
  // Streams made by one test share the fixture's carrier and registry, so reports() and offered()
  // show what all of them did together.
  std::shared_ptr<SerializationStream> makeStream(SessionType type = SessionType::Server,
                                                  const std::string& clientAlias = "",
                                                  const std::string& serverAlias = "",
                                                  const std::string& serverAliasQueue = "",
                                                  bool sendEndMsgName = false) {
    return SerializationStream::create(carrier, SerializationContext(sendEndMsgName, 0), registry, type, clientAlias,
                                       serverAlias, serverAliasQueue);
  }

  const std::vector<TransportException> reports() const { return carrier->reports(); }
  std::vector<OfferedFrame> offered() const { return carrier->offered(); }

  // Members are built from here down and released in reverse. The exchange API is therefore in
  // place before the registry and carrier exist, and is put back only after the fixture has let go
  // of them.
  ScopedExchangeApi exchangeApi{boost::make_shared<exchange::ExchangeApi>("local-ex")};
  TestSerializers serializers;
  // Built from serializers, which must stay declared above it.
  std::shared_ptr<const Registry> registry = testRegistry(serializers);
  std::shared_ptr<RecordingMessageStream> carrier = std::make_shared<RecordingMessageStream>();
};

}  // namespace orvell::msg_svc::testing
