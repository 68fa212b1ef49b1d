// The AMQP session fixture's set-up and tear-down.
#include "tests/amqp/amqp_session.h"

namespace orvell::msg_svc::amqp::testing {

using serialization::SerializationStream;
using zentari::common::serialization::SerializationContext;
using zentari::common::session::SessionType;

void AmqpSession::SetUp() {
  BrokerTest::SetUp();
  // A fatal assertion in the base set-up only returns from that function, so it has to be checked
  // here before the URL is used.
  if (HasFatalFailure()) return;
  AmqpOptions serverOptions = names.serverSide(url);
  AmqpOptions clientOptions = names.clientSide(url);
  // Has to run before the carriers are created, since they are made from the options it may
  // change.
  configure(serverOptions, clientOptions);
  serverCarrier = AmqpMessageStream::create(serverOptions);
  clientCarrier = AmqpMessageStream::create(clientOptions);
}

void AmqpSession::TearDown() {
  // The null checks matter because the test framework runs the tear-down even after a set-up that
  // stopped early. Both carriers are terminated before either side is released.
  if (clientCarrier) clientCarrier->terminate();
  if (serverCarrier) serverCarrier->terminate();
  releaseOnThisThread(client, clientCarrier);
  releaseOnThisThread(server, serverCarrier);
}

void AmqpSession::startStreams(const std::shared_ptr<const zentari::common::serialization::Registry>& serverRegistry,
                               const std::shared_ptr<const zentari::common::serialization::Registry>& clientRegistry,
                               const std::string& clientAlias, const std::string& serverAlias,
                               const std::string& queueAlias) {
  // Needs the carriers from SetUp().
  client = SerializationStream::create(clientCarrier, SerializationContext(false, 0), clientRegistry,
                                       SessionType::Client, clientAlias, serverAlias, queueAlias);
  server = SerializationStream::create(serverCarrier, SerializationContext(false, 0), serverRegistry,
                                       SessionType::Server, "", "", "");
}

// Only n varies, so request(3) and request(4) carry IDType(3, 7) and IDType(4, 7); use a different
// n for each request a test must tell apart.
exchange::Routing AmqpSession::request(long n, bool requestReply) const {
  return exchange::Routing(exchange::IDType(n, 7), exchange::Address(names.clientExchange, names.clientQueue),
                           exchange::Address(names.serverExchange, names.serverQueue), requestReply);
}

}  // namespace orvell::msg_svc::amqp::testing
