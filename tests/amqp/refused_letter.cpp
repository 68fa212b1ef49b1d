// A message the server refuses (see refused_letter.h).
#include "tests/amqp/refused_letter.h"

#include <chrono>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "serialization/report_categories.h"
#include "testkit/registry_helpers.h"
#include "testkit/text_message.h"

namespace orvell::msg_svc::amqp::testing {

using serialization::SerializationStream;
using zentari::common::serialization::SerializationContext;
using zentari::common::session::SessionType;
using namespace std::chrono_literals;

// Counts exact matches over the reports the carrier holds at the time of the call, so it can be
// polled.
std::size_t reportsOf(const AmqpMessageStream& carrier, const std::string& category) {
  std::size_t count = 0;
  for (const auto& report : carrier.reports()) count += report.category() == category ? 1 : 0;
  return count;
}

// The server side is set up first, so its queue has a reader before the client writes. A fatal
// failure returns early and may leave later members null, which end() allows for.
void RefusedLetter::send(const std::string& url, const Topology& names, const std::string& text) {
  serverOptions = names.serverSide(url);
  serverOptions.durable = true;  // dead-lettering is on for a durable stream
  serverCarrier = AmqpMessageStream::create(serverOptions);
  const auto withoutText = testkit::makeRegistry("refusing-server", {});
  // Kept as a member because it serves twice: the client writes with it now, and the server gets
  // it later through giveTheServerTheSerializer().
  withText = testkit::makeRegistry("refusing-server", {std::make_shared<testkit::TextMessageSerializer>()});
  server = SerializationStream::create(serverCarrier, SerializationContext(false, 0), withoutText, SessionType::Server,
                                       "", "", "");
  // The handler captures this, so the object must stay in place while the server stream can still
  // call it. Canceled calls and null envelopes are not counted.
  server->readAllEnvelopes([this](boost::shared_ptr<const exchange::Envelope>&& envelope, bool canceled) {
    if (!canceled && envelope) ++handled;
  });
  clientCarrier = AmqpMessageStream::create(names.clientSide(url));
  client = SerializationStream::create(clientCarrier, SerializationContext(false, 0), withText, SessionType::Client, "",
                                       "", "");
  client->writeEnvelope(exchange::Envelope(
      boost::make_shared<const testkit::TextMessage>(text),
      exchange::Routing(exchange::IDType(1, 1), exchange::Address(names.clientExchange, names.clientQueue),
                        exchange::Address(names.serverExchange, names.serverQueue), false)));
  ASSERT_TRUE(client->flush(false));
  // Waits for exactly one report, for up to 10 s; the refusal arrives asynchronously, after the
  // client's flush has returned.
  ASSERT_TRUE(
      eventually([&] { return reportsOf(*serverCarrier, serialization::category::missingReadSerializer) == 1; }, 10s))
      << "the server did not report the message it cannot read";
}

// Needs an earlier send(), which fills both server and withText; the stream stays the same and
// only its registry changes.
void RefusedLetter::giveTheServerTheSerializer() { server->setRegistry(withText); }

// Both carriers are terminated before either side is released. The null checks let it run after a
// send() that stopped halfway.
void RefusedLetter::end() {
  if (clientCarrier) clientCarrier->terminate();
  if (serverCarrier) serverCarrier->terminate();
  releaseOnThisThread(client, clientCarrier);
  releaseOnThisThread(server, serverCarrier);
}

}  // namespace orvell::msg_svc::amqp::testing
